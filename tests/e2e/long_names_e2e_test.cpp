// SPDX-License-Identifier: MIT
// A board whose screens all have long host names: they rotate under their
// short aliases, and the set keeps its host names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

using NameList = std::vector<std::string>;

/// The screens, in the name order of their aliases, and the alias of each.
struct Screen {
  const char* host;
  const char* alias;
  const char* bytes;
  time_t modified;
};
const Screen kScreens[] = {
    {"christmas-2026.ans", "CHRIS~RE ANS", "snow\r\n", 1700000001},
    {"Easter Sunday.ANS", "EASTE~KJ ANS", "eggs\r\n", 1700000002},
    {"m\xC3\xA5ne.ans", "MNE~DR   ANS", "moon\r\n", 1700000003},
    {"new year.ans", "NEWYE~1W ANS", "fireworks\r\n", 1700000004},
    {"solstice+winter.ans", "SOLST~NT ANS", "dark\r\n", 1700000005},
};

/// A working directory holding the long-named screens, a hidden file and
/// the target's directory.
NameList MakeBoard(const TempDir& work) {
  NameList names{".hidden-screen.ans", "bbs", "tl.dat", "tolvane.dat"};
  WriteHostFile(work / ".hidden-screen.ans", "never listed");
  for (const Screen& screen : kScreens) {
    WriteHostFile(work / screen.host, screen.bytes);
    SetModificationTime(work / screen.host, screen.modified);
    names.push_back(screen.host);
  }
  WriteHostFile(work / "bbs/welcome.blt", "old welcome");
  std::sort(names.begin(), names.end());
  return names;
}

/// Rotates the board through a whole cycle and one run more, with the
/// environment `env`, and checks every run.
void RotateOnce(const std::map<std::string, std::string>& env) {
  TempDir work;
  const NameList names = MakeBoard(work);
  const std::string target = DosPath(work.path()) + "\\BBS\\WELCOME.BLT DV";
  std::string catalogue;
  for (const Screen& screen : kScreens) {
    catalogue += std::string(screen.alias) + "\r\n";
  }

  const size_t count = std::size(kScreens);
  for (size_t run = 0; run <= count; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const RunResult result = RunTolvane(work.path(), {target}, "", env);
    ASSERT_EQ(result.status, 0) << result.output;
    const Screen& installed = kScreens[run % count];
    EXPECT_EQ(ReadHostFile(work / "bbs/welcome.blt"), installed.bytes);
    EXPECT_EQ(ModificationTime(work / "bbs/welcome.blt").tv_sec,
              installed.modified);
    EXPECT_EQ(ReadHostFile(work / "tolvane.dat"), catalogue);
    // The set keeps its host names and bytes; no alias lands on the host.
    EXPECT_EQ(Names(work.path()), names);
    for (const Screen& screen : kScreens) {
      EXPECT_EQ(ReadHostFile(work / screen.host), screen.bytes) << screen.host;
    }
  }
}

TEST(LongNames, ABoardOfLongNamedScreensRotatesThroughAWholeCycle) {
  RotateOnce({});
}

TEST(LongNames, TheInterpreterAsAProgramOfItsOwnFindsTheSameAliases) {
  // A COMSPEC outside the program's directory runs the interpreter as a
  // process of its own, which settles the aliases afresh.
  TempDir elsewhere;
  const std::string wrapper = elsewhere / "command";
  WriteHostFile(wrapper, "#!/bin/sh\nexec " + kInterpreter + " \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  RotateOnce({{"COMSPEC", wrapper}});
}

TEST(LongNames, DirListsTheAliasesAndCopyReachesTheLongName) {
  TempDir work;
  MakeBoard(work);
  const std::string listing =
      RunBuilt(kInterpreter, work.path(), {"/C", "dir"}).output;
  // Each alias with its file's size, in name order after the directory.
  size_t last = listing.find("\r\nBBS          <DIR>");
  ASSERT_NE(last, std::string::npos) << listing;
  for (const Screen& screen : kScreens) {
    char size[16];
    std::snprintf(size, sizeof size, "%10zu ",
                  std::string(screen.bytes).size());
    const size_t at = listing.find(std::string(screen.alias) + size);
    EXPECT_GT(at, last) << screen.alias << " in\n" << listing;
    last = at;
  }
  EXPECT_EQ(listing.find("HIDDEN"), std::string::npos);
  // ".", "..", BBS and the five screens.
  EXPECT_NE(listing.find("\r\n        8 File(s) "), std::string::npos);

  EXPECT_EQ(
      RunBuilt(kInterpreter, work.path(), {"/C", "copy CHRIS~RE.ANS tmp.fil"})
          .output,
      "        1 file(s) copied\r\n");
  EXPECT_EQ(ReadHostFile(work / "tmp.fil"), "snow\r\n");
  EXPECT_EQ(ModificationTime(work / "tmp.fil").tv_sec, 1700000001);
}

// A file of the target's name in the working directory never rotates,
// though a long name is listed under an alias the command line never gives;
// it stays as it is, and --status names it for what it is.
TEST(LongNames, AFileOfALongTargetNameNeverRotates) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "screen A\r\n");
  WriteHostFile(work / "B.ANS", "screen B\r\n");
  WriteHostFile(work / "welcome-screen.ans", "the board's own\r\n");
  WriteHostFile(work / "bbs/welcome-screen.ans", "old\r\n");
  const std::string target = DosPath(work.path()) + "\\BBS\\WELCOME-SCREEN.ANS";
  const RunResult status = RunTolvane(work.path(), {"--status", target});
  EXPECT_NE(
      status.output.find("\nthe target's name       welcome-screen.ans\n"),
      std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("\nentries    2\n"), std::string::npos)
      << status.output;
  for (const char* installed :
       {"screen A\r\n", "screen B\r\n", "screen A\r\n"}) {
    const RunResult run = RunTolvane(work.path(), {target, "DV"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadHostFile(work / "bbs/welcome-screen.ans"), installed);
    EXPECT_EQ(ReadHostFile(work / "welcome-screen.ans"), "the board's own\r\n");
  }
}

}  // namespace
}  // namespace tolvane::e2e
