// SPDX-License-Identifier: MIT
#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

/// Row `n` written as its own number, a blank and "row n".
void Fill(TextScreen& screen, int rows) {
  // Each text is at most 6 bytes from column 1, so even row 25 is filled without a wrap or a
  // scroll.
  for (int row = 1; row <= rows; ++row) {
    screen.Locate(row, 1);
    screen.WriteText("row " + std::to_string(row));
  }
}

// Each case acts on a fresh screen, then the rows it lists and the cursor are compared; rows it
// does not list go unchecked.
TEST(TextScreenTest, WritingFittingAndScrolling) {
  struct Case {
    const char* what;
    std::function<void(TextScreen&)> act;
    std::map<int, std::string> rows;  ///< rows as text, blanks at the end cut
    int cursorRow;
    int cursorColumn;
  };
  const std::string full(80, 'f');
  const Case cases[] = {
      {"text at the cursor, which moves on",
       [](TextScreen& s) {
         // Two items in a row join without a gap: five bytes from column 5 fill columns 5 to 9 and
         // leave the cursor at 10.
         s.Locate(3, 5);
         s.WriteText("abc");
         s.WriteText("de");
       },
       {{3, "    abcde"}, {4, ""}},
       3,
       10},
      {"an item that does not fit starts on the next row",
       [](TextScreen& s) {
         // Columns 75 to 80 give room for 6 bytes; the seventh sends the whole item to row 3, and
         // row 2 stays blank.
         s.Locate(2, 75);
         s.WriteText("1234567");
       },
       {{2, ""}, {3, "1234567"}},
       3,
       8},
      {"an item that just fits stays",
       [](TextScreen& s) {
         // Six bytes fill columns 75 to 80 exactly. The wrap follows at once, so the cursor
         // already stands on row 3.
         s.Locate(2, 75);
         s.WriteText("123456");
       },
       {{2, std::string(74, ' ') + "123456"}, {3, ""}},
       3,
       1},
      {"an item longer than a row from column 1 runs on",
       [&](TextScreen& s) {
         // 82 bytes fit no row, but at column 1 there is no move down first: 80 fill row 5 and two
         // go on to row 6.
         s.Locate(5, 1);
         s.WriteText(full + "xy");
       },
       {{5, full}, {6, "xy"}},
       6,
       3},
      {"a line end goes to column 1 of the next row",
       [](TextScreen& s) {
         s.Locate(7, 9);
         s.WriteText("a");
         s.EndLine();
         s.WriteText("b");
       },
       {{7, "        a"}, {8, "b"}},
       8,
       2},
      {"numbers with a sign place and a trailing blank",
       [](TextScreen& s) {
         // The items are " 16 ", "-5 " and " 0 ", 4 + 3 + 3 = 10 bytes, which puts the cursor at
         // column 11.
         s.Locate(1, 1);
         s.WriteNumber(16);
         s.WriteNumber(-5);
         s.WriteNumber(0);
       },
       {{1, " 16 -5  0"}},
       1,
       11},
      {"a line end on row 24 scrolls rows 1 to 24 up one",
       [](TextScreen& s) {
         Fill(s, 25);
         s.Locate(24, 7);
         s.EndLine();
       },
       {{1, "row 2"}, {23, "row 24"}, {24, ""}, {25, "row 25"}},
       24,
       1},
      {"writing the last cell of row 24 scrolls",
       [&](TextScreen& s) {
         // The z lands in column 80 after "row 24" and 73 blanks; the wrap then scrolls that row
         // up to row 23.
         Fill(s, 24);
         s.Locate(24, 80);
         s.WriteText("z");
       },
       {{1, "row 2"}, {23, "row 24" + std::string(73, ' ') + "z"}, {24, ""}},
       24,
       1},
      {"row 25 does not scroll: a line end there scrolls rows 1 to 24",
       [](TextScreen& s) {
         // "last" covers only the first four bytes of "row 25", so "last25" is left, and the line
         // end does not move it.
         Fill(s, 25);
         s.Locate(25, 1);
         s.WriteText("last");
         s.EndLine();
       },
       {{1, "row 2"}, {23, "row 24"}, {24, ""}, {25, "last25"}},
       24,
       1},
      {"the last cell of row 25 takes the cursor to row 24",
       [](TextScreen& s) {
         // The wrap out of row 25 scrolls the area above it, while the q stays where it was
         // written.
         s.Locate(25, 80);
         s.WriteText("q");
       },
       {{25, std::string(79, ' ') + "q"}, {24, ""}},
       24,
       1},
      {"clearing blanks every row and homes the cursor",
       [](TextScreen& s) {
         // Fill leaves the cursor on row 25, so the expected home position can only come from
         // Clear.
         Fill(s, 25);
         s.Clear();
       },
       {{1, ""}, {13, ""}, {25, ""}},
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextScreen screen;
    c.act(screen);
    for (const auto& [row, text] : c.rows) {
      EXPECT_EQ(RowUtf8(screen, row), text) << "row " << row;
    }
    EXPECT_EQ(screen.CursorRow(), c.cursorRow);
    EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
  }
}

TEST(TextScreenTest, CellsTakeTheColourStateAndScrolledRowsComeInItsColours) {
  TextScreen screen;
  screen.SetColour(14, 1);
  screen.Locate(24, 1);
  screen.WriteText("y");
  // Changing the colour state leaves the y in 14 on 1; only the blank row that the line end brings
  // in takes 3 on 2.
  screen.SetColour(3, 2);
  screen.EndLine();
  // Scrolling carries colours along with the bytes: one cell of 14 on 1, then 79 still in the
  // starting 7 on 0.
  EXPECT_EQ(RowColours(screen, 23), "14/1*1 7/0*79");
  EXPECT_EQ(RowColours(screen, 24), "3/2*80");
  // Row 25 lies outside the scroll area, so it keeps the starting colours.
  EXPECT_EQ(RowColours(screen, 25), "7/0*80");
  screen.SetColour(20);
  EXPECT_EQ(screen.Foreground(), 20);
  EXPECT_EQ(screen.Background(), 2) << "the background stays";
  screen.Clear();
  EXPECT_EQ(RowColours(screen, 1), "20/2*80");
}

// Values just outside each limit expect the error number; the corner cell and colours 31 on 15 lie
// on the limits and expect 0, no error.
TEST(TextScreenTest, PlacesAndColoursOutOfRangeAreIllegal) {
  TextScreen screen;
  const struct {
    const char* what;
    std::function<void()> act;
    int error;
  } cases[] = {
      {"row 0", [&] { screen.Locate(0, 1); }, err::kIllegalFunctionCall},
      {"row 26", [&] { screen.Locate(26, 1); }, err::kIllegalFunctionCall},
      {"column 0", [&] { screen.Locate(1, 0); }, err::kIllegalFunctionCall},
      {"column 81", [&] { screen.Locate(1, 81); }, err::kIllegalFunctionCall},
      {"corner", [&] { screen.Locate(25, 80); }, 0},
      {"foreground 32", [&] { screen.SetColour(32); },
       err::kIllegalFunctionCall},
      {"foreground -1", [&] { screen.SetColour(-1, 0); },
       err::kIllegalFunctionCall},
      {"background 16", [&] { screen.SetColour(7, 16); },
       err::kIllegalFunctionCall},
      {"blinking on 15", [&] { screen.SetColour(31, 15); }, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorNumberOf(c.act), c.error) << c.what;
  }
}

}  // namespace
}  // namespace tolvane
