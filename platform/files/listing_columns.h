// SPDX-License-Identifier: MIT
// The columns of a "dir" listing's entry lines in the MS-DOS 3.3 layout, in
// one table: the listing writer puts each field there, and the listing scan
// and --status read them from there. Columns count from 1, as the listing
// shows them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/files/dos_names.h"

namespace tolvane::listing {

/// The name field (8 wide), a blank, the extension field (3 wide).
constexpr std::size_t kNameColumn = 1;
constexpr std::size_t kExtensionColumn = kNameColumn + kNameFieldWidth + 1;
/// The size, right-aligned in 10 columns, or a directory's mark.
constexpr std::size_t kSizeColumn = kExtensionColumn + kExtensionFieldWidth;
constexpr std::size_t kSizeWidth = 10;
/// The size field of a subdirectory's line.
constexpr std::string_view kDirectorySizeField = " <DIR>    ";
static_assert(kDirectorySizeField.size() == kSizeWidth);
/// The mark of a subdirectory; and the word an extension field DIR makes
/// between its blanks.
constexpr std::string_view kDirectoryMark = "<DIR>";
constexpr std::string_view kDirectoryWord = " DIR ";
/// The date mm-dd-yy after a blank, and its two dashes.
constexpr std::size_t kDateColumn = kSizeColumn + kSizeWidth + 1;
constexpr std::size_t kFirstDateDash = kDateColumn + 2;
constexpr std::size_t kSecondDateDash = kDateColumn + 5;
/// The time hh:mm with a or p after two blanks; the line ends with it.
constexpr std::size_t kTimeColumn = kDateColumn + 8 + 2;
constexpr std::size_t kEntryLineWidth = kTimeColumn + 6 - 1;
/// The shortest line the scan takes for a file's: one that reaches past the
/// date's second dash.
constexpr std::size_t kShortestFileLine = kSecondDateDash + 1;

static_assert(kExtensionColumn == 10 && kSizeColumn == 13 &&
              kDateColumn == 24 && kFirstDateDash == 26 &&
              kSecondDateDash == 29 && kTimeColumn == 34 &&
              kEntryLineWidth == 39 && kShortestFileLine == 30);

}  // namespace tolvane::listing
