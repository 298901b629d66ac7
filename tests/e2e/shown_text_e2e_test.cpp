// SPDX-License-Identifier: MIT
// What the real programs leave on a terminal from host text that a co-user
// controls (names of screens, the bytes of tl.dat): nothing a terminal acts
// on, and no value of unbounded length.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

// A file name as its raw bytes on the host, and the text a report must show for it: a backslash,
// an x and two capital hex digits for each byte that may not reach the terminal, the other
// characters as they are.
struct HostileName {
  std::string name;
  std::string shown;
};

// The same control can arrive as ESC [, as the single byte 9B or as its UTF-8 form C2 9B, so each
// has a row. Some literals are split after \x9b because a hex escape takes in every hex digit that
// follows, and would swallow the 2 of "2J".
const HostileName kHostileNames[] = {
    {"\x1b[2J\x1b]0;TITLE\a.ans", "\\x1B[2J\\x1B]0;TITLE\\x07.ans"},
    {"csi\x9b"
     "2J.ans",
     "csi\\x9B2J.ans"},
    {"utf\xc2\x9b"
     "2J.ans",
     "utf\\xC2\\x9B2J.ans"},
    {"cp\xb0\xb1.ans", "cp\\xB0\\xB1.ans"},
    {"new\nline.ans", "new\\x0Aline.ans"},
};

TEST(ShownTextEndToEnd, TheErrorLineShowsAHostileNameEscaped) {
  // Two failing runs side by side.
  TempDir screens;
  TempDir bbs;
  const HostileName& hostile = kHostileNames[0];
  WriteHostFile(screens / hostile.name, "screen");
  // Without a read permission the screen can still be listed and chosen, but copying it is
  // expected to fail with 75, in a message that has to name it.
  chmod((screens / hostile.name).c_str(), 0200);
  TempDir big;
  WriteHostFile(big / "A.ANS", "screen");
  // One number of 1048576 digits with no line end: a message that quoted the value whole would be
  // a megabyte long.
  WriteHostFile(big / "tl.dat", std::string(1 << 20, '7'));
  const std::string target = DosPath(bbs.path()) + "\\WELCOME.ANS";

  PauseEnded a = StartEndingThePause(screens.path(), {kTolvane, target, "DV"});
  PauseEnded b = StartEndingThePause(big.path(), {kTolvane, target, "DV"});
  const Ran unreadable = FinishEndingThePause(a);
  const Ran tooLarge = FinishEndingThePause(b);

  EXPECT_EQ(unreadable.status, 75) << unreadable.err;
  EXPECT_NE(unreadable.err.find(hostile.shown), std::string::npos)
      << unreadable.err;
  // Finding the escaped form does not rule out that the raw bytes appear elsewhere, so the whole
  // message is checked as well.
  EXPECT_TRUE(PlainForATerminal(unreadable.err, true)) << unreadable.err;

  EXPECT_EQ(tooLarge.status, 6) << tooLarge.err;
  // The message quotes the first 40 bytes, marks the cut with dots and gives the full size.
  EXPECT_NE(
      tooLarge.err.find("\"" + std::string(40, '7') + "...\" (1048576 bytes)"),
      std::string::npos)
      << tooLarge.err.substr(0, 200);
  // This bounds the message as a whole, so the value cannot slip out a second time outside the
  // quotation.
  EXPECT_LT(tooLarge.err.size(), 400u);
}

TEST(ShownTextEndToEnd, StatusShowsEveryHostileNameEscaped) {
  TempDir screens;
  for (const HostileName& hostile : kHostileNames) {
    WriteHostFile(screens / hostile.name, "screen");
  }
  WriteHostFile(screens / "A.ANS", "screen");
  // A name that cannot rotate is shown as well, with its reason.
  std::filesystem::create_directory(screens / "dir\x1b[1m");
  // The control sequence follows a valid number on the first line. The 6 matches the five hostile
  // names and A.ANS; the directory is no entry.
  WriteHostFile(screens / "tl.dat", "1\x1b]0;X\a\r\n6\r\n");
  const RunResult status = RunTolvane(screens.path(), {"--status"});
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_TRUE(PlainForATerminal(status.output, true)) << status.output;
  for (const HostileName& hostile : kHostileNames) {
    EXPECT_NE(status.output.find(hostile.shown), std::string::npos)
        << hostile.shown << "\n"
        << status.output;
  }
  EXPECT_NE(status.output.find("dir\\x1B[1m"), std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("tl.dat     1\\x1B]0;X\\x07"), std::string::npos)
      << status.output;
}

TEST(ShownTextEndToEnd, TheInterpretersMessageShowsAHostilePathEscaped) {
  TempDir top;
  // The hostile bytes are in the directory's name, while the command below gives only plain file
  // names. They can reach the message only through the path of the working directory.
  const std::string dir = top / "\x1b]0;pwned\a";
  std::filesystem::create_directory(dir);
  WriteHostFile(dir + "/A.ANS", "screen");
  chmod((dir + "/A.ANS").c_str(), 0200);
  // The interpreter runs directly here, without tolvane around it, so the escaping checked is that
  // of its own error output.
  const Ran copy = RunProgram(dir, {kInterpreter, "/C", "copy A.ANS B.ANS"});
  EXPECT_EQ(copy.status, 75) << copy.err;
  EXPECT_NE(copy.err.find("\\x1B]0;pwned\\x07/A.ANS"), std::string::npos)
      << copy.err;
  EXPECT_TRUE(PlainForATerminal(copy.err, true)) << copy.err;
}

}  // namespace
}  // namespace tolvane::e2e
