// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

const std::string kTopBorder = "\xC9\xBB\xC9\xBB";

class RunSequenceTest : public ::testing::Test {
 protected:
  RunSequenceTest() { fp.output.keepFrames = true; }

  /// The first screen the help screen's first line shows on.
  const TextScreen* HelpFrame() const {
    for (const TextScreen& frame : fp.output.frames) {
      if (frame.RowText(14, 17, 18) == "Command Line Error") return &frame;
    }
    return nullptr;
  }
  const TextScreen* ReportFrame() const {
    const TextScreen* found = nullptr;
    for (const TextScreen& frame : fp.output.frames) {
      if (frame.RowText(7, 25, 11) == "Line Number") found = &frame;
    }
    return found;
  }

  FakePlatform fp;
};

TEST_F(RunSequenceTest, ShortTailShowsTheHelpScreenAloneAndReturnsTwo) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, std::vector<std::string>{"\\ab"}}) {
    FakePlatform fp;
    fp.output.keepFrames = true;
    fp.keyboard.TypeAhead();
    EXPECT_EQ(RunProgram(fp.platform, words), 2);
    const TextScreen* help = nullptr;
    for (const TextScreen& frame : fp.output.frames) {
      if (frame.RowText(14, 17, 18) == "Command Line Error") {
        help = &frame;
        break;
      }
    }
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->RowText(1), std::string(80, ' '));
    EXPECT_TRUE(fp.released);
    EXPECT_TRUE(fp.commands.commands.empty());
  }
}

TEST_F(RunSequenceTest, UnusableTargetShowsTheHelpScreenBelowTheBanner) {
  fp.keyboard.TypeAhead();
  EXPECT_EQ(RunProgram(fp.platform, {"\\a\\b"}), 2);
  const TextScreen* help = HelpFrame();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->RowText(1, 1, 4), kTopBorder);
  EXPECT_EQ(help->RowText(13, 1, 12), " Version 2.0");
  // A usage hint outlives the help screen, once the console is back.
  ASSERT_EQ(fp.notices.size(), 1u);
  EXPECT_EQ(fp.notices[0].rfind("usage: tolvane \\DIR\\TARGET.FIL [DV]", 0), 0u)
      << fp.notices[0];
}

TEST(RunSequenceHelp, EveryUnusableCommandLineEndsInTheHelpScreen) {
  const struct {
    std::vector<std::string> words;
    bool banner;
    bool closingLine;  ///< false once quiet mode is on
  } kCases[] = {
      {{"\\BBS\\"}, true, true},  // no file name after the directory
      {{"WELCOME.BLT"}, true, true},   {{"BBS\\WELCOME.BLT"}, true, true},
      {{"C:WELCOME.BLT"}, true, true}, {{"/BBS/WELCOME.BLT"}, true, true},
      {{"\\A\\B"}, true, true},  // 4 characters: too short for a target
      {{"\\ADV"}, false, true},  // the suffix only hides the banner
      {{"C:", "DV"}, false, false},    {{"\\AB"}, false, true},
  };
  for (const auto& c : kCases) {
    const std::string tail = c.words.empty() ? "" : c.words[0];
    FakePlatform fp;
    fp.output.keepFrames = true;
    fp.keyboard.TypeAhead();
    EXPECT_EQ(RunProgram(fp.platform, c.words), 2) << tail;
    bool help = false;
    bool banner = false;
    bool closing = false;
    for (const TextScreen& frame : fp.output.frames) {
      help |= frame.RowText(14, 17, 18) == "Command Line Error";
      banner |= frame.RowText(1, 1, 4) == kTopBorder;
      closing |= frame.RowText(21, 24, 28) == "Thank you for using Tolvane!";
    }
    EXPECT_TRUE(help) << tail;
    EXPECT_EQ(banner, c.banner) << tail;
    EXPECT_EQ(closing, c.closingLine) << tail;
    // Nothing of the working directory was looked at or touched.
    EXPECT_TRUE(fp.commands.commands.empty()) << tail;
    EXPECT_TRUE(fp.Names().empty()) << tail;
    EXPECT_TRUE(fp.released) << tail;
  }
}

TEST_F(RunSequenceTest, EmptyRotationSetEndsWithErrorNineAtLineTen) {
  fp.WriteFile("tolvane.exe", "MZ");
  fp.WriteFile("notes.bas", "10 REM");
  EXPECT_EQ(RunProgram(fp.platform, {fp.DosDir() + "WELCOME.BLT"}), 9);
  const TextScreen* report = ReportFrame();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->RowText(5, 36, 5), "  9  ");
  EXPECT_EQ(report->RowText(7, 36, 6), "  10  ");
  EXPECT_EQ(fp.ReadFile("tl.dat"), "1\r\n0\r\n");
  EXPECT_EQ(fp.ReadFile("tolvane.dat"), "");
  // The report shows in the scan's colour, the last change before it.
  EXPECT_EQ(report->At(5, 1).foreground, 14);
  // One line outlives the report, once the console is back.
  EXPECT_EQ(fp.notices,
            std::vector<std::string>{
                "error 9 (Subscript out of range) at line 10: no screen "
                "files in " +
                fp.dir});
}

TEST_F(RunSequenceTest, TypicalRunInstallsTheNextScreen) {
  fp.WriteFile("A.ANS", "first");
  fp.WriteFile("B.ANS", "second");
  fp.WriteFile("C.ANS", "third");
  fp.WriteFile("tl.dat", "1\r\n3\r\n");
  fp.WriteFile("bbsdir/welcome.blt", "old screen");
  const std::string target = fp.DosDir() + "BBSDIR\\WELCOME.BLT";

  EXPECT_EQ(RunProgram(fp.platform, {target}), 0);

  EXPECT_EQ(fp.ReadFile("bbsdir/welcome.blt"), "second");
  EXPECT_EQ(fp.ReadFile("tl.dat"), "2\r\n3\r\n");
  EXPECT_EQ(fp.ReadFile("tolvane.dat"),
            "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
  EXPECT_EQ(fp.Names(),
            (std::vector<std::string>{"A.ANS", "B.ANS", "C.ANS", "bbsdir",
                                      "tl.dat", "tolvane.dat"}));
  EXPECT_EQ(fp.ReadFile("B.ANS"), "second");
  ASSERT_EQ(fp.commands.commands.size(), 2u);
  EXPECT_EQ(fp.commands.commands[0], "dir > tolvane.dat < nul");
  EXPECT_EQ(fp.commands.commands[1], "copy B.ANS tmp.fil > nul");

  // The closing line was shown, then the screen cleared in white on black.
  bool closing = false;
  for (const TextScreen& frame : fp.output.frames) {
    closing |= frame.RowText(21, 24, 28) == "Thank you for using Tolvane!";
  }
  EXPECT_TRUE(closing);
  EXPECT_EQ(fp.screen.At(1, 1).foreground, 7);
  EXPECT_TRUE(fp.released);
  EXPECT_TRUE(fp.notices.empty());  // success leaves nothing on stderr
}

TEST_F(RunSequenceTest, AQuietRunReadsEachDirectoryOnce) {
  // Spellings that need the directory's names, in the working directory
  // and in the target's.
  for (const char* name : {"A.ANS", "b.ans", "C.Ans", "d.ANS", "e.ans"}) {
    fp.WriteFile(name, name);
  }
  fp.WriteFile("tl.dat", "1\r\n5\r\n");
  fp.WriteFile("BbsDir/Welcome.BLT", "old screen");
  const std::string target = fp.DosDir() + "BBSDIR\\WELCOME.BLT";

  EXPECT_EQ(RunProgram(fp.platform, {target + " DV"}), 0);
  EXPECT_EQ(fp.ReadFile("BbsDir/Welcome.BLT"), "b.ans");
  EXPECT_EQ(fp.ReadFile("b.ans"), "b.ans");

  std::map<std::string, int> reads;
  for (const FaultyHostFiles::Call& call : fp.host.Calls()) {
    if (call.op == HostOp::kListDirectory) ++reads[call.path];
  }
  // The working directory once, for the names and the listing alike; every
  // other directory on the target's path at most once.
  EXPECT_EQ(reads[fp.dir], 1);
  EXPECT_EQ(reads[fp.Path("BbsDir")], 1);
  for (const auto& [path, count] : reads) {
    if (path != fp.dir) {
      EXPECT_EQ(count, 1) << path;
    }
  }
}

TEST_F(RunSequenceTest, QuietRunWritesNothingAndEndsInTheSelectionsColour) {
  fp.WriteFile("A.ANS", "first");
  fp.WriteFile("bbsdir/welcome.blt", "old");
  const std::string target = fp.DosDir() + "BBSDIR\\WELCOME.BLT DV";
  EXPECT_EQ(RunProgram(fp.platform, {target}), 0);
  EXPECT_EQ(fp.ReadFile("bbsdir/welcome.blt"), "first");
  EXPECT_EQ(fp.output.text, "");
  EXPECT_EQ(fp.screen.At(1, 1).foreground, 12);
}

TEST_F(RunSequenceTest, FailureReportsTheInnermostProcedure) {
  const struct {
    HostOp op;
    int error;
    std::string path;
    int number;
    std::string line;
    std::string notice;
  } cases[] = {
      {HostOp::kRename, EACCES, "tl.dat", 58, "  700 ",
       "error 58 (File already exists) at line 700: replacing {dir}/tl.dat: "
       "Permission denied"},
      {HostOp::kWrite, ENOSPC, "tolvane.tmp", 61, "  1100",
       "error 61 (Disk full) at line 1100: writing {dir}/tolvane.tmp: No "
       "space left on device"},
      {HostOp::kRename, EPERM, "bbsdir", 58, "  900 ",
       "error 58 (File already exists) at line 900: replacing "
       "{dir}/bbsdir/welcome.blt: Operation not permitted"},
      // The interpreter's failures, raised where the command was run: the
      // listing's, then the copy's.
      {HostOp::kWrite, ENOSPC, "tolvane.dat", 61, "  700 ",
       "error 61 (Disk full) at line 700: writing {dir}/tolvane.dat: No space "
       "left on device"},
      {HostOp::kLstat, EIO, "A.ANS", 57, "  700 ",
       "error 57 (Device I/O error) at line 700: listing {dir}/A.ANS: "
       "Input/output error"},
      {HostOp::kWrite, ENOSPC, "tmp.fil", 61, "  900 ",
       "error 61 (Disk full) at line 900: copying {dir}/A.ANS to "
       "{dir}/tmp.fil: No space left on device"},
      {HostOp::kRead, EIO, "A.ANS", 57, "  900 ",
       "error 57 (Device I/O error) at line 900: copying {dir}/A.ANS to "
       "{dir}/tmp.fil: Input/output error"},
  };
  for (const auto& c : cases) {
    FakePlatform fp;
    fp.output.keepFrames = true;
    fp.WriteFile("A.ANS", "first");
    fp.WriteFile("bbsdir/welcome.blt", "old");
    fp.host.Fail(c.op, c.error, 1, c.path);
    EXPECT_EQ(RunProgram(fp.platform, {fp.DosDir() + "BBSDIR\\WELCOME.BLT"}),
              c.number);
    const TextScreen* report = nullptr;
    for (const TextScreen& frame : fp.output.frames) {
      if (frame.RowText(7, 25, 11) == "Line Number") report = &frame;
    }
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->RowText(7, 36, 6), c.line);
    EXPECT_EQ(fp.notices, std::vector<std::string>{WithDir(c.notice, fp.dir)});
  }
}

/// True when another open file of the directory's lock file cannot take
/// its lock now, and a run's lock file names the holder.
bool DirectoryLocked(const std::string& dir) {
  const int fd = open((dir + "/.tolvane.lock").c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (fd >= 0) close(fd);
  return locked && std::filesystem::exists(dir + "/.tolvane.held");
}

TEST_F(RunSequenceTest, DirectoryIsLockedBeforeAnyFileAndToTheEnd) {
  fp.WriteFile("A.ANS", "first");
  fp.WriteFile("bbsdir/welcome.blt", "old");
  EXPECT_EQ(RunProgram(fp.platform, {fp.DosDir() + "BBSDIR\\WELCOME.BLT"}), 0);
  const std::vector<FaultyHostFiles::Call>& calls = fp.host.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, HostOp::kOpen);
  EXPECT_EQ(calls[0].path, fp.dir + "/.tolvane.lock");
  EXPECT_EQ(calls[2].op, HostOp::kLockWait);
  EXPECT_EQ(calls[3].op, HostOp::kOpen);
  EXPECT_EQ(calls[3].path, fp.dir + "/.tolvane.held");
  EXPECT_EQ(fp.host.lastLockLimit, std::chrono::seconds(10));
  // The run has ended (closing screen, files closed); its process would
  // exit now, and only that lets go of the lock.
  EXPECT_TRUE(DirectoryLocked(fp.dir));

  // Through an error report and through the help screen too.
  for (const char* state : {"1\r\n1\r\n", "-5\r\n1\r\n"}) {
    FakePlatform fp;
    fp.WriteFile("A.ANS", "first");
    fp.WriteFile("tl.dat", state);
    const std::string target = fp.DosDir() + "NODIR\\WELCOME.BLT";
    EXPECT_NE(RunProgram(fp.platform, {target}), 0) << state;
    EXPECT_TRUE(DirectoryLocked(fp.dir)) << state;
  }
}

TEST_F(RunSequenceTest, HeldLockEndsInErrorSeventyAtLineTenTouchingNothing) {
  fp.output.keepFrames = true;
  fp.WriteFile("A.ANS", "first");
  fp.WriteFile("tl.dat", "1\r\n1\r\n");
  fp.WriteFile("bbsdir/welcome.blt", "old");
  const std::vector<std::string> before = fp.Names();
  // Another run holds the lock for longer than the wait.
  fp.host.Fail(HostOp::kLockWait, EWOULDBLOCK);

  EXPECT_EQ(RunProgram(fp.platform, {fp.DosDir() + "BBSDIR\\WELCOME.BLT"}), 70);

  const TextScreen* report = ReportFrame();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->RowText(5, 36, 5), "  70 ");
  EXPECT_EQ(report->RowText(7, 36, 5), "  10 ");
  EXPECT_TRUE(fp.commands.commands.empty());
  EXPECT_EQ(fp.Names(), before);
  EXPECT_EQ(fp.ReadFile("tl.dat"), "1\r\n1\r\n");
  EXPECT_EQ(fp.ReadFile("bbsdir/welcome.blt"), "old");
  // The lock file's open, its check and its lock were the only host calls
  // besides its close.
  EXPECT_EQ(fp.host.Calls().size(), 4u);
}

TEST_F(RunSequenceTest, HostFilesDifferingOnlyInCaseNeverLoseAByte) {
  fp.WriteFile("A.ANS", "a");
  fp.WriteFile("B.Ans", "upper");
  fp.WriteFile("b.ans", "lower");
  fp.WriteFile("bbsdir/welcome.blt", "old");
  const std::string target = fp.DosDir() + "BBSDIR\\WELCOME.BLT";
  std::string installed;
  for (int run = 0; run < 3; ++run) {
    FakePlatform node(fp.dir);  // a new process each time
    EXPECT_EQ(RunProgram(node.platform, {target}), 0) << "run " << run;
    installed += fp.ReadFile("bbsdir/welcome.blt") + " ";
  }
  EXPECT_EQ(installed, "a upper a ");
  EXPECT_EQ(fp.ReadFile("B.Ans"), "upper");
  EXPECT_EQ(fp.ReadFile("b.ans"), "lower");
  EXPECT_EQ(fp.Names(),
            (std::vector<std::string>{"A.ANS", "B.Ans", "b.ans", "bbsdir",
                                      "tl.dat", "tolvane.dat"}));
}

TEST_F(RunSequenceTest, RunAfterACutBetweenTheRenamesPutsTheScreenBack) {
  // An earlier run moved B.ANS to the target and was cut off before its
  // copy "tmp.fil" took the name B.ANS.
  fp.WriteFile("A.ANS", "a");
  fp.WriteFile("C.ANS", "c");
  fp.WriteFile("tmp.fil", "b");
  fp.WriteFile("tl.dat", "2\r\n3\r\n");
  fp.WriteFile("tolvane.dat",
               "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
  fp.WriteFile("bbsdir/welcome.blt", "b");

  EXPECT_EQ(RunProgram(fp.platform, {fp.DosDir() + "BBSDIR\\WELCOME.BLT"}), 0);

  EXPECT_EQ(fp.ReadFile("b.ans"), "b");
  EXPECT_FALSE(fp.Exists("tmp.fil"));
  EXPECT_EQ(fp.ReadFile("bbsdir/welcome.blt"), "c");
  EXPECT_EQ(fp.ReadFile("tl.dat"), "3\r\n3\r\n");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(RunSequenceHelp, TheUsageLineSaysWhatWasWrongWithATargetLikeTail) {
  const std::string usage(
      "usage: tolvane \\DIR\\TARGET.FIL [DV]   (tolvane --help tells more)");
  const std::string longName(130, 'W');
  const struct {
    std::vector<std::string> words;
    std::string notice;
  } cases[] = {
      {{"/srv/bbs/text/welcome.ans"},
       usage + "; /SRV/BBS/TEXT/WELCOME.ANS is a host path: DOS writes it "
               "\\SRV\\BBS\\TEXT\\WELCOME.ANS"},
      {{"/srv/bbs/welcome.ans", "dv"},
       usage + "; /SRV/BBS/WELCOME.ANS is a host path: DOS writes it "
               "\\SRV\\BBS\\WELCOME.ANS"},
      {{"\\BBS\\" + longName},
       usage + "; the command line is 135 characters long, more than the 126 "
               "DOS passes"},
      // A tail that is no host path and fits says nothing more.
      {{"WELCOME.BLT"}, usage},
  };
  for (const auto& c : cases) {
    FakePlatform fp;
    fp.keyboard.TypeAhead();
    EXPECT_EQ(RunProgram(fp.platform, c.words), 2);
    EXPECT_EQ(fp.notices, std::vector<std::string>{c.notice});
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(RunSequenceStatusRow,
     EachMessageOnTheStatusRowLeavesNoTailOfAnEarlierOne) {
  // A leftover copy that is not whole is removed and said so; the scan, the
  // choice and the copy say their own messages on the same row after it.
  FakePlatform fp;
  fp.output.keepFrames = true;
  fp.WriteFile("A.ANS", "first");
  fp.WriteFile("tmp.fil", "x");
  fp.WriteFile("bbsdir/welcome.blt", "old");
  const std::string target = fp.DosDir() + "BBSDIR\\WELCOME.BLT";
  ASSERT_EQ(RunProgram(fp.platform, {target}), 0);
  const std::vector<std::string> messages = {
      "Removed old tmp.fil",
      "Scanning Directory...",
      "Determining WELCOME.BLT...",
      "Copying A.ANS to " + target,
  };
  constexpr int kStatusRow = 17;
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    // The last screen on which the row shows the message whole: what stays
    // there until the next message begins.
    const TextScreen* shown = nullptr;
    for (const TextScreen& frame : fp.output.frames) {
      if (frame.RowText(kStatusRow).find(message) != std::string::npos) {
        shown = &frame;
      }
    }
    ASSERT_NE(shown, nullptr) << "never shown whole";
    const std::string row = shown->RowText(kStatusRow);
    const size_t at = row.find(message);
    EXPECT_EQ(row.find_first_not_of(' ', at + message.size()),
              std::string::npos)
        << "row 17 reads \"" << row << "\"";
    EXPECT_EQ(row.find_first_not_of(' '), at) << row;
  }
}

}  // namespace
}  // namespace tolvane
