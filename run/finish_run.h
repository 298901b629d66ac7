// SPDX-License-Identifier: MIT
// The two ends of every run: the closing screen, and the error report that
// leads to it.
#pragma once

#include <string_view>

#include "program/program.h"

namespace tolvane {

/// The closing screen (unless quiet), the last clear, every file closed and
/// the console handed back; then the run ends with program.exitStatus.
/// Never returns.
[[noreturn]] void FinishRun(Program& program);

/// Reports a run-time error on the screen, pauses about 3 seconds or until a
/// key goes down, and ends the run. The screen shows the number and the
/// line; the line left on standard error adds `cause`. Never returns.
[[noreturn]] void ErrorTrap(Program& program, int number, int32_t line,
                            std::string_view cause = {});

}  // namespace tolvane
