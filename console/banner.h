// SPDX-License-Identifier: MIT
// The title banner.
#pragma once

#include "program/program.h"

namespace tolvane {

/// Writes the title banner from the cursor down (rows 1 to 13), unless
/// quiet mode is on.
void ShowBanner(Program& program);

}  // namespace tolvane
