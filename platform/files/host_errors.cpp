// SPDX-License-Identifier: MIT
#include "platform/files/host_errors.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/files/host_files.h"
#include "platform/run_time_error.h"

namespace tolvane {

namespace {

/// The number a service reports for a failure it has no better name for.
int Fallback(HostUse use) {
  switch (use) {
    case HostUse::kOpenExisting:
      return err::kFileNotFound;
    case HostUse::kReadData:
      return err::kDeviceIoError;
    // A rename DOS could not have made.
    case HostUse::kMoveData:
      return err::kIllegalFunctionCall;
    default:
      return err::kPathFileAccessError;
  }
}

}  // namespace

bool IsRefusal(long rc) {
  return rc == -EACCES || rc == -EPERM || rc == -EROFS;
}

bool IsLockUnsupported(long rc) {
  return rc == -EOPNOTSUPP || rc == -ENOSYS || rc == -EINVAL || rc == -ENOLCK;
}

int DosErrorNumber(int error, HostUse use) {
  // A process that cannot start for want of memory or processes is out of
  // memory; whatever else stops it, the command could not be run.
  if (use == HostUse::kStart) {
    return error == ENOMEM || error == EAGAIN ? err::kOutOfMemory
                                              : err::kIllegalFunctionCall;
  }
  // A read-only file system refuses whatever is asked of it.
  if (error == EROFS) return err::kPathFileAccessError;
  // A lock held elsewhere is a file held by another program; a file system
  // that cannot lock at all is DOS without file sharing.
  if (use == HostUse::kLock) {
    if (error == EWOULDBLOCK || error == EINTR) return err::kPermissionDenied;
    if (IsLockUnsupported(-error)) return err::kAdvancedFeatureUnavailable;
  }
  // The copy of a move between file systems fails as a copy on one file
  // system does, step for step: no room is 61, the disk's I/O error 57, a
  // refusal 75, whichever file system the failing call was on; a failure no
  // number below names falls back to 5.
  // A rename's refusals all mean "the new name cannot be made".
  if (use == HostUse::kRename) {
    switch (error) {
      case EEXIST:
      case ENOTEMPTY:
      case EACCES:
      case EPERM:
      case EISDIR:
      case ENOSPC:
      case EDQUOT:
      case EMLINK:
        return err::kFileAlreadyExists;
      case ENOENT:
        return err::kFileNotFound;
      case ENOTDIR:
        return err::kPathNotFound;
      case EXDEV:
        return err::kRenameAcrossDisks;
      case ENAMETOOLONG:
        return err::kBadFileName;
      default:
        return err::kIllegalFunctionCall;
    }
  }
  switch (error) {
    case ENOENT:
      return use == HostUse::kCreate || use == HostUse::kDirectory
                 ? err::kPathNotFound
                 : err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ENXIO:
      return err::kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // A directory that cannot take a new name is full; anywhere else the
      // disk is.
      if (use == HostUse::kCreate) return err::kTooManyFiles;
      return err::kDiskFull;
    case EMFILE:
    case ENFILE:
      return err::kTooManyFiles;
    case EIO:
      return err::kDeviceIoError;
    case ENAMETOOLONG:
      return err::kBadFileName;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return err::kPermissionDenied;
    case ENOLCK:
      return err::kAdvancedFeatureUnavailable;
    case ENOMEM:
      return err::kOutOfMemory;
    case ENODEV:
      return err::kDeviceUnavailable;
    case ENOMEDIUM:
      return err::kDiskNotReady;
    case EMEDIUMTYPE:
      return err::kDiskMediaError;
    case EXDEV:
      return err::kRenameAcrossDisks;
    case EEXIST:
      return err::kFileAlreadyExists;
    default:
      return Fallback(use);
  }
}

int DosErrorOfEndingSignal(int signal) {
  return signal == SIGXFSZ ? err::kDiskFull : err::kIllegalFunctionCall;
}

std::string HostReason(int error) { return std::strerror(error); }

void RaiseHostError(long rc, HostUse use, std::string_view doing,
                    std::string_view hostPath) {
  const int error = static_cast<int>(rc < 0 ? -rc : rc);
  throw RunTimeError(DosErrorNumber(error, use),
                     Cause(doing, hostPath, HostReason(error)), error);
}

}  // namespace tolvane
