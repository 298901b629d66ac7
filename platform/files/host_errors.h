// SPDX-License-Identifier: MIT
// The one place where a host errno becomes a DOS run-time error number. The
// same errno means different things to different DOS services (ENOSPC is
// "directory full" when a file is created but "disk full" when data is
// written), so the caller says what it was doing.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tolvane {

/// What the program was doing when the host call failed.
enum class HostUse {
  kOpenExisting,  ///< opening a file that must exist (for reading)
  kCreate,        ///< opening a file that may be created
  kDirectory,     ///< looking a directory of the path up
  kReadData,
  kWriteData,
  kDelete,
  kRename,    ///< renaming, or creating the new name of a move
  kMoveData,  ///< copying the bytes of a move between file systems
  kLock,      ///< taking the advisory lock of exclusive sharing
};

/// The run-time error number for host error `error` (a positive errno)
/// met while doing `use`. Every errno gives a number; none is fatal.
int DosErrorNumber(int error, HostUse use);

/// The host's own reason for error `error` ("No space left on device").
std::string HostReason(int error);

/// Why the DOS services refuse a file that the host would let them have.
constexpr std::string_view kNotAFile = "not a regular file";
constexpr std::string_view kReadOnly =
    "the file is read-only (its owner may not write it)";
constexpr std::string_view kUnreadable = "its owner may not read it";
constexpr std::string_view kLinkedPrivate =
    "it has more than one name and others may not read it";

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

/// Raises the run-time error for a failed host call's result `rc` (-errno),
/// with the cause "`doing` `hostPath`: reason", e.g. "replacing
/// /srv/bbs/welcome.ans: Permission denied"; the error carries the errno.
[[noreturn]] void RaiseHostError(long rc, HostUse use, std::string_view doing,
                                 std::string_view hostPath);

}  // namespace tolvane
