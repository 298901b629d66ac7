// SPDX-License-Identifier: MIT
// The help screen: what the command line should look like, and a countdown
// before the run ends.
#pragma once

#include "program/program.h"

namespace tolvane {

/// Explains the command line, counts 16 seconds down (a key ends it early)
/// and ends the run: it throws RunEnds, which the run sequence answers with
/// the closing screen. The line left on standard error is the usage line,
/// unless the caller has set program.endNotice to what was wrong. Never
/// returns.
[[noreturn]] void ShowHelp(Program& program);

}  // namespace tolvane
