// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

// The "x" is input already waiting when the program offers its pause of 16 seconds, so the run has
// to end on that key. Sitting out the pause would break the bound of one second.
TEST(EndToEnd, NoArgumentsShowsTheHelpAndReturnsTwoAtOnceWhenAKeyWaits) {
  TempDir work;
  const RunResult run = RunTolvane(work.path(), {}, "x");
  EXPECT_EQ(run.status, 2);
  EXPECT_LT(run.seconds, 1.0);
  EXPECT_NE(run.output.find("Command Line Error: Assuming HELP is Needed"),
            std::string::npos);
  EXPECT_NE(
      run.output.find("Sample Command Line:   tolvane \\bbsdir\\welcome.blt"),
      std::string::npos);
  EXPECT_NE(run.output.find("Wait 16 seconds or press any key to continue..."),
            std::string::npos);
  EXPECT_NE(run.output.find("Thank you for using Tolvane!"), std::string::npos);
  // Plain text: no control sequences when standard output is no terminal.
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
}

TEST(EndToEnd, HelpAndVersionOptionsAnswerAtOnce) {
  TempDir work;
  const RunResult help = RunTolvane(work.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_LT(help.seconds, 1.0);
  // rfind with position 0 can match only at the very start, so this demands that the output begins
  // with the usage line and that nothing is printed before it.
  EXPECT_EQ(help.output.rfind("Usage: tolvane [C:]\\DIR\\TARGET.FIL [DV]\n", 0),
            0u)
      << help.output;
  const RunResult version = RunTolvane(work.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("tolvane 2.0.0\n"
                                 "Copyright (C) 2026 The Tolvane developers\n"
                                 "License: MIT ",
                                 0),
            0u)
      << version.output;
  // Nothing of a run: no screen, no file.
  EXPECT_TRUE(Names(work.path()).empty());
}

TEST(EndToEnd, TypicalRunFileForFile) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "screen A\r\n");
  WriteHostFile(work / "b.ans", "screen B\r\n");
  WriteHostFile(work / "C.Ans", "screen C\r\n");
  // Entry 1 of 3 was the last one installed. This run therefore takes entry 2, which is b.ans in
  // the name order A, B, C, and leaves "2" and "3" behind.
  WriteHostFile(work / "tl.dat", "1\r\n3\r\n");
  // The target exists under another spelling than the command line gives. The run must find it
  // whatever the case and replace its bytes under the name it has; a second file, welcome.blt,
  // would fail the check of the directory's names below.
  WriteHostFile(work / "bbsdir/Welcome.BLT", "yesterday\r\n");
  // A time well in the past shows that the installed file takes over the screen's time: a plain
  // write would stamp it with the present.
  SetModificationTime(work / "b.ans", 1700000000);
  const std::string target = DosPath(work.path()) + "\\bbsdir\\welcome.blt";

  const RunResult run = RunTolvane(work.path(), {target});

  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadHostFile(work / "tl.dat"), "2\r\n3\r\n");
  // The catalogue gives names in capitals, padded to eight columns, then a space and the
  // extension, whatever the case on the host.
  EXPECT_EQ(ReadHostFile(work / "tolvane.dat"),
            "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
  EXPECT_EQ(ReadHostFile(work / "bbsdir/Welcome.BLT"), "screen B\r\n");
  EXPECT_EQ(ModificationTime(work / "bbsdir/Welcome.BLT").tv_sec, 1700000000);
  EXPECT_EQ(Names(work / "bbsdir"), std::vector<std::string>{"Welcome.BLT"});
  // The list is exact: tolvane.dat is the one name the run adds, no scratch copy stays behind, and
  // the screens keep their own spelling. Capitals sort before small letters here, so C.Ans
  // precedes b.ans.
  EXPECT_EQ(Names(work.path()),
            (std::vector<std::string>{"A.ANS", "C.Ans", "b.ans", "bbsdir",
                                      "tl.dat", "tolvane.dat"}));
  EXPECT_EQ(ReadHostFile(work / "b.ans"), "screen B\r\n");
  EXPECT_NE(run.output.find("Copying B.ANS to "), std::string::npos);
}

TEST(EndToEnd, FourRunsOverThreeScreensInstallOneTwoThreeOne) {
  TempDir work;
  WriteHostFile(work / "one.txt", "1");
  WriteHostFile(work / "two.txt", "2");
  WriteHostFile(work / "three.txt", "3");
  // Only the directory exists. The first run has neither a tl.dat nor an old target to go by, and
  // creates login.ban in small letters although the command line spells it in capitals.
  std::filesystem::create_directories(work / "bbs");
  const std::string target = DosPath(work.path()) + "\\BBS\\LOGIN.BAN DV";
  std::string installed;
  for (int run = 0; run < 4; ++run) {
    const RunResult result = RunTolvane(work.path(), {target});
    // Each run continues from the state the one before it left, so a failure ends the test here
    // instead of spoiling the order collected below.
    ASSERT_EQ(result.status, 0) << result.output;
    // Every screen holds a single character, so the string grows by one per run and spells the
    // order of installation. The fourth run wraps round to ONE, hence the final "1".
    installed += ReadHostFile(work / "bbs/login.ban");
  }
  // Name order: ONE, THREE, TWO.
  EXPECT_EQ(installed, "1321");
}

TEST(EndToEnd, MissingCommandInterpreterIsErrorFive) {
  TempDir work;
  // One screen is enough to rotate, so an empty rotation cannot be what ends the run before it
  // needs the interpreter.
  WriteHostFile(work / "A.ANS", "a");
  const Ran run = RunEndingThePause(
      work.path(), {kTolvane, DosPath(work.path()) + "\\WELCOME.BLT"},
      {{"COMSPEC", work / "no-such-interpreter"}});
  EXPECT_EQ(run.status, 5);
  EXPECT_NE(run.out.find("Line Number  700 "), std::string::npos);
}

TEST(EndToEnd, ComspecNamingAnotherProgramStartsItForEachCommand) {
  TempDir work;
  WriteHostFile(work / "A.ANS", "a");
  WriteHostFile(work / "B.ANS", "b");
  // The wrapper, its log and the target all live outside the working directory, so none of them
  // can turn up in the listing or the rotation.
  TempDir elsewhere;
  const std::string wrapper = elsewhere / "command";
  // The wrapper logs its arguments as one line per start, then becomes the real interpreter
  // through exec. "$@" hands the arguments on unchanged, and the interpreter's exit status reaches
  // the caller as its own.
  WriteHostFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " +
                             (elsewhere / "started") + "\nexec " +
                             kInterpreter + " \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  const RunResult run =
      RunTolvane(work.path(), {DosPath(elsewhere.path()) + "\\WELCOME.BLT DV"},
                 "", {{"COMSPEC", wrapper}});
  EXPECT_EQ(run.status, 0) << run.output;
  // An exact match also fixes the number and order of commands: one listing, then one copy to the
  // scratch file. Putting the scratch file in the target's place starts no third command.
  EXPECT_EQ(ReadHostFile(elsewhere / "started"),
            "/C dir > tolvane.dat < nul\n/C copy A.ANS tmp.fil > nul\n");
  EXPECT_EQ(ReadHostFile(elsewhere / "welcome.blt"), "a");
}

}  // namespace
}  // namespace tolvane::e2e
