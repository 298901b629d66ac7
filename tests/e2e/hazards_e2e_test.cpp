// SPDX-License-Identifier: MIT
// The real program among the things a Linux host holds that DOS never had,
// and against the failures a host can put in its way: every run ends with
// its error number, waits on nothing, and loses no screen and no target.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;

/// A run that ends in the error report: the number, and the line it shows.
void ExpectReport(const RunResult& run, int number, int line) {
  EXPECT_EQ(run.status, number) << run.output;
  const std::string lineText = "Line Number  " + std::to_string(line) + " ";
  EXPECT_NE(run.output.find(lineText), std::string::npos) << run.output;
}

/// Runs build/tolvane in `dir` to its error report, a key ending the pause
/// after it.
RunResult RunToReport(const std::string& dir, const std::string& tail,
                      const std::function<void()>& inChild = {}) {
  const Ran ran = RunEndingThePause(dir, {kTolvane, tail}, {}, inChild);
  return RunResult{ran.status, ran.out, 0};
}

/// Keys or input for a program that ends without reading them all (as a
/// run does once its pause is over) are dropped: the pipe's EPIPE ends
/// neither the test nor the next run. More than a pipe holds, so that the
/// write is still waiting when the program ends.
TEST(Harness, InputForAProgramThatHasEndedIsDropped) {
  TempDir work;
  const RunResult ran =
      RunBuilt(SystemTool("true"), work.path(), {}, std::string(1 << 20, 'k'));
  EXPECT_EQ(ran.status, 0);
}

/// What stands at a host path without following a link: "file", "link",
/// "fifo", "socket", "device", "directory" or "" when nothing.
std::string KindOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "";
  if (S_ISREG(status.st_mode)) return "file";
  if (S_ISLNK(status.st_mode)) return "link";
  if (S_ISFIFO(status.st_mode)) return "fifo";
  if (S_ISSOCK(status.st_mode)) return "socket";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "device";
  if (S_ISDIR(status.st_mode)) return "directory";
  return "other";
}

/// A listening socket bound to `path`, closed with the object.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path)
      : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0)
        << path;
    listen(fd_, 1);
  }
  ~BoundSocket() { close(fd_); }

 private:
  int fd_;
};

std::string Target(const TempDir& dir, const std::string& rest) {
  return DosPath(dir.path()) + "\\" + rest;
}

TEST(Hazards, LinksFifosSocketsAndDevicesAreNeverListedOpenedOrMoved) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  // A hidden file is never listed; the link to it is the only way in.
  WriteHostFile(work / ".outside.screen", "not a screen");
  fs::create_symlink(".outside.screen", work / "B.ANS");
  fs::create_symlink("no-such-file", work / "C.ANS");
  ASSERT_EQ(mkfifo((work / "D.ANS").c_str(), 0644), 0);
  BoundSocket socket(work / "E.ANS");
  // A device needs the right to make one; root has it.
  const bool device =
      mknod((work / "F.ANS").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::string target = Target(work, "bbs\\welcome.blt");
  WriteHostFile(work / "bbs/welcome.blt", "old");

  // Two runs: each installs the one screen there is, and neither waits on
  // the FIFO (a reader of it would wait for a writer forever).
  for (int run = 0; run < 2; ++run) {
    const RunResult result = RunTolvane(work.path(), {target});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_LT(result.seconds, 10.0);
    EXPECT_EQ(ReadHostFile(work / "tolvane.dat"), "A        ANS\r\n");
    EXPECT_EQ(ReadHostFile(work / "bbs/welcome.blt"), "a");
  }
  EXPECT_EQ(ReadHostFile(work / "A.ANS"), "a");
  EXPECT_EQ(KindOf(work / "B.ANS"), "link");
  EXPECT_EQ(fs::read_symlink(work / "B.ANS"), ".outside.screen");
  EXPECT_EQ(ReadHostFile(work / ".outside.screen"), "not a screen");
  EXPECT_EQ(KindOf(work / "C.ANS"), "link");
  EXPECT_EQ(KindOf(work / "D.ANS"), "fifo");
  EXPECT_EQ(KindOf(work / "E.ANS"), "socket");
  if (device) {
    EXPECT_EQ(KindOf(work / "F.ANS"), "device");
  }
}

TEST(Hazards, ACopyCutShortByTheFileSizeLimitIsReportedAndLosesNothing) {
  TempDir work;
  const std::string screen(64 * 1024, 's');
  WriteHostFile(work / "A.ANS", screen);
  WriteHostFile(work / "tmp.fil", "stale copy of an earlier run");
  WriteHostFile(work / "bbs/welcome.blt", "old");
  // Room for the program's own small files, not for the screen.
  auto limit = [] {
    const rlimit size{16 * 1024, 16 * 1024};
    setrlimit(RLIMIT_FSIZE, &size);
  };

  const RunResult run =
      RunToReport(work.path(), Target(work, "bbs\\welcome.blt"), limit);
  ExpectReport(run, 61, 900);
  EXPECT_EQ(ReadHostFile(work / "A.ANS"), screen);
  EXPECT_EQ(ReadHostFile(work / "bbs/welcome.blt"), "old");
  // No part of a copy passes for a whole one.
  EXPECT_NE(ReadHostFile(work / "tmp.fil").size(), screen.size());

  // Without the limit the same run installs the screen.
  const RunResult again =
      RunTolvane(work.path(), {Target(work, "bbs\\welcome.blt")});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(ReadHostFile(work / "bbs/welcome.blt"), screen);
}

dev_t DeviceOf(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_dev;
}

TEST(Hazards, ACopyAcrossFileSystemsThatFailsLosesNothing) {
  // The working directory in memory, the target on another file system.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir work("tolvane-test", "/dev/shm");
  TempDir other;
  ASSERT_NE(DeviceOf(work.path()), DeviceOf(other.path()));

  // Across, a run works: the bytes are moved.
  WriteHostFile(work / "A.ANS", "a");
  WriteHostFile(other / "welcome.blt", "old");
  RunResult run = RunTolvane(work.path(), {Target(other, "welcome.blt")});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadHostFile(other / "welcome.blt"), "a");
  EXPECT_EQ(ReadHostFile(work / "A.ANS"), "a");

  // Onto a file system too small for the screen, the move fails.
  Tmpfs small(other / "small", "size=32k,mode=0755");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount: " << small.why();
  ASSERT_NE(DeviceOf(other / "small"), DeviceOf(work.path()));
  const std::string screen(64 * 1024, 'b');
  fs::remove(work / "A.ANS");
  WriteHostFile(work / "B.ANS", screen);
  WriteHostFile(other / "small/welcome.blt", "old");
  run = RunToReport(work.path(), Target(other, "small\\welcome.blt"));
  ExpectReport(run, 61, 900);
  EXPECT_EQ(ReadHostFile(work / "B.ANS"), screen);
  EXPECT_EQ(ReadHostFile(other / "small/welcome.blt"), "old");
  EXPECT_EQ(Names(other / "small"), std::vector<std::string>{"welcome.blt"});
}

}  // namespace
}  // namespace tolvane::e2e
