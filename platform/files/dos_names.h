// SPDX-License-Identifier: MIT
// The rule of DOS names in one place: which characters a name may hold, the
// 8.3 split and its check, the fold to capitals, and the fields a name takes
// in a listing line and a catalogue entry. Every check of a name, every
// listing key, catalogue entry and name made from one is built on these.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

/// An 8.3 name as a listing and the catalogue show it: the name field, a
/// blank, the extension field, each blank-padded.
constexpr size_t kNameFieldWidth = 8;
constexpr size_t kExtensionFieldWidth = 3;
constexpr size_t kEntryWidth = kNameFieldWidth + 1 + kExtensionFieldWidth;
/// Where the extension field starts in an entry (from 0), after the blank.
constexpr size_t kEntryExtensionStart = kNameFieldWidth + 1;

/// True for the characters a DOS name may hold: letters, digits and
/// ! # $ % & ' ( ) - @ ^ _ ` { } ~. No blank, dot, separator, byte above
/// 7Eh or character that names may not hold. One table answers for all 256
/// bytes: every host name of a directory is tested a character at a time.
bool IsDosNameCharacter(char c);

/// True for the characters no DOS name may hold: the control characters and
/// " + , : ; < = > [ ] | * ?
bool IsForbiddenInName(char c);

/// An ASCII letter folded to its capital; every other byte kept.
constexpr char UpperDosChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
/// ASCII letters folded; every other byte kept.
std::string UpperDos(std::string_view text);
std::string LowerDos(std::string_view text);
/// True when `a` and `b` are one DOS name: the same bytes but for the case
/// of ASCII letters. Makes no allocation: it is asked of many host names.
bool SameDosName(std::string_view a, std::string_view b);

/// A name split at its first dot into base and extension.
struct EightThree {
  std::string_view base;
  std::string_view extension;
  bool dot = false;  ///< whether a dot stood between them
};

/// The 8.3 split: the base up to the first dot, 1 to 8 characters, and the
/// extension after it, at most 3 and without a dot. Nothing when the name
/// does not split so. The characters are not checked.
std::optional<EightThree> SplitEightThree(std::string_view name);

/// True when `hostName` is a valid 8.3 name as the listing takes it: 1 to 8
/// name characters, optionally a dot and 1 to 3 more. "A." and ".A" are not.
bool IsShortName(std::string_view hostName);

/// True for a hidden host name (one that starts with a dot): never listed
/// and given no alias.
bool IsHiddenName(std::string_view hostName);

/// The name field and the extension field of a listing line, upper-cased
/// and blank-padded to 8 and 3: keys order as the listing does, since a
/// blank is below every name character.
using ListingKey = std::array<char, kNameFieldWidth + kExtensionFieldWidth>;

/// The key of a host name that is a valid DOS 8.3 name (IsShortName); false
/// for any other. Makes no allocation: a listing asks it of every host name.
bool ListingKeyOf(std::string_view hostName, ListingKey* key);
/// The key that shows `name` (at most 8 bytes, such as "." or "..") in the
/// name field, with an empty extension field.
ListingKey NameFieldKey(std::string_view name);

/// The catalogue entry of `base` and `extension` (each at most its field's
/// width): "BASE     EXT", blank-padded to kEntryWidth.
std::string EntryText(std::string_view base, std::string_view extension);

/// The DOS name a catalogue entry stands for. With a full extension: every
/// character but blanks, with a dot before the last three. Else the name
/// field and the extension field without blanks, joined by a dot when the
/// extension is not empty.
std::string DosNameOfEntry(std::string_view entry);

/// The DOS name a key stands for: "NAME.EXT", or "NAME".
std::string DosNameOfKey(const ListingKey& key);

}  // namespace tolvane
