// SPDX-License-Identifier: MIT
// Installing the chosen screen over the target, by way of a scratch copy.
#pragma once

#include "program/program.h"

namespace tolvane {

/// Replaces the target with chosenFile: the copy to "tmp.fil" is made,
/// checked and put on the disk, then put in the target's place in one step.
/// The chosen file stays where it is, under its own name.
void InstallSelection(Program& program);

}  // namespace tolvane
