// SPDX-License-Identifier: MIT
// The rotation state as the last run left it, read without changing
// anything: the stored index of "tl.dat", and the catalogue entry it
// selected in "tolvane.dat".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/dos_files.h"
#include "program/program_state.h"

namespace tolvane {

/// What "tl.dat" holds.
struct RotationState {
  enum class Held {
    kNothing,  ///< no file: the next run starts the rotation at 1
    kEmpty,    ///< an empty file, which the next run treats as none
    kItem,     ///< a first item, in `item`
  };
  Held held = Held::kNothing;
  /// The first item as a run reads it; convert it with ConvertIndex.
  std::string item;
};

/// Reads "tl.dat" as a run reads its first item, holding the file only for
/// as long as that takes. Raises what the run's read raises: 62 when it
/// holds nothing but blanks, 75 when it is refused or no file, 70 when
/// another program holds it.
RotationState ReadRotationState(DosFiles& files);

/// The first item of "tl.dat", read as ReadRotationState reads it, where
/// the caller knows the file is there with data: 53 when it is not.
std::string ReadStoredItem(DosFiles& files);

/// Who reads the catalogue, and so what an index without a line gives.
enum class CatalogueReader {
  /// A look at what the last run left: an index below 1 opens nothing and
  /// gives "", and so does one past the last line.
  kLooking,
  /// The run itself: the file is opened and closed whatever the index, and
  /// an index past the last line raises 62, as reading on past the end does.
  kRun,
};

/// Line `index` (from 1) of the catalogue file as a run reads it; "" when
/// `index` is below 1, or for `kLooking` when the catalogue holds fewer
/// lines. Raises 53 when there is no catalogue, and what reading it raises.
/// `held`, when given, is what the file holds (the entries the ordering
/// has just written): a line there is taken without reading it.
std::string CatalogueEntryAt(DosFiles& files, int16_t index,
                             CatalogueReader reader = CatalogueReader::kLooking,
                             const std::vector<CatalogueSlot>* held = nullptr);

/// True for a failure of ReadRotationState or CatalogueEntryAt that says
/// nothing about a screen: a state or catalogue that is absent, cut short,
/// or holds an index no number or name can be made of. A failure of the
/// disk is none of these.
bool SaysNothing(int number);

}  // namespace tolvane
