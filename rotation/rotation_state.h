// SPDX-License-Identifier: MIT
// The rotation state as the last run left it, read without changing
// anything: the stored index of "tl.dat", and the catalogue entry it
// selected in "tolvane.dat".
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/dos_files.h"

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

/// Line `index` (from 1) of the catalogue file as a run reads it; "" when
/// `index` is below 1 or the catalogue holds fewer lines. Raises 53 when
/// there is no catalogue, and what reading it raises.
std::string CatalogueEntryAt(DosFiles& files, int16_t index);

}  // namespace tolvane
