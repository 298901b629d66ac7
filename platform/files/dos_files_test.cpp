// SPDX-License-Identifier: MIT
#include "platform/files/dos_files.h"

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

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_paths.h"
#include "platform/files/short_alias.h"
#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

/// A working directory on the real disk behind the recording host layer.
class DosFilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& hostName) const {
    return fp.Path(hostName);
  }
  void Put(const std::string& hostName, const std::string& bytes) {
    fp.WriteFile(hostName, bytes);
  }
  void PutReadOnly(const std::string& hostName, const std::string& bytes) {
    Put(hostName, bytes);
    chmod(Path(hostName).c_str(), 0444);
  }
  std::string Get(const std::string& hostName) const {
    return fp.ReadFile(hostName);
  }
  bool Exists(const std::string& hostName) const { return fp.Exists(hostName); }
  /// Host names in the working directory (or a directory below it), sorted.
  std::vector<std::string> Names(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir + "/" + sub)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  /// Holds an exclusive lock on a file as another program would.
  int HoldLocked(const std::string& hostName) {
    const int fd = ::open(Path(hostName).c_str(), O_RDONLY);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  /// Everything a file holds, read line by line up to the end test.
  std::vector<std::string> Lines(const std::string& dosName) {
    files.opening.OpenForReading(1, dosName);
    std::vector<std::string> lines;
    while (!files.io.AtEnd(1)) lines.push_back(files.io.ReadLine(1));
    EXPECT_EQ(ErrorNumberOf([&] { files.io.ReadLine(1); }),
              err::kInputPastEndOfFile);
    files.open.Close(1);
    return lines;
  }

  FakePlatform fp;
  const std::string& dir = fp.dir;
  FaultyHostFiles& host = fp.host;
  DosFiles& files = fp.files;
};

// --- Reading --------------------------------------------------------------

TEST_F(DosFilesTest, ReadLineFollowsTheLineEndRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } const kCases[] = {
      {"", {}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\r\nB", {"A", "", "B"}},          // last line without CR
      {"A\nB\r\n", {"A\nB"}},                // lone LF stays
      {"A\n\rB\r\nC\r\n", {"A\n\rB", "C"}},  // so does a CR after it
      {"A\n\n\r\rB", {"A\n\n\r", "B"}},
      {std::string("A\0B\r\n\0", 6), {"AB", ""}},  // NUL dropped
      {"A\r\nB\x1A"
       "C\r\nD\r\n",
       {"A", "B"}},  // Ctrl-Z ends the data
      {"\x1A"
       "A\r\n",
       {}},
      // Bytes from 80h up are text, also those whose low bits are a line
      // end, a Ctrl-Z or a NUL.
      {"\xdb\x8d\x8a\x9a\x80\xff\r\nB", {"\xdb\x8d\x8a\x9a\x80\xff", "B"}},
  };
  for (const Case& c : kCases) {
    Put("t.txt", c.bytes);
    EXPECT_EQ(Lines("T.TXT"), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST_F(DosFilesTest, ReadLineHasNoLengthLimitAndReadsInBlocks) {
  std::string bytes(200000, 'x');
  bytes += "\r\n";
  for (int i = 0; i < 5461; ++i) bytes += "ENTRY    ANS\r\n";
  Put("big.dat", bytes);
  const std::vector<std::string> lines = Lines("BIG.DAT");
  ASSERT_EQ(lines.size(), 5462u);
  EXPECT_EQ(lines[0], std::string(200000, 'x'));
  EXPECT_EQ(lines[5461], "ENTRY    ANS");
  EXPECT_LT(host.Count(HostOp::kRead), 10);
}

TEST_F(DosFilesTest, AtEndConsumesNothing) {
  Put("a.txt", "AB");
  files.opening.OpenForReading(1, "A.TXT");
  EXPECT_FALSE(files.io.AtEnd(1));
  EXPECT_FALSE(files.io.AtEnd(1));
  EXPECT_EQ(files.io.ReadLine(1), "AB");
  EXPECT_TRUE(files.io.AtEnd(1));
}

TEST_F(DosFilesTest, ReadItemReadsTheFirstItemAsInputDoes) {
  struct Case {
    std::string bytes;
    std::string item;  ///< "error 62" when the data ends first
  } const kCases[] = {
      {"2\r\n3\r\n", "2"},
      {"   17   \r\n", "17"},
      {"1,5\r\n", "1"},
      {"3\n5\r\n", "35"},    // lone LF dropped, does not end it
      {"3\n\r5\r\n", "35"},  // nor a CR right after that LF
      {"\t\t7 \r\n", "7"},   // leading tabs, trailing blanks off
      {"\n\n8\r\n", "8"},
      {std::string("4\0"
                   "5\r\n",
                   5),
       "45"},
      {"12", "12"},  // end of bytes ends it
      {"12\x1A"
       "34",
       "12"},  // and so does Ctrl-Z
      {"\r\n5\r\n", ""},
      {"\"4\"\r\n", "4"},
      {"  \"a, b\r\nc\"  ,x", "a, b\r\nc"},
      {"\"open", "open"},
      {"", "error 62"},
      {"     ", "error 62"},
      {"\x1A"
       "5\r\n",
       "error 62"},
      {"  \x1A"
       "5",
       "error 62"},
  };
  for (const Case& c : kCases) {
    Put("tl.dat", c.bytes);
    files.opening.OpenForReading(1, "TL.DAT");
    std::string item;
    const int error = ErrorNumberOf([&] { item = files.io.ReadItem(1); });
    files.open.Close(1);
    EXPECT_EQ(error == 0 ? item : "error " + std::to_string(error), c.item)
        << testing::PrintToString(c.bytes);
  }
}

TEST_F(DosFilesTest, ReadItemTakesTheLineEndThatEndsIt) {
  struct Case {
    std::string bytes;
    std::string next;  ///< what a line read after the item gives
  } const kCases[] = {
      {"2\r\n3\r\n", "3"},   {"2\r\r\n3", ""}, {"2,3\r\n", "3"},
      {"\"2\"  \r\n3", "3"}, {"\"2\",3", "3"},
  };
  for (const Case& c : kCases) {
    Put("tl.dat", c.bytes);
    files.opening.OpenForReading(1, "TL.DAT");
    EXPECT_EQ(files.io.ReadItem(1), "2");
    EXPECT_EQ(files.io.ReadLine(1), c.next) << testing::PrintToString(c.bytes);
    files.open.Close(1);
  }
}

// --- Writing --------------------------------------------------------------

TEST_F(DosFilesTest, WriteLineEndsLinesInCrLfAndWritesInBlocks) {
  files.opening.OpenForWriting(1, "TOLVANE.TMP");
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    files.io.WriteLine(1, "A        ANS");
    expected += "A        ANS\r\n";
  }
  files.io.WriteLine(1, std::string_view("\0\x1A", 2));
  expected += std::string("\0\x1A\r\n", 4);
  EXPECT_LT(Get("tolvane.tmp").size(), expected.size());  // still pending
  EXPECT_EQ(files.io.Length(1), static_cast<int32_t>(expected.size()));
  files.open.Close(1);
  EXPECT_EQ(Get("tolvane.tmp"), expected);  // no Ctrl-Z added at the close
  EXPECT_LE(host.Count(HostOp::kWrite), 4);
  files.open.Close(1);  // a number not open is ignored
}

TEST_F(DosFilesTest, OpenForWritingEmptiesAnExistingFile) {
  Put("tl.dat", "7\r\n3\r\n");
  files.opening.OpenForWriting(1, "TL.DAT");
  files.io.WriteLine(1, "1");
  files.open.Close(1);
  EXPECT_EQ(Get("tl.dat"), "1\r\n");
}

TEST_F(DosFilesTest, WriteFailuresGiveTheirNumbers) {
  struct Case {
    int error;
    int number;
  } const kCases[] = {
      {ENOSPC, err::kDiskFull},           {EDQUOT, err::kDiskFull},
      {EIO, err::kDeviceIoError},         {EPERM, err::kPathFileAccessError},
      {EBADF, err::kPathFileAccessError}, {EWOULDBLOCK, err::kPermissionDenied},
  };
  for (const Case& c : kCases) {
    files.opening.OpenForWriting(1, "OUT.TXT");
    host.Fail(HostOp::kWrite, c.error);
    files.io.WriteLine(1, "short");
    // The block reaches the disk at the close, which reports the failure
    // and still closes the file.
    EXPECT_EQ(ErrorNumberOf([&] { files.open.Close(1); }), c.number) << c.error;
    EXPECT_EQ(files.open.NextFreeFile(), 1);
  }
}

TEST_F(DosFilesTest, AShortWriteIsDiskFull) {
  files.opening.OpenForWriting(1, "OUT.TXT");
  host.LimitWrites(100);
  EXPECT_EQ(ErrorNumberOf([&] {
              for (int i = 0; i < 100; ++i)
                files.io.WriteLine(1, "A        ANS");
            }),
            err::kDiskFull);
  EXPECT_EQ(Get("out.txt").size(), 100u);
  files.open.Close(1);  // the failed block is not written again
}

TEST_F(DosFilesTest, CloseReportsWhatTheHostLostAtTheClose) {
  files.opening.OpenForWriting(1, "OUT.TXT");
  files.io.WriteLine(1, "x");
  host.Fail(HostOp::kClose, EIO);
  EXPECT_EQ(ErrorNumberOf([&] { files.open.Close(1); }), err::kDeviceIoError);
}

TEST_F(DosFilesTest, CloseAllWritesPendingOutputAndNeverThrows) {
  files.opening.OpenForWriting(1, "A.TXT");
  files.opening.OpenForWriting(2, "B.TXT");
  files.io.WriteLine(1, "kept");
  files.io.WriteLine(2, "lost");
  host.Fail(HostOp::kWrite, ENOSPC, 1, "b.txt");
  files.open.CloseAll();
  EXPECT_EQ(Get("a.txt"), "kept\r\n");
  EXPECT_EQ(files.open.NextFreeFile(), 1);
  EXPECT_EQ(host.Count(HostOp::kClose), 2);
}

// --- File numbers -----------------------------------------------------------

TEST_F(DosFilesTest, FileNumbersAreTheLowestFree) {
  Put("a.txt", "a");
  EXPECT_EQ(files.open.NextFreeFile(), 1);
  files.opening.OpenForWriting(1, "X.TXT");
  files.opening.OpenForWriting(2, "Y.TXT");
  EXPECT_EQ(files.open.NextFreeFile(), 3);
  files.open.Close(1);
  EXPECT_EQ(files.open.NextFreeFile(), 1);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(2, "A.TXT"); }),
            err::kIllegalFunctionCall);
  EXPECT_EQ(ErrorNumberOf([&] { files.io.ReadLine(1); }),
            err::kIllegalFunctionCall);
}

// --- Names on the host -------------------------------------------------------

TEST_F(DosFilesTest, NamesAreLookedUpWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> hostNames;
    std::string found;
  } const kCases[] = {
      {{"Welcome.BLT"}, "Welcome.BLT"},
      {{"b.ans", "B.ANS", "B.ans"}, "B.ANS"},  // capitals win
      {{"b.aNs", "b.Ans"}, "b.Ans"},           // else first in byte order
  };
  for (const Case& c : kCases) {
    const std::string sub = "case" + std::to_string(&c - kCases);
    for (const std::string& name : c.hostNames) Put(sub + "/" + name, name);
    const std::string dosName = sub + "\\" + UpperDos(c.found);
    EXPECT_EQ(files.names.HostPath(dosName), Path(sub + "/" + c.found));
    files.opening.OpenForReading(1, LowerDos(dosName));
    EXPECT_EQ(files.io.ReadLine(1), c.found);
    files.open.Close(1);
  }
}

TEST_F(DosFilesTest, WhatTheFilesChangeIsKnownWithoutReadingAgain) {
  Put("B.ANS", "capitals");
  Put("b.Ans", "mixed");
  Put("c.ans", "c");
  EXPECT_EQ(files.names.HostPath("C.ANS"),
            Path("c.ans"));  // reads the directory
  files.entries.Delete("B.ANS");
  // The run spelled B.ANS in capitals and keeps that spelling: the other
  // host file that differs only in case is never touched.
  EXPECT_EQ(files.names.HostPath("B.ANS"), Path("B.ANS"));
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Rename("B.ANS", "D.ANS"); }),
            err::kFileNotFound);
  EXPECT_EQ(Get("b.Ans"), "mixed");
  files.entries.Rename("C.ANS", "D.ANS");
  EXPECT_EQ(files.names.HostPath("C.ANS"),
            Path("c.ans"));  // the spelling it had
  EXPECT_FALSE(Exists("c.ans"));
  EXPECT_EQ(Get("d.ans"), "c");
  files.opening.OpenForWriting(1, "E.ANS");
  files.open.Close(1);
  EXPECT_EQ(files.names.HostPath("E.ANS"), Path("e.ans"));
  EXPECT_EQ(fp.host.Count(HostOp::kListDirectory), 1);
}

TEST_F(DosFilesTest, AnAbsentNameIsAskedForOnceAndFoundOnceMade) {
  Put("c.ans", "c");
  files.names.HostPath("C.ANS");  // reads the directory
  const int before = fp.host.Count(HostOp::kLstat);
  EXPECT_FALSE(files.names.Exists("NEW.ANS"));
  // In capitals and in small letters, and not again for the one taken.
  EXPECT_EQ(fp.host.Count(HostOp::kLstat) - before, 2);
  // Made since, by another program or by this one: there.
  Put("new.ans", "n");
  EXPECT_TRUE(files.names.Exists("NEW.ANS"));
  EXPECT_FALSE(files.names.Exists("OWN.ANS"));
  files.opening.OpenForWriting(1, "OWN.ANS");
  files.open.Close(1);
  EXPECT_TRUE(files.names.Exists("OWN.ANS"));
  EXPECT_FALSE(files.names.Exists("GONE.ANS"));
  Put("gone.ans", "g");
  EXPECT_EQ(files.names.Status("GONE.ANS")->st_size, 1);
}

TEST_F(DosFilesTest, DriveCIsTheHostRoot) {
  Put("Sub/Screen.Ans", "x");
  const std::string dosDir = "C:" + UpperDos(dir);
  std::string dosName = dosDir + "\\SUB\\SCREEN.ANS";
  std::replace(dosName.begin(), dosName.end(), '/', '\\');
  EXPECT_EQ(files.names.HostPath(dosName), Path("Sub/Screen.Ans"));
  EXPECT_EQ(files.names.HostPath("sub\\..\\SUB\\.\\screen.ans"),
            Path("Sub/Screen.Ans"));
  EXPECT_EQ(ErrorNumberOf([&] { files.names.HostPath("D:\\X"); }),
            err::kDeviceUnavailable);
}

TEST_F(DosFilesTest, NewNamesAreCreatedInLowerCase) {
  Put("Sub/keep", "");
  files.opening.OpenForWriting(1, "TL.DAT");
  files.opening.OpenForUpdate(2, "SUB\\WELCOME.BLT");
  files.open.CloseAll();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Sub", "tl.dat"}));
  EXPECT_EQ(Names("Sub"), (std::vector<std::string>{"keep", "welcome.blt"}));
}

TEST_F(DosFilesTest, ARenameBackNeverLandsOnAFileDifferingOnlyInCase) {
  Put("B.Ans", "upper");
  Put("b.ans", "lower");
  Put("tmp.fil", "copy of upper");
  // The case rule picks B.Ans; once it has moved away, b.ans is still the
  // host's only B.ANS, but the run keeps the spelling it used.
  files.entries.Rename("B.ANS", "MOVED.BLT");
  files.entries.Rename("TMP.FIL", "B.ANS");
  EXPECT_EQ(Get("B.Ans"), "copy of upper");
  EXPECT_EQ(Get("b.ans"), "lower");
  EXPECT_EQ(Get("moved.blt"), "upper");
  files.entries.Delete("MOVED.BLT");
  files.opening.OpenForWriting(1, "MOVED.BLT");
  files.open.Close(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"B.Ans", "b.ans", "moved.blt"}));
}

TEST_F(DosFilesTest, ANameKeepsItsHostSpellingThroughTheRun) {
  Put("Welcome.BLT", "old");
  Put("Bee.Ans", "screen");
  Put("tmp.fil", "copy");

  // Deleted and written afresh.
  files.entries.Delete("WELCOME.BLT");
  files.opening.OpenForWriting(1, "welcome.blt");
  files.open.Close(1);
  // Renamed away and a copy renamed back, as an installation does.
  files.entries.Rename("BEE.ANS", "INSTALLED.BLT");
  files.entries.Rename("TMP.FIL", "BEE.ANS");

  EXPECT_EQ(Names(), (std::vector<std::string>{"Bee.Ans", "Welcome.BLT",
                                               "installed.blt"}));
  EXPECT_EQ(Get("Bee.Ans"), "copy");
  EXPECT_EQ(Get("installed.blt"), "screen");
}

TEST_F(DosFilesTest, EveryServiceReachesALongNamedFileByItsAlias) {
  // christmas-2026.ans is CHRIS~RE.ANS, new year.ans NEWYE~1W.ANS and
  // m\xC3\xA5ne.ans MNE~DR.ANS.
  Put("christmas-2026.ans", "xmas");
  Put("new year.ans", "new year");
  Put("m\xC3\xA5ne.ans", "moon");
  Put("tmp.fil", "copy");

  EXPECT_TRUE(files.names.Exists("chris~re.ans"));
  EXPECT_FALSE(files.names.Exists("CHRIS~RF.ANS"));
  EXPECT_EQ(files.names.HostPath("MNE~DR.ANS"), Path("m\xC3\xA5ne.ans"));
  files.opening.OpenForReading(1, "NEWYE~1W.ANS");
  EXPECT_EQ(files.io.ReadLine(1), "new year");
  files.open.Close(1);

  // An installation: the screen over the target, then the copy back under
  // the screen's name, which takes the long host name back.
  files.opening.OpenForReading(1, "CHRIS~RE.ANS");
  files.replace.InstallCopy(1, "WELCOME.BLT", "CHRIS~RE.ANS", std::nullopt);
  EXPECT_EQ(Get("welcome.blt"), "xmas");
  files.entries.Rename("TMP.FIL", "CHRIS~RE.ANS");
  EXPECT_EQ(Get("christmas-2026.ans"), "copy");
  EXPECT_TRUE(files.names.Exists("CHRIS~RE.ANS"));

  // Deleted and made afresh under its alias: the long name again.
  files.entries.Delete("MNE~DR.ANS");
  EXPECT_FALSE(Exists("m\xC3\xA5ne.ans"));
  files.opening.OpenForWriting(1, "MNE~DR.ANS");
  files.open.Close(1);
  // A name no file has is made as itself, in small letters, even when it
  // looks like an alias.
  files.opening.OpenForWriting(1, "ABCDE~00.ANS");
  files.open.Close(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "abcde~00.ans", "christmas-2026.ans",
                         "m\xC3\xA5ne.ans", "new year.ans", "welcome.blt"}));
  EXPECT_EQ(
      ErrorNumberOf([&] { files.entries.Rename("NEWYE~1X.ANS", "X.ANS"); }),
      err::kFileNotFound);
}

TEST_F(DosFilesTest, TheListingShowsLongNamesUnderTheirAliasesInNameOrder) {
  Put("b.ans", "b");
  Put("christmas-2026.ans", "xmas");
  Put("CHRIS~RE.ANS", "real");  // keeps its name; the long one moves on
  Put(".hidden-screen.ans", "h");
  Put("Long Name.ans", "capitals first in byte order");
  Put("long name.ans", "its twin: neither listed nor aliased");
  std::vector<std::string> listed;
  for (const DirectoryEntry& entry : files.directory.ListDirectory(fp.dir)) {
    if (!entry.directory) listed.push_back(DosNameOfKey(entry.key));
  }
  EXPECT_EQ(listed,
            (std::vector<std::string>{"B.ANS", "CHRIS~RE.ANS", "CHRIS~RF.ANS",
                                      NaturalAlias("Long Name.ans")}));
  EXPECT_EQ(files.names.HostPath("CHRIS~RF.ANS"), Path("christmas-2026.ans"));
  EXPECT_EQ(files.names.HostPath(NaturalAlias("Long Name.ans")),
            Path("Long Name.ans"));
}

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

/// The status of a host file: owner, group, mode, links and bytes.
struct Standing {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  nlink_t links;
  std::string bytes;
  bool operator==(const Standing&) const = default;
};
Standing StandingOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink,
          ReadHostFile(path)};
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

TEST_F(DosFilesTest, TheFileThatReplacesTheStateKeepsItsOwnerAndMode) {
  Put("tl.dat", "1\r\n3\r\n");
  chmod(Path("tl.dat").c_str(), 0606);
  files.opening.OpenForWriting(1, "TOLVANE.TMP");
  files.io.WriteLine(1, "2");
  files.replace.CloseReplacing(1, "TL.DAT");
  EXPECT_EQ(Get("tl.dat"), "2\r\n");
  EXPECT_EQ(StandingOf(Path("tl.dat")).mode, 0606u);
  EXPECT_FALSE(Exists("tolvane.tmp"));
  // What cannot be replaced leaves the file written under its own name.
  PutReadOnly("tl.dat", "1\r\n3\r\n");
  files.opening.OpenForWriting(1, "TOLVANE.TMP");
  files.io.WriteLine(1, "2");
  EXPECT_EQ(ErrorNumberOf([&] { files.replace.CloseReplacing(1, "TL.DAT"); }),
            err::kPathFileAccessError);
  EXPECT_EQ(Get("tolvane.tmp"), "2\r\n");
  EXPECT_EQ(Get("tl.dat"), "1\r\n3\r\n");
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
    std::string expected = c.cause;
    if (const size_t at = expected.find("{dir}"); at != std::string::npos) {
      expected.replace(at, 5, dir);
    }
    EXPECT_EQ(cause, expected);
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

/// A host on which another user puts a symbolic link in the place of
/// `name` in the instant between its lookup and its open.
class LinkSwappingHost : public FaultyHostFiles {
 public:
  std::string name;
  std::string linkTo;

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (!name.empty() && path.ends_with("/" + name)) {
      ::unlink(path.c_str());
      EXPECT_EQ(::symlink(linkTo.c_str(), path.c_str()), 0);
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
  } kOpens[] = {
      {"reading", [](DosFiles& f) { f.opening.OpenForReading(1, "A.TXT"); }},
      {"appending",
       [](DosFiles& f) { f.opening.OpenForAppending(1, "A.TXT"); }},
      {"update", [](DosFiles& f) { f.opening.OpenForUpdate(1, "A.TXT"); }},
  };
  for (const auto& row : kOpens) {
    SCOPED_TRACE(row.what);
    Put("a.txt", "a file of the directory");
    LinkSwappingHost swapping;
    swapping.name = "a.txt";
    swapping.linkTo = Path("outside/secret");
    DosFiles local(swapping, dir);
    EXPECT_EQ(ErrorNumberOf([&] {
                row.open(local);
                local.io.Write(1, "written");
                local.open.Close(1);
              }),
              err::kPathFileAccessError);
    EXPECT_EQ(Get("outside/secret"), "root's own bytes");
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
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete("RO.ANS"); }),
            err::kPathFileAccessError);
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Delete("NODIR\\A.ANS"); }),
            err::kPathNotFound);
  EXPECT_TRUE(Exists("ro.ans"));
  Put("b.ans", "b");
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
  Put("bbs/old", "");
  files.entries.Rename("B.ANS", "\\" + dir.substr(1) + "\\BBS\\WELCOME.BLT");
  EXPECT_FALSE(Exists("b.ans"));
  EXPECT_EQ(Get("bbs/welcome.blt"), "screen");
}

TEST_F(DosFilesTest, RenameErrors) {
  Put("a.ans", "a");
  Put("taken.blt", "t");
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
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("b.ans").c_str(), times, 0), 0);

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

TEST_F(DosFilesTest, AnInstallPutsEachStepOnTheDiskInTurn) {
  Put("b.ans", "new screen");
  Put("welcome.blt", "old screen");
  files.opening.OpenForReading(1, "B.ANS");
  const size_t before = host.Calls().size();
  files.replace.InstallCopy(1, "WELCOME.BLT", "B.ANS", std::nullopt);

  std::vector<std::string> steps;
  std::string scratch;
  const auto& calls = host.Calls();
  for (size_t i = before; i < calls.size(); ++i) {
    const HostOp op = calls[i].op;
    if (op == HostOp::kSync || op == HostOp::kRename || op == HostOp::kUnlink ||
        op == HostOp::kLink) {
      steps.push_back(std::string(HostOpName(op)) + " " + calls[i].path);
    }
    if (op == HostOp::kLink) scratch = calls[i].path;
  }
  // A scratch name of this replace's own, made beside the target.
  EXPECT_TRUE(std::regex_match(
      scratch, std::regex(Path(R"(\.welcome\.blt\.[0-9a-f]{12}\.tolvane)"))))
      << scratch;
  // The whole copy is flushed beside the target while it has no name (its
  // calls go by its directory), named, and renamed over the target; the
  // directory that now holds it is flushed before the old name goes, so a
  // cut never leaves the screen under neither name. Both names lie in one
  // directory here: it is flushed once.
  const std::vector<std::string> expected = {
      "fsync " + dir,
      "linkat " + scratch,
      "rename " + scratch + " -> " + Path("welcome.blt"),
      "fsync " + dir,
      "unlink " + Path("b.ans"),
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  EXPECT_FALSE(Exists("b.ans"));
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
    host.Fail(HostOp::kRename, EXDEV);
    host.Fail(c.op, c.error, 1, c.file);
    EXPECT_EQ(
        ErrorNumberOf([&] { files.entries.Rename("B.ANS", "WELCOME.BLT"); }),
        c.number);
    EXPECT_EQ(Get("b.ans"), "screen bytes");
    EXPECT_FALSE(Exists("welcome.blt"));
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

TEST_F(DosFilesTest, ATrailingDotEndsAName) {
  files.opening.OpenForWriting(1, "SCREEN.");
  files.io.WriteLine(1, "x");
  files.open.Close(1);
  EXPECT_EQ(Names(), std::vector<std::string>{"screen"});
  EXPECT_EQ(Lines("screen"), std::vector<std::string>{"x"});
  files.entries.Rename("Screen.", "WELCOME.BLT.");
  EXPECT_EQ(Names(), std::vector<std::string>{"welcome.blt"});
}

TEST_F(DosFilesTest, AWorkingDirectoryDeepOnTheHostWorks) {
  // 200 characters of host path below the test's directory.
  std::string deep = dir;
  while (deep.size() < dir.size() + 200) deep += "/" + std::string(40, 'd');
  fs::create_directories(deep);
  DosFiles deepFiles(host, deep);
  deepFiles.opening.OpenForWriting(1, "tl.dat");
  deepFiles.io.WriteLine(1, "1");
  deepFiles.open.Close(1);
  deepFiles.entries.Rename("tl.dat", "TOLVANE.DAT");
  deepFiles.opening.OpenForReading(1, "tolvane.dat");
  EXPECT_EQ(deepFiles.io.ReadLine(1), "1");
  deepFiles.open.Close(1);
  EXPECT_EQ(
      ErrorNumberOf([&] { deepFiles.entries.Delete(std::string(130, 'x')); }),
      err::kBadFileName);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

/// Every scratch name beside a target in `names`.
bool HoldsScratch(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.find(".tolvane") != std::string::npos;
  });
}

TEST_F(DosFilesTest, InstallCopyKeepsTheBoardsOwnerGroupAndModeButNoSetIdBit) {
  const bool root = geteuid() == 0;
  struct Row {
    const char* what;
    enum { kExisting, kEmptied, kNew } target;
    uid_t uid;
    gid_t gid;
    mode_t mode;  ///< the target's, or a new target's screen's
    mode_t expected;
  } const kRows[] = {
      {"another owner and group", Row::kExisting, 1234, 2345, 0664, 0664},
      {"only another group", Row::kExisting, 0, 2345, 0640, 0640},
      {"set-id bits", Row::kExisting, 1234, 2345, 06755, 0755},
      {"sticky bit", Row::kExisting, 0, 0, 01644, 0644},
      {"removed empty by the probe", Row::kEmptied, 4242, 4343, 0664, 0664},
      {"removed empty, set-id", Row::kEmptied, 1234, 2345, 06775, 0775},
      {"new, from a set-id screen", Row::kNew, 0, 0, 06755, 0755},
      {"new, from a 0644 screen", Row::kNew, 0, 0, 0644, 0644},
  };
  for (const bool unnamed : {true, false}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.what) + (unnamed ? ", unnamed" : ", named"));
      Put("b.ans", "new screen");
      Put("tmp.fil", "new screen");
      fs::remove(Path("welcome.blt"));
      std::optional<struct stat> emptied;
      if (row.target == Row::kNew) {
        ASSERT_EQ(chmod(Path("b.ans").c_str(), row.mode), 0);
      } else {
        Put("welcome.blt", row.target == Row::kExisting ? "old screen" : "");
        if (root) {
          ASSERT_EQ(chown(Path("welcome.blt").c_str(), row.uid, row.gid), 0);
        }
        ASSERT_EQ(chmod(Path("welcome.blt").c_str(), row.mode), 0);
        if (row.target == Row::kEmptied) {
          emptied.emplace();
          ASSERT_EQ(lstat(Path("welcome.blt").c_str(), &*emptied), 0);
          fs::remove(Path("welcome.blt"));
        }
      }
      files.names.ForgetNames();
      if (!unnamed) host.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
      files.opening.OpenForReading(1, "TMP.FIL");
      files.replace.InstallCopy(1, "WELCOME.BLT", "B.ANS", emptied);
      struct stat status {};
      ASSERT_EQ(lstat(Path("welcome.blt").c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(Get("welcome.blt"), "new screen");
      EXPECT_EQ(status.st_mode & 07777, row.expected);
      if (root) {
        EXPECT_EQ(status.st_uid, row.uid);
        EXPECT_EQ(status.st_gid, row.gid);
      }
      EXPECT_FALSE(Exists("tmp.fil"));
      EXPECT_FALSE(HoldsScratch(Names()));
      EXPECT_EQ(files.open.NextFreeFile(), 1);
    }
  }
}

TEST_F(DosFilesTest, InstallCopyByARunnerThatMayNotGiveTheFileAway) {
  // Not root, another owner: the copy is the runner's, with the board's
  // permission bits.
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Path("welcome.blt").c_str(), 1234, 2345), 0);
  }
  chmod(Path("welcome.blt").c_str(), 0664);
  for (int i = 0; i < 2; ++i) host.Fail(HostOp::kChown, EPERM);
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "B.ANS", std::nullopt);
  struct stat status {};
  ASSERT_EQ(lstat(Path("welcome.blt").c_str(), &status), 0);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  EXPECT_EQ(status.st_uid, geteuid());
}

/// A host on which another user puts a symbolic link to `sentinel` in the
/// place of `name`, once armed, before every call the program makes: a
/// racer that the directory's events wake at each step.
class SwappingHost : public FaultyHostFiles {
 public:
  SwappingHost(std::string name, std::string sentinel)
      : name_(std::move(name)), sentinel_(std::move(sentinel)) {}
  bool armed = false;
  int swaps = 0;

  int Open(const std::string& path, int flags, mode_t mode) override {
    Swap();
    return FaultyHostFiles::Open(path, flags, mode);
  }
  int OpenUnnamed(const std::string& dir, int flags, mode_t mode) override {
    Swap();
    return FaultyHostFiles::OpenUnnamed(dir, flags, mode);
  }
  int Link(int fd, const std::string& path) override {
    Swap();
    return FaultyHostFiles::Link(fd, path);
  }
  ssize_t Read(int fd, void* buffer, size_t size) override {
    Swap();
    return FaultyHostFiles::Read(fd, buffer, size);
  }
  int Stat(int fd, struct stat* status) override {
    Swap();
    return FaultyHostFiles::Stat(fd, status);
  }
  int Lstat(const std::string& path, struct stat* status) override {
    Swap();
    return FaultyHostFiles::Lstat(path, status);
  }
  int Chmod(int fd, mode_t mode) override {
    Swap();
    return FaultyHostFiles::Chmod(fd, mode);
  }
  int SetTimes(int fd, const struct timespec times[2]) override {
    Swap();
    return FaultyHostFiles::SetTimes(fd, times);
  }
  int Sync(int fd) override {
    Swap();
    return FaultyHostFiles::Sync(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Swap();
    return FaultyHostFiles::Rename(from, to);
  }
  int Unlink(const std::string& path) override {
    Swap();
    return FaultyHostFiles::Unlink(path);
  }

 private:
  void Swap() {
    struct stat status {};
    if (!armed ||
        (::lstat(name_.c_str(), &status) == 0 && S_ISLNK(status.st_mode))) {
      return;
    }
    const std::string link = name_ + ".racer";
    ::unlink(link.c_str());
    if (::symlink(sentinel_.c_str(), link.c_str()) == 0 &&
        ::rename(link.c_str(), name_.c_str()) == 0) {
      ++swaps;
    }
  }

  std::string name_;
  std::string sentinel_;
};

TEST_F(DosFilesTest, TheInstalledFileIsTheCheckedCopyWhateverTakesItsName) {
  fs::create_directory(Path("outside"));
  Put("outside/sentinel", "not for the board");
  fs::create_directory(Path("bbs"));
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    Put("tmp.fil", "new screen");
    Put("bbs/welcome.blt", "old screen");
    SwappingHost racer(Path("tmp.fil"), Path("outside/sentinel"));
    DosFiles local(racer, dir);
    if (!unnamed) racer.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
    local.opening.OpenForReading(1, "TMP.FIL");
    racer.armed = true;
    local.replace.InstallCopy(1, "BBS\\WELCOME.BLT", "B.ANS", std::nullopt);
    EXPECT_GT(racer.swaps, 0);
    struct stat status {};
    ASSERT_EQ(lstat(Path("bbs/welcome.blt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(Get("bbs/welcome.blt"), "new screen");
    EXPECT_EQ(Get("outside/sentinel"), "not for the board");
    EXPECT_EQ(Names("bbs"), std::vector<std::string>{"welcome.blt"});
    fs::remove(Path("tmp.fil"));
  }
}

TEST_F(DosFilesTest, AnInstallThatCannotGiveTheModeKeepsTheOldFile) {
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  // The mode given to the copy beside the target.
  host.Fail(HostOp::kChmod, EIO);
  files.opening.OpenForReading(1, "TMP.FIL");
  try {
    files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
    ADD_FAILURE() << "nothing raised";
  } catch (const RunTimeError& error) {
    EXPECT_NE(error.cause().find("giving the mode of"), std::string::npos)
        << error.cause();
  }
  EXPECT_EQ(Get("welcome.blt"), "old screen");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tolvane"),
              std::string::npos)
        << "a scratch file was left";
  }
}

TEST_F(DosFilesTest, SameBytesComparesEveryByte) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"abc\r\n", "abc\r\n", true},
      {"", "", true},
      {"abc\r\n", "abc\n", false},  // line ends differ
      {"a\x1a"
       "b",
       "a\x1a"
       "c",
       false},  // after a Ctrl-Z
      {std::string("a\0b", 3), "ab", false},
      {"abc", "abcd", false},
      // Code page 437 art: bytes from 80h up are bytes like any other.
      {"\xdb\xb0\xb1\xb2\r\n", "\xdb\xb0\xb1\xb2\r\n", true},
      {"\xdb\xb0X", "\xdb\xb0Y", false},
      {"\xff", "\xfe", false},
      {"\xff"
       "a",
       "\xff"
       "b",
       false},
      {"a\x80", "a", false},
      {"\x8d\x8a", "\r\n", false},
  };
  for (const auto& c : cases) {
    Put("a.ans", c.a);
    Put("b.ans", c.b);
    files.opening.OpenForReading(1, "A.ANS");
    files.opening.OpenForReading(2, "B.ANS");
    EXPECT_EQ(files.copy.SameBytes(1, 2), c.same) << c.a << " / " << c.b;
    files.open.CloseAll();
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST_F(DosFilesTest, AnInstallFailingAtAnyCallLeavesNoScratch) {
  // The calls of a clean install are counted, then each fails in turn, with
  // the unnamed copy and with the named one of a file system that makes no
  // unnamed files. The target is whole, old or new; the old file is kept
  // while the target is old; no file is left open and no scratch file stays.
  for (const bool unnamed : {true, false}) {
    const std::string what = unnamed ? "install, unnamed" : "install, named";
    // A host and services of their own for each case: a rule that a case
    // did not reach does not carry over.
    auto attempt = [&](int nth, std::vector<FaultyHostFiles::Call>* calls) {
      Put("tmp.fil", "new screen");
      Put("welcome.blt", "old screen");
      FaultyHostFiles faulty;
      DosFiles services(faulty, dir);
      if (!unnamed) faulty.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
      services.opening.OpenForReading(1, "TMP.FIL");
      const size_t before = faulty.Calls().size();
      faulty.FailCall(nth, EIO);
      const bool failed = ErrorNumberOf([&] {
                            services.replace.InstallCopy(
                                1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
                          }) != 0;
      EXPECT_EQ(services.open.NextFreeFile(), 1) << "a file was left open";
      if (calls != nullptr) {
        calls->assign(faulty.Calls().begin() + static_cast<long>(before),
                      faulty.Calls().end());
      }
      return failed;
    };
    std::vector<FaultyHostFiles::Call> calls;
    EXPECT_FALSE(attempt(0, &calls)) << what;
    const bool linked = std::any_of(calls.begin(), calls.end(), [](auto& c) {
      return c.op == HostOp::kLink;
    });
    EXPECT_GT(calls.size(), 10u) << what;
    EXPECT_EQ(linked, unnamed) << what;
    int failures = 0;
    for (size_t nth = 1; nth <= calls.size(); ++nth) {
      const FaultyHostFiles::Call& call = calls[nth - 1];
      SCOPED_TRACE(what + ", call " + std::to_string(nth) + " of " +
                   std::to_string(calls.size()) + " (" + HostOpName(call.op) +
                   " " + call.path + ")");
      const bool failed = attempt(static_cast<int>(nth), nullptr);
      failures += failed ? 1 : 0;
      const std::string target = Get("welcome.blt");
      EXPECT_TRUE(target == "old screen" || target == "new screen") << target;
      if (target == "old screen") {
        EXPECT_EQ(Get("tmp.fil"), "new screen");
      }
      if (!failed) {
        EXPECT_EQ(target, "new screen");
      }
      EXPECT_FALSE(HoldsScratch(Names()));
    }
    std::cout << what << " copy: " << calls.size()
              << " calls, each failed in turn; " << failures
              << " of them fail it\n";
  }
}

TEST_F(DosFilesTest, AScratchNameAnotherRunHasTakenIsDrawnAgain) {
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  host.Fail(HostOp::kLink, EEXIST);
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(host.Count(HostOp::kLink), 2);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  EXPECT_EQ(Names(), std::vector<std::string>{"welcome.blt"});
}

TEST_F(DosFilesTest, ANamedCopyAnotherRunTookBeforeItsLockIsLeftToThatRun) {
  // Another run's sweep locked it between its making and its lock: that run
  // removes it, and this one makes another.
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  host.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
  host.Fail(HostOp::kLockShared, EWOULDBLOCK, 1, ".tolvane");
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(Get("welcome.blt"), "new screen");
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(HoldsScratch(names));
  // Unheld now, it goes with the next install.
  Put("tmp.fil", "newer screen");
  files.names.ForgetNames();
  files.opening.OpenForReading(1, "TMP.FIL");
  files.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(Names(), std::vector<std::string>{"welcome.blt"});
}

/// A host whose files' status changed two minutes ago when `aged`, whose
/// file system is of the kind `type` when not 0, and that cannot lock at
/// all when `lockless`.
class SweepHost : public FaultyHostFiles {
 public:
  bool aged = false;
  long type = 0;
  bool lockless = false;

  int Stat(int fd, struct stat* status) override {
    const int rc = FaultyHostFiles::Stat(fd, status);
    if (aged) status->st_ctim.tv_sec -= 120;
    return rc;
  }
  int Lstat(const std::string& path, struct stat* status) override {
    const int rc = FaultyHostFiles::Lstat(path, status);
    if (aged) status->st_ctim.tv_sec -= 120;
    return rc;
  }
  int FileSystemType(const std::string& path, long* kind) override {
    const int rc = FaultyHostFiles::FileSystemType(path, kind);
    if (type != 0) *kind = type;
    return rc;
  }
  int Lock(int fd) override {
    return lockless ? -EOPNOTSUPP : FaultyHostFiles::Lock(fd);
  }
};

TEST_F(DosFilesTest, EveryScratchCopyNoRunHoldsIsRemovedWhateverItsAge) {
  const std::vector<std::string> left = {".welcome.blt.tolvane",
                                         ".welcome.blt.0123456789ab.tolvane",
                                         ".welcome.blt.0123456789ac.tolvane~"};
  const std::vector<std::string> kept = {
      ".welcome.blt.00000000000f.tolvane",  // held by a run
      ".welcome.blt.xyz.tolvane",           // not a scratch name of ours
      ".other.blt.tolvane",                 // another target's
  };
  constexpr long kNfs = 0x6969;
  struct Case {
    const char* what;
    bool aged;
    long type;
    bool lockless;
    bool removed;
  } const kCases[] = {
      {"fresh", false, 0, false, true},
      {"fresh, on a shared file system", false, kNfs, false, false},
      {"old, on a shared file system", true, kNfs, false, true},
      {"fresh, without locks", false, 0, true, false},
      {"old, without locks", true, 0, true, true},
  };
  Put("outside", "not a copy");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : left) Put(name, "left");
    for (const auto& name : kept) Put(name, "kept");
    fs::remove(Path(".welcome.blt.000000000001.tolvane"));
    fs::create_symlink(Path("outside"),
                       Path(".welcome.blt.000000000001.tolvane"));
    const int held = ::open(Path(kept[0]).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);
    Put("tmp.fil", "new screen");
    Put("welcome.blt", "old screen");
    SweepHost sweeping;
    sweeping.aged = c.aged;
    sweeping.type = c.type;
    DosFiles local(sweeping, dir);
    local.opening.OpenForReading(1, "TMP.FIL");
    sweeping.lockless = c.lockless;
    local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
    ::close(held);
    for (const auto& name : left) EXPECT_EQ(Exists(name), !c.removed) << name;
    // Where nothing can lock, an old copy is taken for left behind even
    // while a run holds it.
    EXPECT_EQ(Exists(kept[0]), !(c.lockless && c.aged));
    for (size_t i = 1; i < kept.size(); ++i) EXPECT_TRUE(Exists(kept[i]));
    EXPECT_TRUE(fs::is_symlink(Path(".welcome.blt.000000000001.tolvane")));
    EXPECT_EQ(Get("outside"), "not a copy");
    EXPECT_EQ(Get("welcome.blt"), "new screen");
    if (!c.removed) continue;
    // A copy a run makes is moved aside under its lock, closed, and only
    // then removed: a run that made it and locks it late finds it gone, and
    // a file system that hides a file removed while open keeps nothing.
    const std::string copy = Path(left[1]);
    std::vector<std::string> steps;
    for (const FaultyHostFiles::Call& call : sweeping.Calls()) {
      if (call.path.find(copy) == 0) {
        steps.push_back(std::string(HostOpName(call.op)) + " " + call.path);
      }
    }
    ASSERT_GE(steps.size(), 4u);
    const std::vector<std::string> last(steps.end() - 3, steps.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        "rename " + copy + " -> " + copy + "~", "close " + copy,
                        "unlink " + copy + "~"}));
  }
}

// --- Listings of large directories on the real host -------------------------

TEST(DosFilesListingTest, AListingShowsWhatTheRunChangedSinceTheRead) {
  // Large enough that the real host begins the status calls with the read.
  const TempDir temp("tolvane-listing");
  const std::string dir = temp.path();
  for (int i = 0; i < 700; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%04d.ans", i);
    WriteHostFile(dir + "/" + name, "screen");
  }
  fs::create_directory(dir + "/sub");
  for (const auto& entry : fs::directory_iterator(dir)) {
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
  }
  PosixHostFiles host;
  DosFiles files(host, dir);
  EXPECT_EQ(files.names.HostPath("S0001.ANS"), dir + "/s0001.ans");  // the read
  files.opening.OpenForWriting(1, "S0002.ANS");  // emptied, then written anew
  files.io.WriteLine(1, "a longer screen than before");
  files.open.Close(1);
  files.opening.OpenForWriting(1, "S0003.ANS");  // emptied
  files.open.Close(1);
  files.opening.OpenForWriting(1, "NEW.ANS");
  files.open.Close(1);
  files.entries.Delete("S0004.ANS");
  files.entries.Rename("S0005.ANS", "S0700.ANS");
  files.opening.OpenForWriting(1,
                               "SUB\\INNER.ANS");  // the subdirectory changes
  files.open.Close(1);

  // What a listing that looks everything up as it lists shows.
  FaultyHostFiles plain;
  DosFiles fresh(plain, dir);
  const std::vector<DirectoryEntry> expected =
      fresh.directory.ListDirectory(dir);
  const std::vector<DirectoryEntry> listed = files.directory.ListDirectory(dir);
  ASSERT_EQ(listed.size(), expected.size());
  ASSERT_EQ(listed.size(), 2u + 700u + 1u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(DosNameOfKey(expected[i].key));
    EXPECT_EQ(listed[i].key, expected[i].key);
    EXPECT_EQ(listed[i].directory, expected[i].directory);
    EXPECT_EQ(listed[i].size, expected[i].size);
    EXPECT_EQ(listed[i].modified, expected[i].modified);
  }
}

/// A host on a file system shared between machines (NFS) on which a file
/// looks two minutes unchanged by its name, while its open descriptor shows
/// it changed just now: a run touched it between the look and the lock.
class TouchedMeanwhileHost : public FaultyHostFiles {
 public:
  int Lstat(const std::string& path, struct stat* status) override {
    const int rc = FaultyHostFiles::Lstat(path, status);
    status->st_ctim.tv_sec -= 120;
    return rc;
  }
  int FileSystemType(const std::string& path, long* type) override {
    const int rc = FaultyHostFiles::FileSystemType(path, type);
    *type = 0x6969;
    return rc;
  }
};

TEST_F(DosFilesTest, AScratchFileChangedBeforeItsLockWasTakenIsKept) {
  // Where its lock proves nothing, a copy goes only once it is old, by the
  // status of the file locked, not by that of its name.
  const std::string left = ".welcome.blt.0123456789ab.tolvane";
  Put(left, "being made");
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  TouchedMeanwhileHost touched;
  DosFiles local(touched, dir);
  local.opening.OpenForReading(1, "TMP.FIL");
  local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_TRUE(Exists(left));
  EXPECT_EQ(Get("welcome.blt"), "new screen");
}

/// A host that, whenever an unnamed copy is given its scratch name, tries
/// the lock on it as another run's sweep would.
class LockProbingHost : public FaultyHostFiles {
 public:
  int Link(int fd, const std::string& path) override {
    const int rc = FaultyHostFiles::Link(fd, path);
    if (rc == 0) {
      const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      refused.push_back(flock(probe, LOCK_EX | LOCK_NB) != 0 &&
                        errno == EWOULDBLOCK);
      ::close(probe);
    }
    return rc;
  }
  std::vector<bool> refused;
};

TEST_F(DosFilesTest, AnUnnamedScratchCopyIsLockedOnceItHasAName) {
  Put("tmp.fil", "new screen");
  Put("welcome.blt", "old screen");
  LockProbingHost probing;
  DosFiles local(probing, dir);
  local.opening.OpenForReading(1, "TMP.FIL");
  local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL", std::nullopt);
  EXPECT_EQ(probing.refused, std::vector<bool>{true});
  EXPECT_EQ(Get("welcome.blt"), "new screen");
}

/// A host on which every scratch copy created under its name fails with
/// `error`.
class ScratchRefusingHost : public FaultyHostFiles {
 public:
  explicit ScratchRefusingHost(int error) : error_(error) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && path.ends_with(".tolvane")) {
      ++creates;
      return -error_;
    }
    return FaultyHostFiles::Open(path, flags, mode);
  }
  int creates = 0;

 private:
  int error_;
};

/// A host on which every unnamed copy's naming fails with `error`.
class LinkRefusingHost : public FaultyHostFiles {
 public:
  explicit LinkRefusingHost(int error) : error_(error) {}
  int Link(int, const std::string&) override {
    ++links;
    return -error_;
  }
  int links = 0;

 private:
  int error_;
};

TEST_F(DosFilesTest, OnlyAScratchNameAnotherRunHasTakenIsDrawnAgain) {
  // A name taken is drawn again, up to nine names in all; a refusal is
  // final at once. First the named copy of a file system that makes no
  // unnamed files.
  const struct {
    int error;
    int creates;
  } kCases[] = {{EEXIST, 9}, {EACCES, 1}, {ENOSPC, 1}, {EPERM, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    Put("tmp.fil", "new screen");
    Put("welcome.blt", "old screen");
    ScratchRefusingHost refusing(c.error);
    DosFiles local(refusing, dir);
    refusing.Fail(HostOp::kOpenUnnamed, EOPNOTSUPP);
    local.opening.OpenForReading(1, "TMP.FIL");
    EXPECT_EQ(ErrorNumberOf([&] {
                local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL",
                                          std::nullopt);
              }),
              err::kFileAlreadyExists);
    EXPECT_EQ(refusing.creates, c.creates);
    EXPECT_EQ(Get("welcome.blt"), "old screen");
    EXPECT_EQ(Get("tmp.fil"), "new screen");
  }
  // The unnamed copy's name the same way.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    Put("tmp.fil", "new screen");
    Put("welcome.blt", "old screen");
    LinkRefusingHost refusing(c.error);
    DosFiles local(refusing, dir);
    local.opening.OpenForReading(1, "TMP.FIL");
    EXPECT_EQ(ErrorNumberOf([&] {
                local.replace.InstallCopy(1, "WELCOME.BLT", "TMP.FIL",
                                          std::nullopt);
              }),
              err::kFileAlreadyExists);
    EXPECT_EQ(refusing.links, c.creates);
    EXPECT_EQ(Get("welcome.blt"), "old screen");
    EXPECT_EQ(Get("tmp.fil"), "new screen");
    EXPECT_FALSE(HoldsScratch(Names()));
  }
}

}  // namespace
}  // namespace tolvane
