// SPDX-License-Identifier: MIT
// The real program with its target on a file system that does not tell
// small letters from capitals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "case_insensitive_mount.h"
#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

using NameList = std::vector<std::string>;

TEST(CaseInsensitive, StatusSucceedsForAnySpelling) {
  CaseInsensitiveMount ntfs;
  if (!ntfs.mounted()) {
    GTEST_SKIP() << "no case-insensitive mount to test on: " << ntfs.whyNot();
  }
  WriteHostFile((ntfs / "Welcome.BLT"), "yesterday\r\n");

  struct stat status {};
  EXPECT_EQ(stat((ntfs / "WELCOME.BLT").c_str(), &status), 0);
  // The mount lists names in small letters; the image keeps the spelling.
  EXPECT_EQ(Names(ntfs.path()), NameList{"welcome.blt"});
  EXPECT_EQ(ntfs.StoredNames(), NameList{"Welcome.BLT"});
  EXPECT_EQ(ReadHostFile((ntfs / "WELCOME.BLT")), "yesterday\r\n");
}

// Installs a screen over the target welcome.blt on the mount and checks
// that the target keeps that host spelling, the one its directory lists,
// and is not stored as WELCOME.BLT, a spelling that only a status call
// (which succeeds there for any spelling) could suggest.
TEST(CaseInsensitive, TargetKeepsTheSpellingItsDirectoryHolds) {
  CaseInsensitiveMount ntfs;
  if (!ntfs.mounted()) {
    GTEST_SKIP() << "no case-insensitive mount to test on: " << ntfs.whyNot();
  }
  TempDir work;
  WriteHostFile((work / "A.ANS"), "screen A\r\n");
  WriteHostFile((work / "B.ANS"), "screen B\r\n");
  WriteHostFile((ntfs / "welcome.blt"), "yesterday\r\n");

  const RunResult run =
      RunTolvane(work.path(), {DosPath(ntfs / "WELCOME.BLT"), "DV"});

  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadHostFile((ntfs / "welcome.blt")), "screen A\r\n");
  EXPECT_EQ(ntfs.StoredNames(), NameList{"welcome.blt"});
}

/// Every name of `dir` with its bytes.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : Names(dir)) {
    contents[name] = ReadHostFile(dir + "/" + name);
  }
  return contents;
}

// Two stored spellings of the target's name, made through a mount that
// keeps case: the mount that folds case lists both as welcome.blt and opens
// either by any spelling. The run stops with 58 before it touches either,
// and says why; so does the next one.
TEST(CaseInsensitive, CaseTwinsOfTheTargetStopTheRunAndStayAsTheyAre) {
  CaseInsensitiveMount ntfs;
  if (!ntfs.mounted()) {
    GTEST_SKIP() << "no case-insensitive mount to test on: " << ntfs.whyNot();
  }
  std::map<std::string, std::string> stored;
  ASSERT_TRUE(ntfs.KeepingCase([&] {
    WriteHostFile(ntfs / "welcome.blt", "small\r\n");
    WriteHostFile(ntfs / "WELCOME.BLT", "capitals\r\n");
    stored = Contents(ntfs.path());
  }));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(Names(ntfs.path()), (NameList{"welcome.blt", "welcome.blt"}));
  TempDir work;
  WriteHostFile(work / "A.ANS", "screen A\r\n");
  const std::string target = DosPath(ntfs / "WELCOME.BLT");

  const RunResult status = RunTolvane(work.path(), {"--status", target});
  EXPECT_EQ(status.status, 58) << status.output;
  EXPECT_NE(status.output.find("2 spellings of the target's name"),
            std::string::npos)
      << status.output;
  for (int run = 0; run < 2; ++run) {
    const Ran ran = RunEndingThePause(work.path(), {kTolvane, target, "DV"});
    EXPECT_EQ(ran.status, 58) << ran.err;
    EXPECT_NE(ran.err.find("its directory holds 2 spellings of the target's "
                           "name (welcome.blt, welcome.blt; this file system "
                           "lists them alike); none of them is replaced"),
              std::string::npos)
        << ran.err;
  }
  std::map<std::string, std::string> after;
  ASSERT_TRUE(ntfs.KeepingCase([&] { after = Contents(ntfs.path()); }));
  EXPECT_EQ(after, stored);
}

// The same with plain twins on file systems that keep case, side by side.
TEST(CaseInsensitive, PlainCaseTwinsOfTheTargetStopTheRun) {
  TempDir onDisk;
  TempDir onTmpfs("tolvane-test", "/dev/shm");
  std::vector<PauseEnded> runs;
  for (const TempDir* dir : {&onDisk, &onTmpfs}) {
    WriteHostFile(*dir / "screens/A.ANS", "screen A\r\n");
    WriteHostFile(*dir / "bbs/welcome.blt", "small\r\n");
    WriteHostFile(*dir / "bbs/WELCOME.BLT", "capitals\r\n");
    runs.push_back(StartEndingThePause(
        *dir / "screens",
        {kTolvane, DosPath(*dir / "bbs") + "\\WELCOME.BLT", "DV"}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const TempDir& dir = i == 0 ? onDisk : onTmpfs;
    const Ran ran = FinishEndingThePause(runs[i]);
    EXPECT_EQ(ran.status, 58) << ran.err;
    EXPECT_NE(ran.err.find("2 spellings of the target's name (WELCOME.BLT, "
                           "welcome.blt); none of them is replaced"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(Contents(dir / "bbs"), (std::map<std::string, std::string>{
                                         {"WELCOME.BLT", "capitals\r\n"},
                                         {"welcome.blt", "small\r\n"}}));
  }
}

}  // namespace
}  // namespace tolvane::e2e
