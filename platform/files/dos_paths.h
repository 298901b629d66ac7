// SPDX-License-Identifier: MIT
// DOS names taken apart: drive, components, the full upper-cased path, and
// the checks DOS makes on a name before it looks at any disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dos_names.h"

namespace tolvane {

/// The longest full path ("C:\..." with drive and directory) DOS accepts.
constexpr size_t kMaxFullPathLength = 129;

/// A DOS name completed against the current directory.
struct DosPath {
  std::string full;                ///< e.g. "C:\BBS\WELCOME.BLT"
  std::vector<std::string> parts;  ///< upper-cased components below the root
  /// Host spellings of the leading parts that need no lookup: those of the
  /// current directory, as the host spells them.
  std::vector<std::string> knownHost;
};

/// Completes `name` to a full path on drive C: against the current
/// directory `hostWorkingDir` (an absolute host path). Raises 68 for another
/// drive, 64 for a name no file can have (a forbidden character, a blank
/// inside a component, an empty component, an absolute path over 129
/// characters in all, a relative name over 129 characters on its own) and 76
/// for a ".." above the root. Blanks at the end of the name and dots at the
/// end of a component are dropped ("SCREEN." is SCREEN).
DosPath ParseDosPath(std::string_view name, const std::string& hostWorkingDir);

/// The drive letter that `name` starts with, upper-cased, or 0 when none.
/// A character before the colon that is no letter is returned as it is.
char DriveOf(std::string_view name);

}  // namespace tolvane
