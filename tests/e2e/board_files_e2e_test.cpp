// SPDX-License-Identifier: MIT
// The target stays the board's file, and runs that install into one target
// on another file system never trip over each other's scratch copies.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_disk.h"

namespace tolvane::e2e {
namespace {

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

/// Runs as `nobody` when `asNobody`, else as this process's user.
std::function<void()> AsUser(bool asNobody) {
  if (!asNobody) return {};
  return [] {
    const struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgroups(0, nullptr) != 0 ||
        setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
      _exit(126);
    }
  };
}

TEST(BoardFiles, TheTargetKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files for others";
  const struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  for (const bool asNobody : {false, true}) {
    SCOPED_TRACE(asNobody ? "run as nobody" : "run as root");
    // The screens and the target's directory side by side in one of
    // root's, which every account may pass through.
    TempDir base;
    chmod(base.path().c_str(), 0755);
    const TempDir work("tolvane-test", base.path());
    chmod(work.path().c_str(), 0777);
    WriteHostFile(work.path() + "/A.ANS", "screen A\r\n");
    chmod((work.path() + "/A.ANS").c_str(), 0600);
    if (asNobody) {
      ASSERT_EQ(chown(work.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(chown((work.path() + "/A.ANS").c_str(), nobody->pw_uid,
                      nobody->pw_gid),
                0);
    }
    const std::string text = base.path() + "/text";
    std::filesystem::create_directory(text);
    chmod(text.c_str(), 0777);
    const std::string target = text + "/welcome.ans";
    const uid_t runner = asNobody ? nobody->pw_uid : 0;
    // The board's targets: another owner and group, only another group than
    // the runner's, and set-id and sticky bits, which a file holding a
    // screen never keeps.
    const struct {
      uid_t uid;
      gid_t gid;
      mode_t mode;
      mode_t expected;
    } kTargets[] = {{1234, 2345, 0664, 0664},
                    {runner, 2345, 0640, 0640},
                    {1234, 2345, 06775, 0775},
                    {1234, 2345, 01664, 0664}};
    for (const auto& old : kTargets) {
      SCOPED_TRACE(old.mode);
      WriteHostFile(target, "old\r\n");
      ASSERT_EQ(chown(target.c_str(), old.uid, old.gid), 0);
      chmod(target.c_str(), old.mode);

      const RunResult run =
          RunTolvane(work.path(), {DosPath(target)}, "", {}, AsUser(asNobody));
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(ReadHostFile(target), "screen A\r\n");
      const struct stat after = StatusOf(target);
      EXPECT_EQ(after.st_mode & 07777, old.expected);
      // Root gives the file back to the board; another user cannot, and the
      // file is then its own, with the board's permission bits.
      EXPECT_EQ(after.st_uid, asNobody ? nobody->pw_uid : old.uid);
      EXPECT_EQ(after.st_gid, asNobody ? nobody->pw_gid : old.gid);
    }

    // A new target takes the screen's bits.
    std::filesystem::remove(target);
    const RunResult fresh =
        RunTolvane(work.path(), {DosPath(target)}, "", {}, AsUser(asNobody));
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_EQ(StatusOf(target).st_mode & 07777, 0600u);
  }
}

TEST(BoardFiles, ANewTargetAcrossFileSystemsTakesItsScreensBitsButNoSetId) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir base;
  Tmpfs other(base.path() + "/other", "size=8m");
  if (!other.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const std::string target = base.path() + "/other/welcome.ans";
  const std::string screen = base.path() + "/A.ANS";
  WriteHostFile(screen, "screen A\r\n");
  for (const auto& [mode, expected] :
       {std::pair<mode_t, mode_t>{0644, 0644}, {06755, 0755}, {0600, 0600}}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(target);
    chmod(screen.c_str(), mode);
    const RunResult run = RunTolvane(base.path(), {DosPath(target) + " DV"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadHostFile(target), "screen A\r\n");
    EXPECT_EQ(StatusOf(target).st_mode & 07777, expected);
  }
}

TEST(BoardFiles, TwoBoardsInstallIntoOneTargetAcrossFileSystemsWithoutClash) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  // The boards in memory: the target's file system is another all the same,
  // and what the runs race for is its name, not the disk.
  TempDir base("tolvane-test", SweepParent());
  Tmpfs other(base.path() + "/other", "size=8m");
  if (!other.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const std::string target = base.path() + "/other/welcome.blt";
  WriteHostFile(target, "old\r\n");
  std::vector<std::string> boards;
  for (const char* name : {"one", "two"}) {
    const std::string dir = base.path() + "/" + name;
    std::filesystem::create_directory(dir);
    for (const char* screen : {"A.ANS", "B.ANS", "C.ANS"}) {
      WriteHostFile(dir + "/" + screen,
                    std::string(name) + " " + screen + std::string(4000, 'x'));
    }
    boards.push_back(dir);
  }
  constexpr int kRuns = 60;
  std::vector<pid_t> children;
  for (const std::string& dir : boards) {
    const pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kRuns; ++i) {
        if (RunTolvane(dir, {DosPath(target) + " DV"}).status != 0) {
          ++failures;
        }
      }
      _exit(failures > 255 ? 255 : failures);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "runs that did not end 0";
  }
  // Every run put a whole screen there, and left no scratch copy.
  const std::string last = ReadHostFile(target);
  EXPECT_EQ(last.size(), 4000u + 9u) << last.substr(0, 20);
  EXPECT_EQ(Names(base.path() + "/other"),
            std::vector<std::string>{"welcome.blt"});
}

}  // namespace
}  // namespace tolvane::e2e
