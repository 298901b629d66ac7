// SPDX-License-Identifier: MIT
#include "console/display.h"

#include <string>

namespace tolvane {

namespace {

// Keeps the program's colour rule in one place, next to row blanking and the alert. DetectDisplay
// stores the display kind in the shared state, and both colour setters consult it on each call, so
// detection has to come before them.
constexpr char kColourDisplay[] = "C";
constexpr char kMonochromeDisplay[] = "M";

/// The alert: a sweep from 30*10 to 30*40 Hz in steps of 30*5, sounded twice.
constexpr int kSweeps = 2;
constexpr int kFirstStep = 10;
// Inclusive bound: steps 10, 15, ... 40 make seven tones a sweep, 14 per alert.
constexpr int kLastStep = 40;
constexpr int kStepSize = 5;
constexpr int kHertzPerStep = 30;
constexpr float kAlertToneTicks = 0.2f;

}  // namespace

void DetectDisplay(Program& program) {
  ProcedureLine procedure(program, line::kDetectDisplay);
  // Any byte but the monochrome one counts as colour.
  program.state.displayKind = program.os.displayByte == kMonochromeDisplayByte
                                  ? kMonochromeDisplay
                                  : kColourDisplay;
}

void SetForeground(Program& program, int foreground) {
  if (program.state.displayKind == kColourDisplay) {
    program.os.screen.SetColour(foreground);
  }
}

void SetColours(Program& program, int foreground, int background) {
  if (program.state.displayKind == kColourDisplay) {
    program.os.screen.SetColour(foreground, background);
  }
}

void BlankRow(Program& program, int row, int column, int blanks) {
  TextScreen& screen = program.os.screen;
  screen.Locate(row, column);
  // `blanks` must not be negative: it would convert to a huge string length.
  screen.WriteText(std::string(blanks, ' '));
  // Leaves the cursor on the next row, so blanking row 18 ends on row 19.
  screen.EndLine();
}

void AlertTone(Program& program) {
  ProcedureLine procedure(program, line::kAlertTone);
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (int step = kFirstStep; step <= kLastStep; step += kStepSize) {
      program.os.tone.Sound(kHertzPerStep * step, kAlertToneTicks);
    }
  }
}

}  // namespace tolvane
