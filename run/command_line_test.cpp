// SPDX-License-Identifier: MIT
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"

namespace tolvane {
namespace {

// Pins the edges of the tail: only blanks are skipped at the front, blanks at the end stay, a CR
// drops the rest together with any later words, and bytes above 127 are left as they are. An empty
// first word leaves just the joining blank, which is then skipped.
TEST(CommandTailTest, ReadsTheWordsAsDosPassesTheTail) {
  const struct {
    std::vector<std::string> words;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"c:\\bbs\\welcome.blt", "dv"}, "C:\\BBS\\WELCOME.BLT DV"},
      {{"  \\bbs\\a.b"}, "\\BBS\\A.B"},    // leading blanks skipped
      {{"\t\\bbs\\a.b"}, "\t\\BBS\\A.B"},  // a tab is not
      {{"\\bbs\\welcome.blt "}, "\\BBS\\WELCOME.BLT "},  // trailing blank kept
      {{"\\a\rb", "c"}, "\\A"},                          // a CR ends the tail
      {{"\\\x84x\xE1"}, "\\\x84X\xE1"},                  // only a to z change
      {{"", "\\x"}, "\\X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadCommandTail(c.words), c.tail);
  }
}

class ParseTargetTest : public ::testing::Test {
 protected:
  struct Result {
    bool banner;
    // True both when ParseTarget ends the run and when it returns without a file name.
    bool help;
    int16_t quietMode;
    std::string targetDir;
    std::string targetFile;
  };

  /// What the run makes of a tail: the banner decision, then ParseTarget and
  /// the run sequence's own check of its results.
  Result Parse(const std::string& tail) {
    FakePlatform fp;
    fp.keyboard.TypeAhead();
    Program program(fp.platform);
    program.state.commandTail = tail;
    // The banner is decided on the whole tail, before any splitting, so "\ADV" gets none although
    // it is too short to count as quiet.
    Result result{!EndsInQuietSuffix(tail), false, 0, "", ""};
    try {
      ParseTarget(program);
      // A tail such as "\BBS\" passes ParseTarget with an empty file name, and the run sequence is
      // what sends it to the help screen.
      result.help = program.state.targetFile.empty();
    } catch (const RunEnds&) {
      EXPECT_EQ(program.exitStatus, kExitHelpShown);
      result.help = true;
    }
    // The state is read after the handler because part of it may be set before the help screen
    // ends the run: "C: DV" has quietMode -1 and still shows help.
    result.quietMode = program.state.quietMode;
    result.targetDir = program.state.targetDir;
    result.targetFile = program.state.targetFile;
    return result;
  }
};

// The suffix rows show that three characters are cut whatever the first of them is, so
// "SCREEN.ADV" becomes "SCREEN.".
TEST_F(ParseTargetTest, EveryFormOfTheTargetPath) {
  const struct {
    std::string tail;
    bool banner;
    int16_t quiet;
    bool help;
    std::string dir;
    std::string file;
  } cases[] = {
      {"\\BBS\\WELCOME.BLT", true, 0, false, "\\BBS\\", "WELCOME.BLT"},
      {"C:\\BBS\\WELCOME.BLT DV", false, -1, false, "C:\\BBS\\", "WELCOME.BLT"},
      {"\\BBS\\WELCOME.BLTDV", false, -1, false, "\\BBS\\", "WELCOME.BL"},
      {"\\BBS\\SCREEN.ADV", false, -1, false, "\\BBS\\", "SCREEN."},
      {"\\WELCOME.BLT", true, 0, false, "\\", "WELCOME.BLT"},
      {"1:\\X\\Y.Z", true, 0, false, "1:\\X\\", "Y.Z"},
      {"\\BBS\\WELCOME.BLT X", true, 0, false, "\\BBS\\", "WELCOME.BLT X"},
      {"\\BBS\\WELCOME.BLT ", true, 0, false, "\\BBS\\", "WELCOME.BLT "},
      {"\\BBS\\WELCOME.BLT  DV", false, -1, false, "\\BBS\\", "WELCOME.BLT "},
      {"WELCOME.BLT", true, 0, true, "", ""},
      {"BBS\\WELCOME.BLT", true, 0, true, "", ""},
      {"C:WELCOME.BLT", true, 0, true, "", ""},
      {"/BBS/WELCOME.BLT", true, 0, true, "", ""},
      {"\t\\BBS\\WELCOME.BLT", true, 0, true, "", ""},
      {"\\BBS\\", true, 0, true, "\\BBS\\", ""},
      {"\\A\\B", true, 0, true, "", ""},
      {"\\ADV", false, 0, true, "", ""},
      {"C: DV", false, -1, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const Result r = Parse(c.tail);
    EXPECT_EQ(r.banner, c.banner);
    EXPECT_EQ(r.quietMode, c.quiet);
    EXPECT_EQ(r.help, c.help);
    // On the way to the help screen ParseTarget may already have stored names, as "C:WELCOME.BLT"
    // leaves WELCOME.BLT in targetFile. A row that expects help and gives no directory makes no
    // claim about them.
    if (!c.help || !c.dir.empty()) {
      EXPECT_EQ(r.targetDir, c.dir);
      EXPECT_EQ(r.targetFile, c.file);
    }
  }
}

}  // namespace
}  // namespace tolvane
