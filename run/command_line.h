// SPDX-License-Identifier: MIT
// The command line: the command tail as the program receives it, and the
// target path read from it.
#pragma once

#include <string>
#include <vector>

#include "program/program.h"

namespace tolvane {

/// The longest command tail there is.
constexpr std::size_t kMaxCommandTail = kLongestCommandTail;

/// The command tail from the words the program was started with (the
/// program's name left out), joined with single blanks: leading blanks
/// skipped, ended by a CR or NUL, letters a to z upper-cased.
std::string ReadCommandTail(const std::vector<std::string>& words);

/// True when the tail ends in the quiet suffix "DV".
bool EndsInQuietSuffix(const std::string& tail);

/// Splits commandTail into targetDir, targetFile and quietMode; shows the
/// help screen (ending the run) when the tail cannot be read as a target.
void ParseTarget(Program& program);

}  // namespace tolvane
