// SPDX-License-Identifier: MIT
// `tolvane --status` of the real build: what it says comes next is what the
// next run installs, and it leaves the directory as it found it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

/// Every name of a directory with its bytes (for files) and its
/// modification time to the nanosecond.
std::map<std::string, std::tuple<std::string, long, long>> Snapshot(
    const std::string& dir) {
  std::map<std::string, std::tuple<std::string, long, long>> snapshot;
  for (const std::string& name : Names(dir)) {
    struct stat status {};
    lstat((dir + "/" + name).c_str(), &status);
    snapshot[name] = {
        S_ISREG(status.st_mode) ? ReadHostFile(dir + "/" + name) : "",
        status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
  }
  return snapshot;
}

/// The value of the header line `key` of a report.
std::string Field(const std::string& report, const std::string& key) {
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + " ", 0) == 0) {
      return line.substr(line.find_first_not_of(' ', key.size()));
    }
  }
  return "";
}

TEST(StatusEndToEnd, NextIsWhatTheNextRunInstallsOverAWholeCycle) {
  TempDir work;
  std::filesystem::create_directories(work / "screens");
  std::filesystem::create_directories(work / "bbs");
  const std::string screens = work / "screens";
  const std::map<std::string, std::string> kScreens = {
      {"NIGHT.ANS", "night"}, {"files.ans", "files"}, {"NEWS.ASC", "news"}};
  for (const auto& [name, bytes] : kScreens) {
    WriteHostFile(screens + "/" + name, bytes);
  }
  WriteHostFile(screens + "/welcome.ans", "not a screen");
  const std::string target = DosPath(work / "bbs") + "\\WELCOME.ANS";
  const std::map<std::string, std::string> kByDosName = {
      {"NIGHT.ANS", "night"}, {"FILES.ANS", "files"}, {"NEWS.ASC", "news"}};
  std::string order;
  for (int run = 0; run < 5; ++run) {
    const auto before = Snapshot(screens);
    const RunResult status = RunTolvane(screens, {"--status", target});
    ASSERT_EQ(status.status, 0) << status.output;
    EXPECT_EQ(Snapshot(screens), before) << "--status changed the directory";
    EXPECT_EQ(Field(status.output, "entries"), "3") << status.output;
    const std::string next = Field(status.output, "next");
    const std::string name = next.substr(next.find("  ") + 2);
    ASSERT_TRUE(kByDosName.count(name)) << status.output;

    const RunResult result = RunTolvane(screens, {target + " DV"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(ReadHostFile(work / "bbs/welcome.ans"), kByDosName.at(name))
        << "run " << run << "\n"
        << status.output;
    order += next.substr(0, 1);
    // The next report names what was just installed as the last.
    const RunResult after = RunTolvane(screens, {"--status", target});
    EXPECT_EQ(Field(after.output, "last"), next) << after.output;
  }
  // Name order FILES, NEWS, NIGHT, then round again.
  EXPECT_EQ(order, "12312");
}

TEST(StatusEndToEnd, CreatesNothingInAnEmptyDirectory) {
  TempDir work;
  const RunResult status = RunTolvane(work.path(), {"--status"});
  // Nothing to rotate: the next run ends with 9, and so does --status.
  EXPECT_EQ(status.status, 9);
  EXPECT_NE(status.output.find("\nentries    0\n"), std::string::npos)
      << status.output;
  EXPECT_TRUE(Names(work.path()).empty());
}

TEST(StatusEndToEnd, AMissingWorkingDirectoryIsPathNotFound) {
  TempDir work;
  std::filesystem::create_directories(work / "gone");
  // The child starts in the directory, which is then removed under it.
  const RunResult status = RunTolvane(work / "gone", {"--status"}, "", {}, [] {
    std::filesystem::remove(std::filesystem::current_path());
  });
  EXPECT_EQ(status.status, 76);
  EXPECT_EQ(status.output, "");
}

// Each name that does not rotate is named with why, as the listing and the
// scan of the real build leave it out.
TEST(StatusEndToEnd, EveryNameOutOfTheRotationSaysWhy) {
  TempDir work;
  const std::string dir = work.path();
  for (const char* name :
       {"A.ANS", "a.ans", ".hidden.ans", "TL.DAT", "NOTES.DIR", "tmp.fil",
        "WELCOME.ANS", "christmas-2026.ans"}) {
    WriteHostFile(dir + "/" + name, "x");
  }
  ASSERT_EQ(symlink("A.ANS", (dir + "/LINK.ANS").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/PIPE.ANS").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "/SUB").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/long-directory").c_str(), 0755), 0);
  const struct {
    const char* reason;
    const char* name;
  } kLeftOut[] = {
      {"hidden file", ".hidden.ans"},
      {"case twin: not listed", "a.ans"},
      {"symbolic link", "LINK.ANS"},
      {"not a regular file", "PIPE.ANS"},
      {"directory", "SUB"},
      {"directory", "long-directory"},
      {"excluded extension DAT", "TL.DAT"},
      {"excluded extension DIR", "NOTES.DIR"},
      {"scratch copy of a run", "tmp.fil"},
      {"the target's name", "WELCOME.ANS"},
  };
  const RunResult status =
      RunTolvane(dir, {"--status", DosPath(dir) + "\\WELCOME.ANS"});
  const std::string table =
      status.output.substr(status.output.find("\nNOT IN THE ROTATION"));
  std::string expected = "\nNOT IN THE ROTATION     HOST NAME\n";
  std::map<std::string, std::string> byName;
  for (const auto& row : kLeftOut) byName[row.name] = row.reason;
  for (const auto& [name, reason] : byName) {
    std::string line = reason;
    line.resize(24, ' ');
    expected += line + name + "\n";
  }
  EXPECT_EQ(table, expected) << status.output;
  EXPECT_EQ(Field(status.output, "entries"), "2") << status.output;
}

/// Gives `path` to the co-user.
void GiveToCoUser(const std::string& path) {
  ASSERT_EQ(chown(path.c_str(), kCoUser, kCoUser), 0) << path;
}

/// A board in `top` for the runs of one case: screens/ with A.ANS and B.ANS,
/// bbs/ with the target welcome.ans, everything root's and open to all to
/// read; `change` then makes the case.
struct WriteCase {
  const char* what;
  bool asCoUser;  ///< run --status and the run as uid 40001
  std::function<void(const std::string& top)> change;
  int status;  ///< what both end with
};

// Where the runner may not write, or not read: --status foresees the
// status the next run ends with, for a co-user and on a read-only mount.
TEST(StatusEndToEnd, TheOutcomeIsTheRunsWhereTheRunnerMayNotWriteOrRead) {
  // Root mounts the read-only file system too.
  if (const std::string why = WhyNoCoUser(); !why.empty()) GTEST_SKIP() << why;
  const WriteCase cases[] = {
      {"all is well for the co-user", true,
       [](const std::string& top) {
         GiveToCoUser(top + "/bbs");
         GiveToCoUser(top + "/bbs/welcome.ans");
       },
       0},
      {"a target directory the co-user may not write", true, nullptr, 58},
      {"no target yet, in a directory the co-user may not write", true,
       [](const std::string& top) {
         std::filesystem::remove(top + "/bbs/welcome.ans");
       },
       75},
      {"a working directory the co-user may not write", true,
       [](const std::string& top) {
         GiveToCoUser(top + "/bbs");
         chmod((top + "/screens").c_str(), 0755);
       },
       75},
      {"a screen the co-user may not read", true,
       [](const std::string& top) {
         GiveToCoUser(top + "/bbs");
         chmod((top + "/screens/A.ANS").c_str(), 0600);
       },
       75},
      {"a target on a read-only file system", false,
       [](const std::string& top) {
         const std::string bbs = top + "/bbs";
         std::filesystem::remove_all(bbs);
         std::filesystem::create_directory(bbs);
         if (mount("tmpfs", bbs.c_str(), "tmpfs", 0, "size=1m") == 0) {
           WriteHostFile(bbs + "/welcome.ans", "old");
           mount(nullptr, bbs.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                 nullptr);
         }
       },
       75},
  };
  std::vector<TempDir> tops;
  std::vector<PauseEnded> runs;
  std::vector<RunResult> statuses;
  for (const WriteCase& c : cases) {
    TempDir& top = tops.emplace_back();
    chmod(top.path().c_str(), 0755);
    WriteHostFile(top / "screens/A.ANS", "screen A");
    WriteHostFile(top / "screens/B.ANS", "screen B");
    WriteHostFile(top / "bbs/welcome.ans", "old");
    chmod((top / "screens").c_str(), 0777);
    chmod((top / "screens/A.ANS").c_str(), 0644);
    chmod((top / "screens/B.ANS").c_str(), 0644);
    if (c.change) c.change(top.path());
    const std::string target = DosPath(top / "bbs") + "\\WELCOME.ANS";
    std::vector<std::string> user;
    if (c.asCoUser) user = AsCoUser({});
    std::vector<std::string> status = user;
    status.insert(status.end(), {kTolvane, "--status", target});
    statuses.push_back(RunBuilt(status.front(), top / "screens",
                                {status.begin() + 1, status.end()}));
    std::vector<std::string> run = user;
    run.insert(run.end(), {kTolvane, target, "DV"});
    runs.push_back(StartEndingThePause(top / "screens", run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Ran ran = FinishEndingThePause(runs[i]);
    umount2((tops[i] / "bbs").c_str(), MNT_DETACH);
    EXPECT_EQ(statuses[i].status, cases[i].status) << statuses[i].output;
    EXPECT_EQ(ran.status, cases[i].status) << ran.err;
  }
}

}  // namespace
}  // namespace tolvane::e2e
