// SPDX-License-Identifier: MIT
// The existence probe: does a file of the working directory hold data.
#pragma once

#include <string>

#include "program/program.h"

namespace tolvane {

/// Sets probeFlag to 1 when the named file exists with at least one byte;
/// otherwise sets it to 0 and leaves no file of that name.
void FileHasData(Program& program, const std::string& name);

}  // namespace tolvane
