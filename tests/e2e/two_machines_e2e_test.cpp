// SPDX-License-Identifier: MIT
// Two machines that share one board: one directory mounted twice through
// FUSE, each mount standing for one machine's view of the share, and the
// runs of each side in a host-name namespace of their own ("machine-a",
// "machine-b"), so that each sees the other's lock files as another
// machine's. Two rigs: bindfs, which forwards no locks (sshfs, a share
// without locking), and the tests' own pass-through, which forwards flock
// and POSIX locks to the real files as an NFS server does; neither caches
// names or attributes. Root only; skipped where FUSE is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The limit after which another machine's lock file is taken over: ten
/// minutes (what the manual page and README say).
constexpr auto kDocumentedLimit = std::chrono::minutes(10);

enum class Rig { kBindfs, kForwarding };

/// A board's directory (its screens and the target's directory) on the
/// real disk, mounted twice: side(0) is machine A's view, side(1) B's.
class SharedBoard {
 public:
  explicit SharedBoard(Rig rig) {
    whyNot_ = WhyNoFuse();
    if (!whyNot_.empty()) return;
    std::vector<std::string> program;
    if (rig == Rig::kBindfs) {
      const std::string bindfs = SystemTool("bindfs");
      if (bindfs.empty()) {
        whyNot_ = "bindfs is not installed (tools/deps installs it)";
        return;
      }
      program = {bindfs, "--multithreaded", "-o",
                 "entry_timeout=0,attr_timeout=0,negative_timeout=0"};
    } else {
      const std::string forwarding = TOLVANE_LOCK_FORWARDING_FS;
      if (forwarding.empty()) {
        whyNot_ = "libfuse3-dev was missing at the build (tools/deps)";
        return;
      }
      program = {forwarding};
    }
    fs::create_directories(real() + "/screens");
    fs::create_directories(real() + "/bbs");
    for (int side = 0; side < 2; ++side) {
      fs::create_directories(mount(side));
      std::vector<std::string> argv = program;
      argv.insert(argv.end(), {real(), mount(side)});
      if (RunQuietly(argv) != 0) {
        whyNot_ = "could not mount " + mount(side) + " (FUSE)";
        return;
      }
      mounted_[side] = true;
    }
  }
  ~SharedBoard() {
    for (int side = 0; side < 2; ++side) {
      if (mounted_[side]) UnmountFuse(mount(side));
    }
  }
  SharedBoard(const SharedBoard&) = delete;
  SharedBoard& operator=(const SharedBoard&) = delete;

  bool ready() const { return whyNot_.empty(); }
  const std::string& whyNot() const { return whyNot_; }

  std::string real() const { return dir_ / "real"; }
  std::string mount(int side) const {
    return dir_ / (side == 0 ? "machine-a" : "machine-b");
  }
  /// The screens directory on the real disk, and as side `side` sees it.
  std::string screens() const { return real() + "/screens"; }
  std::string screens(int side) const { return mount(side) + "/screens"; }
  std::string target() const { return real() + "/bbs/welcome.blt"; }
  /// The quiet command line of a run on side `side`.
  std::string arguments(int side) const {
    return DosPath(mount(side)) + "\\BBS\\WELCOME.BLT DV";
  }

 private:
  /// In memory: what the rigs check is what each machine sees of the
  /// other's runs, not the disk.
  TempDir dir_{"tolvane-share", SweepParent()};
  bool mounted_[2] = {false, false};
  std::string whyNot_;
};

/// The host name of side `side`'s machine.
const char* HostName(int side) { return side == 0 ? "machine-a" : "machine-b"; }

/// Starts a quiet run on side `side` in a host-name namespace of that
/// machine, with no input and its output thrown away, in a process group
/// of its own; safe to call from any thread.
pid_t StartRun(const SharedBoard& board, int side) {
  const std::string dir = board.screens(side);
  const std::string arguments = board.arguments(side);
  const char* host = HostName(side);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(host, strlen(host)) != 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    execl(kTolvane.c_str(), kTolvane.c_str(), arguments.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

/// The screens of a board in its real screens directory.
class Screens {
 public:
  Screens(const SharedBoard& board, int count) : board_(board) {
    for (int i = 1; i <= count; ++i) {
      const std::string name = "S" + std::to_string(i) + ".ANS";
      const std::string bytes = NumberedScreen(i, 300);
      screens_.push_back({name, bytes});
      WriteHostFile(board.screens() + "/" + name, bytes);
    }
  }
  /// "" when every screen is in place with its bytes; else what is wrong.
  std::string Intact() const {
    std::string wrong;
    for (const auto& [name, bytes] : screens_) {
      if (ReadHostFile(board_.screens() + "/" + name) != bytes) {
        wrong += name + " missing or changed; ";
      }
    }
    return wrong;
  }
  /// The index (from 1) of the screen the target holds, 0 for none.
  int Installed() const {
    const std::string bytes = ReadHostFile(board_.target());
    for (size_t i = 0; i < screens_.size(); ++i) {
      if (screens_[i].second == bytes) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  int count() const { return static_cast<int>(screens_.size()); }

 private:
  const SharedBoard& board_;
  std::vector<std::pair<std::string, std::string>> screens_;
};

/// What ".tolvane.held" names as its host, "" when there is none.
std::string HeldBy(const SharedBoard& board) {
  const std::string text = ReadHostFile(board.screens() + "/.tolvane.held");
  const size_t at = text.find("host=");
  if (at == std::string::npos) return "";
  return text.substr(at + 5, text.find('\n', at) - at - 5);
}

/// Four nodes on each machine, 25 quiet runs each, all at once.
void EightNodesOnTwoMachines(Rig rig) {
  SharedBoard board(rig);
  if (!board.ready()) GTEST_SKIP() << board.whyNot();
  const Screens screens(board, 5);
  WriteHostFile(board.target(), "yesterday\r\n");
  constexpr int kNodesPerSide = 4;
  constexpr int kRuns = 25;
  std::vector<std::vector<int>> statuses(2 * kNodesPerSide);
  std::vector<std::thread> nodes;
  const auto start = Clock::now();
  for (int node = 0; node < 2 * kNodesPerSide; ++node) {
    nodes.emplace_back([&, node] {
      for (int run = 0; run < kRuns; ++run) {
        statuses[node].push_back(WaitForExit(StartRun(board, node % 2)));
      }
    });
  }
  for (std::thread& node : nodes) node.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  std::map<int, int> byStatus;
  for (const auto& node : statuses) {
    for (int status : node) ++byStatus[status];
  }
  std::cout << 2 * kNodesPerSide * kRuns << " runs in " << seconds << " s:";
  for (const auto& [status, count] : byStatus) {
    std::cout << " status " << status << " x " << count;
  }
  std::cout << "\n";

  for (const auto& [status, count] : byStatus) {
    EXPECT_TRUE(status == 0 || status == 70) << "status " << status;
  }
  const int installed = byStatus[0];
  ASSERT_GT(installed, 0);
  EXPECT_EQ(screens.Intact(), "");
  // One rotation: the index moved on once for each run that ended 0.
  const int index = (installed - 1) % screens.count() + 1;
  EXPECT_EQ(ReadHostFile(board.screens() + "/tl.dat"),
            std::to_string(index) + "\r\n" + std::to_string(screens.count()) +
                "\r\n");
  EXPECT_EQ(screens.Installed(), index);
  EXPECT_EQ(Names(board.screens()),
            (std::vector<std::string>{"S1.ANS", "S2.ANS", "S3.ANS", "S4.ANS",
                                      "S5.ANS", "tl.dat", "tolvane.dat"}));
}

TEST(TwoMachines, EightNodesThroughMountsForwardingNoLocksKeepOneRotation) {
  EightNodesOnTwoMachines(Rig::kBindfs);
}

TEST(TwoMachines, EightNodesThroughMountsForwardingLocksKeepOneRotation) {
  EightNodesOnTwoMachines(Rig::kForwarding);
}

/// 100 runs killed at random moments, on the two machines in turn. After
/// each, the next run goes on the other machine: a lock file the killed
/// run left is taken over at once on its own machine, and on the other
/// once it is older than the documented limit, for which the test sets its
/// time back by that much.
void KillsOnTwoMachines(Rig rig) {
  SharedBoard board(rig);
  if (!board.ready()) GTEST_SKIP() << board.whyNot();
  const Screens screens(board, 3);
  WriteHostFile(board.target(), "yesterday\r\n");
  const auto clean = Clock::now();
  ASSERT_EQ(WaitForExit(StartRun(board, 0)), 0);
  const auto runTime = Clock::now() - clean;

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(
      0,
      std::chrono::duration_cast<std::chrono::microseconds>(runTime).count() *
          3 / 2);
  int left = 0, takenOverAtOnce = 0, takenOverAfterTheLimit = 0;
  double longest = 0;
  for (int kill = 0; kill < 100; ++kill) {
    const int side = kill % 2;
    const pid_t pid = StartRun(board, side);
    ASSERT_GT(pid, 0);
    const timespec pause{0, moment(random) * 1000};
    nanosleep(&pause, nullptr);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    WaitForExit(pid);
    ASSERT_EQ(screens.Intact(), "") << "kill " << kill << ", seed " << seed;

    // The next run, on one machine or the other.
    const int next = random() % 2;
    const std::string holder = HeldBy(board);
    const bool held = fs::exists(board.screens() + "/.tolvane.held");
    if (held) {
      ++left;
      if (holder != HostName(next)) {
        // Another machine's: as if the limit had passed since.
        const std::string path = board.screens() + "/.tolvane.held";
        SetModificationTime(
            path,
            time(nullptr) - std::chrono::seconds(kDocumentedLimit).count() - 1);
        ++takenOverAfterTheLimit;
      } else {
        ++takenOverAtOnce;
      }
    }
    const auto start = Clock::now();
    const int status = WaitForExit(StartRun(board, next));
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    longest = std::max(longest, seconds);
    ASSERT_EQ(status, 0) << "the run after kill " << kill << " ("
                         << (held ? "lock file of " + holder : "no lock file")
                         << "), seed " << seed;
    // At once, or after the 2 seconds a lock file naming no run is waited
    // on: never the 10-second wait for a live run.
    EXPECT_LT(seconds, 4.0) << "kill " << kill << ", seed " << seed;
  }
  std::cout << "100 kills (seed " << seed << ") in runs of about "
            << std::chrono::duration<double, std::milli>(runTime).count()
            << " ms: " << left << " left a lock file, " << takenOverAtOnce
            << " taken over on the same machine, " << takenOverAfterTheLimit
            << " from the other after the limit; longest next run " << longest
            << " s\n";

  // Two clean runs, one on each machine: the second installs the successor.
  ASSERT_EQ(WaitForExit(StartRun(board, 0)), 0);
  const int first = screens.Installed();
  ASSERT_EQ(WaitForExit(StartRun(board, 1)), 0);
  EXPECT_NE(first, 0);
  EXPECT_EQ(screens.Installed(), first % screens.count() + 1);
  EXPECT_EQ(screens.Intact(), "");
  EXPECT_FALSE(fs::exists(board.screens() + "/.tolvane.held"));
}

TEST(TwoMachines, KilledRunsThroughMountsForwardingNoLocksBlockNoLonger) {
  KillsOnTwoMachines(Rig::kBindfs);
}

TEST(TwoMachines, KilledRunsThroughMountsForwardingLocksBlockNoLonger) {
  KillsOnTwoMachines(Rig::kForwarding);
}

TEST(TwoMachines, ALiveRunsLockFileOnTheOtherMachineIsWaitedOnThenSeventy) {
  SharedBoard board(Rig::kBindfs);
  if (!board.ready()) GTEST_SKIP() << board.whyNot();
  const Screens screens(board, 2);
  WriteHostFile(board.target(), "yesterday\r\n");
  // A run of machine A holds the board (its lock file, fresh).
  WriteHostFile(board.screens() + "/.tolvane.held",
                "host=machine-a\nboot=b\npid=1\nstarted=1\n");
  const auto start = Clock::now();
  const Ran ran = RunEndingThePause(
      board.screens(1),
      {kTolvane, DosPath(board.mount(1)) + "\\BBS\\WELCOME.BLT"}, {}, [] {
        if (unshare(CLONE_NEWUTS) != 0 ||
            sethostname("machine-b", strlen("machine-b")) != 0) {
          _exit(126);
        }
      });
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(ran.status, 70) << ran.err;
  EXPECT_NE(ran.err.find("for 10 seconds ("), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("process 1 on machine-a"), std::string::npos)
      << ran.err;
  EXPECT_GT(seconds, 9.5);
  EXPECT_EQ(ReadHostFile(board.target()), "yesterday\r\n");
  EXPECT_EQ(ReadHostFile(board.screens() + "/.tolvane.held"),
            "host=machine-a\nboot=b\npid=1\nstarted=1\n");
}

}  // namespace
}  // namespace tolvane::e2e
