// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "program/program.h"

namespace tolvane {

constexpr std::string_view kRotationStateFile = "tl.dat";

/// Resolves a scratch copy left by an earlier run, probes the target's name
/// in the working directory, lists and scans the directory, and creates or
/// advances the rotation state file. Sets entryCount, rotationIndex and
/// rotationIndexText.
void AdvanceRotation(Program& program);

}  // namespace tolvane
