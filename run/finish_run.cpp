// SPDX-License-Identifier: MIT
#include "run/finish_run.h"

#include <string>
#include <string_view>

#include "console/display.h"
#include "console/screen_layout.h"
#include "platform/run_time_error.h"
#include "platform/shown_text.h"

namespace tolvane {

namespace {

/// The pause: 3 seconds as 18 ticks a second plus one.
constexpr int64_t kPauseTicks = 55;

/// Waits until kPauseTicks have passed or a key arrives that was not waiting
/// when the pause began. Takes no key.
void Pause(Platform& os) {
  const int64_t start = os.clock.Ticks();
  // Keys typed before the pause form the baseline, so only a count above it ends the wait: with
  // one key already waiting, it takes a second.
  const int waitingBefore = os.keyboard.Waiting();
  while (os.clock.Ticks() - start < kPauseTicks &&
         os.keyboard.Waiting() <= waitingBefore) {
    // The deadline is an absolute tick, so a wait that returns early is resumed by the loop
    // without stretching the pause past 55 ticks.
    os.keyboard.WaitForKey(waitingBefore, start + kPauseTicks);
  }
}

}  // namespace

void FinishRun(Program& program) {
  ProcedureLine procedure(program, line::kFinishRun);
  TextScreen& screen = program.os.screen;
  if (program.state.quietMode == kFalse) {
    BlankRow(program, layout::kStatusRow, layout::kStatusColumn,
             layout::kStatusRowBlanks);
    SetForeground(program, layout::kClosingColour);
    BlankRow(program, layout::kClosingRow, 1, layout::kClosingRowBlanks);
    screen.Locate(layout::kClosingRow, layout::kClosingColumn);
    screen.WriteText(layout::kClosingText);
    screen.EndLine();
    SetColours(program, colour::kWhite, colour::kBlack);
    screen.Clear();
  }
  // Outside the quiet test, so a quiet run is cleared too, in whatever colours are in force.
  screen.Clear();
  program.os.files.open.CloseAll();
  program.os.release();
  if (!program.endNotice.empty()) {
    // The notice must follow the release, once the console has been handed back.
    program.os.notice(ShownText(program.endNotice));
  }
  throw ProgramEnd{program.exitStatus};
}

void ErrorTrap(Program& program, int number, int32_t line,
               std::string_view cause) {
  // FinishRun reads both fields at the end, so they are set before it is called: error 53 leaves
  // as ProgramEnd{53}.
  program.exitStatus = number;
  program.endNotice = ErrorNotice(number, line, cause);
  TextScreen& screen = program.os.screen;
  AlertTone(program);
  screen.Clear();
  screen.Locate(layout::kErrorRow, 1);
  screen.WriteText(layout::kErrorNumberText);
  screen.WriteNumber(number);
  screen.EndLine();
  // The empty line puts a blank row between the two texts, so a report starting on row 5 has its
  // line number on row 7.
  screen.WriteText("");
  screen.EndLine();
  screen.WriteText(layout::kLineNumberText);
  screen.WriteNumber(line);
  screen.EndLine();
  Pause(program.os);
  FinishRun(program);
}

}  // namespace tolvane
