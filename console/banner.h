// SPDX-License-Identifier: MIT
// The title banner and the help screen.
#pragma once

#include "program/program.h"

namespace tolvane {

/// Writes the title banner from the cursor down (rows 1 to 13), unless
/// quiet mode is on.
void ShowBanner(Program& program);

/// Explains the command line, counts 16 seconds down (a key ends it early)
/// and ends the run: it throws RunEnds, which the run sequence answers with
/// the closing screen. Never returns.
[[noreturn]] void ShowHelp(Program& program);

}  // namespace tolvane
