// SPDX-License-Identifier: MIT
#include "platform/run_time_error.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ErrorNotice, NumberMessageAndLine) {
  EXPECT_EQ(ErrorNotice(err::kPathNotFound, 20),
            "error 76 (Path not found) at line 20");
  EXPECT_EQ(ErrorNotice(err::kPathFileAccessError, 900),
            "error 75 (Path/File access error) at line 900");
  EXPECT_EQ(ErrorNotice(err::kDiskMediaError, 1500),
            "error 72 (Disk-media error) at line 1500");
  // A number outside the table (a foreign interpreter's status) has none.
  EXPECT_EQ(ErrorNotice(99, 1100), "error 99 at line 1100");
}

}  // namespace
}  // namespace tolvane
