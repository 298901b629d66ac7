// SPDX-License-Identifier: MIT
#include "platform/files/dos_names.h"

#include <algorithm>
#include <array>

namespace tolvane {

namespace {

// Checks DOS 8.3 names and converts them between plain text, blank-padded listing keys and
// fixed-column listing entries. Two tables built at compile time classify each byte, and one
// splitter finds base and extension for both the short-name test and the key builder. Going back,
// a key is first laid out as an entry, and the entry is then squeezed into a dotted name.
constexpr std::string_view kForbidden = "\"+,:;<=>[]|*?";

// Control characters below 0x20 are forbidden as well. The index goes through unsigned char
// because a plain char may be negative for bytes from 0x80 up.
constexpr std::array<bool, 256> kForbiddenInName = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (char c : kForbidden) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

/// The printable ASCII characters but the dot, the separators and the
/// forbidden ones.
constexpr std::array<bool, 256> kDosNameCharacters = [] {
  std::array<bool, 256> table{};
  // The range leaves the blank, 0x7F and every byte from 0x80 up false, so a host name with
  // accented letters is no short name.
  for (int byte = 0x21; byte < 0x7F; ++byte) {
    const char c = static_cast<char>(byte);
    table[byte] = c != '.' && c != '\\' && c != '/' &&
                  !kForbiddenInName[static_cast<unsigned char>(c)];
  }
  return table;
}();

bool AllNameCharacters(std::string_view part) {
  // The table itself, not a call for each character: a directory of
  // thousands of names is checked more than once a run.
  for (const char c : part) {
    if (!kDosNameCharacters[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

/// The split of a valid 8.3 name, or nothing.
std::optional<EightThree> ShortNameSplit(std::string_view hostName) {
  const std::optional<EightThree> split = SplitEightThree(hostName);
  // An empty extension passes the character check, so a trailing dot needs its own test: SCREEN is
  // a short name, while "SCREEN." is not.
  if (!split || !AllNameCharacters(split->base) ||
      !AllNameCharacters(split->extension) ||
      (split->dot && split->extension.empty())) {
    return std::nullopt;
  }
  return split;
}

std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ') kept += c;
  }
  return kept;
}

std::string_view Field(std::string_view entry, std::size_t start,
                       std::size_t length) {
  // substr throws when the start lies past the end, so an entry too short to reach the field gives
  // an empty one instead.
  if (start >= entry.size()) return {};
  return entry.substr(start, length);
}

}  // namespace

bool IsDosNameCharacter(char c) {
  return kDosNameCharacters[static_cast<unsigned char>(c)];
}

bool IsForbiddenInName(char c) {
  return kForbiddenInName[static_cast<unsigned char>(c)];
}

std::string UpperDos(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperDosChar(c);
  return result;
}

std::string LowerDos(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Only the ASCII capitals change; the bytes of a UTF-8 letter are left as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperDosChar(a[i]) != UpperDosChar(b[i])) return false;
  }
  return true;
}

std::optional<EightThree> SplitEightThree(std::string_view name) {
  // No 8.3 name is longer than its two fields and the dot; within that, one
  // pass finds the dot and any second one.
  if (name.size() > kNameFieldWidth + 1 + kExtensionFieldWidth) {
    return std::nullopt;
  }
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '.') continue;
    if (dot != std::string_view::npos) return std::nullopt;
    dot = i;
  }
  EightThree split;
  // Without a dot, dot is still npos and substr takes the whole name as the base.
  split.base = name.substr(0, dot);
  if (dot != std::string_view::npos) {
    split.dot = true;
    split.extension = name.substr(dot + 1);
  }
  // The length check above bounds only the total: ABCDEFGHI.A fits in twelve characters but has a
  // base of nine, and .ANS has no base at all.
  if (split.base.empty() || split.base.size() > kNameFieldWidth ||
      split.extension.size() > kExtensionFieldWidth) {
    return std::nullopt;
  }
  return split;
}

bool IsShortName(std::string_view hostName) {
  return ShortNameSplit(hostName).has_value();
}

bool IsHiddenName(std::string_view hostName) {
  return !hostName.empty() && hostName.front() == '.';
}

bool ListingKeyOf(std::string_view hostName, ListingKey* key) {
  // Blanked before the name is tested, so a caller that gets false holds an all-blank key, not
  // stale text.
  key->fill(' ');
  const std::optional<EightThree> split = ShortNameSplit(hostName);
  if (!split) return false;
  // The dot is not stored: b.ans becomes B padded to the name field's width, then ANS. The split
  // has already bounded both parts, so neither copy outruns its field.
  std::transform(split->base.begin(), split->base.end(), key->begin(),
                 UpperDosChar);
  std::transform(split->extension.begin(), split->extension.end(),
                 key->begin() + kNameFieldWidth, UpperDosChar);
  return true;
}

ListingKey NameFieldKey(std::string_view name) {
  ListingKey key;
  key.fill(' ');
  // The text is copied as given, with no split at a dot and no change of case; what exceeds the
  // name field is cut off.
  std::copy_n(name.begin(), std::min(name.size(), kNameFieldWidth),
              key.begin());
  return key;
}

std::string EntryText(std::string_view base, std::string_view extension) {
  std::string entry(base);
  // resize cuts as well as pads, so an overlong base cannot push the extension out of its column.
  entry.resize(kEntryExtensionStart, ' ');
  entry += extension;
  entry.resize(kEntryWidth, ' ');
  return entry;
}

std::string DosNameOfEntry(std::string_view entry) {
  const std::string_view extension =
      Field(entry, kEntryExtensionStart, kExtensionFieldWidth);
  if (extension.size() == kExtensionFieldWidth &&
      extension.find(' ') == std::string_view::npos) {
    // A full extension: every non-blank character, with the dot before the
    // last three.
    std::string name = WithoutBlanks(entry);
    // With nothing but the extension left there is no base to set off, so a blank name field and
    // ANS give ANS, without a dot.
    if (name.size() > kExtensionFieldWidth) {
      name.insert(name.size() - kExtensionFieldWidth, ".");
    }
    return name;
  }
  // A shorter extension or none: the name field and the extension.
  std::string name = WithoutBlanks(Field(entry, 0, kNameFieldWidth));
  const std::string shortExtension = WithoutBlanks(extension);
  // The dot is added only before a non-empty extension: README stays README, and B with extension
  // C gives B.C.
  if (!shortExtension.empty()) name += "." + shortExtension;
  return name;
}

std::string DosNameOfKey(const ListingKey& key) {
  const std::string_view text(key.data(), key.size());
  // A key holds the extension right after the name field, while DosNameOfEntry looks for it at the
  // entry's own column, so the key is laid out as an entry first.
  return DosNameOfEntry(
      EntryText(text.substr(0, kNameFieldWidth), text.substr(kNameFieldWidth)));
}

}  // namespace tolvane
