#pragma once

#include <string_view>

#include "program/program.h"

namespace tolvane {

constexpr std::string_view kScratchCopyFile = "tmp.fil";

/// Replaces the target with chosenFile: the copy to "tmp.fil", then the two
/// renames.
void InstallSelection(Program& program);

}  // namespace tolvane
