// SPDX-License-Identifier: MIT
#include "platform/files/held_file_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

// Checks that a run written as lock file text reads back with the same four fields, and that
// damaged text is refused.
TEST(HeldFileTextTest, TheLockFileTextNamesItsRunWholeOrNotAtAll) {
  RunIdentity who{"bbs1", "0f9c-boot", 1234, 987654};
  const std::string text = HeldFileText(who);
  EXPECT_EQ(text, "host=bbs1\nboot=0f9c-boot\npid=1234\nstarted=987654\n");
  RunIdentity read;
  ASSERT_TRUE(ReadHeldFileText(text, &read));
  EXPECT_EQ(read.host, "bbs1");
  EXPECT_EQ(read.boot, "0f9c-boot");
  EXPECT_EQ(read.pid, 1234);
  EXPECT_EQ(read.started, 987654u);
  // In order: empty text, the last newline cut off, a number with a trailing letter, no boot line,
  // and a line without an equals sign.
  for (const std::string& bad :
       {std::string(), text.substr(0, text.size() - 1),
        std::string("host=bbs1\nboot=b\npid=12x\nstarted=1\n"),
        std::string("host=bbs1\npid=1\nstarted=1\n"), std::string("junk\n")}) {
    EXPECT_FALSE(ReadHeldFileText(bad, &read)) << bad;
  }
}

}  // namespace
}  // namespace tolvane
