// SPDX-License-Identifier: MIT
// The lines of a "dir" listing in the MS-DOS 3.3 layout, which the listing
// scan reads by fixed columns: each field stands where the table of
// platform/files/listing_columns.h puts it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"

namespace tolvane {

/// The DOS form of a host directory: "C:" + the path with '\' for '/',
/// upper-cased ("/srv/bbs" is "C:\SRV\BBS", "/" is "C:\").
std::string DosDirectoryName(std::string_view hostDirectory);

/// The lines of the listing before the entries, and the summary line after
/// them, each ending in CR LF.
std::string ListingHeader(std::string_view dosDirectory);
std::string ListingSummary(size_t entries, uint64_t bytesFree);

/// The whole listing of `entries` of the host directory `hostDir` (header,
/// one line per entry, summary) formatted into one text, a few dozen bytes
/// an entry, so that it can be written in one go.
std::string ListingOf(const std::vector<DirectoryEntry>& entries,
                      std::string_view hostDir, uint64_t bytesFree);

/// The listing that "dir" writes of the host directory `hostDir`, as one
/// text in memory: for a reader that must not leave it in a file. Raises
/// what DosDirectory::ListDirectory raises. The host names it leaves out go to
/// `unlisted` with why, when given.
std::string ListingText(DosFiles& files, const std::string& hostDir,
                        std::vector<UnlistedName>* unlisted = nullptr);

}  // namespace tolvane
