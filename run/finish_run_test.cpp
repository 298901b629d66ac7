// SPDX-License-Identifier: MIT
#include "run/finish_run.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Runs the two endings on the fake platform. Both leave by throwing ProgramEnd, which the helpers
// turn into a returned status, and both clear the screen last, so tests find the earlier screens
// among the kept frames.
class EndOfRunTest : public ProgramTest {
 protected:
  EndOfRunTest() {
    fp.output.keepFrames = true;
    fp.screen.Clear();
  }

  int Finish() {
    try {
      FinishRun(program);
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    // Reached only if nothing was thrown; the failure is recorded and -1 stands in for a status.
    ADD_FAILURE() << "FinishRun returned";
    return -1;
  }

  int Trap(int number, int32_t line) {
    try {
      ErrorTrap(program, number, line);
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    ADD_FAILURE() << "ErrorTrap returned";
    return -1;
  }

  /// The last screen that still showed `text` on `row` from `column`.
  const TextScreen* LastFrameShowing(int row, int column,
                                     const std::string& text) const {
    const TextScreen* found = nullptr;
    // The search runs on after a match so that the latest frame wins. The result points into the
    // kept frames, so it holds only while they stay unchanged.
    for (const TextScreen& frame : fp.output.frames) {
      if (frame.RowText(row, column, static_cast<int>(text.size())) == text) {
        found = &frame;
      }
    }
    return found;
  }
};

TEST_F(EndOfRunTest, ClosingScreenThenClearInWhiteOnBlack) {
  // What a run leaves: a status message and the copy's colour.
  fp.screen.SetColour(11);
  fp.screen.Locate(17, 2);
  fp.screen.WriteText("Copying B.ANS to \\BBS\\WELCOME.BLT");
  fp.screen.EndLine();
  EXPECT_EQ(Finish(), 0);

  const TextScreen* closing =
      LastFrameShowing(21, 24, "Thank you for using Tolvane!");
  // Stops the test here if no frame matched, before the pointer is used.
  ASSERT_NE(closing, nullptr);
  EXPECT_EQ(closing->RowText(17), std::string(80, ' '));
  EXPECT_EQ(closing->RowText(21, 1, 23), std::string(23, ' '));
  // The text has 28 characters and fills columns 24 to 51, so the blanks checked after it run from
  // 52 to 79.
  EXPECT_EQ(closing->RowText(21, 52, 28), std::string(28, ' '));
  // Blanks count as well: the whole row must have been rewritten in the closing colour, not just
  // the text.
  for (int c = 1; c <= 79; ++c) EXPECT_EQ(closing->At(21, c).foreground, 11);

  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(fp.screen.RowText(row), std::string(80, ' '));
    EXPECT_EQ(fp.screen.At(row, 1).foreground, 7);
    EXPECT_EQ(fp.screen.At(row, 80).background, 0);
  }
  EXPECT_TRUE(fp.released);
}

TEST_F(EndOfRunTest, QuietEndOnlyClearsInTheColourInForce) {
  program.state.quietMode = kTrue;
  // A colour other than the white set by the full closing screen, so that finding 12 afterwards
  // shows that step was skipped.
  fp.screen.SetColour(12);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(LastFrameShowing(21, 24, "Thank you"), nullptr);
  EXPECT_EQ(fp.screen.At(1, 1).foreground, 12);
  EXPECT_EQ(fp.screen.At(25, 80).foreground, 12);
  EXPECT_EQ(fp.screen.CursorRow(), 1);
}

TEST_F(EndOfRunTest, MonochromeClosingLineKeepsTheInitialColours) {
  program.state.displayKind = "M";
  Finish();
  const TextScreen* closing =
      LastFrameShowing(21, 24, "Thank you for using Tolvane!");
  ASSERT_NE(closing, nullptr);
  // The same cell has foreground 11 in the closing test above; with this display kind it stays at
  // 7.
  EXPECT_EQ(closing->At(21, 24).foreground, 7);
}

TEST_F(EndOfRunTest, FinishClosesEveryOpenFile) {
  fp.files.opening.OpenForWriting(1, "a.txt");
  fp.files.io.WriteLine(1, "kept");
  Finish();
  EXPECT_EQ(fp.ReadFile("a.txt"), "kept\r\n");
  // File number 1 is free again only if the file opened under it was closed.
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1);
}

TEST_F(EndOfRunTest, ErrorReportShowsNumberAndLineAndReturnsTheNumber) {
  fp.screen.SetColour(14);  // the scan's colour is in force
  const int64_t start = fp.clock.Ticks();
  EXPECT_EQ(Trap(53, 1500), 53);

  const TextScreen* report = LastFrameShowing(7, 25, "Line Number");
  ASSERT_NE(report, nullptr);
  // Two blanks between the text and the digits: the text's own and the
  // number's sign position.
  EXPECT_EQ(report->RowText(5, 1, 40),
            "An Error Has Occurred: Error Number  53 ");
  EXPECT_EQ(report->RowText(6), std::string(80, ' '));
  EXPECT_EQ(report->RowText(7, 1, 42),
            std::string(24, ' ') + "Line Number  1500 ");
  // No colour of its own: the one in force.
  EXPECT_EQ(report->At(5, 1).foreground, 14);
  // Column 37 is the number's sign position: the text fills 25 to 35, its own blank is 36 and the
  // digits start at 38.
  EXPECT_EQ(report->At(7, 37).foreground, 14);

  // The alert, then the pause of 55 ticks with no key.
  EXPECT_EQ(fp.tone.played.size(), 14u);
  // The start was read before the trap, so this also shows that the alert adds no ticks on the
  // fake clock.
  EXPECT_EQ(fp.clock.Ticks() - start, 55);
  EXPECT_EQ(fp.screen.At(1, 1).foreground, 7);
}

TEST_F(EndOfRunTest, ErrorNumbersTakeASignPositionAndATrailingBlank) {
  Trap(9, 10);
  const TextScreen* report = LastFrameShowing(7, 25, "Line Number");
  ASSERT_NE(report, nullptr);
  // The text ends in column 35, so the five cells are its blank, the sign position, the digit, the
  // trailing blank and one untouched cell.
  EXPECT_EQ(report->RowText(5, 36, 5), "  9  ");
  EXPECT_EQ(report->RowText(7, 36, 6), "  10  ");
}

TEST_F(EndOfRunTest, KeyDuringThePauseEndsItAndStaysWaiting) {
  const int64_t start = fp.clock.Ticks();
  fp.keyboard.PressAt(start + 10);
  Trap(61, 700);
  // No key waits at the start, so the one arriving at tick 10 lifts the count from 0 to 1 and ends
  // the loop.
  EXPECT_EQ(fp.clock.Ticks() - start, 10);
  EXPECT_EQ(fp.keyboard.Waiting(), 1);
  EXPECT_EQ(fp.keyboard.Taken(), "");
}

TEST_F(EndOfRunTest, KeyTypedBeforeTheFailureDoesNotShortenThePause) {
  const int64_t start = fp.clock.Ticks();
  fp.keyboard.TypeAhead();
  Trap(61, 700);
  // The early key makes the baseline 1, and a count that stays at 1 never exceeds it, so all 55
  // ticks pass.
  EXPECT_EQ(fp.clock.Ticks() - start, 55);
  EXPECT_EQ(fp.keyboard.Waiting(), 1);
}

TEST_F(EndOfRunTest, QuietErrorReportIsTheSameThenOneClear) {
  program.state.quietMode = kTrue;
  Trap(75, 20);
  const TextScreen* report = LastFrameShowing(7, 25, "Line Number");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->RowText(5, 1, 40),
            "An Error Has Occurred: Error Number  75 ");
  // Quiet mode is tested only in FinishRun, so it drops the closing text but neither the report
  // nor the alert.
  EXPECT_EQ(LastFrameShowing(21, 24, "Thank you"), nullptr);
  EXPECT_EQ(fp.tone.played.size(), 14u);
}

}  // namespace
}  // namespace tolvane
