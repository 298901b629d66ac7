// SPDX-License-Identifier: MIT
#include "rotation/resolve_leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/run_time_error.h"

namespace tolvane {
namespace {

/// The state an earlier run left when it was cut short while installing
/// entry 2 of the catalogue A.ANS, B.ANS, C.ANS, with B.ANS moved to the
/// target \...\BBS\WELCOME.BLT.
class ResolveLeftoversTest : public ::testing::Test {
 protected:
  // Leaves B.ANS out on purpose: index 2 in tl.dat selects it, so MissingScreen returns its name.
  // No tmp.fil is written here; each test adds the leftover it needs.
  ResolveLeftoversTest() {
    fp.WriteFile("A.ANS", "a");
    fp.WriteFile("C.ANS", "c");
    fp.WriteFile("tl.dat", "2\r\n3\r\n");
    // The padding matters, as MissingScreen drops an entry that is not exactly kEntryWidth
    // characters long.
    fp.WriteFile("tolvane.dat",
                 "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
    std::filesystem::create_directory(fp.Path("bbs"));
    fp.WriteFile("bbs/welcome.blt", kScreenB);
    program.state.targetDir = fp.DosDir() + "BBS\\";
    program.state.targetFile = "WELCOME.BLT";
  }

  // 14 bytes: 8 of text, CR and LF, then a 4-byte escape sequence. The near-miss copies below are
  // measured against this length.
  static constexpr const char* kScreenB = "screen B\r\n\x1b[0m";

  /// Runs the step; returns the error raised, or 0.
  int Resolve() {
    try {
      ResolveLeftovers(program);
    } catch (const RunTimeError& error) {
      return error.number();
    }
    return 0;
  }

  FakePlatform fp;
  // Declared after fp because it is built from fp.platform, and members are initialised in order
  // of declaration.
  Program program{fp.platform};
};

TEST_F(ResolveLeftoversTest, WholeCopyOfTheMissingScreenTakesItsNameBack) {
  fp.WriteFile("tmp.fil", kScreenB);
  ASSERT_EQ(Resolve(), 0);
  // The name given back is in lower case, so it sorts after the capitals.
  EXPECT_EQ(fp.Names(),
            (std::vector<std::string>{"A.ANS", "C.ANS", "b.ans", "bbs",
                                      "tl.dat", "tolvane.dat"}));
  EXPECT_EQ(fp.ReadFile("b.ans"), kScreenB);
  EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), kScreenB);
  // The rename branch returns before the status line is written, so row 17 stays blank.
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
}

// The copies of 1, 13 and 0 bytes already differ from the 14-byte target in length. Only "screen
// C" has the same length and needs SameBytes to tell it apart. With no target, opening it raises
// an error that SaysNoCopy turns into "not the same".
TEST_F(ResolveLeftoversTest, CopyUnlikeTheTargetIsRemoved) {
  struct Case {
    const char* what;
    std::string copy;
    bool targetPresent;
  };
  for (const Case& c : {
           // A copy cut short after its first byte.
           Case{"a 1-byte copy", "s", true},
           Case{"a copy one byte short", "screen B\r\n\x1b[0", true},
           Case{"a copy of the same length", "screen C\r\n\x1b[0m", true},
           Case{"an empty copy", "", true},
           Case{"no target", kScreenB, false},
       }) {
    SCOPED_TRACE(c.what);
    // Hides the fixture's platform, so that each case starts with its own files and a blank
    // screen.
    FakePlatform fp;
    fp.WriteFile("tl.dat", "2\r\n3\r\n");
    fp.WriteFile("tolvane.dat", "A        ANS\r\nB        ANS\r\n");
    std::filesystem::create_directory(fp.Path("bbs"));
    if (c.targetPresent) fp.WriteFile("bbs/welcome.blt", kScreenB);
    fp.WriteFile("tmp.fil", c.copy);
    Program program(fp.platform);
    program.state.targetDir = fp.DosDir() + "BBS\\";
    program.state.targetFile = "WELCOME.BLT";
    ResolveLeftovers(program);
    EXPECT_EQ(fp.Names(),
              (std::vector<std::string>{"bbs", "tl.dat", "tolvane.dat"}));
    // 19 characters of message and 20 blanks make up the 39 read.
    EXPECT_EQ(fp.screen.RowText(17, 2, 39),
              "Removed old tmp.fil" + std::string(20, ' '));
    if (c.targetPresent) {
      EXPECT_EQ(fp.ReadFile("bbs/welcome.blt"), kScreenB);
    }
    EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
  }
}

// An I/O error is not among those SaysNoCopy accepts: it says nothing about whether the copy is
// whole. SameAsTarget closes both files and rethrows, so the step ends before Delete.
TEST_F(ResolveLeftoversTest, FailureToReadTheTargetKeepsTheLeftover) {
  fp.WriteFile("tmp.fil", kScreenB);
  fp.host.Fail(HostOp::kRead, EIO, 1, "welcome.blt");
  EXPECT_EQ(Resolve(), err::kDeviceIoError);
  EXPECT_EQ(fp.ReadFile("tmp.fil"), kScreenB);
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
}

// In the first case index 2 finds B.ANS present, so nothing is missing. In the others no usable
// entry comes from the state, and that must end in removal, not in an error.
TEST_F(ResolveLeftoversTest, AnyOtherLeftoverIsRemovedAndTheStatusLineSaysSo) {
  struct Case {
    const char* what;
    std::string state;
    bool screenPresent;
  };
  for (const Case& c : {
           Case{"the named screen is there", "2\r\n3\r\n", true},
           Case{"no state file", "", false},
           Case{"state of blanks", "   ", false},
           Case{"index beyond the catalogue", "7\r\n3\r\n", false},
           Case{"index below 1", "0\r\n3\r\n", false},
           Case{"index too large", "99999\r\n3\r\n", false},
       }) {
    SCOPED_TRACE(c.what);
    FakePlatform fp;
    fp.WriteFile("tolvane.dat", "A        ANS\r\nB        ANS\r\n");
    if (c.screenPresent) fp.WriteFile("B.ANS", "b");
    // An empty string here means that tl.dat is not created, unlike the case of blanks, where the
    // file exists.
    if (!c.state.empty()) fp.WriteFile("tl.dat", c.state);
    fp.WriteFile("tmp.fil", "b");
    Program program(fp.platform);
    ResolveLeftovers(program);
    EXPECT_FALSE(fp.Exists("tmp.fil"));
    EXPECT_EQ(fp.screen.RowText(17, 2, 39),
              "Removed old tmp.fil" + std::string(20, ' '));
    if (c.screenPresent) {
      EXPECT_EQ(fp.ReadFile("B.ANS"), "b");
    }
    EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
  }
}

TEST_F(ResolveLeftoversTest, QuietRunRemovesItSilently) {
  fp.WriteFile("B.ANS", "b");
  fp.WriteFile("tmp.fil", "b");
  // Quiet mode holds back only the message; the deletion comes before that check.
  program.state.quietMode = kTrue;
  ASSERT_EQ(Resolve(), 0);
  EXPECT_FALSE(fp.Exists("tmp.fil"));
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
}

// Without tmp.fil the step returns after its first lookup, so the state, catalogue and target are
// not opened though all three are there.
TEST_F(ResolveLeftoversTest, NothingToResolveTouchesNothing) {
  ASSERT_EQ(Resolve(), 0);
  for (const FaultyHostFiles::Call& call : fp.host.Calls()) {
    EXPECT_TRUE(call.op == HostOp::kListDirectory || call.op == HostOp::kLstat)
        << HostOpName(call.op) << " " << call.path;
  }
}

// While the state cannot be read, tmp.fil may still be the only copy of a screen, so the error
// must leave the step before anything is deleted.
TEST_F(ResolveLeftoversTest, FailureToReadTheStateKeepsTheLeftover) {
  fp.WriteFile("tmp.fil", "b");
  fp.host.Fail(HostOp::kRead, EIO, 1, "tl.dat");
  EXPECT_EQ(Resolve(), err::kDeviceIoError);
  EXPECT_EQ(fp.ReadFile("tmp.fil"), "b");
  EXPECT_EQ(fp.files.open.NextFreeFile(), 1) << "a file was left open";
}

}  // namespace
}  // namespace tolvane
