// SPDX-License-Identifier: MIT
#include "platform/files/directory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fakes/faulty_host_files.h"
#include "platform/run_time_error.h"
#include "tests/support/host_disk.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::chrono::milliseconds kLimit{10'000};

/// A working directory on the real disk, locked through the recording host
/// layer: one run of this machine.
class DirectoryLockTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const {
    return dir.path() + "/" + name;
  }
  bool Exists(const std::string& name) const {
    struct stat status;
    return lstat(Path(name).c_str(), &status) == 0;
  }
  /// Leaves a lock file with `text`, last changed `age` ago.
  void PutHeld(const std::string& text, seconds age) {
    WriteHostFile(Path(".tolvane.held"), text);
    const time_t when = time(nullptr) - age.count();
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, Path(".tolvane.held").c_str(), times, 0);
  }
  /// The lock file a run of `who` makes.
  static std::string HeldBy(const RunIdentity& who) {
    return HeldFileText(who);
  }
  RunIdentity OnThisMachine(long long pid, unsigned long long started) const {
    RunIdentity who = host.identity;
    who.pid = pid;
    who.started = started;
    return who;
  }
  /// Takes the lock; the error number it raised, or 0.
  int Take() {
    try {
      lock.Take(kLimit);
      return 0;
    } catch (const RunTimeError& error) {
      cause = error.cause();
      return error.number();
    }
  }
  /// True when a lock of another open file of ".tolvane.lock" is refused.
  bool AdvisoryLockHeld() const {
    const int fd = open(Path(".tolvane.lock").c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) close(fd);
    return held;
  }

  TempDir dir;
  FaultyHostFiles host;
  DirectoryLock lock{host, dir.path()};
  std::string cause;
};

TEST_F(DirectoryLockTest, ARunHoldsBothLocksAndLeavesOnlyTheLockFile) {
  ASSERT_EQ(Take(), 0) << cause;
  EXPECT_TRUE(AdvisoryLockHeld());
  EXPECT_EQ(ReadHostFile(Path(".tolvane.held")), HeldFileText(host.identity));
  RunIdentity read;
  EXPECT_TRUE(ReadHeldFileText(ReadHostFile(Path(".tolvane.held")), &read));
  EXPECT_EQ(read.pid, host.identity.pid);
  EXPECT_EQ(host.paused, seconds(0));
  lock.Release();
  EXPECT_FALSE(AdvisoryLockHeld());
  EXPECT_FALSE(Exists(".tolvane.held"));
  EXPECT_TRUE(fs::is_regular_file(Path(".tolvane.lock")));
}

TEST_F(DirectoryLockTest, EachRefusalOfALockEndsAsItsCauseSays) {
  struct Row {
    const char* what;
    int lockError;  ///< of the advisory lock's wait, 0 for none
    int heldError;  ///< of making the lock file, 0 for none
    int number;     ///< the error raised, 0 for none
    bool heldMade;
  };
  const Row rows[] = {
      {"another run holds the advisory lock", EWOULDBLOCK, 0, 70, false},
      {"a signal ended the wait", EINTR, 0, 70, false},
      // A share without its lock service, or one that refuses locks: the lock
      // file alone holds the directory.
      {"no lock service", ENOLCK, 0, 0, true},
      {"locks not supported", EOPNOTSUPP, 0, 0, true},
      {"no lock call", ENOSYS, 0, 0, true},
      {"no lock of this kind", EINVAL, 0, 0, true},
      {"read-only open on NFS", EBADF, 0, 0, true},
      // Neither lock: 73.
      {"no lock service, read-only", ENOLCK, EROFS, 73, false},
      {"no lock, refused", EOPNOTSUPP, EACCES, 73, false},
      // A directory this run cannot write: the advisory lock alone.
      {"lock file refused", 0, EACCES, 0, false},
      // Failures of their own.
      {"the lock fails", EIO, 0, 57, false},
      {"no room in the directory", 0, ENOSPC, 67, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir rowDir;
    FaultyHostFiles rowHost;
    DirectoryLock rowLock(rowHost, rowDir.path());
    if (row.lockError != 0) rowHost.Fail(HostOp::kLockWait, row.lockError);
    if (row.heldError != 0) {
      rowHost.Fail(HostOp::kOpen, row.heldError, 1, ".tolvane.held");
    }
    int number = 0;
    try {
      rowLock.Take(kLimit);
    } catch (const RunTimeError& error) {
      number = error.number();
      cause = error.cause();
    }
    EXPECT_EQ(number, row.number) << cause;
    EXPECT_EQ(fs::exists(rowDir.path() + "/.tolvane.held"), row.heldMade);
    if (row.number == 73) {
      EXPECT_NE(cause.find("locking " + rowDir.path() + "/.tolvane.lock: "),
                std::string::npos)
          << cause;
      EXPECT_NE(cause.find("; creating " + rowDir.path() + "/.tolvane.held: "),
                std::string::npos)
          << cause;
    }
    if (row.number == 70) {
      EXPECT_EQ(cause,
                "another run has held " + rowDir.path() + " for 10 seconds");
    }
    // Whatever it ended in, nothing stays held.
    rowLock.Release();
    EXPECT_FALSE(fs::exists(rowDir.path() + "/.tolvane.held"));
  }
}

TEST_F(DirectoryLockTest, AnotherRunsLockFileIsWaitedOnOrTakenOver) {
  FaultyHostFiles otherRun;  // a live process of this machine
  RunIdentity elsewhere = host.identity;
  elsewhere.host = "node2";
  elsewhere.boot = "another boot";
  RunIdentity restarted = host.identity;
  restarted.boot = "an earlier boot";
  struct Row {
    const char* what;
    std::string text;
    seconds age;
    bool takenOver;
    seconds waited;  ///< at least this long before taking it, or 70
  };
  const std::string live = HeldFileText(otherRun.identity);
  const Row rows[] = {
      {"this machine, its process gone",
       HeldBy(OnThisMachine(host.identity.pid + 1000, 1)), seconds(0), true,
       seconds(0)},
      {"this machine, its number another process's now",
       HeldBy(
           OnThisMachine(otherRun.identity.pid, otherRun.identity.started + 1)),
       seconds(0), true, seconds(0)},
      {"this machine's name, an earlier boot", HeldBy(restarted), seconds(0),
       true, seconds(0)},
      {"this machine, its process alive", live, seconds(0), false, seconds(10)},
      {"another machine", HeldBy(elsewhere), seconds(0), false, seconds(10)},
      {"another machine, nine minutes old", HeldBy(elsewhere), seconds(540),
       false, seconds(10)},
      {"another machine, past the limit", HeldBy(elsewhere), seconds(601), true,
       seconds(0)},
      {"a live process past the limit", live, seconds(601), true, seconds(0)},
      {"unwritten", "", seconds(0), true, seconds(2)},
      {"cut short", live.substr(0, live.size() - 1), seconds(0), true,
       seconds(2)},
      {"something else's, past the limit", "junk\n", seconds(601), true,
       seconds(0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir rowDir;
    FaultyHostFiles rowHost;
    DirectoryLock rowLock(rowHost, rowDir.path());
    const std::string held = rowDir.path() + "/.tolvane.held";
    WriteHostFile(held, row.text);
    const time_t when = time(nullptr) - row.age.count();
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, held.c_str(), times, 0);
    int number = 0;
    try {
      rowLock.Take(kLimit);
    } catch (const RunTimeError& error) {
      number = error.number();
      cause = error.cause();
    }
    if (row.takenOver) {
      EXPECT_EQ(number, 0) << cause;
      EXPECT_EQ(ReadHostFile(held), HeldFileText(rowHost.identity));
      EXPECT_GE(rowHost.paused, row.waited);
      EXPECT_LT(rowHost.paused, row.waited + seconds(1));
    } else {
      EXPECT_EQ(number, 70);
      EXPECT_EQ(ReadHostFile(held), row.text);
      // The whole wait, in short steps, and the holder named.
      EXPECT_GE(rowHost.paused, row.waited - std::chrono::milliseconds(100));
      EXPECT_LE(rowHost.paused, row.waited);
      EXPECT_GT(rowHost.Count(HostOp::kOpen), 100);
      EXPECT_NE(cause.find(" for 10 seconds (" + held + ": process "),
                std::string::npos)
          << cause;
    }
    // Nothing moved aside stays behind.
    rowLock.Release();
    EXPECT_EQ(fs::exists(held), !row.takenOver);
    for (const auto& entry : fs::directory_iterator(rowDir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tolvane.held."),
                std::string::npos);
    }
  }
}

/// A host whose first pause runs `onPause`: what happens while a run waits.
class WaitingHost : public FaultyHostFiles {
 public:
  std::function<void()> onPause;
  void Pause(std::chrono::nanoseconds span) override {
    FaultyHostFiles::Pause(span);
    if (onPause) std::exchange(onPause, nullptr)();
  }
};

TEST_F(DirectoryLockTest, ARunEndingWhileAnotherWaitsIsFollowedAtOnce) {
  // Two machines on a share that forwards no locks: the lock file alone.
  FaultyHostFiles holderHost;
  holderHost.identity.host = "node2";
  holderHost.Fail(HostOp::kLockWait, ENOLCK);
  DirectoryLock holder(holderHost, dir.path());
  holder.Take(kLimit);
  WaitingHost waiter;
  waiter.Fail(HostOp::kLockWait, ENOLCK);
  waiter.onPause = [&holder] { holder.Release(); };
  DirectoryLock next(waiter, dir.path());
  next.Take(kLimit);
  EXPECT_EQ(ReadHostFile(Path(".tolvane.held")), HeldFileText(waiter.identity));
  EXPECT_LT(waiter.paused, std::chrono::milliseconds(10));
  next.Release();
  EXPECT_FALSE(Exists(".tolvane.held"));
}

/// Planted names: a symbolic link or something else in the place of a lock
/// file is refused, and whatever it points at stays as it was.
TEST_F(DirectoryLockTest, APlantedLinkOrNonFileIsRefusedAndNeverFollowed) {
  struct Row {
    const char* what;
    std::function<void(const std::string& at, const std::string& victim)> plant;
  };
  const Row rows[] = {
      {"a link",
       [](const std::string& at, const std::string& v) {
         EXPECT_EQ(0, symlink(v.c_str(), at.c_str()));
       }},
      {"a dangling link",
       [](const std::string& at, const std::string& v) {
         EXPECT_EQ(0, symlink((v + ".new").c_str(), at.c_str()));
       }},
      {"a directory", [](const std::string& at,
                         const std::string&) { mkdir(at.c_str(), 0755); }},
      {"a FIFO", [](const std::string& at,
                    const std::string&) { mkfifo(at.c_str(), 0644); }},
  };
  // The lock file every run locks, and a run's own lock file.
  for (const char* name : {".tolvane.lock", ".tolvane.held"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(name) + " " + row.what);
      TempDir rowDir;
      TempDir other;
      const std::string victim = other / "passwd";
      WriteHostFile(victim, "root:x:0:0\n");
      row.plant(rowDir / name, victim);
      FaultyHostFiles rowHost;
      DirectoryLock rowLock(rowHost, rowDir.path());
      int number = 0;
      try {
        rowLock.Take(kLimit);
      } catch (const RunTimeError& error) {
        number = error.number();
        cause = error.cause();
      }
      EXPECT_EQ(number, 75) << cause;
      EXPECT_NE(cause.find("not a regular file"), std::string::npos) << cause;
      rowLock.Release();
      EXPECT_EQ(ReadHostFile(victim), "root:x:0:0\n");
      EXPECT_FALSE(fs::exists(victim + ".new"));
      EXPECT_EQ(rowHost.paused, seconds(0));
    }
  }
}

TEST_F(DirectoryLockTest, TheEndRemovesOnlyThisRunsOwnLockFile) {
  ASSERT_EQ(Take(), 0) << cause;
  // Taken over by another run meanwhile (this one held it past the limit).
  ASSERT_EQ(rename(Path(".tolvane.held").c_str(), Path("aside").c_str()), 0);
  WriteHostFile(Path(".tolvane.held"), "another run's\n");
  lock.Release();
  EXPECT_EQ(ReadHostFile(Path(".tolvane.held")), "another run's\n");
}

/// A host on which another run makes a fresh lock file in the instant
/// between this run's look at a stale one and its move.
class RacedHost : public FaultyHostFiles {
 public:
  std::string fresh;
  int Rename(const std::string& from, const std::string& to) override {
    if (!fresh.empty()) {
      ::unlink(from.c_str());
      WriteHostFile(from, fresh);
      fresh.clear();
    }
    return FaultyHostFiles::Rename(from, to);
  }
};

TEST_F(DirectoryLockTest, ALockFileMadeWhileAStaleOneIsTakenOverIsPutBack) {
  RacedHost raced;
  FaultyHostFiles otherRun;
  raced.fresh = HeldFileText(otherRun.identity);
  DirectoryLock racedLock(raced, dir.path());
  PutHeld(HeldBy(OnThisMachine(host.identity.pid + 1000, 1)), seconds(0));
  try {
    racedLock.Take(kLimit);
    ADD_FAILURE() << "took the directory from a live run";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 70) << error.cause();
  }
  EXPECT_EQ(ReadHostFile(Path(".tolvane.held")),
            HeldFileText(otherRun.identity));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".tolvane.held", ".tolvane.lock"}));
}

}  // namespace
}  // namespace tolvane
