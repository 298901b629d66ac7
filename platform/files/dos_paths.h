// SPDX-License-Identifier: MIT
// DOS names taken apart: drive, components, the full upper-cased path, and
// the checks DOS makes on a name before it looks at any disk.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

/// The longest full path ("C:\..." with drive and directory) DOS accepts.
constexpr size_t kMaxFullPathLength = 129;

/// An 8.3 name as a listing and the catalogue show it: the name field, a
/// blank, the extension field, each blank-padded.
constexpr size_t kNameFieldWidth = 8;
constexpr size_t kExtensionFieldWidth = 3;
constexpr size_t kEntryWidth = kNameFieldWidth + 1 + kExtensionFieldWidth;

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

/// True for the characters no DOS name may hold: the control characters and
/// " + , : ; < = > [ ] | * ?
bool IsForbiddenInName(char c);

/// ASCII letters folded; every other byte kept.
std::string UpperDos(std::string_view text);
std::string LowerDos(std::string_view text);

/// The name field and the extension field of a listing line, upper-cased
/// and blank-padded to 8 and 3: keys order as the listing does, since a
/// blank is below every name character.
using ListingKey = std::array<char, 11>;

/// The key of a host name that is a valid DOS 8.3 name: 1 to 8 name
/// characters, optionally a dot and 1 to 3 more, every one a character DOS
/// allows in names (letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~);
/// false for any other. Makes no allocation: a listing asks it of every
/// host name.
bool ListingKeyOf(std::string_view hostName, ListingKey* key);
/// The key that shows `name` (at most 8 bytes, such as "." or "..") in the
/// name field, with an empty extension field.
ListingKey NameFieldKey(std::string_view name);
/// The DOS name a key stands for: "NAME.EXT", or "NAME".
std::string DosNameOfKey(const ListingKey& key);

}  // namespace tolvane
