// SPDX-License-Identifier: MIT
#include "platform/files/dos_open.h"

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

// --- What is and is not a file ----------------------------------------------

TEST_F(DosFilesTest, OnlyRegularFilesAreFiles) {
  Put("real.txt", "x");
  fs::create_directory(Path("subdir"));
  fs::create_symlink(Path("real.txt"), Path("link.txt"));
  ASSERT_EQ(mkfifo(Path("fifo.txt").c_str(), 0666), 0);

  for (const char* name : {"SUBDIR", "LINK.TXT", "FIFO.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(1, name); }),
              err::kPathFileAccessError);
    EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForWriting(1, name); }),
              err::kPathFileAccessError);
    EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForUpdate(1, name); }),
              err::kPathFileAccessError);
    EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete(name); }),
              err::kPathFileAccessError);
    EXPECT_FALSE(files.names.Exists(name));
  }
  EXPECT_TRUE(files.names.Exists("REAL.TXT"));
  EXPECT_EQ(Get("real.txt"), "x");
  EXPECT_TRUE(Exists("link.txt"));
  EXPECT_EQ(files.open.NextFreeFile(), 1);
}

// --- Opening errors on real files --------------------------------------------

TEST_F(DosFilesTest, OpenForReadingErrors) {
  Put("held.txt", "x");
  const int held = HoldLocked("held.txt");
  struct Case {
    const char* name;
    int number;
  } const kCases[] = {
      {"ABSENT.TXT", err::kFileNotFound},
      {"NODIR\\A.TXT", err::kPathNotFound},
      {"HELD.TXT\\A.TXT", err::kPathNotFound},  // a file is no directory
      {"HELD.TXT", err::kPermissionDenied},
      {"A+B.TXT", err::kBadFileName},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(1, c.name); }),
              c.number)
        << c.name;
  }
  ::close(held);
  files.opening.OpenForReading(1, "HELD.TXT");
  // Exclusive sharing holds against this program's own second open too.
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(2, "HELD.TXT"); }),
            err::kPermissionDenied);
}

TEST_F(DosFilesTest, OpenForWritingErrorsKeepTheFile) {
  PutReadOnly("ro.txt", "read only");
  Put("held.txt", "held");
  const int held = HoldLocked("held.txt");
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForWriting(1, "RO.TXT"); }),
            err::kPathFileAccessError);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForWriting(1, "HELD.TXT"); }),
            err::kPermissionDenied);
  EXPECT_EQ(
      ErrorNumberOf([&] { files.opening.OpenForWriting(1, "NODIR\\X.TXT"); }),
      err::kPathNotFound);
  ::close(held);
  EXPECT_EQ(Get("ro.txt"), "read only");
  EXPECT_EQ(Get("held.txt"), "held");
  EXPECT_EQ(files.open.NextFreeFile(), 1);
}

TEST_F(DosFilesTest, WritesGoOnlyIntoFilesMadeAfresh) {
  // A file outside that a co-user has linked under the names written.
  fs::create_directory(Path("outside"));
  Put("outside/victim", "not the program's");
  chmod(Path("outside/victim").c_str(), 0664);
  const Standing victim = StandingOf(Path("outside/victim"));
  Put("tl.dat", "1\r\n3\r\n");
  chmod(Path("tl.dat").c_str(), 0606);
  for (const char* name : {"tolvane.tmp", "tolvane.dat", "out.txt"}) {
    ASSERT_EQ(link(Path("outside/victim").c_str(), Path(name).c_str()), 0);
  }
  files.opening.OpenForWriting(1, "OUT.TXT");
  files.io.WriteLine(1, "written");
  files.open.Close(1);
  files.opening.OpenForWriting(1, "TOLVANE.TMP");
  files.io.WriteLine(1, "2");
  // The name is made a link to the file outside once more before the
  // written file takes the state's place: owner and mode go to the file
  // written, through its descriptor.
  ASSERT_EQ(unlink(Path("tolvane.tmp").c_str()), 0);
  ASSERT_EQ(link(Path("outside/victim").c_str(), Path("tolvane.tmp").c_str()),
            0);
  files.replace.CloseReplacing(1, "TL.DAT");
  Standing now = StandingOf(Path("outside/victim"));
  EXPECT_EQ(now.bytes, victim.bytes);
  EXPECT_EQ(now.mode, victim.mode);
  EXPECT_EQ(now.uid, victim.uid);
  EXPECT_EQ(now.gid, victim.gid);
  EXPECT_EQ(Get("out.txt"), "written\r\n");
  EXPECT_EQ(StandingOf(Path("out.txt")).links, 1u);
  // What the rename moved is the co-user's link; the file written went with
  // the name it held.
  EXPECT_EQ(Get("tl.dat"), victim.bytes);
  EXPECT_EQ(files.open.NextFreeFile(), 1);
}

TEST_F(DosFilesTest, AFileIsMadeAfreshOrNotWrittenAtAll) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    int number;     ///< 0 when the file is made
    bool oldStays;  ///< the old file keeps its bytes
    const char* cause;
  } const kCases[] = {
      {"the old file goes first", [] {}, 0, false, ""},
      {"the old file cannot be removed",
       [&] { host.Fail(HostOp::kUnlink, EACCES); }, err::kPathFileAccessError,
       true, "removing the old file {dir}/old.txt: Permission denied"},
      {"the old file's disk fails", [&] { host.Fail(HostOp::kUnlink, EIO); },
       err::kDeviceIoError, true,
       "removing the old file {dir}/old.txt: Input/output error"},
      {"the old file is busy", [&] { host.Fail(HostOp::kUnlink, EBUSY); },
       err::kPermissionDenied, true,
       "removing the old file {dir}/old.txt: Device or resource busy"},
      {"the old file's file system cannot lock",
       [&] { host.Fail(HostOp::kLock, ENOLCK); },
       err::kAdvancedFeatureUnavailable, true,
       "locking {dir}/old.txt: No locks available"},
      {"another program makes the name in the instant between",
       [&] { host.Fail(HostOp::kOpen, EEXIST, 2, "old.txt"); }, 0, false, ""},
      {"another program makes it again and again",
       [&] {
         for (int i = 0; i < 9; ++i) host.Fail(HostOp::kOpen, EEXIST, 2);
       },
       err::kFileAlreadyExists, false, "creating {dir}/old.txt: File exists"},
      {"no name can be made", [&] { host.Fail(HostOp::kOpen, ENOSPC, 2); },
       err::kTooManyFiles, false,
       "creating {dir}/old.txt: No space left on device"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Put("old.txt", "old bytes");
    c.fault();
    std::string cause;
    int number = 0;
    try {
      files.opening.OpenForWriting(1, "OLD.TXT");
      files.io.Write(1, "new bytes");
      files.open.Close(1);
    } catch (const RunTimeError& error) {
      number = error.number();
      cause = error.cause();
    }
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(cause, WithDir(c.cause, dir));
    if (c.oldStays) {
      EXPECT_EQ(Get("old.txt"), "old bytes");
    } else if (c.number == 0) {
      EXPECT_EQ(Get("old.txt"), "new bytes");
    } else {
      EXPECT_FALSE(Exists("old.txt"));
    }
    EXPECT_EQ(files.open.NextFreeFile(), 1);
  }
}

TEST_F(DosFilesTest, AppendingWritesInPlaceOnlyTheRunnersOwnFileOfOneName) {
  Put("log.txt", "kept\r\n");
  files.opening.OpenForAppending(1, "LOG.TXT");
  files.io.WriteLine(1, "added");
  files.open.Close(1);
  EXPECT_EQ(Get("log.txt"), "kept\r\nadded\r\n");
  files.opening.OpenForAppending(1, "NEW.TXT");
  files.io.WriteLine(1, "first");
  files.open.Close(1);
  EXPECT_EQ(Get("new.txt"), "first\r\n");

  ASSERT_EQ(link(Path("log.txt").c_str(), Path("second.txt").c_str()), 0);
  try {
    files.opening.OpenForAppending(1, "SECOND.TXT");
    ADD_FAILURE() << "appended to a file of two names";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), err::kPathFileAccessError);
    EXPECT_EQ(error.cause(), "appending to " + Path("second.txt") +
                                 ": the file has more than one name");
  }
  EXPECT_EQ(Get("log.txt"), "kept\r\nadded\r\n");
  if (geteuid() == 0) {
    Put("theirs.txt", "theirs\r\n");
    ASSERT_EQ(chown(Path("theirs.txt").c_str(), 4242, 4343), 0);
    EXPECT_EQ(
        ErrorNumberOf([&] { files.opening.OpenForAppending(1, "THEIRS.TXT"); }),
        err::kPathFileAccessError);
    EXPECT_EQ(Get("theirs.txt"), "theirs\r\n");
  }
  EXPECT_EQ(files.open.NextFreeFile(), 1);
}

/// A host on which another user puts a link in the place of `name` in the
/// instant before it is opened: a symbolic one before its first open, a hard
/// one before it is created.
class LinkSwappingHost : public FaultyHostFiles {
 public:
  std::string name;
  std::string linkTo;
  bool hard = false;

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (!name.empty() && path.ends_with("/" + name) &&
        (!hard || (flags & O_CREAT) != 0)) {
      ::unlink(path.c_str());
      EXPECT_EQ(hard ? ::link(linkTo.c_str(), path.c_str())
                     : ::symlink(linkTo.c_str(), path.c_str()),
                0);
      name.clear();
    }
    return FaultyHostFiles::Open(path, flags, mode);
  }
};

TEST_F(DosFilesTest, ANameSwappedForALinkAfterItsLookupIsNeverFollowed) {
  Put("outside/secret", "root's own bytes");
  chmod(Path("outside/secret").c_str(), 0600);
  const struct {
    const char* what;
    std::function<void(DosFiles&)> open;
    bool hard;
    int error;  ///< how the open and a write end
  } kOpens[] = {
      {"reading", [](DosFiles& f) { f.opening.OpenForReading(1, "A.TXT"); },
       false, err::kPathFileAccessError},
      {"appending", [](DosFiles& f) { f.opening.OpenForAppending(1, "A.TXT"); },
       false, err::kPathFileAccessError},
      {"update", [](DosFiles& f) { f.opening.OpenForUpdate(1, "A.TXT"); },
       false, err::kPathFileAccessError},
      // The name made afresh: the link is removed again, and the bytes go
      // into a file of the program's own.
      {"writing, a hard link",
       [](DosFiles& f) { f.opening.OpenForWriting(1, "A.TXT"); }, true, 0},
      {"checking it may be read",
       [](DosFiles& f) { f.opening.CheckReadable("A.TXT"); }, false,
       err::kPathFileAccessError},
  };
  for (const auto& row : kOpens) {
    SCOPED_TRACE(row.what);
    Put("a.txt", "a file of the directory");
    LinkSwappingHost swapping;
    swapping.name = "a.txt";
    swapping.linkTo = Path("outside/secret");
    swapping.hard = row.hard;
    DosFiles local(swapping, dir);
    EXPECT_EQ(ErrorNumberOf([&] {
                row.open(local);
                local.io.Write(1, "written");
                local.open.Close(1);
              }),
              row.error);
    EXPECT_EQ(Get("outside/secret"), "root's own bytes");
    if (row.error == 0) {
      EXPECT_EQ(Get("a.txt"), "written");
    }
    fs::remove(Path("a.txt"));
  }
}

TEST_F(DosFilesTest, HostOpenFailuresGiveTheirNumbers) {
  Put("old.txt", "x");
  struct Case {
    int error;
    const char* name;
    int reading;  ///< the number for opening for reading
    int writing;  ///< and for writing (creating when new.txt)
  } const kCases[] = {
      {ENOSPC, "NEW.TXT", err::kFileNotFound, err::kTooManyFiles},
      {EDQUOT, "NEW.TXT", err::kFileNotFound, err::kTooManyFiles},
      {EMFILE, "OLD.TXT", err::kTooManyFiles, err::kTooManyFiles},
      {ENFILE, "OLD.TXT", err::kTooManyFiles, err::kTooManyFiles},
      {EACCES, "OLD.TXT", err::kPathFileAccessError, err::kPathFileAccessError},
      {EROFS, "OLD.TXT", err::kPathFileAccessError, err::kPathFileAccessError},
      {EIO, "OLD.TXT", err::kDeviceIoError, err::kDeviceIoError},
      {ENAMETOOLONG, "OLD.TXT", err::kBadFileName, err::kBadFileName},
      {EOVERFLOW, "OLD.TXT", err::kFileNotFound, err::kPathFileAccessError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    if (std::string(c.name) == "OLD.TXT") {
      host.Fail(HostOp::kOpen, c.error);
      EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(1, c.name); }),
                c.reading);
    }
    host.Fail(HostOp::kOpen, c.error);
    // The old file is opened to try its lock: for writing when reading is
    // refused.
    if (c.error == EACCES) host.Fail(HostOp::kOpen, c.error);
    EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForWriting(1, c.name); }),
              c.writing);
  }
  host.Fail(HostOp::kRead, EIO);
  files.opening.OpenForReading(1, "OLD.TXT");
  EXPECT_EQ(ErrorNumberOf([&] { files.io.ReadLine(1); }), err::kDeviceIoError);
  EXPECT_EQ(Get("old.txt"), "x");
}

// --- The existence probe's open ---------------------------------------------

TEST_F(DosFilesTest, OpenForUpdateCreatesAnAbsentFileAndTakesNoLock) {
  files.opening.OpenForUpdate(1, "WELCOME.BLT");
  EXPECT_EQ(files.io.Length(1), 0);
  EXPECT_TRUE(Exists("welcome.blt"));
  // No sharing clause: the program may open it again beside it.
  files.opening.OpenForReading(2, "WELCOME.BLT");
  files.open.CloseAll();
}

TEST_F(DosFilesTest, OpenForUpdateFallsBackToReadingAReadOnlyFile) {
  PutReadOnly("ro.blt", "12345");
  files.opening.OpenForUpdate(1, "RO.BLT");
  EXPECT_EQ(files.io.Length(1), 5);
  EXPECT_EQ(ErrorNumberOf([&] { files.io.WriteLine(1, "x"); }),
            err::kIllegalFunctionCall);
  files.open.Close(1);
  EXPECT_EQ(Get("ro.blt"), "12345");
}

TEST_F(DosFilesTest, OpenForUpdateTriesWriteOnlyThenReadOnly) {
  Put("a.blt", "abc");
  host.Fail(HostOp::kOpen, EACCES);
  files.opening.OpenForUpdate(1, "A.BLT");
  EXPECT_EQ(files.io.Length(1), 3);
  files.open.Close(1);

  // A missing file that cannot be created is refused, not absent.
  host.Fail(HostOp::kOpen, EACCES, 1);
  host.Fail(HostOp::kOpen, EACCES, 1);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForUpdate(1, "NEW.BLT"); }),
            err::kPathFileAccessError);
  EXPECT_FALSE(Exists("new.blt"));
}

TEST_F(DosFilesTest, OpenForUpdateIsNotRefusedByAnotherRunLookingAtTheFile) {
  // Another run's probe of the same target looks at it with a shared lock,
  // for an instant: that is no holder, as an exclusive lock is.
  Put("target.blt", "x");
  const int looking = ::open(Path("target.blt").c_str(), O_RDONLY);
  ASSERT_EQ(flock(looking, LOCK_SH | LOCK_NB), 0);
  files.opening.OpenForUpdate(1, "TARGET.BLT");
  files.open.Close(1);
  ::close(looking);
  // Nor is a file where the file system takes no lock at all: no program
  // holds it.
  for (const int error : {ENOLCK, EOPNOTSUPP}) {
    host.Fail(HostOp::kLockShared, error);
    files.opening.OpenForUpdate(1, "TARGET.BLT");
    files.open.Close(1);
  }
}

TEST_F(DosFilesTest, OpenForUpdateErrors) {
  Put("held.blt", "x");
  const int held = HoldLocked("held.blt");
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForUpdate(1, "HELD.BLT"); }),
            err::kPermissionDenied);
  ::close(held);
  EXPECT_EQ(
      ErrorNumberOf([&] { files.opening.OpenForUpdate(1, "\\NODIR\\X.BLT"); }),
      err::kPathNotFound);
  host.Fail(HostOp::kOpen, ENOSPC);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForUpdate(1, "NEW.BLT"); }),
            err::kTooManyFiles);
  host.Fail(HostOp::kOpen, EMFILE);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForUpdate(1, "HELD.BLT"); }),
            err::kTooManyFiles);
  EXPECT_EQ(files.open.NextFreeFile(), 1);
}

TEST_F(DosFilesTest,
       AFreshFileThatCannotBeTakenOnGoesUnlessAnotherProgramHoldsIt) {
  // The new file is made, then checked and locked: when another program
  // has locked it in between, it is that program's and stays; any other
  // failure leaves no empty file behind.
  const struct {
    HostOp op;
    int error;
    int number;
    bool stays;
  } kCases[] = {
      {HostOp::kLock, EWOULDBLOCK, err::kPermissionDenied, true},
      {HostOp::kLock, EIO, err::kDeviceIoError, false},
      {HostOp::kStat, EIO, err::kDeviceIoError, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(HostOpName(c.op) + std::string(" ") + std::to_string(c.error));
    host.Fail(c.op, c.error);
    EXPECT_EQ(
        ErrorNumberOf([&] { files.opening.OpenForWriting(1, "NEW.TXT"); }),
        c.number);
    EXPECT_EQ(Exists("new.txt"), c.stays);
    EXPECT_EQ(files.open.NextFreeFile(), 1);
    if (Exists("new.txt")) fs::remove(Path("new.txt"));
  }
}

TEST_F(DosFilesTest, AFileItsOwnerMayNotReadIsUnreadable) {
  // As the missing owner write bit makes a file read-only, the missing owner
  // read bit makes it unreadable, also to root.
  Put("w.ans", "write only");
  chmod(Path("w.ans").c_str(), 0200);
  Put("none.ans", "no access");
  chmod(Path("none.ans").c_str(), 0000);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(1, "w.ans"); }),
            err::kPathFileAccessError);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(1, "none.ans"); }),
            err::kPathFileAccessError);
  // The probe's open takes it for writing, and learns its length so.
  files.opening.OpenForUpdate(1, "w.ans");
  EXPECT_EQ(files.io.Length(1), 10);
  EXPECT_EQ(ErrorNumberOf([&] { files.io.AtEnd(1); }),
            err::kIllegalFunctionCall);
  files.open.Close(1);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForUpdate(1, "none.ans"); }),
            err::kPathFileAccessError);
  EXPECT_EQ(Get("w.ans"), "write only");
  EXPECT_EQ(Get("none.ans"), "no access");
}

}  // namespace
}  // namespace tolvane
