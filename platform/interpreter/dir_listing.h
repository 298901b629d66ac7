// SPDX-License-Identifier: MIT
// The lines of a "dir" listing in the MS-DOS 3.3 layout, which the listing
// scan reads by fixed columns: name field in 1 to 8, a blank, extension field
// in 10 to 12, size (or <DIR>) in 13 to 22, a blank, the date mm-dd-yy in 24
// to 31, two blanks and the time in 34 to 39.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

/// A DOS 8.3 name split into its upper-cased parts.
struct ShortName {
  std::string name;       ///< 1 to 8 characters
  std::string extension;  ///< 0 to 3 characters
};

/// The DOS name of a host name, when it is a valid 8.3 name: 1 to 8 name
/// characters, optionally a dot and 1 to 3 more, every one a character DOS
/// allows in names (letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~).
std::optional<ShortName> ShortNameOf(std::string_view hostName);

/// The name field and the extension field of a listing line, upper-cased
/// and blank-padded to 8 and 3: keys order as the listing does, since a
/// blank is below every name character.
using ListingKey = std::array<char, 11>;

/// The key of a host name that is a valid 8.3 name (the test of
/// ShortNameOf); false for any other. Makes no allocation: a listing asks
/// it of every host name.
bool ListingKeyOf(std::string_view hostName, ListingKey* key);

struct ListingEntry {
  ShortName name;
  bool directory = false;
  uint64_t size = 0;
  time_t modified = 0;
};

/// One entry line, without its line end.
std::string ListingLine(const ListingEntry& entry);
/// Appends one entry line and its CR LF to `text`.
void AppendListingLine(std::string& text, const ListingEntry& entry);
void AppendListingLine(std::string& text, const ListingKey& key, bool directory,
                       uint64_t size, time_t modified);

/// The DOS form of a host directory: "C:" + the path with '\' for '/',
/// upper-cased ("/srv/bbs" is "C:\SRV\BBS", "/" is "C:\").
std::string DosDirectoryName(std::string_view hostDirectory);

/// The whole listing, every line ending in CR LF: the volume line, the
/// "Directory of" line, a blank line, the entries in the order given and the
/// summary line with the number of entries and the bytes free.
std::string ListingText(std::string_view dosDirectory,
                        const std::vector<ListingEntry>& entries,
                        uint64_t bytesFree);
/// The lines of the listing before the entries, and the summary line after
/// them, each ending in CR LF.
std::string ListingHeader(std::string_view dosDirectory);
std::string ListingSummary(size_t entries, uint64_t bytesFree);

}  // namespace tolvane
