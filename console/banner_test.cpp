// SPDX-License-Identifier: MIT
#include "console/banner.h"

#include <gtest/gtest.h>

#include <string>

#include "console/display.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Compares the banner with a golden copy of its characters and colours, and checks the display
// helpers it relies on, along with the alert tone and the wiping of a row. The banner tests share
// a fixture that clears the screen first, so the banner starts at row 1. The display tests build
// their own fake platform, which keeps colours and display kind from passing between them.
class BannerTest : public ProgramTest {
 protected:
  BannerTest() { fp.screen.Clear(); }
};

// Spelled out here rather than taken from the banner code, so a wrong byte there shows up.
const std::string kTop = [] {
  std::string s;
  for (int i = 0; i < 39; ++i) s += "\xC9\xBB";
  return s;
}();
const std::string kBottom = [] {
  std::string s;
  for (int i = 0; i < 39; ++i) s += "\xC8\xBC";
  return s;
}();

/// The banner on a colour display, row by row: the text as the PC shows it
/// and the colours of every cell ("foreground/background*cells").
const struct GoldenRow {
  // UTF-8 without the trailing blanks of the row; RowUtf8 gives the screen's row in the same form,
  // so an empty row is "".
  const char* text;
  // The cell counts of a row add up to 80: a logo row of 77 leaves 3 cells in the initial 7/0.
  const char* colours;
} kGoldenBanner[13] = {
    // clang-format off
    {"╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗",
     "9/0*78 7/0*2"},
    {"╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝",
     "9/0*78 7/0*2"},
    {" ┌────────────╖             ┌────╖",
     "11/0*34 7/0*46"},
    {" └────┐  ╓────╜             │    ║",
     "11/0*34 7/0*46"},
    {"      │  ║       ┌───────╖  │    ║  ┌──╖   ┌──╖  ┌──────╖  ┌──────╖  ┌──────╖",
     "11/0*77 7/0*3"},
    {"      │  ║       │╓─────┐║  │    ║  │  ║   │  ║  └────┐ ║  │ ╓──┐ ║  │╓──┐  ║",
     "11/0*77 7/0*3"},
    {"      │  ║       │║     │║  │    ║  └┐ ╙╖ ┌┘ ╓╜  ┌────┘ ║  │ ║  │ ║  │╙──┘  ║",
     "11/0*77 7/0*3"},
    {"      │  ║       │║     │║  │    ║   │  ║ │  ║   │╓──┐  ║  │ ║  │ ║  │  ╓───╜",
     "11/0*77 7/0*3"},
    {"      │  ║       │╙─────┘║  │    ║   │  ╙─┘  ║   │╙──┘  ║  │ ║  │ ║  │  ╙───╖",
     "11/0*77 7/0*3"},
    {"      └──╜       └───────╜  └────╜   └───────╜   └──────╜  └─╜  └─╜  └──────╜",
     "11/0*77 7/0*3"},
    {"╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗╔╗",
     "9/0*78 7/0*2"},
    {"╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝╚╝",
     "9/0*78 7/0*2"},
    {" Version 2.0",
     "1/0*12 7/0*68"},
    // clang-format on
};

TEST_F(BannerTest, MatchesTheGoldenCopyCellByCell) {
  ShowBanner(program);
  for (int row = 1; row <= 13; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(RowUtf8(fp.screen, row), kGoldenBanner[row - 1].text);
    EXPECT_EQ(RowColours(fp.screen, row), kGoldenBanner[row - 1].colours);
  }
  for (int row = 14; row <= TextScreen::kRows; ++row) {
    EXPECT_EQ(RowUtf8(fp.screen, row), "") << "row " << row;
    EXPECT_EQ(RowColours(fp.screen, row), "7/0*80") << "row " << row;
  }
  EXPECT_EQ(fp.screen.CursorRow(), 14);
  EXPECT_EQ(fp.screen.CursorColumn(), 1);
  // The banner doesn't restore the colours: the blue of the version line stays in force.
  EXPECT_EQ(fp.screen.Foreground(), 1);
  EXPECT_EQ(fp.screen.Background(), 0);
}

TEST_F(BannerTest, LogoLinesAreWrittenAtTheirFullLengths) {
  // The lines carry their own trailing blanks: the plain-text output shows
  // each at its exact length.
  fp.output.text.clear();
  ShowBanner(program);
  std::vector<std::string> lines;
  std::string line;
  // A line counts only once its newline arrives, so 13 lines also means that the last one was
  // ended.
  for (char c : fp.output.text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Stops the test here if lines are lacking, because the loop below reads up to lines[9].
  ASSERT_EQ(lines.size(), 13u);
  const size_t lengths[] = {34, 34, 77, 77, 77, 77, 77, 77};
  // The two border lines come first, so the logo starts at index 2.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[2 + i].size(), lengths[i]);
}

TEST_F(BannerTest, MonochromeShowsEverythingInTheInitialColours) {
  program.state.displayKind = "M";
  ShowBanner(program);
  // On a monochrome display SetColours changes nothing, so the characters are the same but stay in
  // colour 7.
  for (int row = 1; row <= 13; ++row) ExpectColour(row, 1, 80, 7);
  EXPECT_EQ(fp.screen.RowText(1, 1, 78), kTop);
}

TEST_F(BannerTest, QuietModeWritesNothing) {
  program.state.quietMode = kTrue;
  ShowBanner(program);
  EXPECT_EQ(fp.screen.RowText(1), std::string(80, ' '));
  EXPECT_EQ(fp.screen.CursorRow(), 1);
  EXPECT_EQ(fp.screen.Foreground(), 7);
}

TEST(DisplayTest, DisplayKindFromTheBiosByte) {
  const struct {
    uint8_t byte;
    // B5h is next to B4h and still gives "C", so the whole byte has to match.
    const char* kind;
  } cases[] = {{0xB4, "M"}, {0xD4, "C"}, {0x00, "C"}, {0xB5, "C"}};
  for (const auto& c : cases) {
    ProgramOnFakePlatform run("");
    run.fp.platform.displayByte = c.byte;
    DetectDisplay(run.program);
    // The plus turns the byte into an int, so a failure prints a number and not a character.
    EXPECT_EQ(run.program.state.displayKind, c.kind) << +c.byte;
  }
}

TEST(DisplayTest, AlertToneIsTwoRisingSweeps) {
  FakePlatform fp;
  Program program(fp.platform);
  AlertTone(program);
  std::vector<RecordingTone::Played> sweep;
  // Seven tones, 300, 450 and so on up to 1200, as the upper end is included; two sweeps make 14.
  for (int hertz = 300; hertz <= 1200; hertz += 150)
    sweep.push_back({hertz, 0.2f});
  std::vector<RecordingTone::Played> expected = sweep;
  // Copies from sweep, since a vector may not insert a range of its own elements.
  expected.insert(expected.end(), sweep.begin(), sweep.end());
  EXPECT_EQ(fp.tone.played, expected);
}

TEST(DisplayTest, ColourChangesOnlyOnAColourDisplay) {
  FakePlatform fp;
  Program program(fp.platform);
  program.state.displayKind = "M";
  SetColours(program, 9, 0);
  SetForeground(program, 12);
  EXPECT_EQ(fp.screen.Foreground(), 7);
  program.state.displayKind = "C";
  // The same call now takes effect: the display kind is looked at on each call.
  SetColours(program, 9, 0);
  EXPECT_EQ(fp.screen.Foreground(), 9);
  SetForeground(program, 12);
  EXPECT_EQ(fp.screen.Foreground(), 12);
  EXPECT_EQ(fp.screen.Background(), 0);
}

TEST(DisplayTest, BlankRowWipesItsCellsInTheCurrentColours) {
  const struct {
    int row, column, blanks;
    // Kept cells and blanks add up to 80: in row 20, 9 + 70 + 1.
    std::string left;  ///< the row's text afterwards
  } cases[] = {
      {17, 1, 78, std::string(78, ' ') + "xx"},
      {20, 10, 70, std::string(9, 'x') + std::string(70, ' ') + "x"},
      {25, 2, 75, "x" + std::string(75, ' ') + "xxxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ProgramOnFakePlatform run;
    TextScreen& screen = run.fp.screen;
    screen.Locate(c.row, 1);
    screen.WriteText(std::string(80, 'x'));
    // Set after the row is filled, so only the blanks can carry these colours.
    SetColours(run.program, 14, 1);
    BlankRow(run.program, c.row, c.column, c.blanks);
    EXPECT_EQ(screen.RowText(c.row), c.left);
    EXPECT_EQ(screen.At(c.row, c.column).foreground, 14);
    // The last blanked column: 10 + 70 - 1 = 79 in row 20.
    EXPECT_EQ(screen.At(c.row, c.column + c.blanks - 1).background, 1);
  }
}

}  // namespace
}  // namespace tolvane
