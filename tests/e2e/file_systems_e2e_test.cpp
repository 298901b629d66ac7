// SPDX-License-Identifier: MIT
// Runs of build/tolvane on file systems that behave as real ones do: one
// that cannot lock, a read-only mount, a full disk, a run killed in the
// middle of a copy, and what a command interpreter's failure says.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;

bool HasStrace() { return system("strace -V >/dev/null 2>&1") == 0; }

/// Runs tolvane in `work` under strace, which fails every lock of the
/// directory's lock file with EOPNOTSUPP and, when `noLockFile`, the
/// making of a run's lock file with EROFS: a share that forwards no locks
/// and refuses them, and one that cannot make the file either. The run
/// opens the files of its directory from the directory it holds, by name,
/// so strace matches those opens by the directory (-P of the directory);
/// the locks it matches by the lock file.
Ran RunWithoutLocks(const TempDir& work, bool noLockFile) {
  std::vector<std::string> argv{"strace",
                                "-f",
                                "-qq",
                                "-o",
                                "/dev/null",
                                "-P",
                                work / ".tolvane.lock",
                                "-P",
                                work.path(),
                                "-e",
                                "trace=openat,flock",
                                "-e",
                                "inject=flock:error=EOPNOTSUPP"};
  // The first open in the directory is the lock file's, the second the
  // run's lock file's.
  if (noLockFile) {
    argv.insert(argv.end(), {"-e", "inject=openat:error=EROFS:when=2"});
  }
  argv.insert(argv.end(), {kTolvane, DosPath(work / "bbs") + "\\WELCOME.BLT"});
  return RunEndingThePause(work.path(), argv, LeakCheckOff());
}

TEST(FileSystems, AFileSystemThatCannotLockEndsIn73AndTouchesNothing) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  WriteHostFile(work / "B.ANS", "b");
  WriteHostFile(work / "bbs/welcome.blt", "old");
  const Ran ran = RunWithoutLocks(work, true);
  EXPECT_EQ(ran.status, 73) << ran.err;
  EXPECT_NE(ran.err.find("error 73 (Advanced feature unavailable) at line 10"),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find(".tolvane.lock: Operation not supported; creating "),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find(".tolvane.held: Read-only file system"),
            std::string::npos)
      << ran.err;
  EXPECT_EQ(Names(work.path()),
            (std::vector<std::string>{"A.ANS", "B.ANS", "bbs"}));
  EXPECT_EQ(ReadHostFile(work / "bbs/welcome.blt"), "old");
}

TEST(FileSystems, AShareThatRefusesLocksIsHeldByTheLockFileAlone) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  WriteHostFile(work / "bbs/welcome.blt", "old");
  const Ran ran = RunWithoutLocks(work, false);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ReadHostFile(work / "bbs/welcome.blt"), "a");
  // The run's lock file is gone with it.
  EXPECT_EQ(Names(work.path()), (std::vector<std::string>{
                                    "A.ANS", "bbs", "tl.dat", "tolvane.dat"}));
}

TEST(FileSystems, AReadOnlyTargetFileSystemEndsIn75) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir work;
  TempDir side;
  Tmpfs board(side / "board", "size=64k");
  if (!board.mounted()) GTEST_SKIP() << "cannot mount: " << board.why();
  WriteHostFile(side / "board/welcome.blt", "old");
  if (!board.RemountReadOnly()) GTEST_SKIP() << "cannot remount read-only";
  WriteHostFile(work / "A.ANS", "a");
  const Ran ran = RunEndingThePause(
      work.path(), {kTolvane, DosPath(side / "board") + "\\WELCOME.BLT"});
  EXPECT_EQ(ran.status, 75) << ran.err;
  EXPECT_NE(ran.err.find("error 75 (Path/File access error)"),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find("Read-only file system"), std::string::npos)
      << ran.err;
  EXPECT_EQ(ReadHostFile(side / "board/welcome.blt"), "old");
  EXPECT_EQ(ReadHostFile(work / "A.ANS"), "a");
}

TEST(FileSystems, AFullDiskEndsInItsNumberAndLosesNoScreen) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir side;
  Tmpfs small(side / "work", "size=64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount: " << small.why();
  const std::string work = side / "work";
  // Screens that fill the disk all but a few bytes: the state files and the
  // listing find no room.
  const std::string screen(20 * 1024, 's');
  WriteHostFile(work + "/A.ANS", screen);
  WriteHostFile(work + "/B.ANS", screen);
  {
    std::error_code ignored;
    std::string filler(4096, 'f');
    for (int i = 0; i < 64; ++i) {
      const std::string path = work + "/fill" + std::to_string(i);
      FILE* file = fopen(path.c_str(), "w");
      if (file == nullptr) break;
      const bool full =
          fwrite(filler.data(), 1, filler.size(), file) < filler.size() ||
          fflush(file) != 0;
      fclose(file);
      if (full) {
        fs::remove(path, ignored);
        break;
      }
    }
  }
  const Ran ran =
      RunEndingThePause(work, {kTolvane, DosPath(side.path()) + "\\W.BLT"});
  EXPECT_NE(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("No space left on device"), std::string::npos)
      << ran.err;
  EXPECT_EQ(ReadHostFile(work + "/A.ANS"), screen);
  EXPECT_EQ(ReadHostFile(work + "/B.ANS"), screen);
}

TEST(FileSystems, AForeignInterpretersFailureSaysWhatRanAndItsStatus) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  const std::string program = work / "failing-interpreter";
  WriteHostFile(program, "#!/bin/sh\nexit 61\n");
  chmod(program.c_str(), 0755);
  const Ran ran = RunEndingThePause(
      work.path(), {kTolvane, DosPath(work.path()) + "\\WELCOME.BLT"},
      {{"COMSPEC", program}});
  EXPECT_EQ(ran.status, 61) << ran.err;
  EXPECT_NE(ran.err.find("error 61 (Disk full)"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("running "), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("61"), ran.err.rfind("61")) << ran.err;
  EXPECT_EQ(ReadHostFile(work / "A.ANS"), "a");
}

TEST(FileSystems, TheInterpreterOnItsOwnSaysWhyACopyFailed) {
  TempDir work;
  const Ran ran =
      RunProgram(work.path(), {kInterpreter, "/C", "copy MISSING.ANS x"});
  EXPECT_EQ(ran.status, 53) << ran.err;
  EXPECT_NE(ran.out.find("File not found - MISSING.ANS"), std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.err, "tolvane-command: error 53 (File not found): copying " +
                         work.path() +
                         "/missing.ans: No such file or directory\n");
  EXPECT_FALSE(fs::exists(work / "x"));
}

/// True once the process `pid` holds a file open under `dir`.
bool HoldsAFileIn(pid_t pid, const std::string& dir) {
  for (const std::string& target : HeldOpen(pid)) {
    if (target.starts_with(dir + "/")) return true;
  }
  return false;
}

TEST(FileSystems, ARunKilledMidCopyLeavesNoScratchAndAWholeTarget) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir work;
  TempDir side;
  Tmpfs board(side / "board", "size=160m");
  if (!board.mounted()) GTEST_SKIP() << "cannot mount: " << board.why();
  const std::string screen(48 * 1024 * 1024, 'n');
  WriteHostFile(work / "A.ANS", screen);
  WriteHostFile(side / "board/welcome.blt", "old");
  TempDir logs;
  const pid_t pid = StartProgram(
      work.path(), {kTolvane, DosPath(side / "board") + "\\WELCOME.BLT"},
      logs.path());
  // Killed as soon as it has a file open on the target's file system.
  bool seen = false;
  for (int i = 0; i < 20000 && !seen; ++i) {
    seen = HoldsAFileIn(pid, side / "board");
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  FinishProgram(pid, logs.path());
  ASSERT_TRUE(seen) << "the run never opened a file beside the target";
  EXPECT_EQ(Names(side / "board"), std::vector<std::string>{"welcome.blt"});
  const std::string target = ReadHostFile(side / "board/welcome.blt");
  EXPECT_TRUE(target == "old" || target == screen) << target.size() << " bytes";
  EXPECT_EQ(ReadHostFile(work / "A.ANS"), screen);
}

/// The position, among the write calls of a run traced to `trace` (by
/// strace -f -e trace=openat,write), of the first write into the file that
/// the first open for writing whose line holds `opened` gave; 0 when there
/// is none.
int WriteInto(const std::string& trace, const std::string& opened) {
  std::istringstream lines(ReadHostFile(trace));
  std::string line;
  int writes = 0;
  std::string fd;
  while (std::getline(lines, line)) {
    if (fd.empty() && line.find("openat(") != std::string::npos &&
        line.find(opened) != std::string::npos &&
        line.find("O_WRONLY") != std::string::npos) {
      const size_t equals = line.rfind(" = ");
      if (equals != std::string::npos && line[equals + 3] != '-') {
        fd = line.substr(equals + 3);
      }
      continue;
    }
    if (line.find(" write(") == std::string::npos) continue;
    ++writes;
    if (!fd.empty() && line.find(" write(" + fd + ",") != std::string::npos) {
      return writes;
    }
  }
  return 0;
}

/// An I/O error where the copy of the screen is written is 57 and says
/// "Input/output error", on the file system of the screens and beside a
/// target on another: the write strace fails is found by tracing the same
/// run first, then failed with EIO.
TEST(FileSystems, AnIoErrorWritingACopyIs57OnOneFileSystemOrTwo) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  struct stat shm {
  }, tmp{};
  const bool across = stat("/dev/shm", &shm) == 0 &&
                      stat(fs::temp_directory_path().c_str(), &tmp) == 0 &&
                      shm.st_dev != tmp.st_dev;
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside a target on another file system"
                        : "on one file system");
    if (beside && !across) {
      std::cout << "skipped across file systems: /dev/shm is no other one\n";
      continue;
    }
    TempDir side("tolvane-eio", beside ? "/dev/shm" : "");
    TempDir traces;
    const std::string board = side / "bbs";
    // The same board for the traced run and the failed one.
    auto runUnder = [&](std::vector<std::string> strace) {
      TempDir work;
      WriteHostFile(work / "A.ANS", "screen A\r\n");
      fs::remove_all(board);
      WriteHostFile(board + "/welcome.blt", "old");
      std::vector<std::string> argv{"strace", "-f", "-qq", "-e",
                                    "trace=openat,write"};
      argv.insert(argv.end(), strace.begin(), strace.end());
      argv.insert(argv.end(), {kTolvane, DosPath(board) + "\\WELCOME.BLT"});
      const Ran ran = RunEndingThePause(work.path(), argv, LeakCheckOff());
      return std::make_pair(ran, work.path());
    };
    const std::string clean = traces / "clean";
    ASSERT_EQ(runUnder({"-o", clean}).first.status, 0);
    // The copy is written into a file with no name made beside the target
    // (the one such file of a run), or into tmp.fil, opened by its name
    // from the working directory held.
    const int nth = beside ? WriteInto(clean, "O_TMPFILE")
                           : WriteInto(clean, ", \"tmp.fil\", ");
    ASSERT_GT(nth, 0) << ReadHostFile(clean);
    const std::string failed = traces / "failed";
    const auto [ran, work] =
        runUnder({"-o", failed, "-e",
                  "inject=write:error=EIO:when=" + std::to_string(nth)});
    EXPECT_NE(ReadHostFile(failed).find("= -1 EIO (Input/output error) "
                                        "(INJECTED)"),
              std::string::npos);
    EXPECT_EQ(ran.status, 57) << ran.err;
    EXPECT_EQ(ran.err.rfind("tolvane: error 57 (Device I/O error) at line "
                            "900: copying " +
                                work + (beside ? "/tmp.fil" : "/A.ANS"),
                            0),
              0u)
        << ran.err;
    EXPECT_NE(ran.err.find(beside ? board : work + "/tmp.fil"),
              std::string::npos)
        << ran.err;
    EXPECT_TRUE(ran.err.ends_with(": Input/output error\n")) << ran.err;
    EXPECT_EQ(ReadHostFile(board + "/welcome.blt"), "old");
  }
}

/// A directory on the target's path that the runner may not search: the
/// line names it and the host's own reason, not a missing directory.
TEST(FileSystems, ALookUpRefusedByPermissionsSaysPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "running as nobody needs root";
  TempDir root;
  chmod(root.path().c_str(), 0755);
  const std::string work = root / "screens";
  WriteHostFile(work + "/A.ANS", "screen A\r\n");
  chmod(work.c_str(), 0777);
  WriteHostFile(root / "priv/bbs/welcome.blt", "old");
  chmod((root / "priv").c_str(), 0700);
  const Ran ran = RunEndingThePause(
      work, {kTolvane, DosPath(root / "priv") + "\\BBS\\WELCOME.BLT"}, {}, [] {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
          _exit(126);
        }
      });
  if (ran.status == 126) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(ran.status, 75) << ran.err;
  EXPECT_EQ(ran.err,
            "tolvane: error 75 (Path/File access error) at line 20: "
            "looking up " +
                root / "priv/BBS" + ": Permission denied\n");
  EXPECT_EQ(ReadHostFile(root / "priv/bbs/welcome.blt"), "old");
}

/// A read-only screens directory stops the run at the probe of the
/// target's name there, and the line says it was that probe.
TEST(FileSystems, AReadOnlyScreensDirectoryNamesTheProbeOfTheTargetsName) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir side;
  Tmpfs screens(side / "screens", "size=64k");
  if (!screens.mounted()) GTEST_SKIP() << "cannot mount: " << screens.why();
  WriteHostFile(side / "screens/A.ANS", "screen A\r\n");
  if (!screens.RemountReadOnly()) GTEST_SKIP() << "cannot remount read-only";
  WriteHostFile(side / "bbs/welcome.blt", "old");
  const Ran ran = RunEndingThePause(
      side / "screens", {kTolvane, DosPath(side / "bbs") + "\\WELCOME.BLT"});
  EXPECT_EQ(ran.status, 75) << ran.err;
  EXPECT_EQ(ran.err,
            "tolvane: error 75 (Path/File access error) at line 20: probing "
            "the target's name in the working directory: creating " +
                side / "screens/welcome.blt" + ": Read-only file system\n");
  EXPECT_EQ(ReadHostFile(side / "bbs/welcome.blt"), "old");
}

}  // namespace
}  // namespace tolvane::e2e
