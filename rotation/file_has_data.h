// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "program/program.h"

namespace tolvane {

/// Sets probeFlag to 1 when the named file exists with at least one byte;
/// otherwise sets it to 0 and leaves no file of that name.
void FileHasData(Program& program, const std::string& name);

}  // namespace tolvane
