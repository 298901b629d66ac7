// SPDX-License-Identifier: MIT
// Installing the chosen screen over the target, by way of a scratch copy.
#pragma once

#include <string>

#include "platform/files/dos_files.h"
#include "program/program.h"

namespace tolvane {

/// Raises 58 (File already exists) when the directory of `targetPath` holds
/// more than one spelling of the target's name: the run cannot tell which
/// of them is the target and replaces neither. The cause names them all.
/// Raises what looking the target up raises.
void CheckTargetHasNoTwin(DosFiles& files, const std::string& targetPath);

/// Replaces the target with chosenFile: the copy to "tmp.fil" is made,
/// checked and put on the disk, then put in the target's place in one step.
/// The chosen file stays where it is, under its own name.
void InstallSelection(Program& program);

}  // namespace tolvane
