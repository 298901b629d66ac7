// SPDX-License-Identifier: MIT
#include "platform/files/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/run_time_error.h"

namespace tolvane {
namespace {

using U = HostUse;

// Each row is checked twice: DosErrorNumber must return the number directly, and RaiseHostError,
// given the negated errno, must throw an error with the same number. The use matters as much as
// the errno: ENOSPC gives kTooManyFiles for kCreate, kFileAlreadyExists for kRename and kDiskFull
// for kWriteData.
TEST(HostErrorsTest, EveryErrnoTheProgramMeetsHasItsNumberForEachUse) {
  struct Case {
    int error;
    HostUse use;
    int number;
  };
  // EPROTO has no case of its own in the mapping, so its rows show the fallback of a use:
  // kFileNotFound when opening an existing file, kDeviceIoError when reading, kPathFileAccessError
  // when creating or deleting. EINVAL does the same for writing and moving data, yet under kLock
  // it means that the file system cannot lock. The EROFS rows depend on the order of the tests:
  // kStart is settled before EROFS is looked at and gives kIllegalFunctionCall, while kRename and
  // kLock come after it and give kPathFileAccessError.
  const Case cases[] = {
      // Opening a file that must exist.
      {ENOENT, U::kOpenExisting, err::kFileNotFound},
      {ENOTDIR, U::kOpenExisting, err::kPathNotFound},
      {EACCES, U::kOpenExisting, err::kPathFileAccessError},
      {EPERM, U::kOpenExisting, err::kPathFileAccessError},
      {EISDIR, U::kOpenExisting, err::kPathFileAccessError},
      {ELOOP, U::kOpenExisting, err::kPathFileAccessError},
      {ENXIO, U::kOpenExisting, err::kPathFileAccessError},
      {EWOULDBLOCK, U::kOpenExisting, err::kPermissionDenied},
      {EBUSY, U::kOpenExisting, err::kPermissionDenied},
      {ENOLCK, U::kOpenExisting, err::kAdvancedFeatureUnavailable},
      {EMFILE, U::kOpenExisting, err::kTooManyFiles},
      {ENFILE, U::kOpenExisting, err::kTooManyFiles},
      {EIO, U::kOpenExisting, err::kDeviceIoError},
      {ENAMETOOLONG, U::kOpenExisting, err::kBadFileName},
      {ENOMEM, U::kOpenExisting, err::kOutOfMemory},
      {ENOMEDIUM, U::kOpenExisting, err::kDiskNotReady},
      {EPROTO, U::kOpenExisting, err::kFileNotFound},
      // Creating: a missing directory, a full directory, no handle.
      {ENOENT, U::kCreate, err::kPathNotFound},
      {ENOTDIR, U::kCreate, err::kPathNotFound},
      {EACCES, U::kCreate, err::kPathFileAccessError},
      {EROFS, U::kCreate, err::kPathFileAccessError},
      {ENOSPC, U::kCreate, err::kTooManyFiles},
      {EDQUOT, U::kCreate, err::kTooManyFiles},
      {EMFILE, U::kCreate, err::kTooManyFiles},
      {EEXIST, U::kCreate, err::kFileAlreadyExists},
      {EPROTO, U::kCreate, err::kPathFileAccessError},
      // Looking a directory of the path up.
      {ENOENT, U::kDirectory, err::kPathNotFound},
      {EACCES, U::kDirectory, err::kPathFileAccessError},
      {EIO, U::kDirectory, err::kDeviceIoError},
      // Renaming: every refusal is "the new name cannot be made".
      {EEXIST, U::kRename, err::kFileAlreadyExists},
      {ENOTEMPTY, U::kRename, err::kFileAlreadyExists},
      {EACCES, U::kRename, err::kFileAlreadyExists},
      {EPERM, U::kRename, err::kFileAlreadyExists},
      {EROFS, U::kRename, err::kPathFileAccessError},
      {EISDIR, U::kRename, err::kFileAlreadyExists},
      {ENOSPC, U::kRename, err::kFileAlreadyExists},
      {EDQUOT, U::kRename, err::kFileAlreadyExists},
      {EMLINK, U::kRename, err::kFileAlreadyExists},
      {ENOENT, U::kRename, err::kFileNotFound},
      {ENOTDIR, U::kRename, err::kPathNotFound},
      {EXDEV, U::kRename, err::kRenameAcrossDisks},
      {ENAMETOOLONG, U::kRename, err::kBadFileName},
      {EIO, U::kRename, err::kIllegalFunctionCall},
      // Removing.
      {ENOENT, U::kDelete, err::kFileNotFound},
      {EACCES, U::kDelete, err::kPathFileAccessError},
      {EROFS, U::kDelete, err::kPathFileAccessError},
      {EBUSY, U::kDelete, err::kPermissionDenied},
      {EIO, U::kDelete, err::kDeviceIoError},
      {EPROTO, U::kDelete, err::kPathFileAccessError},
      // Reading.
      {EIO, U::kReadData, err::kDeviceIoError},
      {EISDIR, U::kReadData, err::kPathFileAccessError},
      {EPROTO, U::kReadData, err::kDeviceIoError},
      // Writing and flushing: a full disk, a file past its size limit.
      {ENOSPC, U::kWriteData, err::kDiskFull},
      {EDQUOT, U::kWriteData, err::kDiskFull},
      {EFBIG, U::kWriteData, err::kDiskFull},
      {EIO, U::kWriteData, err::kDeviceIoError},
      {EWOULDBLOCK, U::kWriteData, err::kPermissionDenied},
      {EROFS, U::kWriteData, err::kPathFileAccessError},
      {EINVAL, U::kWriteData, err::kPathFileAccessError},
      // The bytes of a move between file systems.
      {ENOSPC, U::kMoveData, err::kDiskFull},
      {EDQUOT, U::kMoveData, err::kDiskFull},
      {EFBIG, U::kMoveData, err::kDiskFull},
      {EIO, U::kMoveData, err::kDeviceIoError},
      {EACCES, U::kMoveData, err::kPathFileAccessError},
      {EPERM, U::kMoveData, err::kPathFileAccessError},
      {EROFS, U::kMoveData, err::kPathFileAccessError},
      {EINVAL, U::kMoveData, err::kIllegalFunctionCall},
      {ENOTCONN, U::kMoveData, err::kIllegalFunctionCall},
      // A full disk is a full disk wherever no other number is named.
      {ENOSPC, U::kOpenExisting, err::kDiskFull},
      {ENOSPC, U::kDirectory, err::kDiskFull},
      {EDQUOT, U::kDelete, err::kDiskFull},
      {ENOSPC, U::kReadData, err::kDiskFull},
      // A read-only file system wherever it is met.
      {EROFS, U::kOpenExisting, err::kPathFileAccessError},
      {EROFS, U::kDirectory, err::kPathFileAccessError},
      {EROFS, U::kLock, err::kPathFileAccessError},
      // The lock: held elsewhere, or no locking on this file system.
      {EWOULDBLOCK, U::kLock, err::kPermissionDenied},
      {EINTR, U::kLock, err::kPermissionDenied},
      {EOPNOTSUPP, U::kLock, err::kAdvancedFeatureUnavailable},
      {ENOSYS, U::kLock, err::kAdvancedFeatureUnavailable},
      {EINVAL, U::kLock, err::kAdvancedFeatureUnavailable},
      {ENOLCK, U::kLock, err::kAdvancedFeatureUnavailable},
      {EIO, U::kLock, err::kDeviceIoError},
      // Starting a process: no memory or processes left, else no command.
      {ENOMEM, U::kStart, err::kOutOfMemory},
      {EAGAIN, U::kStart, err::kOutOfMemory},
      {ENOENT, U::kStart, err::kIllegalFunctionCall},
      {EACCES, U::kStart, err::kIllegalFunctionCall},
      {ENOEXEC, U::kStart, err::kIllegalFunctionCall},
      {EROFS, U::kStart, err::kIllegalFunctionCall},
  };
  for (const Case& c : cases) {
    // strerrorname_np is a glibc extension that gives the errno's symbol, such as ENOENT. It
    // returns null for a number it does not know, which std::string must not be given, so the rows
    // hold real errno values. The use shows as its enumerator's position, 0 for kOpenExisting.
    SCOPED_TRACE(std::string(strerrorname_np(c.error)) + " use " +
                 std::to_string(static_cast<int>(c.use)));
    EXPECT_EQ(DosErrorNumber(c.error, c.use), c.number);
    try {
      // Negated because RaiseHostError takes a failed call's result; the errno comes back positive
      // in hostError().
      RaiseHostError(-c.error, c.use, "replacing", "/srv/bbs/x.ans");
      ADD_FAILURE() << "nothing raised";
    } catch (const RunTimeError& failure) {
      EXPECT_EQ(failure.number(), c.number);
      // The errno goes with it, for recovery to ask the cause.
      EXPECT_EQ(failure.hostError(), c.error);
      // The cause keeps the host's own reason, whatever number it gives.
      EXPECT_EQ(failure.cause(),
                "replacing /srv/bbs/x.ans: " + std::string(strerror(c.error)));
    }
  }
}

// An ending signal brings no errno, so the number comes from the signal alone. SIGXFSZ gives the
// same kDiskFull as EFBIG does for written data; SIGKILL and SIGSEGV stand for the other signals.
TEST(HostErrorsTest, AProcessEndedForAFileTooLargeIsADiskFull) {
  EXPECT_EQ(DosErrorOfEndingSignal(SIGXFSZ), err::kDiskFull);
  EXPECT_EQ(DosErrorOfEndingSignal(SIGKILL), err::kIllegalFunctionCall);
  EXPECT_EQ(DosErrorOfEndingSignal(SIGSEGV), err::kIllegalFunctionCall);
}

// UnfitFor gives the reason a file cannot serve a need, or an empty text when it can, and
// CheckRegular must agree with it by throwing for just the rows that have a reason. The statuses
// are built by hand, so no file is made.
TEST(HostErrorsTest, AFileIsFitForAUseOnlyAsARegularFileWithItsOwnersBit) {
  // The permission rows turn on the owner's bit: 0244 lacks the owner's read bit and 0466 the
  // owner's write bit, although group and others have theirs. Mode 0000 still passes for kRegular.
  // With two links, 0640 is refused for reading because others lack the read bit, while 0604
  // passes, and so does 0640 when only kRegular is asked.
  const struct {
    mode_t mode;
    FileNeed need;
    std::string_view unfit;
    nlink_t links = 1;
  } kCases[] = {
      {S_IFREG | 0644, FileNeed::kRegular, ""},
      {S_IFREG | 0000, FileNeed::kRegular, ""},
      {S_IFREG | 0644, FileNeed::kReadable, ""},
      {S_IFREG | 0244, FileNeed::kReadable, kUnreadable},
      {S_IFREG | 0444, FileNeed::kReadable, ""},
      // A second name of a file others may not read is not read.
      {S_IFREG | 0640, FileNeed::kReadable, kLinkedPrivate, 2},
      {S_IFREG | 0604, FileNeed::kReadable, "", 2},
      {S_IFREG | 0640, FileNeed::kRegular, "", 2},
      {S_IFREG | 0644, FileNeed::kWritable, ""},
      {S_IFREG | 0466, FileNeed::kWritable, kReadOnly},
      {S_IFDIR | 0755, FileNeed::kRegular, kNotAFile},
      {S_IFIFO | 0644, FileNeed::kReadable, kNotAFile},
      {S_IFLNK | 0777, FileNeed::kWritable, kNotAFile},
  };
  for (const auto& c : kCases) {
    // The mode is traced in decimal: S_IFREG | 0644 shows as 33188.
    SCOPED_TRACE(c.mode);
    // Zeroed first, so that the fields no row sets are the same in each round.
    struct stat status {};
    status.st_mode = c.mode;
    status.st_nlink = c.links;
    EXPECT_EQ(UnfitFor(status, c.need), c.unfit);
    try {
      CheckRegular(status, c.need, "opening", "/srv/bbs/x.ans");
      // Reached when CheckRegular returned, which is right only for a row without a reason.
      EXPECT_TRUE(c.unfit.empty());
    } catch (const RunTimeError& failure) {
      // The number is the same for each reason; only the cause tells a directory from a file
      // without its read bit.
      EXPECT_EQ(failure.number(), err::kPathFileAccessError);
      EXPECT_EQ(failure.cause(),
                "opening /srv/bbs/x.ans: " + std::string(c.unfit));
    }
  }
}

}  // namespace
}  // namespace tolvane
