// SPDX-License-Identifier: MIT
// What a co-user who may write the screens directory tries against root's
// runs of build/tolvane: set-id screens, a private file linked in as a
// screen or under a scratch name beside the target, a racer that swaps the
// run's files for symbolic links, runs killed in the middle of their copies
// until the target's file system is full, and symbolic links of the co-user's
// in place of the directories on the way to the working directory and the
// target, planted and raced. Root only; each test says why it skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;

inline const std::string kRacer = TOLVANE_BINARY_DIR "/tolvane_swap_racer";
inline const std::string kDirectoryRacer =
    TOLVANE_BINARY_DIR "/tolvane_directory_racer";

bool Runs(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

/// The runs of a racer test, a case: TOLVANE_RACER_RUNS of them when set
/// (the full attack takes 300); else 50, to keep the whole suite quick, and
/// on a slow machine (a sanitizer build, a loaded one) no more than half a
/// minute allows, ten at the least.
class RacerRuns {
 public:
  RacerRuns() {
    const char* asked = std::getenv("TOLVANE_RACER_RUNS");
    asked_ = asked != nullptr;
    count_ = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 50;
  }
  /// Whether run `run` (from 0) is made.
  bool More(int run) const {
    return run < count_ &&
           (asked_ || run < 10 || std::chrono::steady_clock::now() <= until_);
  }

 private:
  bool asked_ = false;
  int count_ = 0;
  std::chrono::steady_clock::time_point until_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
};

/// A racer of the co-user's beside a test's runs: its output goes into a
/// logs directory open to all, and ready() names the file it makes once it
/// is under way.
class CoUserRacer {
 public:
  CoUserRacer() { chmod(logs_.path().c_str(), 0777); }
  const std::string& ready() const { return ready_; }
  /// Starts `argv` as the co-user in `dir`; whether it got under way
  /// within about two seconds.
  bool Start(const std::string& dir, const std::vector<std::string>& argv) {
    pid_ = StartProgram(dir, AsCoUser(argv), logs_.path());
    return ComesTrue(2000, [this] { return fs::exists(ready_); });
  }
  /// Stops the racer; what it wrote and how it ended.
  Ran Stop() {
    kill(pid_, SIGTERM);
    return FinishProgram(pid_, logs_.path());
  }

 private:
  TempDir logs_;
  std::string ready_ = logs_ / "ready";
  pid_t pid_ = -1;
};

/// An ext4 image of `megabytes` mounted through fuse2fs for a test,
/// unmounted however the test ends. When it cannot be mounted, mounted() is
/// false and why() says why.
class Fuse2fs {
 public:
  Fuse2fs(const std::string& image, const std::string& path, int megabytes)
      : path_(path) {
    fs::create_directories(path);
    if (!Runs("command -v fuse2fs")) {
      why_ = "fuse2fs is not installed";
    } else if (!fs::exists("/dev/fuse")) {
      why_ = "no /dev/fuse";
    } else if (!Runs("mkfs.ext4 -q -F -m 0 " + image + " " +
                     std::to_string(megabytes) + "M")) {
      why_ = "mkfs.ext4 failed";
    } else if (!Runs("fuse2fs " + image + " " + path)) {
      why_ = "fuse2fs cannot mount here";
    } else {
      mounted_ = true;
    }
  }
  ~Fuse2fs() {
    if (mounted_) UnmountFuse(path_);
  }
  Fuse2fs(const Fuse2fs&) = delete;
  Fuse2fs& operator=(const Fuse2fs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

/// The scratch copies beside the target `name` in `dir`: its scratch names,
/// and the hidden names under which a FUSE file system keeps a file removed
/// while it was open, when they hold any bytes.
int ScratchCopies(const std::string& dir, const std::string& name) {
  int copies = 0;
  for (const std::string& entry : Names(dir)) {
    if (entry.starts_with("." + name + ".") ||
        (entry.starts_with(".fuse_hidden") &&
         fs::file_size(dir + "/" + entry) > 0)) {
      ++copies;
    }
  }
  return copies;
}

/// The empty hidden names a FUSE file system kept in `dir`.
int EmptyHiddenNames(const std::string& dir) {
  int names = 0;
  for (const std::string& entry : Names(dir)) {
    if (entry.starts_with(".fuse_hidden") &&
        fs::file_size(dir + "/" + entry) == 0) {
      ++names;
    }
  }
  return names;
}

TEST(InstallAttacks, NoScreenEverGivesASetIdBitOnAnyInstallPath) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  TempDir base;
  chmod(base.path().c_str(), 0755);
  Tmpfs other(base / "other", "size=16m,mode=0755");
  if (!other.mounted()) GTEST_SKIP() << "tmpfs: " << other.why();
  const std::string screens = base / "screens";
  fs::create_directory(screens);
  chmod(screens.c_str(), 0777);
  const std::string text = base / "text";
  fs::create_directory(text);
  // The co-user's screen: a copy of id(1), set-user-ID and set-group-ID.
  const Ran made = RunProgram(
      screens,
      AsCoUser({"sh", "-c", "cp /usr/bin/id A.ANS && chmod 6755 A.ANS"}));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string screen = ReadHostFile(screens + "/A.ANS");

  struct Row {
    const char* what;
    const char* dir;  ///< the target's directory, below the base
    enum { kNew, kWithData, kEmpty } target;
    uid_t uid;
    gid_t gid;
    mode_t mode;      ///< an existing target's
    mode_t expected;  ///< the installed target's
  } const kRows[] = {
      {"new", "text", Row::kNew, 0, 0, 0, 0755},
      {"new, on another file system", "other", Row::kNew, 0, 0, 0, 0755},
      {"root's set-id target", "text", Row::kWithData, 0, 0, 06755, 0755},
      {"root's set-id target, on another file system", "other", Row::kWithData,
       0, 0, 06755, 0755},
      {"a set-id target only another group", "text", Row::kWithData, 0, 2345,
       02775, 0775},
      {"a sticky target", "other", Row::kWithData, 1234, 2345, 01755, 0755},
      {"an empty set-id target", "text", Row::kEmpty, 0, 0, 06755, 0755},
      {"an empty set-id target, on another file system", "other", Row::kEmpty,
       4242, 4343, 06775, 0775},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string target = base / (std::string(row.dir) + "/welcome.ans");
    fs::remove(target);
    fs::remove(screens + "/tl.dat");
    if (row.target != Row::kNew) {
      WriteHostFile(target, row.target == Row::kEmpty ? "" : "old screen");
      ASSERT_EQ(chown(target.c_str(), row.uid, row.gid), 0);
      ASSERT_EQ(chmod(target.c_str(), row.mode), 0);
    }
    const RunResult run = RunTolvane(screens, {DosPath(target) + " DV"});
    ASSERT_EQ(run.status, 0) << run.output;
    const struct stat after = StatusOf(target);
    EXPECT_EQ(ReadHostFile(target), screen);
    EXPECT_EQ(after.st_mode & 07777, row.expected);
    EXPECT_EQ(after.st_uid, row.uid);
    EXPECT_EQ(after.st_gid, row.gid);
    // What the co-user gains by running it: nothing but its own rights.
    const Ran ran = RunProgram(base.path(), AsCoUser({target}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.find("euid"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("egid"), std::string::npos) << ran.out;
  }
}

TEST(InstallAttacks, AScreenLinkedToAFileOthersMayNotReadIsNeverCopied) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  TempDir base;
  chmod(base.path().c_str(), 0755);
  const std::string screens = base / "screens";
  fs::create_directory(screens);
  ASSERT_EQ(chown(screens.c_str(), kCoUser, kCoUser), 0);
  chmod(screens.c_str(), 01777);
  const std::string target = base / "welcome.ans";
  WriteHostFile(target, "old screen");
  chmod(target.c_str(), 0644);
  // Root's private file, linked into the screens directory as the co-user
  // may link any file of the file system where fs.protected_hardlinks is 0
  // (the kernel's own default); root makes the link, as the sysctl is the
  // machine's.
  const std::string secret = base / "secret";
  WriteHostFile(secret, "root's secret");
  chmod(secret.c_str(), 0640);
  ASSERT_EQ(link(secret.c_str(), (screens + "/A.ANS").c_str()), 0);

  const Ran refused =
      RunEndingThePause(screens, {kTolvane, DosPath(target) + " DV"});
  EXPECT_EQ(refused.status, 75) << refused.err;
  EXPECT_EQ(ReadHostFile(target), "old screen");
  const Ran status =
      RunProgram(screens, {kTolvane, "--status", DosPath(target)});
  EXPECT_EQ(status.status, 75);
  EXPECT_NE(status.out.find("more than one name and others may not read it"),
            std::string::npos)
      << status.out;
  for (const std::string& name : Names(screens)) {
    if (name.starts_with("tmp.") || name.starts_with("TMP.")) {
      EXPECT_NE(ReadHostFile(screens + "/" + name), "root's secret") << name;
    }
  }

  // A linked file that everyone may read is a screen like any other.
  chmod(secret.c_str(), 0644);
  const RunResult run = RunTolvane(screens, {DosPath(target) + " DV"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadHostFile(target), "root's secret");
}

TEST(InstallAttacks, AFileLinkedInUnderAScratchNameIsNeverEmptied) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  TempDir base;
  chmod(base.path().c_str(), 0755);
  const std::string screens = base / "screens";
  const std::string text = base / "text";
  for (const std::string& dir : {screens, text}) {
    fs::create_directory(dir);
    ASSERT_EQ(chown(dir.c_str(), kCoUser, kCoUser), 0);
  }
  WriteHostFile(screens + "/A.ANS", "new screen");
  const std::string target = text + "/welcome.ans";
  WriteHostFile(target, "old screen");
  // Root's file, linked in beside the target under the scratch names of a
  // killed run (root makes the links, as for a linked screen above).
  const std::string kept = base / "kept";
  WriteHostFile(kept, "root's file");
  chmod(kept.c_str(), 0644);
  for (const char* name :
       {"/.welcome.ans.tolvane", "/.welcome.ans.0123456789ab.tolvane"}) {
    ASSERT_EQ(link(kept.c_str(), (text + name).c_str()), 0);
  }

  const RunResult run = RunTolvane(screens, {DosPath(target) + " DV"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadHostFile(target), "new screen");
  EXPECT_EQ(ReadHostFile(kept), "root's file");
}

/// A board for a racer of the co-user's, on a memory file system (the race
/// is for names, not for the disk): a screens directory anyone may write,
/// holding three screens, and root's target directory "text", which the
/// co-user may not write.
struct RacedBoard {
  RacedBoard() : base("tolvane-test", SweepParent()) {
    chmod(base.path().c_str(), 0755);
    fs::create_directory(screens);
    chmod(screens.c_str(), 0777);
    for (const char* name : {"A.ANS", "B.ANS", "C.ANS"}) {
      bytes.push_back(std::string(name) + " " + std::string(20000, 's'));
      WriteHostFile(screens + "/" + name, bytes.back());
    }
    fs::create_directory(text);
  }
  /// Whether a target holding `now` holds the old screen or one of the
  /// screens, whole.
  bool Whole(const std::string& now) const {
    return now == "old screen" ||
           std::find(bytes.begin(), bytes.end(), now) != bytes.end();
  }

  TempDir base;
  const std::string screens = base / "screens";
  const std::string text = base / "text";
  std::vector<std::string> bytes;
};

TEST(InstallAttacks, ARacerSwappingTheRunsFilesForLinksNeverReachesTheTarget) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists(kRacer)) GTEST_SKIP() << "no racer at " << kRacer;
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "target on another file system" : "one file system");
    const RacedBoard board;
    const TempDir& base = board.base;
    const std::string& screens = board.screens;
    const std::string& text = board.text;
    std::optional<Tmpfs> other;
    if (across) {
      other.emplace(text, "size=16m,mode=0755");
      if (!other->mounted()) GTEST_SKIP() << "tmpfs: " << other->why();
    }
    const std::string target = text + "/welcome.ans";
    WriteHostFile(target, "old screen");
    // The file the racer would have root replace or write.
    fs::create_directory(base / "secret");
    const std::string sentinel = base / "secret/sentinel";
    WriteHostFile(sentinel, "root's own bytes");
    chmod(sentinel.c_str(), 0600);
    const struct stat sentinelBefore = StatusOf(sentinel);

    CoUserRacer racer;
    ASSERT_TRUE(racer.Start(base.path(),
                            {kRacer, sentinel, racer.ready(), screens, text}))
        << "the racer did not start";

    std::map<int, int> statuses;
    int wrong = 0;
    const RacerRuns budget;
    int runs = 0;
    for (int run = 0; budget.More(run); ++run, ++runs) {
      // A link the racer left under tmp.fil goes; the next run meets the
      // race afresh.
      const std::string copy = screens + "/tmp.fil";
      if (fs::is_symlink(copy)) fs::remove(copy);
      // A run the racer stops ends with an error report, whose pause a key
      // ends.
      ++statuses[RunEndingThePause(screens, {kTolvane, DosPath(target) + " DV"})
                     .status];
      const struct stat status = StatusOf(target);
      const std::string now = ReadHostFile(target);
      if (!S_ISREG(status.st_mode) || !board.Whole(now)) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "run " << run << ": the target is "
                        << (S_ISREG(status.st_mode) ? "a file of "
                                                    : "no regular file, ")
                        << now.size() << " bytes";
        }
      }
    }
    const Ran raced = racer.Stop();
    const struct stat sentinelAfter = StatusOf(sentinel);
    EXPECT_EQ(ReadHostFile(sentinel), "root's own bytes");
    EXPECT_EQ(sentinelAfter.st_mode, sentinelBefore.st_mode);
    EXPECT_EQ(sentinelAfter.st_uid, sentinelBefore.st_uid);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ScratchCopies(text, "welcome.ans"), 0);
    std::cout << (across ? "across: " : "one file system: ") << runs
              << " runs against the racer ("
              << raced.out.substr(0, raced.out.find('\n'))
              << "), exit statuses:" << ByStatus(statuses) << "\n";
    EXPECT_NE(raced.out.find("swaps "), std::string::npos) << raced.err;
    EXPECT_EQ(raced.out.find("swaps 0\n"), std::string::npos)
        << "the racer never swapped: " << raced.out;
    // Runs still install; a run whose copy the racer swapped before it was
    // checked ends with an error number, and installs nothing. How many the
    // racer wins depends on the machine's pace (a slow or sanitized build
    // loses most), so only some are asked to install.
    EXPECT_GT(statuses[0], 0);
  }
}

/// A racer of the co-user's puts a file of its own, with the same bytes and
/// writable by anyone, in the place of the run's copy at each step of the
/// install, on the target's own file system: the target is never that file
/// (through which the co-user could change it later), always a file of
/// root's with one name, and always whole. Each run waits a moment once its
/// copy has its times (strace holds it), so that the racer's file stands
/// under the copy's name when the run looks at its copy again.
TEST(InstallAttacks, ACopyPutInPlaceByACoUserNeverBecomesTheTarget) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists(kRacer)) GTEST_SKIP() << "no racer at " << kRacer;
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const RacedBoard board;
  const TempDir& base = board.base;
  const std::string& screens = board.screens;
  const std::string target = board.text + "/welcome.ans";
  WriteHostFile(target, "old screen");

  CoUserRacer racer;
  ASSERT_TRUE(racer.Start(
      base.path(), {kRacer, "--own-copy", racer.ready(), screens, board.text}))
      << "the racer did not start";

  std::map<int, int> statuses;
  std::set<ino_t> installed;
  int wrong = 0;
  const RacerRuns budget;
  int runs = 0;
  for (int run = 0; budget.More(run) && run < 24; ++run, ++runs) {
    ++statuses[RunEndingThePause(screens,
                                 {"strace", "-f", "-qq", "-o", "/dev/null",
                                  "-e", "trace=utimensat", "-e",
                                  "inject=utimensat:delay_exit=30000", kTolvane,
                                  DosPath(target) + " DV"},
                                 LeakCheckOff())
                   .status];
    const struct stat status = StatusOf(target);
    installed.insert(status.st_ino);
    const std::string now = ReadHostFile(target);
    if ((status.st_uid != 0 || status.st_nlink != 1 || !board.Whole(now)) &&
        ++wrong <= 5) {
      ADD_FAILURE() << "run " << run << ": the target is owned by "
                    << status.st_uid << ", has " << status.st_nlink
                    << " names and " << now.size() << " bytes";
    }
  }
  const Ran raced = racer.Stop();
  EXPECT_EQ(wrong, 0);
  std::istringstream planted(ReadHostFile(racer.ready() + ".planted"));
  int plantedCount = 0;
  for (unsigned long inode; planted >> inode; ++plantedCount) {
    EXPECT_EQ(installed.count(static_cast<ino_t>(inode)), 0u)
        << "the co-user's file " << inode << " became the target";
  }
  std::cout << runs << " runs against the copy racer ("
            << raced.out.substr(0, raced.out.find('\n')) << ", " << plantedCount
            << " files planted), exit statuses:" << ByStatus(statuses) << "\n";
  EXPECT_GT(plantedCount, 0) << raced.out << raced.err;
  EXPECT_GT(statuses[0], 0);
}

/// True once the process `pid` holds a scratch copy open in `dir`.
bool HoldsAScratchCopy(pid_t pid, const std::string& dir) {
  for (const std::string& held : HeldOpen(pid)) {
    if (held.starts_with(dir + "/.") &&
        held.find(".tolvane") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(InstallAttacks, KilledCopiesOnAFuseFileSystemNeverPileUpEvenWhenFull) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The image and the screens in memory: the file system under test is the
  // FUSE one, whatever holds its image.
  TempDir base("tolvane-test", SweepParent());
  TempDir work("tolvane-test", SweepParent());
  Fuse2fs board(base / "board.img", base / "board", 48);
  if (!board.mounted()) GTEST_SKIP() << board.why();
  const std::string dir = base / "board";
  const std::string target = dir + "/welcome.blt";
  const std::string screen(6 * 1024 * 1024, 'k');
  WriteHostFile(work / "A.ANS", screen);
  WriteHostFile(target, "old");
  const std::string tail = DosPath(target) + " DV";

  constexpr int kKills = 100;
  std::mt19937 draw(20261226);
  int kills = 0, whole = 0, most = 0;
  TempDir logs;
  while (kills < kKills && whole < 1000) {
    const pid_t pid = StartProgram(work.path(), {kTolvane, tail}, logs.path());
    bool seen = false;
    for (int i = 0; i < 100000 && !seen; ++i) {
      seen = HoldsAScratchCopy(pid, dir);
      if (!seen) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    if (seen) {
      std::this_thread::sleep_for(std::chrono::microseconds(draw() % 20000));
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      ++kills;
    } else {
      ++whole;
    }
    most = std::max(most, ScratchCopies(dir, "welcome.blt"));
    const std::string now = ReadHostFile(target);
    ASSERT_TRUE(now == "old" || now == screen) << now.size() << " bytes";
  }
  std::cout << kills << " runs killed during their copies, " << whole
            << " ran whole; at most " << most << " scratch copies at once; "
            << EmptyHiddenNames(dir) << " empty hidden names kept\n";
  EXPECT_EQ(kills, kKills);
  EXPECT_LE(most, 1);
  const Ran next = RunProgram(work.path(), {kTolvane, tail});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(ScratchCopies(dir, "welcome.blt"), 0);
  EXPECT_EQ(ReadHostFile(target), screen);

  // The file system filled to the last block beside a copy that a run
  // killed just before its rename left: the next run still installs.
  WriteHostFile(dir + "/.welcome.blt.0123456789ab.tolvane",
                screen + std::string(64 * 1024, 'x'));
  {
    const int fd = open((dir + "/filler").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const std::string byte(1, 'f');
    while (write(fd, byte.data(), 1) > 0) {
    }
    fsync(fd);
    close(fd);
  }
  const Ran full = RunProgram(work.path(), {kTolvane, tail});
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(ScratchCopies(dir, "welcome.blt"), 0) << "after a full disk";
  EXPECT_EQ(ReadHostFile(target), screen);
  EXPECT_EQ(ReadHostFile(work / "A.ANS"), screen);
}

/// Every name below `dir`, every level down, as a path from it, in order:
/// what a run may have written there.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// A symbolic link `path` to `to`, owned by `owner` as if `owner` made it.
void LinkOwnedBy(const std::string& to, const std::string& path, uid_t owner) {
  fs::create_symlink(to, path);
  ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

/// The board of the directory attacks under `base`: root's screens
/// directory `screens` that everyone may write, the co-user's own directory
/// `co`, and the root-only directory `priv` with the layout a link into it
/// must find (`priv/text`, `priv/board/text`, `priv/board/screens`).
void MakeBoard(const TempDir& base) {
  chmod(base.path().c_str(), 0755);
  for (const char* dir : {"screens", "co", "priv/text", "priv/board/text",
                          "priv/board/screens"}) {
    fs::create_directories(base / dir);
  }
  chmod((base / "screens").c_str(), 0777);
  chmod((base / "priv").c_str(), 0700);
  ASSERT_EQ(chown((base / "co").c_str(), kCoUser, kCoUser), 0);
  WriteHostFile(base / "screens/A.ANS", "screen A");
  WriteHostFile(base / "screens/B.ANS", "screen B");
}

const std::vector<std::string> kPrivateTree{"board", "board/screens",
                                            "board/text", "text"};

/// A symbolic link on the way to the target is followed only when root or
/// the runner owns it: one the co-user planted in place of the target's
/// directory, or of one above it, leads no run into the root-only directory
/// it points at (75, "Permission denied"); a sysop's own link and the
/// runner's own still lead the run to the target.
TEST(InstallAttacks, OnlyLinksOfRootOrTheRunnerAreFollowedToTheTarget) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  struct Link {
    const char* path;
    const char* to;
    uid_t owner;
    /// Another name of a link of the owner's in root's own directory, as
    /// the co-user may link any file where fs.protected_hardlinks is 0
    /// (root makes it, as the sysctl is the machine's).
    bool linkedIn = false;
  };
  const struct {
    const char* name;
    std::vector<Link> links;
    const char* target;  ///< below the base
    bool asCoUser;
    int status;
    const char* installed;  ///< where the screen lands, below the base
  } kCases[] = {
      {"the target's directory is the co-user's link",
       {{"co/text", "priv/text", kCoUser}},
       "co/text/welcome.ans",
       false,
       75,
       ""},
      {"a directory above it is the co-user's link",
       {{"co/board", "priv/board", kCoUser}},
       "co/board/text/welcome.ans",
       false,
       75,
       ""},
      {"root's own link, linked in as the target's directory",
       {{"co/text", "priv/text", 0, true}},
       "co/text/welcome.ans",
       false,
       75,
       ""},
      {"root's link leads on to the co-user's",
       {{"bbs", "co/board", 0}, {"co/board", "priv/board", kCoUser}},
       "bbs/text/welcome.ans",
       false,
       75,
       ""},
      {"the sysop's own link: /bbs -> /srv/bbs",
       {{"bbs", "srv/bbs", 0}},
       "bbs/text/welcome.ans",
       false,
       0,
       "srv/bbs/text/welcome.ans"},
      {"the runner's own link, run as the co-user",
       {{"co/board", "co/srv/board", kCoUser}},
       "co/board/text/welcome.ans",
       true,
       0,
       "co/srv/board/text/welcome.ans"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    MakeBoard(base);
    fs::create_directories(base / "srv/bbs/text");
    fs::create_directories(base / "co/srv/board/text");
    for (const char* dir : {"co/srv", "co/srv/board", "co/srv/board/text"}) {
      ASSERT_EQ(chown((base / dir).c_str(), kCoUser, kCoUser), 0);
    }
    for (const Link& made : c.links) {
      if (!made.linkedIn) {
        LinkOwnedBy(base / made.to, base / made.path, made.owner);
        continue;
      }
      LinkOwnedBy(base / made.to, base / "root-link", made.owner);
      ASSERT_EQ(link((base / "root-link").c_str(), (base / made.path).c_str()),
                0);
    }
    std::vector<std::string> argv{kTolvane, DosPath(base / c.target)};
    if (c.asCoUser) argv = AsCoUser(argv);
    const Ran ran = RunEndingThePause(base / "screens", argv);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_EQ(Tree(base / "priv"), kPrivateTree);
    if (c.status != 0) {
      EXPECT_NE(ran.err.find("error 75 (Path/File access error)"),
                std::string::npos)
          << ran.err;
      EXPECT_TRUE(ran.err.ends_with(": Permission denied\n")) << ran.err;
    } else {
      EXPECT_EQ(ReadHostFile(base / c.installed), "screen A");
    }
  }
}

/// The working directory is the one a program started in: a co-user who
/// puts a link into a root-only directory in place of a directory above it
/// once the program has its path (strace holds it there) leads none of its
/// files there, in a run or in the interpreter; each works in the directory
/// it is in.
TEST(InstallAttacks, ALinkPlantedAboveTheWorkingDirectoryLeadsNoFileAway) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const struct {
    const char* name;
    std::vector<std::string> argv;  ///< the target's path follows a run's
    const char* made;               ///< in the working directory
  } kCases[] = {
      {"a run", {kTolvane}, "tl.dat"},
      {"the interpreter", {kInterpreter, "/C", "dir > list.txt"}, "list.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    MakeBoard(base);
    fs::create_directories(base / "co/board");
    fs::rename(base / "screens", base / "co/board/screens");
    fs::create_directories(base / "text");
    TempDir logs;
    const std::string trace = logs / "trace";
    std::vector<std::string> argv{
        "strace",       "-f",  "-qq",
        "-o",           trace, "-e",
        "trace=getcwd", "-e",  "inject=getcwd:delay_exit=1000000:when=1"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    if (c.argv.size() == 1) argv.push_back(DosPath(base / "text/welcome.ans"));
    const pid_t run = StartProgram(base / "co/board/screens", argv, logs.path(),
                                   LeakCheckOff());
    ASSERT_TRUE(ComesTrue(10000, [&] {
      return ReadHostFile(trace).find("(DELAYED)") != std::string::npos;
    })) << "the program never asked for its path";
    fs::rename(base / "co/board", base / "co/board.real");
    LinkOwnedBy(base / "priv/board", base / "co/board", kCoUser);
    const Ran ran = FinishProgram(run, logs.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Tree(base / "priv"), kPrivateTree);
    EXPECT_TRUE(fs::exists(base / "co/board.real/screens" / fs::path(c.made)));
    if (c.argv.size() == 1) {
      EXPECT_EQ(ReadHostFile(base / "text/welcome.ans"), "screen A");
    }
  }
}

/// The screens directory is entered by whoever starts the run, through
/// whatever stands on the way: a co-user who may change the directory above
/// it puts in its place a link to a root-only directory of screens, or
/// renames a root-only directory that stands beside it there. A run or
/// --status started there with TOLVANE_DIRECTORY naming the screens
/// directory refuses the way on its own walk to it and does nothing at all
/// (75, one line); the same run in a directory no co-user can change
/// installs.
TEST(InstallAttacks, TheScreensDirectoryEnteredThroughACoUsersWayIsRefused) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  enum class Way { kLinked, kRenamedIn, kRoots };
  const struct {
    const char* name;
    Way way;
    bool status;  ///< --status in place of a run
    int exit;
  } kCases[] = {
      {"a run through the link", Way::kLinked, false, 75},
      {"--status through the link", Way::kLinked, true, 75},
      {"a run in a root-only directory renamed into place", Way::kRenamedIn,
       false, 75},
      {"a run in a directory of root's", Way::kRoots, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    MakeBoard(base);
    fs::create_directories(base / "text");
    WriteHostFile(base / "text/welcome.ans", "old screen");
    WriteHostFile(base / "priv/board/screens/P.ANS", "private screen");
    std::string named = base / "screens";
    if (c.way != Way::kRoots) {
      named = base / "co/screens";
      fs::rename(base / "screens", base / "co/screens.real");
    }
    if (c.way == Way::kLinked) {
      LinkOwnedBy(base / "priv/board/screens", named, kCoUser);
    } else if (c.way == Way::kRenamedIn) {
      // Root's own directory beside the screens, in the co-user's: the
      // co-user renames it to the screens directory's name.
      fs::create_directories(named);
      chmod(named.c_str(), 0700);
      WriteHostFile(named + "/K.ANS", "root's own screen");
    }
    const std::vector<std::string> before = Tree(base.path());
    std::vector<std::string> argv{kTolvane};
    if (c.status) argv.emplace_back("--status");
    argv.push_back(DosPath(base / "text/welcome.ans"));
    const Ran ran =
        RunEndingThePause(named, argv, {{"TOLVANE_DIRECTORY", named}});
    EXPECT_EQ(ran.status, c.exit) << ran.err;
    if (c.exit != 0) {
      EXPECT_EQ(ran.err, "tolvane: TOLVANE_DIRECTORY \"" + named +
                             "\" cannot be reached: Permission denied\n");
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(Tree(base.path()), before);
      EXPECT_EQ(ReadHostFile(base / "text/welcome.ans"), "old screen");
      EXPECT_EQ(ReadHostFile(base / "priv/board/screens/P.ANS"),
                "private screen");
    } else {
      EXPECT_EQ(ReadHostFile(base / "text/welcome.ans"), "screen A");
      EXPECT_TRUE(fs::exists(named + "/tl.dat"));
    }
  }
}

/// A racer of the co-user's swaps a directory above the working directory
/// and one above the target's directory with links into a root-only
/// directory, back and forth, during the runs: nothing ever lands there,
/// the target is always whole, and since the co-user may change those
/// directories, no run goes through them at all. Each run starts in the
/// real working directory (by the test's own descriptor of it), as cron's
/// cd did before the racer struck.
TEST(InstallAttacks, ARacerSwappingDirectoriesOnTheWayForLinksLeadsNoneAway) {
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists(kDirectoryRacer)) {
    GTEST_SKIP() << "no racer at " << kDirectoryRacer;
  }
  TempDir base;
  MakeBoard(base);
  fs::create_directories(base / "co/a");
  fs::rename(base / "screens", base / "co/a/screens");
  fs::create_directories(base / "co/b/text");
  fs::create_directories(base / "priv/a/screens");
  fs::create_directories(base / "priv/b/text");
  WriteHostFile(base / "co/b/text/welcome.ans", "old screen");
  LinkOwnedBy(base / "priv/a", base / "co/a.link", kCoUser);
  LinkOwnedBy(base / "priv/b", base / "co/b.link", kCoUser);
  const std::vector<std::string> privateTree = Tree(base / "priv");
  // The real directories, held by the test (and its runs) whatever their
  // names are now.
  const int screens =
      open((base / "co/a/screens").c_str(), O_RDONLY | O_DIRECTORY);
  const int text = open((base / "co/b/text").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(screens, 0);
  ASSERT_GE(text, 0);
  const std::string inScreens = "/proc/self/fd/" + std::to_string(screens);
  const std::string target =
      "/proc/self/fd/" + std::to_string(text) + "/welcome.ans";

  CoUserRacer racer;
  ASSERT_TRUE(racer.Start(
      base.path(), {kDirectoryRacer, racer.ready(), base / "co/a",
                    base / "co/a.link", base / "co/b", base / "co/b.link"}))
      << "the racer did not start";

  std::map<int, int> statuses;
  int wrong = 0;
  const RacerRuns budget;
  int runs = 0;
  for (int run = 0; budget.More(run); ++run, ++runs) {
    const Ran ran = RunEndingThePause(
        inScreens, {kTolvane, DosPath(base / "co/b/text/welcome.ans")});
    ++statuses[ran.status];
    const std::string now = ReadHostFile(target);
    if (now != "old screen" && now != "screen A" && now != "screen B" &&
        ++wrong <= 5) {
      ADD_FAILURE() << "run " << run << ": the target holds " << now.size()
                    << " bytes";
    }
  }
  const Ran raced = racer.Stop();
  close(screens);
  close(text);
  EXPECT_EQ(Tree(base / "priv"), privateTree);
  EXPECT_EQ(wrong, 0);
  std::cout << runs << " runs against the directory racer ("
            << raced.out.substr(0, raced.out.find('\n'))
            << "), exit statuses:" << ByStatus(statuses) << "\n";
  EXPECT_EQ(raced.status, 0) << raced.err;
  EXPECT_EQ(raced.out.find("swaps 0\n"), std::string::npos) << raced.out;
  // The directories on the way lie in the co-user's, who could put any
  // directory there: no run goes through them, whatever the racer has put
  // there at the moment, and each ends with 75.
  EXPECT_EQ(statuses[75], runs) << ByStatus(statuses);
}

}  // namespace
}  // namespace tolvane::e2e
