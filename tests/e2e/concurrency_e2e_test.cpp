// SPDX-License-Identifier: MIT
// Many nodes at once, runs killed at random moments, a working directory
// that another run holds locked: the real build/tolvane, no screen lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;

/// A run of tolvane started in `dir` with no input and its output going to
/// `output`, in a process group of its own; safe to start from any thread.
pid_t StartTolvane(const std::string& dir, const std::string& arguments,
                   const std::string& output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv{const_cast<char*>(kTolvane.c_str()),
                          const_cast<char*>(arguments.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, kTolvane.c_str(), &actions, &attributes, argv.data(),
                  environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

/// A set of screens in a working directory and a target below it.
class Screens {
 public:
  Screens(const TempDir& work, int count) : work_(work) {
    for (int i = 1; i <= count; ++i) {
      const std::string name = "S" + std::to_string(i) + ".ANS";
      const std::string bytes = NumberedScreen(i, 700);
      screens_[name] = bytes;
      WriteHostFile(work / name, bytes);
    }
    std::filesystem::create_directories(work / "bbs");
  }

  std::string Target() const {
    return DosPath(work_.path()) + "\\BBS\\WELCOME.BLT";
  }
  std::string TargetHost() const { return work_ / "bbs/welcome.blt"; }

  /// The screen whose bytes `bytes` are, or "".
  std::string Which(const std::string& bytes) const {
    for (const auto& [name, screen] : screens_) {
      if (bytes == screen) return name;
    }
    return "";
  }
  std::string Installed() const { return Which(ReadHostFile(TargetHost())); }

  /// "" when every screen is in the working directory under its own name
  /// with its exact bytes; else what is wrong.
  std::string Intact() const {
    std::string wrong;
    for (const auto& [name, bytes] : screens_) {
      if (!std::filesystem::exists(work_ / name)) {
        wrong += name + " missing; ";
      } else if (ReadHostFile(work_ / name) != bytes) {
        wrong += name + " changed; ";
      }
    }
    return wrong;
  }

  std::string After(const std::string& name) const {
    auto it = screens_.upper_bound(name);
    return it == screens_.end() ? screens_.begin()->first : it->first;
  }

 private:
  const TempDir& work_;
  std::map<std::string, std::string> screens_;
};

TEST(Concurrency, EightNodesOfTwentyFiveQuietRunsAllInstall) {
  // On a memory file system: what the nodes race for is the lock and the
  // names, not the disk.
  TempDir work("tolvane-test", SweepParent());
  const Screens screens(work, 5);
  // The board's welcome screen is there before the first run. (A missing
  // target is created empty and removed again by the first run's probe.)
  const std::string yesterday = "yesterday's welcome screen\r\n";
  WriteHostFile(screens.TargetHost(), yesterday);
  const std::string arguments = screens.Target() + " DV";
  constexpr int kNodes = 8;
  constexpr int kRuns = 25;

  std::atomic<bool> done{false};
  std::atomic<int> looks{0}, damaged{0};
  // Whenever the target exists during the runs, it holds one whole screen.
  std::thread watcher([&] {
    while (!done) {
      const int fd = open(screens.TargetHost().c_str(), O_RDONLY);
      if (fd >= 0) {
        std::string bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
          bytes.append(buffer, n);
        close(fd);
        ++looks;
        if (bytes != yesterday && screens.Which(bytes).empty()) ++damaged;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  std::vector<std::vector<int>> statuses(kNodes);
  std::vector<std::thread> nodes;
  const auto start = Clock::now();
  for (int node = 0; node < kNodes; ++node) {
    nodes.emplace_back([&, node] {
      for (int run = 0; run < kRuns; ++run) {
        statuses[node].push_back(
            WaitForExit(StartTolvane(work.path(), arguments)));
      }
    });
  }
  for (std::thread& node : nodes) node.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  watcher.join();

  std::map<int, int> byStatus;
  for (const auto& node : statuses) {
    for (int status : node) ++byStatus[status];
  }
  std::cout << kNodes * kRuns << " runs in " << seconds << " s:";
  for (const auto& [status, count] : byStatus) {
    std::cout << " status " << status << " x " << count;
  }
  std::cout << "; target read " << looks << " times\n";

  EXPECT_EQ(byStatus, (std::map<int, int>{{0, kNodes * kRuns}}));
  EXPECT_EQ(screens.Intact(), "");
  EXPECT_EQ(damaged, 0);
  // 200 runs from a first run: entry 200 mod 5, the fifth, is installed.
  EXPECT_EQ(ReadHostFile(work / "tl.dat"), "5\r\n5\r\n");
  EXPECT_EQ(screens.Installed(), "S5.ANS");
  EXPECT_EQ(Names(work.path()), (std::vector<std::string>{
                                    "S1.ANS", "S2.ANS", "S3.ANS", "S4.ANS",
                                    "S5.ANS", "bbs", "tl.dat", "tolvane.dat"}));
}

TEST(Concurrency, RunsKilledAtRandomMomentsLoseNoScreen) {
  // A killed process leaves what it wrote to the host: a memory file system
  // serves as well as a disk.
  TempDir work("tolvane-test", SweepParent());
  const Screens screens(work, 3);
  WriteHostFile(screens.TargetHost(), "yesterday");
  const std::string arguments = screens.Target() + " DV";

  // How long a whole run takes here, so the kills land inside runs.
  auto clean = Clock::now();
  ASSERT_EQ(WaitForExit(StartTolvane(work.path(), arguments)), 0);
  const auto runTime = Clock::now() - clean;

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(
      0,
      std::chrono::duration_cast<std::chrono::microseconds>(runTime).count() *
          3 / 2);
  int killed = 0;
  for (int kill = 0; kill < 150; ++kill) {
    const pid_t pid = StartTolvane(work.path(), arguments);
    ASSERT_GT(pid, 0);
    const timespec pause{0, moment(random) * 1000};
    nanosleep(&pause, nullptr);
    // The whole process group, as a power cut would.
    ::kill(-pid, SIGKILL);
    if (WaitForExit(pid) == -1) ++killed;
    ASSERT_EQ(screens.Intact(), "")
        << "after kill " << kill << ", seed " << seed;
    ASSERT_TRUE(std::filesystem::exists(screens.TargetHost()))
        << "after kill " << kill << ", seed " << seed;
  }
  std::cout << "150 kills (seed " << seed << "), " << killed
            << " of them inside a run of about "
            << std::chrono::duration<double, std::milli>(runTime).count()
            << " ms\n";

  // Two clean runs: both install, the second the successor of the first.
  ASSERT_EQ(WaitForExit(StartTolvane(work.path(), arguments)), 0);
  const std::string first = screens.Installed();
  ASSERT_EQ(WaitForExit(StartTolvane(work.path(), arguments)), 0);
  EXPECT_NE(first, "");
  EXPECT_EQ(screens.Installed(), screens.After(first));
  EXPECT_EQ(screens.Intact(), "");
  EXPECT_FALSE(std::filesystem::exists(work / "tmp.fil"));
}

/// Holds the lock of a directory as another run of this machine would: the
/// advisory lock on its lock file.
class HeldLock {
 public:
  explicit HeldLock(const std::string& dir)
      : fd_(open((dir + "/.tolvane.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 0644)) {
    flock(fd_, LOCK_EX);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(Concurrency, HeldLockIsWaitedOnTenSecondsWithoutSpinningThenSeventy) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  const std::vector<std::string> before = Names(work.path());
  HeldLock lock(work.path());

  TempDir elsewhere;
  const auto start = Clock::now();
  struct rusage usage {};
  const int status = WaitForExit(
      StartTolvane(work.path(), DosPath(work.path()) + "\\WELCOME.BLT",
                   elsewhere / "output"),
      &usage);
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const RunResult run{status, ReadHostFile(elsewhere / "output"), seconds};

  EXPECT_EQ(run.status, 70);
  EXPECT_NE(run.output.find("An Error Has Occurred: Error Number  70 "),
            std::string::npos);
  EXPECT_NE(run.output.find("Line Number  10 "), std::string::npos);
  // Ten seconds of waiting, then the report's pause of about three.
  EXPECT_GT(seconds, 12.5);
  EXPECT_LT(seconds, 16.0);
  EXPECT_LT(cpu, 0.5) << "the wait must not spin";
  EXPECT_EQ(Names(work.path()), before);
}

/// True when /proc/locks shows process `pid` blocked on a lock.
bool WaitsOnALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string mark = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" -> ") != std::string::npos &&
        line.find(mark) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(Concurrency, RunWaitsForTheLockAndThenInstalls) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  HeldLock lock(work.path());
  const pid_t pid = StartTolvane(work.path(), DosPath(work.path()) + "\\W.BLT");
  ASSERT_GT(pid, 0);
  // The kernel lists the run among the lock's waiters once it waits.
  EXPECT_TRUE(ComesTrue(5000, [pid] { return WaitsOnALock(pid); }))
      << "it did not wait on the lock";
  EXPECT_FALSE(std::filesystem::exists(work / "tl.dat")) << "it did not wait";
  lock.Release();
  EXPECT_EQ(WaitForExit(pid), 0);
  EXPECT_EQ(ReadHostFile(work / "w.blt"), "a");
}

TEST(Concurrency, ARunEndedByASignalLeavesNoLockFileBehind) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  // An interpreter that takes its time: the run holds the directory while
  // it waits for it.
  const std::string slow = work / "slow-interpreter";
  WriteHostFile(slow, "#!/bin/sh\nsleep 2\n");
  chmod(slow.c_str(), 0755);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    TempDir logs;
    const pid_t pid = StartProgram(
        work.path(), {kTolvane, DosPath(work.path()) + "\\WELCOME.BLT"},
        logs.path(), {{"COMSPEC", slow}});
    ASSERT_TRUE(ComesTrue(
        2000, [&] { return std::filesystem::exists(work / ".tolvane.held"); }))
        << "signal " << signal;
    kill(pid, signal);
    EXPECT_EQ(FinishProgram(pid, logs.path()).status, -1)
        << "signal " << signal;
    EXPECT_FALSE(std::filesystem::exists(work / ".tolvane.held"))
        << "signal " << signal;
  }
}

TEST(Concurrency, DirectoryPathWithDashesWhereADateHasThem) {
  // " Directory of  C:\TMP\BBS-12-..." has "-" in columns 26 and 29.
  const TempDir work("bbs-12", "/tmp");
  const std::string& dir = work.path();
  WriteHostFile(dir + "/A.ANS", "a");
  WriteHostFile(dir + "/B.ANS", "b");
  WriteHostFile(dir + "/C.ANS", "c");
  WriteHostFile(dir + "/bbs/welcome.blt", "old");
  std::string installed;
  for (int run = 0; run < 4; ++run) {
    const RunResult result =
        RunTolvane(dir, {DosPath(dir) + "\\BBS\\WELCOME.BLT DV"});
    EXPECT_EQ(result.status, 0) << "run " << run;
    installed += ReadHostFile(dir + "/bbs/welcome.blt");
  }
  EXPECT_EQ(installed, "abca");
  EXPECT_EQ(ReadHostFile(dir + "/tolvane.dat"),
            "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
}

}  // namespace
}  // namespace tolvane::e2e
