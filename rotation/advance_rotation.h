#pragma once

#include <string_view>

#include "program/program.h"

namespace tolvane {

constexpr std::string_view kRotationStateFile = "tl.dat";

/// Clears the target's name from the working directory, lists and scans the
/// directory, and creates or advances the rotation state file. Sets
/// entryCount, rotationIndex and rotationIndexText.
void AdvanceRotation(Program& program);

}  // namespace tolvane
