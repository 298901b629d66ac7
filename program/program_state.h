// SPDX-License-Identifier: MIT
// The program state record: everything the procedures of a run share. Texts
// are byte strings of code page 437; integers are 16-bit signed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

/// One catalogue slot: a fixed 12-byte text.
using CatalogueSlot = std::array<char, 12>;

struct ProgramState {
  std::string commandTail;
  std::string displayKind;
  std::string targetFile;
  std::string targetDir;
  std::string entryCountText;
  std::string rotationIndexText;
  std::string chosenFile;
  std::string listingLine;
  int16_t probeFlag = 0;
  int16_t rotationIndex = 0;
  int16_t entryCount = 0;
  int16_t quietMode = 0;
  /// Slots 1 to entryCount live at catalogueSlots[0 .. entryCount - 1]; no
  /// storage until the run sequence sizes it.
  std::vector<CatalogueSlot> catalogueSlots;
  /// The entries of the catalogue file "tolvane.dat" as this run last wrote
  /// it, when reading the file back would give exactly these: the ordering
  /// and the selection take them from here instead of reading the file
  /// again. Empty and not held until the scan has written the catalogue.
  std::vector<CatalogueSlot> heldCatalogue;
  bool catalogueHeld = false;
  /// The first item of "tl.dat" as this run read it, before the advance;
  /// empty when the run started the rotation afresh. Only the line left on
  /// standard error shows it.
  std::string storedIndexText;
};

/// Truth values as the program keeps them.
/// The longest command tail DOS passes a program.
constexpr std::size_t kLongestCommandTail = 126;

constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;

}  // namespace tolvane
