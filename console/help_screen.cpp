// SPDX-License-Identifier: MIT
#include "console/help_screen.h"

#include <cmath>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/screen_layout.h"

namespace tolvane {

namespace {

constexpr float kCountdownSeconds = 16.0f;

/// The usage line, and what was wrong with a tail that is plainly meant as a
/// target: one longer than DOS passes, or a host path written with "/".
std::string UsageHint(const std::string& tail) {
  std::string hint(layout::kUsageHint);
  if (tail.size() > kLongestCommandTail) {
    hint += "; the command line is " + std::to_string(tail.size()) +
            " characters long, more than the " +
            std::to_string(kLongestCommandTail) + " DOS passes";
  }
  if (tail.find('/') != std::string::npos &&
      tail.find('\\') == std::string::npos) {
    std::string dos = tail;
    for (char& c : dos) {
      if (c == '/') c = '\\';
    }
    hint += "; " + tail + " is a host path: DOS writes it " + dos;
  }
  return hint;
}

void Write(Program& program, const layout::HelpLine& line) {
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
      os.screen.Locate(layout::kCountdownRow, layout::kCountdownColumn);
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
    Write(program, layout::kHelpErrorLine);
    Write(program, layout::kHelpSampleLine);
    Write(program, layout::kHelpRememberLine);
    Write(program, layout::kHelpWaitLine);
    SetForeground(program, layout::kCountdownColour);
    CountDown(program);
    BlankRow(program, layout::kHelpSampleLine.row,
             layout::kHelpSampleBlankColumn, layout::kHelpSampleBlanks);
    BlankRow(program, layout::kHelpRememberLine.row,
             layout::kHelpRememberBlankColumn, layout::kHelpRememberBlanks);
    AlertTone(program);
    program.exitStatus = kExitHelpShown;
    // A caller that knows better what was wrong has said so already.
    if (program.endNotice.empty()) {
      program.endNotice = UsageHint(program.state.commandTail);
    }
  }
  // The run sequence takes it from here to the closing screen.
  throw RunEnds{};
}

}  // namespace tolvane
