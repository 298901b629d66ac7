// SPDX-License-Identifier: MIT
#include <cmath>
#include <string>
#include <string_view>

#include "console/banner.h"
#include "console/display.h"
#include "console/screen_layout.h"

namespace tolvane {

namespace {

struct HelpLine {
  int row;
  int column;
  int colour;
  std::string_view text;
};

constexpr HelpLine kErrorLine = {14, 17, colour::kLightRed,
                                 "Command Line Error: Assuming HELP is Needed"};
constexpr HelpLine kSampleLine = {
    16, 14, colour::kYellow,
    "Sample Command Line:   tolvane \\bbsdir\\welcome.blt"};
constexpr HelpLine kRememberLine = {
    18, 5, colour::kLightRed,
    "Remember: use separate directory for Tolvane & files to be converted."};
constexpr HelpLine kWaitLine = {
    21, 16, colour::kLightGreen,
    "Wait 16 seconds or press any key to continue..."};

/// Left on standard error, where it outlives the help screen.
constexpr std::string_view kUsageHint =
    "usage: tolvane \\DIR\\TARGET.FIL [DV]   (tolvane --help tells more)";

/// The countdown number lands on the "16" of the waiting line.
constexpr int kCountdownRow = 21;
constexpr int kCountdownColumn = 20;
constexpr int kCountdownColour = colour::kLightCyan;
constexpr float kCountdownSeconds = 16.0f;

/// Blanking writes that take the sample line and the third line away.
constexpr int kSampleBlankColumn = 10;
constexpr int kSampleBlanks = 70;
constexpr int kRememberBlankColumn = 1;
constexpr int kRememberBlanks = 79;

void Write(Program& program, const HelpLine& line) {
  SetForeground(program, line.colour);
  program.os.screen.Locate(line.row, line.column);
  program.os.screen.WriteText(line.text);
  program.os.screen.EndLine();
}

/// Counts 16 seconds down on the waiting line; a key ends it early and is
/// taken. Between passes it waits for a key or the next clock tick, and it
/// writes the number only when it has changed.
void CountDown(Program& program) {
  Platform& os = program.os;
  const float start = ReadingSeconds(os.clock.Ticks());
  float current = 0.0f;
  bool shown = false;
  int32_t shownValue = 0;
  while (current < start + kCountdownSeconds) {
    current = ReadingSeconds(os.clock.Ticks());
    const auto value = static_cast<int32_t>(
        kCountdownSeconds - std::trunc(std::fabs(start - current)));
    if (!shown || value != shownValue) {
      os.screen.Locate(kCountdownRow, kCountdownColumn);
      os.screen.WriteNumber(value);
      os.screen.EndLine();
      shown = true;
      shownValue = value;
    }
    if (os.keyboard.TakeKey()) break;
    if (current < start + kCountdownSeconds) {
      os.keyboard.WaitForKey(0, os.clock.Ticks() + 1);
    }
  }
}

}  // namespace

void ShowHelp(Program& program) {
  {
    ProcedureLine procedure(program, line::kShowHelp);
    AlertTone(program);
    Write(program, kErrorLine);
    Write(program, kSampleLine);
    Write(program, kRememberLine);
    Write(program, kWaitLine);
    SetForeground(program, kCountdownColour);
    CountDown(program);
    BlankRow(program, kSampleLine.row, kSampleBlankColumn, kSampleBlanks);
    BlankRow(program, kRememberLine.row, kRememberBlankColumn, kRememberBlanks);
    AlertTone(program);
    program.exitStatus = kExitHelpShown;
    program.endNotice = kUsageHint;
  }
  // The run sequence takes it from here to the closing screen.
  throw RunEnds{};
}

}  // namespace tolvane
