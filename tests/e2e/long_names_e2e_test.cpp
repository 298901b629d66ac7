// SPDX-License-Identifier: MIT
// A board whose screens all have long host names: they rotate under their
// short aliases, and the set keeps its host names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

using NameList = std::vector<std::string>;

time_t ModifiedSeconds(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mtime;
}

void SetModified(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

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

/// Runs `program` with `args` in `dir`; its standard output.
std::string RunIn(const std::string& dir, const std::string& program,
                  const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return output;
}

/// A working directory holding the long-named screens, a hidden file and
/// the target's directory.
NameList MakeBoard(const TempDir& work) {
  NameList names{".hidden-screen.ans", "bbs", "tl.dat", "tolvane.dat"};
  WriteHostFile(work / ".hidden-screen.ans", "never listed");
  for (const Screen& screen : kScreens) {
    WriteHostFile(work / screen.host, screen.bytes);
    SetModified(work / screen.host, screen.modified);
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
    EXPECT_EQ(ModifiedSeconds(work / "bbs/welcome.blt"), installed.modified);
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
  const std::string listing = RunIn(work.path(), kInterpreter, {"/C", "dir"});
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
      RunIn(work.path(), kInterpreter, {"/C", "copy CHRIS~RE.ANS tmp.fil"}),
      "        1 file(s) copied\r\n");
  EXPECT_EQ(ReadHostFile(work / "tmp.fil"), "snow\r\n");
  EXPECT_EQ(ModifiedSeconds(work / "tmp.fil"), 1700000001);
}

}  // namespace
}  // namespace tolvane::e2e
