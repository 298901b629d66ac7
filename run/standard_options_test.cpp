// SPDX-License-Identifier: MIT
#include "run/standard_options.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(StandardOptions, HelpAndVersionAloneAreAnswered) {
  const auto help = StandardOptionAnswer({"--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->rfind("Usage: tolvane [C:]\\DIR\\TARGET.FIL [DV]\n", 0), 0u);
  EXPECT_EQ(StandardOptionAnswer({"--version"}),
            "tolvane 2.0.0\n"
            "Copyright (C) 2026 The Tolvane developers\n"
            "License: MIT <https://opensource.org/licenses/MIT>\n"
            "This is free software: you are free to change and redistribute "
            "it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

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

}  // namespace
}  // namespace tolvane
