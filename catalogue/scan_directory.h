// The working directory's listing, filtered into the catalogue file.
#pragma once

#include <string_view>

#include "program/program.h"

namespace tolvane {

/// The command that leaves the listing in "tolvane.dat".
constexpr std::string_view kListingCommand = "dir > tolvane.dat < nul";
constexpr std::string_view kCatalogueFile = "tolvane.dat";
constexpr std::string_view kCatalogueScratchFile = "tolvane.tmp";

/// True when a listing line describes a file to rotate (the five tests).
bool IsCatalogueLine(std::string_view line);

/// Reads the listing in "tolvane.dat", writes the kept entries to the
/// catalogue file under the same name and sets entryCountText.
void ScanDirectory(Program& program);

}  // namespace tolvane
