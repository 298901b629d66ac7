// SPDX-License-Identifier: MIT
#include "platform/files/host_errors.h"

#include <cerrno>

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
    default:
      return err::kPathFileAccessError;
  }
}

}  // namespace

int DosErrorNumber(int error, HostUse use) {
  // A move's copy fails for want of room, or for no reason DOS can name.
  if (use == HostUse::kMoveData) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG
               ? err::kDiskFull
               : err::kIllegalFunctionCall;
  }
  // A rename's refusals all mean "the new name cannot be made".
  if (use == HostUse::kRename) {
    switch (error) {
      case EEXIST:
      case ENOTEMPTY:
      case EACCES:
      case EPERM:
      case EROFS:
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
    case EROFS:
    case EISDIR:
    case ELOOP:
    case ENXIO:
      return err::kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (use == HostUse::kCreate) return err::kTooManyFiles;
      if (use == HostUse::kWriteData) return err::kDiskFull;
      return err::kPathFileAccessError;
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

void RaiseHostError(long rc, HostUse use) {
  Raise(DosErrorNumber(static_cast<int>(rc < 0 ? -rc : rc), use));
}

}  // namespace tolvane
