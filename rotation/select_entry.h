#pragma once

#include <string>
#include <string_view>

#include "program/program.h"

namespace tolvane {

/// The file name a catalogue entry stands for.
std::string ChosenName(std::string_view entry);

/// Reads the catalogue entry at rotationIndex into chosenFile; shows the
/// help screen (and ends the run) when the index is below 1.
void SelectEntry(Program& program);

}  // namespace tolvane
