// SPDX-License-Identifier: MIT
#include "rotation/resolve_leftovers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/run_time_error.h"

namespace tolvane {
namespace {

/// The state an earlier run left when it was cut short while installing
/// entry 2 of the catalogue A.ANS, B.ANS, C.ANS.
class ResolveLeftoversTest : public ::testing::Test {
 protected:
  ResolveLeftoversTest() {
    fp.WriteFile("A.ANS", "a");
    fp.WriteFile("C.ANS", "c");
    fp.WriteFile("tl.dat", "2\r\n3\r\n");
    fp.WriteFile("tolvane.dat",
                 "A        ANS\r\nB        ANS\r\nC        ANS\r\n");
  }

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
  Program program{fp.platform};
};

TEST_F(ResolveLeftoversTest, OnlyCopyOfTheMissingScreenTakesItsNameBack) {
  fp.WriteFile("tmp.fil", "b");
  ASSERT_EQ(Resolve(), 0);
  EXPECT_EQ(fp.Names(), (std::vector<std::string>{"A.ANS", "C.ANS", "b.ans",
                                                  "tl.dat", "tolvane.dat"}));
  EXPECT_EQ(fp.ReadFile("b.ans"), "b");
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
}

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
    if (!c.state.empty()) fp.WriteFile("tl.dat", c.state);
    fp.WriteFile("tmp.fil", "b");
    Program program(fp.platform);
    ResolveLeftovers(program);
    EXPECT_FALSE(fp.Exists("tmp.fil"));
    EXPECT_EQ(fp.screen.RowText(17, 2, 39),
              "Removed tmp.fil, left by an earlier run");
    if (c.screenPresent) {
      EXPECT_EQ(fp.ReadFile("B.ANS"), "b");
    }
    EXPECT_EQ(fp.files.NextFreeFile(), 1) << "a file was left open";
  }
}

TEST_F(ResolveLeftoversTest, QuietRunRemovesItSilently) {
  fp.WriteFile("B.ANS", "b");
  fp.WriteFile("tmp.fil", "b");
  program.state.quietMode = kTrue;
  ASSERT_EQ(Resolve(), 0);
  EXPECT_FALSE(fp.Exists("tmp.fil"));
  EXPECT_EQ(fp.screen.RowText(17), std::string(80, ' '));
}

TEST_F(ResolveLeftoversTest, NothingToResolveTouchesNothing) {
  ASSERT_EQ(Resolve(), 0);
  for (const FaultyHostFiles::Call& call : fp.host.Calls()) {
    EXPECT_TRUE(call.op == HostOp::kListDirectory || call.op == HostOp::kLstat)
        << HostOpName(call.op) << " " << call.path;
  }
}

TEST_F(ResolveLeftoversTest, FailureToReadTheStateKeepsTheLeftover) {
  fp.WriteFile("tmp.fil", "b");
  fp.host.Fail(HostOp::kRead, EIO, 1, "tl.dat");
  EXPECT_EQ(Resolve(), err::kDeviceIoError);
  EXPECT_EQ(fp.ReadFile("tmp.fil"), "b");
  EXPECT_EQ(fp.files.NextFreeFile(), 1) << "a file was left open";
}

}  // namespace
}  // namespace tolvane
