// SPDX-License-Identifier: MIT
// The real program with its target on a file system that does not tell
// small letters from capitals.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace tolvane::e2e
