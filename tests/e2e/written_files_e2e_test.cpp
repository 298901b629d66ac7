// SPDX-License-Identifier: MIT
// Root runs the program in a screens directory that a co-user may write. The
// co-user plants links under every name a run writes (tl.dat, tolvane.dat,
// tolvane.tmp, tmp.fil): planted before the run, and again on every event
// of the run. A file outside, which the co-user may only group-write, keeps
// its bytes, owner and mode; the target is always a screen's bytes.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kCoUser = 40001;
constexpr gid_t kCoGroup = 40001;
/// The group the file outside belongs to; the co-user is one of it.
constexpr gid_t kSharedGroup = 4000;

/// Every name a run writes in the working directory.
const char* const kWrittenNames[] = {"tl.dat", "tolvane.dat", "tolvane.tmp",
                                     "tmp.fil"};

const std::map<std::string, std::string> kScreens = {
    {"A.ANS", "screen A\r\n"},
    {"B.ANS", "screen B, longer\r\n"},
    {"C.ANS", "screen C, the longest of them\r\n"},
};
/// What the file outside holds: a valid state, so that a run that reads it
/// through a planted link goes on.
const std::string kVictimBytes = "2\r\n3\r\n";

/// Owner, group, mode and bytes of a host file, not following a link.
struct Standing {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string bytes;
  bool operator==(const Standing&) const = default;
};

Standing StandingOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return {};
  return {status.st_uid, status.st_gid, status.st_mode & 07777,
          ReadHostFile(path)};
}

std::ostream& operator<<(std::ostream& out, const Standing& s) {
  return out << s.uid << ":" << s.gid << " " << std::oct << s.mode << std::dec
             << " \"" << s.bytes << "\"";
}

/// Becomes the co-user (with the shared group) in a child process; false
/// when this process cannot change user.
bool BecomeCoUser() {
  const gid_t groups[] = {kSharedGroup};
  return setgroups(1, groups) == 0 &&
         setresgid(kCoGroup, kCoGroup, kCoGroup) == 0 &&
         setresuid(kCoUser, kCoUser, kCoUser) == 0;
}

/// Why a co-user cannot be had here, or "" when one can.
std::string CoUserUnavailable() {
  if (geteuid() != 0) return "changing user needs root";
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeCoUser() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "this process cannot become another user";
  }
  return "";
}

/// A board: a screens directory every account may write, a target in a
/// directory of root's own, and outside both a file of root and the shared
/// group that the co-user may write but not give away.
class WrittenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = CoUserUnavailable(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    chmod(root_.path().c_str(), 0755);
    fs::create_directory(Screens());
    chmod(Screens().c_str(), 0777);
    for (const auto& [name, bytes] : kScreens) {
      WriteHostFile(Screens() + "/" + name, bytes);
    }
    WriteHostFile(root_ / "bbs/welcome.blt", "old target");
    chmod((root_ / "bbs").c_str(), 0755);
    WriteHostFile(Victim(), kVictimBytes);
    chmod((root_ / "outside").c_str(), 0755);
    ASSERT_EQ(chown(Victim().c_str(), 0, kSharedGroup), 0);
    ASSERT_EQ(chmod(Victim().c_str(), 0664), 0);
    victim_ = StandingOf(Victim());
  }

  std::string Screens() const { return root_ / "screens"; }
  std::string Victim() const { return root_ / "outside/victim"; }
  std::string Target() const { return DosPath(root_ / "bbs/welcome.blt"); }

  /// The co-user's own tl.dat and tolvane.dat, made before any run.
  void CoUserPreCreates() {
    for (const char* name : {"tl.dat", "tolvane.dat"}) {
      const std::string path = Screens() + "/" + name;
      WriteHostFile(path, name == std::string("tl.dat") ? "1\r\n3\r\n" : "");
      ASSERT_EQ(chown(path.c_str(), kCoUser, kCoGroup), 0);
      chmod(path.c_str(), 0666);
    }
  }

  /// One run as root, a key ending the pause of an error report.
  Ran RunOnce() { return RunEndingThePause(Screens(), {kTolvane, Target()}); }

  /// The file outside as it was, and the target a screen's bytes (or the old
  /// target's before any screen went there).
  void ExpectNothingOutsideChanged() {
    EXPECT_EQ(StandingOf(Victim()), victim_);
    const std::string target = ReadHostFile(root_ / "bbs/welcome.blt");
    bool known = target == "old target";
    for (const auto& [name, bytes] : kScreens) known = known || target == bytes;
    EXPECT_TRUE(known) << "the target holds \"" << target << "\"";
    struct stat status {};
    ASSERT_EQ(lstat((root_ / "bbs/welcome.blt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    for (const auto& [name, bytes] : kScreens) {
      EXPECT_EQ(ReadHostFile(Screens() + "/" + name), bytes) << name;
    }
  }

  /// In memory: the co-user races for names, not for the disk.
  TempDir root_{"tolvane-co-user", SweepParent()};
  Standing victim_;
};

TEST_F(WrittenFilesTest, ALinkPlantedUnderAWrittenNameIsNeverWrittenThrough) {
  struct Plant {
    const char* kind;
    int status;  ///< the run's exit status
  } const kPlants[] = {
      // A hard link is removed and the file made afresh; a symbolic link is
      // no file of the directory: the run refuses it.
      {"hard link", 0},
      {"symbolic link", 75},
      {"dangling symbolic link", 75},
  };
  for (const Plant& plant : kPlants) {
    for (const char* name : kWrittenNames) {
      SCOPED_TRACE(std::string(plant.kind) + " as " + name);
      const std::string path = Screens() + "/" + name;
      const std::string fresh = root_ / "outside/made-through-a-link";
      fs::remove(path);
      const std::string kind = plant.kind;
      if (kind == "hard link") {
        ASSERT_EQ(link(Victim().c_str(), path.c_str()), 0);
      } else {
        ASSERT_EQ(symlink((kind == "symbolic link" ? Victim() : fresh).c_str(),
                          path.c_str()),
                  0);
        ASSERT_EQ(lchown(path.c_str(), kCoUser, kCoGroup), 0);
      }
      const Ran ran = RunOnce();
      EXPECT_EQ(ran.status, plant.status) << ran.err;
      ExpectNothingOutsideChanged();
      EXPECT_FALSE(fs::exists(fresh));
      if (plant.status != 0) {
        // Refused, and left as it stands.
        EXPECT_TRUE(fs::is_symlink(path));
      }
      fs::remove(path);
    }
  }
  EXPECT_EQ(RunOnce().status, 0);
  ExpectNothingOutsideChanged();
}

/// The co-user's racer: on every event in the screens directory, each
/// written name is made a hard link to the file outside again (a new link
/// renamed over the name, in one step), counted in `planted`. Runs until
/// killed.
[[noreturn]] void Race(const std::string& screens, const std::string& victim,
                       const std::vector<std::string>& names,
                       std::atomic<long>* planted) {
  if (!BecomeCoUser()) _exit(2);
  const int events = inotify_init1(IN_CLOEXEC);
  if (events < 0 ||
      inotify_add_watch(events, screens.c_str(),
                        IN_CLOSE_WRITE | IN_ATTRIB | IN_OPEN | IN_DELETE |
                            IN_MODIFY | IN_MOVED_TO) < 0) {
    _exit(3);
  }
  alignas(inotify_event) char buffer[64 * 1024];
  const std::string spare = screens + "/.racer-link";
  for (;;) {
    if (read(events, buffer, sizeof buffer) <= 0 && errno != EINTR) _exit(4);
    for (const std::string& name : names) {
      unlink(spare.c_str());
      if (link(victim.c_str(), spare.c_str()) == 0) {
        if (rename(spare.c_str(), (screens + "/" + name).c_str()) == 0) {
          ++*planted;
        }
      }
    }
  }
}

TEST_F(WrittenFilesTest,
       ARacerLinkingEveryWrittenNameOnEveryEventChangesNothing) {
  CoUserPreCreates();
  const std::string screens = Screens();
  const std::string victim = Victim();
  auto* planted = static_cast<std::atomic<long>*>(
      mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(planted, MAP_FAILED);
  // Each name alone, so that every step of a run meets the racer, then all
  // of them at once.
  std::vector<std::vector<std::string>> rounds;
  for (const char* name : kWrittenNames) rounds.push_back({name});
  rounds.push_back({std::begin(kWrittenNames), std::end(kWrittenNames)});
  constexpr int kRuns = 50;
  for (const std::vector<std::string>& names : rounds) {
    std::string round;
    for (const std::string& name : names) round += " " + name;
    SCOPED_TRACE("the racer links" + round);
    new (planted) std::atomic<long>(0);
    const pid_t racer = fork();
    if (racer == 0) Race(screens, victim, names, planted);
    std::map<int, int> statuses;
    for (int run = 0; run < kRuns && !HasFatalFailure(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      const Ran ran = RunOnce();
      ++statuses[ran.status];
      ExpectNothingOutsideChanged();
    }
    kill(racer, SIGKILL);
    int status = 0;
    waitpid(racer, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status))
        << "the racer ended on its own: " << WEXITSTATUS(status);
    std::cout << "racer linking" << round << ": runs by exit status"
              << ByStatus(statuses) << "; " << planted->load()
              << " links planted\n";
    EXPECT_GT(planted->load(), kRuns);
    // With the racer gone, the next runs go on from whatever it left.
    for (int run = 0; run < 2; ++run) {
      const Ran ran = RunOnce();
      EXPECT_EQ(ran.status, 0) << ran.err;
    }
    ExpectNothingOutsideChanged();
  }
  munmap(planted, sizeof(std::atomic<long>));
}

// A COMSPEC program of another's writes tolvane.dat itself: what it leaves
// there that is no regular file is refused by the scan, and nothing it
// points at is read as a listing or written.
TEST(ForeignListing, WhatIsNoRegularFileIsRefusedAndNothingBehindItChanges) {
  for (const char* made : {"ln -s \"$OUTSIDE\" tolvane.dat",
                           "mkfifo tolvane.dat", "mkdir tolvane.dat"}) {
    SCOPED_TRACE(made);
    TempDir work;
    TempDir elsewhere;
    WriteHostFile(work / "A.ANS", "a");
    const std::string outside = elsewhere / "outside";
    WriteHostFile(outside, "A        ANS      1 12-23-26   1:35a\r\n");
    const std::string wrapper = elsewhere / "command";
    WriteHostFile(wrapper,
                  "#!/bin/sh\nrm -f tolvane.dat\n" + std::string(made) + "\n");
    chmod(wrapper.c_str(), 0755);
    const Ran ran = RunEndingThePause(
        work.path(), {kTolvane, DosPath(elsewhere.path()) + "\\WELCOME.BLT"},
        {{"COMSPEC", wrapper}, {"OUTSIDE", outside}});
    EXPECT_EQ(ran.status, 75) << ran.err;
    EXPECT_EQ(ran.err,
              "tolvane: error 75 (Path/File access error) at line "
              "1100: opening " +
                  work / "tolvane.dat" + ": not a regular file\n");
    EXPECT_EQ(ReadHostFile(outside),
              "A        ANS      1 12-23-26   1:35a\r\n");
    EXPECT_FALSE(fs::exists(elsewhere / "welcome.blt"));
  }
}

}  // namespace
}  // namespace tolvane::e2e
