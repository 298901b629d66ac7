// The title banner and the help screen.
#pragma once

#include "run/program.h"

namespace tolvane {

/// Writes the title banner from the cursor down (rows 1 to 13), unless
/// quiet mode is on.
void ShowBanner(Program& program);

/// Explains the command line, counts 16 seconds down (a key ends it early)
/// and ends the run through program.finishRun. Never returns.
[[noreturn]] void ShowHelp(Program& program);

}  // namespace tolvane
