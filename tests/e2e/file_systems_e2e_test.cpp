// SPDX-License-Identifier: MIT
// Runs of build/tolvane on file systems that behave as real ones do: one
// that cannot lock, a read-only mount, a full disk, a run killed in the
// middle of a copy, and what a command interpreter's failure says.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;

/// A tmpfs mounted for the test (root only), unmounted however it ends.
class Tmpfs {
 public:
  Tmpfs(const std::string& path, const std::string& options) : path_(path) {
    fs::create_directories(path_);
    mounted_ =
        mount("tolvane-test", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool RemountReadOnly() {
    return mount("tolvane-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                 nullptr) == 0;
  }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

/// The leak check of a sanitizer build cannot work under strace.
std::map<std::string, std::string> LeakCheckOff() {
  const char* options = getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS",
           std::string(options ? options : "") + ":detect_leaks=0"}};
}

bool HasStrace() { return system("strace -V >/dev/null 2>&1") == 0; }

/// Runs tolvane in `work` under strace, which fails every lock of the
/// directory's lock file with EOPNOTSUPP and, when `noLockFile`, the
/// making of a run's lock file with EROFS: a share that forwards no locks
/// and refuses them, and one that cannot make the file either.
Ran RunWithoutLocks(const TempDir& work, bool noLockFile) {
  std::vector<std::string> argv{"strace",
                                "-f",
                                "-qq",
                                "-o",
                                "/dev/null",
                                "-P",
                                work / ".tolvane.lock",
                                "-P",
                                work / ".tolvane.held",
                                "-e",
                                "trace=openat,flock",
                                "-e",
                                "inject=flock:error=EOPNOTSUPP"};
  // The first open is the lock file's, the second the run's lock file's.
  if (noLockFile) {
    argv.insert(argv.end(), {"-e", "inject=openat:error=EROFS:when=2+"});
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
  std::error_code error;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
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

}  // namespace
}  // namespace tolvane::e2e
