// SPDX-License-Identifier: MIT
// The display kind, the colour rule and the alert tone.
#pragma once

#include "program/program.h"

namespace tolvane {

/// Sets displayKind once from the BIOS display byte: "M" for B4h, else "C".
void DetectDisplay(Program& program);

/// The colour rule: sets the foreground alone, only on a colour display.
void SetForeground(Program& program, int foreground);
/// The colour rule: sets foreground and background, only on a colour display.
void SetColours(Program& program, int foreground, int background);

/// Wipes `blanks` cells of `row` from `column` by writing blanks in the
/// current colours, then ends the line as every screen write does.
void BlankRow(Program& program, int row, int column, int blanks);

/// Two rising sweeps of seven tones, 300 to 1200 Hz, 0.2 ticks each.
void AlertTone(Program& program);

}  // namespace tolvane
