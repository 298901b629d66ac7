// SPDX-License-Identifier: MIT
// The rotation state: the listing scanned and the index moved on to the next
// screen of the rotation set.
#pragma once

#include <cstdint>

#include "program/program.h"

namespace tolvane {

/// The index a run moves on to from the stored index and this run's entry
/// count: the stored index plus 1 while it is below the count, else 1.
int16_t NextIndex(int16_t stored, int16_t count);

/// Resolves a scratch copy left by an earlier run, probes the target's name
/// in the working directory, lists and scans the directory, and creates or
/// advances the rotation state file. Sets entryCount, rotationIndex and
/// rotationIndexText.
void AdvanceRotation(Program& program);

}  // namespace tolvane
