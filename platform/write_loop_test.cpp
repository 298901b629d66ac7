// SPDX-License-Identifier: MIT
#include "platform/write_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Runs WriteAllThrough against a scripted write that gives one listed answer per call and keeps
// the bytes it took, then compares the returned error and those bytes.
TEST(WriteAllThroughTest, CarriesOnUntilEveryByteIsWrittenOrAWriteFails) {
  struct Case {
    const char* what;
    std::vector<ssize_t> answers;  ///< each write's result; > 0 caps a write
    std::string written;
    int error;
  };
  const Case cases[] = {
      {"one write takes all", {100}, "abcdef", 0},
      {"short writes", {1, 2, 100}, "abcdef", 0},
      {"interrupted, then taken", {-EINTR, 3, -EINTR, 100}, "abcdef", 0},
      {"a failure stops it", {2, -EIO}, "ab", EIO},
      {"a write that takes nothing is a full disk", {4, 0}, "abcd", ENOSPC},
      {"full disk reported", {-ENOSPC}, "", ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string written;
    size_t call = 0;
    const int error = WriteAllThrough(
        [&](const char* data, size_t size) -> ssize_t {
          // at() throws when the loop calls more often than the script has answers, so a surplus
          // write fails the test.
          const ssize_t answer = c.answers.at(call++);
          if (answer <= 0) return answer;
          // Answers 1, 2, 100 take "a", "bc" and then the remaining "def", as 100 is capped to 3.
          const size_t taken = std::min(size, static_cast<size_t>(answer));
          written.append(data, taken);
          return static_cast<ssize_t>(taken);
        },
        "abcdef");
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(written, c.written);
  }
  // This write could only fail, so a result of 0 shows it was not called.
  EXPECT_EQ(
      WriteAllThrough([](const char*, size_t) -> ssize_t { return -EIO; }, ""),
      0)
      << "nothing to write makes no call";
}

}  // namespace
}  // namespace tolvane
