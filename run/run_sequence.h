// SPDX-License-Identifier: MIT
// The run from start to end: its steps in order, and the one error trap.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvane {

/// One run of the program on `platform`, started with `words` (the program's
/// name left out). Returns the exit status: 0 after an installation, 2 after
/// the help screen, the run-time error number after an error report.
int RunProgram(Platform& platform, const std::vector<std::string>& words);

}  // namespace tolvane
