// SPDX-License-Identifier: MIT
#include "run/standard_options.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Fixes, from fixed command lines alone, what StandardOptionAnswer and CheckTarget return. Two
// tests separate the lone options from the lines left as command tails; the third runs a table
// through CheckTarget and compares each status and the start of each reason. Rewording a message
// or changing the version shows up here.
TEST(StandardOptions, HelpAndVersionAloneAreAnswered) {
  const auto help = StandardOptionAnswer({"--help"});
  // Ends the test when there is no answer, because the next check dereferences it.
  ASSERT_TRUE(help);
  // rfind with position 0 matches only at the start, so the rest of the usage text may change
  // freely.
  EXPECT_EQ(help->rfind("Usage: tolvane [C:]\\DIR\\TARGET.FIL [DV]\n", 0), 0u);
  // Compares the whole answer, version number included, so a new TOLVANE_VERSION needs a new
  // string here.
  EXPECT_EQ(StandardOptionAnswer({"--version"}),
            "tolvane 2.0.0\n"
            "Copyright (C) 2026 The Tolvane developers\n"
            "License: MIT <https://opensource.org/licenses/MIT>\n"
            "This is free software: you are free to change and redistribute "
            "it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

// The match is exact: another case, a trailing "=" or a second word on either side leaves the line
// a command tail.
TEST(StandardOptions, EveryOtherCommandLineIsACommandTail) {
  const std::vector<std::vector<std::string>> kTails = {
      {},
      {"\\bbs\\welcome.blt"},
      {"--HELP"},
      {"-h"},
      {"--help", "dv"},
      {"\\bbs\\welcome.blt", "--version"},
      {"--version="},
  };
  for (const auto& tail : kTails) {
    EXPECT_FALSE(StandardOptionAnswer(tail)) << ::testing::PrintToString(tail);
  }
}

TEST(CheckTarget, AppliesTheRulesARunReadsItsTargetWith) {
  // 1 + 60 + 1 + 59 + 2 makes 123 characters, and " DV" brings the tail to 126; the row with an
  // added "X" reaches 127 and is refused.
  const std::string longest =  // with " DV", the 126 characters DOS passes
      "\\" + std::string(60, 'A') + "\\" + std::string(59, 'B') + ".A";
  const struct {
    std::vector<std::string> words;
    int status;
    std::string reason;  // the start of it
  } cases[] = {
      {{"\\srv\\bbs\\text\\welcome.ans", "DV"}, 0, ""},
      {{"c:\\srv\\it's\\100%\\welcome.ans", "dv"}, 0, ""},
      {{longest, "DV"}, 0, ""},
      {{longest + "X", "DV"},
       2,
       "a run shows the help screen: the command line is 127 characters long"},
      {{"\\srv\\my text\\welcome.ans", "DV"},
       64,
       "error 64 (Bad file name): naming \\SRV\\MY TEXT\\WELCOME.ANS: a "
       "part of the path is empty or holds a blank"},
      {{"\\srv\\bbs\\welcome.ans x", "DV"}, 64, "error 64"},
      {{"\\srv\\bbs\\wel+come.ans"},
       64,
       "error 64 (Bad file name): naming "
       "\\SRV\\BBS\\WEL+COME.ANS: no file "
       "name may hold '+'"},
      {{"\\srv\\bbs\\w\x1B[2J.ans"},
       64,
       "error 64 (Bad file name): naming \\SRV\\BBS\\W\\x1B[2J.ANS: no file "
       "name may hold a control character"},
      {{"\\srv\\bbs\\\xC3\x84.ans", "DV"}, 0, ""},
      {{"\\srv\\\\welcome.ans"}, 64, "error 64"},
      {{"d:\\srv\\welcome.ans"}, 68, "error 68 (Device unavailable)"},
      {{"\\srv\\..\\..\\welcome.ans"}, 76, "error 76 (Path not found)"},
      {{"\\srv\\bbs\\.."}, 75, "error 75"},
      {{"/srv/bbs/welcome.ans", "DV"},
       2,
       "a run shows the help screen: the command line \"/SRV/BBS/WELCOME.ANS "
       "DV\" names no target"},
      {{"\\srv\\bbs\\", "DV"}, 2, "a run shows the help screen: "},
      {{"\\a"}, 2, "a run shows the help screen: "},
      {{}, 2, "a run shows the help screen: "},
  };
  for (const auto& c : cases) {
    const TargetCheck check = CheckTarget(c.words);
    const std::string what = ::testing::PrintToString(c.words);
    EXPECT_EQ(check.status, c.status) << what << ": " << check.reason;
    // Only the start is compared, so a row may give just the error number. An empty expected
    // reason would match any text here.
    EXPECT_EQ(check.reason.rfind(c.reason, 0), 0u)
        << what << ": " << check.reason;
    // Closes that gap: a row expecting status 0 must get no reason at all, and a refused one must
    // get some.
    EXPECT_EQ(check.reason.empty(), c.reason.empty()) << what;
  }
}

}  // namespace
}  // namespace tolvane
