// SPDX-License-Identifier: MIT
// Choosing the catalogue entry at the rotation index, and the checks a
// chosen name must pass.
#pragma once

#include <string>
#include <string_view>

#include "program/program.h"

namespace tolvane {

/// The file name a catalogue entry stands for.
std::string ChosenName(std::string_view entry);

/// True when `name` is one plain file name of the working directory, as a
/// chosen name must be before it goes into a command text: not empty, and
/// no blank (a second word), separator (another directory) or character
/// that names may not hold (a redirection, a wildcard, a drive).
bool IsPlainFileName(std::string_view name);

/// Reads the catalogue entry at rotationIndex into chosenFile; shows the
/// help screen (and ends the run) when the index is below 1.
void SelectEntry(Program& program);

}  // namespace tolvane
