// SPDX-License-Identifier: MIT
// The one place where a host errno becomes a DOS run-time error number. The
// same errno means different things to different DOS services (ENOSPC is
// "directory full" when a file is created but "disk full" when data is
// written), so the caller says what it was doing.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/file_fitness.h"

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
  kStart,     ///< starting a process (the command interpreter)
};

/// True for a failed call's result `rc` (-errno) that refuses this runner
/// the file: no permission, or a read-only file system.
bool IsRefusal(long rc);

/// True for a lock's result `rc` (-errno) that says the file system cannot
/// take the advisory lock at all (NFS without its lock service, a share
/// that refuses locks): DOS without file sharing.
bool IsLockUnsupported(long rc);

/// The run-time error number for host error `error` (a positive errno)
/// met while doing `use`. Every errno gives a number; none is fatal.
int DosErrorNumber(int error, HostUse use);

/// The run-time error number for a process the host ended by `signal`: a
/// file grown past the host's file-size limit (SIGXFSZ) is a disk that took
/// no more, 61; any other signal 5.
int DosErrorOfEndingSignal(int signal);

/// The host's own reason for error `error` ("No space left on device").
std::string HostReason(int error);

/// Raises the run-time error for a failed host call's result `rc` (-errno),
/// with the cause "`doing` `hostPath`: reason", e.g. "replacing
/// /srv/bbs/welcome.ans: Permission denied"; the error carries the errno.
[[noreturn]] void RaiseHostError(long rc, HostUse use, std::string_view doing,
                                 std::string_view hostPath);

}  // namespace tolvane
