#include "console/banner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/display.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

class BannerTest : public ProgramTest {
 protected:
  BannerTest() { fp.screen.Clear(); }
};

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

/// The length of a row's text up to its last non-blank cell.
int UsedLength(const TextScreen& screen, int row) {
  int length = 0;
  for (int c = 1; c <= TextScreen::kColumns; ++c) {
    if (screen.At(row, c).byte != ' ') length = c;
  }
  return length;
}

TEST_F(BannerTest, DrawsBordersLogoAndVersionInTheirColours) {
  ShowBanner(program);
  const TextScreen& screen = fp.screen;
  for (int row : {1, 11}) {
    EXPECT_EQ(screen.RowText(row, 1, 78), kTop);
    ExpectColour(row, 1, 78, 9);
  }
  for (int row : {2, 12}) {
    EXPECT_EQ(screen.RowText(row, 1, 78), kBottom);
    ExpectColour(row, 1, 78, 9);
  }
  // Nothing beyond the 78 border characters.
  EXPECT_EQ(screen.RowText(1, 79, 2), "  ");

  // The logo: eight lines of 34, 34 and six times 77 characters, each led by
  // a blank, drawn only with blanks and the outline characters.
  const int lengths[] = {34, 34, 77, 77, 77, 77, 77, 77};
  const std::set<unsigned char> repertoire = {
      ' ', 0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9, 0xBA, 0xB7, 0xBD, 0xD6, 0xD3};
  for (int i = 0; i < 8; ++i) {
    const int row = 3 + i;
    EXPECT_EQ(screen.At(row, 1).byte, ' ') << "row " << row;
    EXPECT_LE(UsedLength(screen, row), lengths[i]) << "row " << row;
    EXPECT_GT(UsedLength(screen, row), lengths[i] - 8) << "row " << row;
    for (unsigned char byte : screen.RowText(row)) {
      EXPECT_TRUE(repertoire.count(byte)) << "row " << row << " byte " << +byte;
    }
    ExpectColour(row, 1, lengths[i], 11);
  }
  EXPECT_EQ(screen.RowText(13, 1, 13), " Version 2.0 ");
  ExpectColour(13, 1, 12, 1);
  EXPECT_EQ(screen.CursorRow(), 14);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.Foreground(), 1);
  EXPECT_EQ(screen.Background(), 0);
}

TEST_F(BannerTest, LogoLinesAreWrittenAtTheirFullLengths) {
  // The lines carry their own trailing blanks: the plain-text output shows
  // each at its exact length.
  fp.output.text.clear();
  ShowBanner(program);
  std::vector<std::string> lines;
  std::string line;
  for (char c : fp.output.text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  ASSERT_EQ(lines.size(), 13u);
  const size_t lengths[] = {34, 34, 77, 77, 77, 77, 77, 77};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[2 + i].size(), lengths[i]);
}

TEST_F(BannerTest, MonochromeShowsEverythingInTheInitialColours) {
  program.state.displayKind = "M";
  ShowBanner(program);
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
    const char* kind;
  } cases[] = {{0xB4, "M"}, {0xD4, "C"}, {0x00, "C"}, {0xB5, "C"}};
  for (const auto& c : cases) {
    ProgramOnFakePlatform run("");
    run.fp.platform.displayByte = c.byte;
    DetectDisplay(run.program);
    EXPECT_EQ(run.program.state.displayKind, c.kind) << +c.byte;
  }
}

TEST(DisplayTest, AlertToneIsTwoRisingSweeps) {
  FakePlatform fp;
  Program program(fp.platform);
  AlertTone(program);
  std::vector<RecordingTone::Played> sweep;
  for (int hertz = 300; hertz <= 1200; hertz += 150)
    sweep.push_back({hertz, 0.2f});
  std::vector<RecordingTone::Played> expected = sweep;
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
  SetColours(program, 9, 0);
  EXPECT_EQ(fp.screen.Foreground(), 9);
  SetForeground(program, 12);
  EXPECT_EQ(fp.screen.Foreground(), 12);
  EXPECT_EQ(fp.screen.Background(), 0);
}

TEST(DisplayTest, BlankRowWipesItsCellsInTheCurrentColours) {
  const struct {
    int row, column, blanks;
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
    SetColours(run.program, 14, 1);
    BlankRow(run.program, c.row, c.column, c.blanks);
    EXPECT_EQ(screen.RowText(c.row), c.left);
    EXPECT_EQ(screen.At(c.row, c.column).foreground, 14);
    EXPECT_EQ(screen.At(c.row, c.column + c.blanks - 1).background, 1);
  }
}

}  // namespace
}  // namespace tolvane
