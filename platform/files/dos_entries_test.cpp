// SPDX-License-Identifier: MIT
#include "platform/files/dos_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/short_alias.h"
#include "platform/run_time_error.h"
#include "tests/support/dos_files_fixture.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// --- Delete ------------------------------------------------------------------

TEST_F(DosFilesTest, DeleteRemovesAFileAndRefusesReadOnlyOnes) {
  Put("a.ans", "a");
  PutReadOnly("ro.ans", "r");
  files.entries.Delete("A.ANS");
  EXPECT_FALSE(Exists("a.ans"));
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete("A.ANS"); }),
            err::kFileNotFound);
  // Its cause, which a caller that deletes what may be absent asks.
  try {
    files.entries.Delete("A.ANS");
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.hostError(), ENOENT);
  }
  // POSIX unlink looks at the directory's permissions, not the file's mode, so the host alone
  // would remove this 0444 file; the refusal has to come from Delete.
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete("RO.ANS"); }),
            err::kPathFileAccessError);
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete("NODIR\\A.ANS"); }),
            err::kPathNotFound);
  EXPECT_TRUE(Exists("ro.ans"));
  Put("b.ans", "b");
  // A failed unlink gives its number by errno: EROFS counts as an access error, EBUSY as
  // permission denied, and the file stays in both cases.
  host.Fail(HostOp::kUnlink, EROFS);
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete("B.ANS"); }),
            err::kPathFileAccessError);
  host.Fail(HostOp::kUnlink, EBUSY);
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete("B.ANS"); }),
            err::kPermissionDenied);
  EXPECT_TRUE(Exists("b.ans"));
}

// --- Rename ------------------------------------------------------------------

TEST_F(DosFilesTest, RenameMovesAFileBetweenDirectories) {
  PutReadOnly("b.ans", "screen");  // read-only files can still be renamed
  // Rename needs the target directory to exist, and this file is there only to make it.
  Put("bbs/old", "");
  // For a dir of /tmp/x the new name is \tmp/x\BBS\WELCOME.BLT, a path from the root of drive C:,
  // which is the host root.
  files.entries.Rename("B.ANS", "\\" + dir.substr(1) + "\\BBS\\WELCOME.BLT");
  EXPECT_FALSE(Exists("b.ans"));
  EXPECT_EQ(Get("bbs/welcome.blt"), "screen");
}

TEST_F(DosFilesTest, RenameErrors) {
  Put("a.ans", "a");
  Put("taken.blt", "t");
  // A.ANS to a.ans counts as a name already taken, because lookups ignore case and find the file
  // itself.
  struct Case {
    const char* from;
    const char* to;
    int number;
  } const kCases[] = {
      {"ABSENT.ANS", "X.BLT", err::kFileNotFound},
      {"NODIR\\A.ANS", "X.BLT", err::kPathNotFound},
      {"A.ANS", "NODIR\\X.BLT", err::kPathNotFound},
      {"A.ANS", "TAKEN.BLT", err::kFileAlreadyExists},
      {"A.ANS", "a.ans", err::kFileAlreadyExists},
      {"A.ANS", "D:\\BBS\\X.BLT", err::kRenameAcrossDisks},
      {"A.ANS", "X*.BLT", err::kBadFileName},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ErrorNumberOf([&] { files.entries.Rename(c.from, c.to); }),
              c.number)
        << c.from << " " << c.to;
  }
  EXPECT_EQ(Get("a.ans"), "a");
  EXPECT_EQ(Get("taken.blt"), "t");

  // X.BLT is free here, so the number comes from the host's errno: EACCES and ENOSPC read as a
  // refused new name (58), the other three as 5. EXDEV is not among them because it starts a copy
  // instead.
  struct Fault {
    int error;
    int number;
  } const kFaults[] = {
      {EACCES, err::kFileAlreadyExists},  {ENOSPC, err::kFileAlreadyExists},
      {EIO, err::kIllegalFunctionCall},   {EINVAL, err::kIllegalFunctionCall},
      {EBUSY, err::kIllegalFunctionCall},
  };
  for (const Fault& f : kFaults) {
    host.Fail(HostOp::kRename, f.error);
    EXPECT_EQ(ErrorNumberOf([&] { files.entries.Rename("A.ANS", "X.BLT"); }),
              f.number)
        << f.error;
  }
  EXPECT_EQ(Get("a.ans"), "a");
}

TEST_F(DosFilesTest, RenameAcrossFileSystemsMovesTheBytes) {
  Put("b.ans", "screen bytes");
  chmod(Path("b.ans").c_str(), 0640);
  // The first entry is the access time, the second the modification time; its 500 nanoseconds show
  // whether the copy keeps more than whole seconds.
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("b.ans").c_str(), times, 0), 0);

  // Both names lie in one real directory, so the host's refusal is faked to make Rename take the
  // copying path.
  host.Fail(HostOp::kRename, EXDEV);
  files.entries.Rename("B.ANS", "WELCOME.BLT");

  EXPECT_FALSE(Exists("b.ans"));
  EXPECT_EQ(Get("welcome.blt"), "screen bytes");
  struct stat status;
  ASSERT_EQ(stat(Path("welcome.blt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(status.st_mtim.tv_nsec, 500);
  // The copy is flushed, then the directory that holds it now.
  EXPECT_EQ(host.Count(HostOp::kSync), 2);
}

TEST_F(DosFilesTest, AFailedMoveKeepsTheOldFileAndRemovesTheCopy) {
  struct Case {
    HostOp op;
    int error;
    const char* file;  ///< the file whose call fails
    int number;
  } const kCases[] = {
      {HostOp::kWrite, ENOSPC, "welcome.blt", err::kDiskFull},
      {HostOp::kRead, EIO, "b.ans", err::kDeviceIoError},
      {HostOp::kSync, EIO, "welcome.blt", err::kDeviceIoError},
      {HostOp::kSetTimes, EPERM, "welcome.blt", err::kPathFileAccessError},
      {HostOp::kClose, EDQUOT, "welcome.blt", err::kDiskFull},
      {HostOp::kUnlink, EACCES, "b.ans", err::kPathFileAccessError},
      {HostOp::kWrite, ENOTCONN, "welcome.blt", err::kIllegalFunctionCall},
  };
  Put("b.ans", "screen bytes");
  for (const Case& c : kCases) {
    SCOPED_TRACE(HostOpName(c.op));
    // Two faults per row: the first sends Rename into the copy, the second breaks one step of it.
    host.Fail(HostOp::kRename, EXDEV);
    // The file name limits the fault to one side of the copy. In the kUnlink row only removing
    // b.ans fails, so the cleanup can still unlink the finished welcome.blt.
    host.Fail(c.op, c.error, 1, c.file);
    EXPECT_EQ(
        ErrorNumberOf([&] { files.entries.Rename("B.ANS", "WELCOME.BLT"); }),
        c.number);
    EXPECT_EQ(Get("b.ans"), "screen bytes");
    // A copy left behind would also spoil the next row, which would then stop at a taken name
    // before reaching its own fault.
    EXPECT_FALSE(Exists("welcome.blt"));
  }
}

}  // namespace
}  // namespace tolvane
