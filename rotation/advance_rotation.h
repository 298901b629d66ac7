// SPDX-License-Identifier: MIT
// The rotation state: the listing scanned and the index moved on to the next
// screen of the rotation set.
#pragma once

#include "program/program.h"

namespace tolvane {

/// Resolves a scratch copy left by an earlier run, probes the target's name
/// in the working directory, lists and scans the directory, and creates or
/// advances the rotation state file. Sets entryCount, rotationIndex and
/// rotationIndexText.
void AdvanceRotation(Program& program);

}  // namespace tolvane
