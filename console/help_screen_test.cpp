// SPDX-License-Identifier: MIT
#include "console/help_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

class HelpScreenTest : public ProgramTest {
 protected:
  HelpScreenTest() { fp.screen.Clear(); }

  /// Runs the help screen to its end and returns the exit status it ends with.
  int RunHelp() { return RunToEnd(ShowHelp); }
};

const std::string kWaitLine = "Wait 16 seconds or press any key to continue...";

/// The numbers the countdown wrote, in order, read from the plain output.
std::vector<std::string> CountdownWrites(const std::string& text) {
  std::vector<std::string> numbers;
  size_t at = text.find(kWaitLine);
  if (at == std::string::npos) return numbers;
  at += kWaitLine.size() + 1;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.empty() || line.find_first_not_of(' ') == std::string::npos) break;
    numbers.push_back(line);
    at = end + 1;
  }
  return numbers;
}

TEST_F(HelpScreenTest, PlacesAndColoursEveryLine) {
  fp.output.keepFrames = true;
  fp.keyboard.TypeAhead();
  EXPECT_EQ(RunHelp(), kExitHelpShown);

  // The screen as the countdown's first pass left it.
  const TextScreen* before = nullptr;
  for (const TextScreen& frame : fp.output.frames) {
    if (frame.RowText(21, 20, 4) == " 16 " &&
        frame.At(21, 21).foreground == 11) {
      before = &frame;
      break;
    }
  }
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->RowText(14, 17, 43),
            "Command Line Error: Assuming HELP is Needed");
  EXPECT_EQ(before->RowText(16, 14, 50),
            "Sample Command Line:   tolvane \\bbsdir\\welcome.blt");
  EXPECT_EQ(
      before->RowText(18, 5, 69),
      "Remember: use separate directory for Tolvane & files to be converted.");
  EXPECT_EQ(before->RowText(21, 16, 47), kWaitLine);
  EXPECT_EQ(before->At(14, 17).foreground, 12);
  EXPECT_EQ(before->At(16, 14).foreground, 14);
  EXPECT_EQ(before->At(18, 5).foreground, 12);
  EXPECT_EQ(before->At(21, 16).foreground, 10);
  // The countdown number in light cyan over the "16" of the waiting line.
  EXPECT_EQ(before->At(21, 19).foreground, 10);
  for (int c = 20; c <= 23; ++c) EXPECT_EQ(before->At(21, c).foreground, 11);
  EXPECT_EQ(before->At(21, 24).foreground, 10);

  // Afterwards the sample line and the third line are blanked; rows 14 and
  // 21 stay.
  const TextScreen& after = fp.screen;
  EXPECT_EQ(after.RowText(16), std::string(80, ' '));
  EXPECT_EQ(after.RowText(18), std::string(80, ' '));
  EXPECT_EQ(after.RowText(14, 17, 43),
            "Command Line Error: Assuming HELP is Needed");
  EXPECT_EQ(after.RowText(21, 16, 47), kWaitLine);
  EXPECT_EQ(after.CursorRow(), 19);
}

TEST_F(HelpScreenTest, SoundsTheAlertBeforeAndAfter) {
  fp.keyboard.TypeAhead();
  RunHelp();
  ASSERT_EQ(fp.tone.played.size(), 28u);
  EXPECT_EQ(fp.tone.played.front().hertz, 300);
  EXPECT_EQ(fp.tone.played[13].hertz, 1200);
  EXPECT_EQ(fp.tone.played[14].hertz, 300);
  EXPECT_EQ(fp.tone.played.back().hertz, 1200);
}

TEST_F(HelpScreenTest, TypedAheadKeyEndsTheCountdownAfterOnePassAndIsTaken) {
  fp.keyboard.TypeAhead('x');
  const int64_t start = fp.clock.Ticks();
  RunHelp();
  EXPECT_EQ(CountdownWrites(fp.output.text), std::vector<std::string>{" 16 "});
  EXPECT_EQ(fp.keyboard.Taken(), "x");
  EXPECT_EQ(fp.keyboard.Waiting(), 0);
  EXPECT_EQ(fp.clock.Ticks(), start);
}

TEST_F(HelpScreenTest, WithoutAKeyCountsSixteenSecondsDownToZero) {
  const int64_t start = fp.clock.Ticks();
  RunHelp();
  std::vector<std::string> expected;
  for (int n = 16; n >= 0; --n)
    expected.push_back(" " + std::to_string(n) + " ");
  EXPECT_EQ(CountdownWrites(fp.output.text), expected);
  const int64_t elapsed = fp.clock.Ticks() - start;
  EXPECT_GE(elapsed, 291);  // 16 seconds of 18.2 ticks
  EXPECT_LE(elapsed, 293);
  // It waited tick by tick instead of spinning.
  EXPECT_LE(fp.keyboard.Waits(), elapsed);
  // From 9 down the trailing blank covers the second digit's cell.
  EXPECT_EQ(fp.screen.RowText(21, 16, 18), "Wait 0  seconds or");
}

TEST_F(HelpScreenTest, KeyDuringTheCountdownEndsItThere) {
  fp.keyboard.PressAt(fp.clock.Ticks() + 5 * 18 + 3);  // a little past 5 s
  RunHelp();
  const auto writes = CountdownWrites(fp.output.text);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), " 11 ");
  EXPECT_EQ(fp.keyboard.Waiting(), 0);
}

/// The last number the countdown showed when a key came at `tick`, the
/// countdown having started at tick 0.
std::string LastNumberWithKeyAt(int64_t tick) {
  ProgramOnFakePlatform run;
  run.fp.clock.Set(0);
  run.fp.keyboard.PressAt(tick);
  try {
    ShowHelp(run.program);
  } catch (const RunEnds&) {
  }
  const auto writes = CountdownWrites(run.fp.output.text);
  return writes.empty() ? "(none)" : writes.back();
}

TEST(HelpCountdown, EachNumberChangesOnTheTickItsWholeSecondIsFull) {
  // Whole seconds of 18.2 ticks: second k is full at tick ceil(18.2 k).
  for (int k = 1; k <= 16; ++k) {
    const int64_t full = (182 * k + 9) / 10;
    const std::string before = " " + std::to_string(17 - k) + " ";
    const std::string after = " " + std::to_string(16 - k) + " ";
    EXPECT_EQ(LastNumberWithKeyAt(full - 1), before) << "second " << k;
    EXPECT_EQ(LastNumberWithKeyAt(full), after) << "second " << k;
  }
  // Past half a second the elapsed time is cut, not rounded.
  EXPECT_EQ(LastNumberWithKeyAt(10), " 16 ");  // 0.55 s
  EXPECT_EQ(LastNumberWithKeyAt(29), " 15 ");  // 1.59 s
}

TEST_F(HelpScreenTest, MonochromeAndQuietShowTheSameTextsInTheInitialColours) {
  program.state.displayKind = "M";
  program.state.quietMode = kTrue;
  fp.output.keepFrames = true;
  fp.keyboard.TypeAhead();
  RunHelp();
  for (const TextScreen& frame : fp.output.frames) {
    for (int row = 1; row <= 25; ++row) {
      for (int c = 1; c <= 80; ++c) ASSERT_EQ(frame.At(row, c).foreground, 7);
    }
  }
  EXPECT_EQ(fp.screen.RowText(14, 17, 43),
            "Command Line Error: Assuming HELP is Needed");
  EXPECT_EQ(fp.tone.played.size(), 28u);
}

}  // namespace
}  // namespace tolvane
