// SPDX-License-Identifier: MIT
// `tolvane --status` of the real build: what it says comes next is what the
// next run installs, and it leaves the directory as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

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

}  // namespace
}  // namespace tolvane::e2e
