// SPDX-License-Identifier: MIT
// Whether an existing host file is fit for what a DOS service wants of it,
// and why not: the one triage of a file's status, for the file services
// and for whoever checks ahead what they would refuse.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tolvane {

/// Why the DOS services refuse a file that the host would let them have.
constexpr std::string_view kNotAFile = "not a regular file";
constexpr std::string_view kReadOnly =
    "the file is read-only (its owner may not write it)";
constexpr std::string_view kUnreadable = "its owner may not read it";
constexpr std::string_view kLinkedPrivate =
    "it has more than one name and others may not read it";

/// A file is read-only when its owner may not write it, whoever runs the
/// program: DOS's read-only attribute.
bool IsReadOnly(const struct stat& status);

/// A file is unreadable when its owner may not read it, whoever runs the
/// program (root included): it cannot be opened for reading or copied.
bool IsUnreadable(const struct stat& status);

/// What a DOS service needs of an existing host file besides its being a
/// regular file: that its owner may read it (and, when it has more than one
/// name, others too), or write it.
enum class FileNeed { kRegular, kReadable, kWritable };

/// Why the existing host file of status `status` is unfit for `need`
/// (kNotAFile, kUnreadable, kLinkedPrivate or kReadOnly), or "" when it is fit.
std::string_view UnfitFor(const struct stat& status, FileNeed need);

/// Raises 75 when the existing host file `hostPath` of status `status` is
/// unfit for `need`, with the cause "`doing` `hostPath`: reason".
void CheckRegular(const struct stat& status, FileNeed need,
                  std::string_view doing, std::string_view hostPath);

/// Raises 75 with the cause "`doing` `hostPath`: not a regular file": for a
/// file that is no regular one, and for a link that an open found in a
/// file's place and did not follow (ELOOP).
[[noreturn]] void RaiseNotAFile(std::string_view doing,
                                std::string_view hostPath);

/// Whether statuses `a` and `b` are of one file: the same device and
/// file number.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// The reason a cause gives for a file that is not there: the host's own
/// words for it.
std::string AbsentReason();

}  // namespace tolvane
