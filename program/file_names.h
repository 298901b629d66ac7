// SPDX-License-Identifier: MIT
// The files the program keeps in its working directory, each named once.
#pragma once

#include <string_view>

namespace tolvane {

/// The listing as the command interpreter writes it, then the catalogue.
constexpr std::string_view kCatalogueFile = "tolvane.dat";
/// The scratch file the catalogue and the rotation state are written to
/// before each takes its own name.
constexpr std::string_view kCatalogueScratchFile = "tolvane.tmp";
/// The rotation state: the index and the count.
constexpr std::string_view kRotationStateFile = "tl.dat";
/// The scratch copy of the screen being installed; it is never a screen.
constexpr std::string_view kScratchCopyFile = "tmp.fil";

}  // namespace tolvane
