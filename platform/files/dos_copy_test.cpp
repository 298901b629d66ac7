// SPDX-License-Identifier: MIT
#include "platform/files/dos_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/short_alias.h"
#include "platform/run_time_error.h"
#include "tests/support/dos_files_fixture.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Writes each pair of byte strings to two files, opens both for reading and checks that SameBytes
// tells whether they match to the last byte, whatever their line ends, control bytes or lengths.
TEST_F(DosFilesTest, SameBytesComparesEveryByte) {
  const struct {
    // Held as std::string because a plain literal would end at its first NUL: the case built with
    // length 3 keeps all of a, NUL, b and so differs from "ab".
    std::string a, b;
    bool same;
  } cases[] = {
      {"abc\r\n", "abc\r\n", true},
      {"", "", true},
      {"abc\r\n", "abc\n", false},  // line ends differ
      {"a\x1a"
       "b",
       "a\x1a"
       "c",
       false},  // after a Ctrl-Z
      {std::string("a\0b", 3), "ab", false},
      {"abc", "abcd", false},
      // Code page 437 art: bytes from 80h up are bytes like any other.
      {"\xdb\xb0\xb1\xb2\r\n", "\xdb\xb0\xb1\xb2\r\n", true},
      {"\xdb\xb0X", "\xdb\xb0Y", false},
      {"\xff", "\xfe", false},
      {"\xff"
       "a",
       "\xff"
       "b",
       false},
      {"a\x80", "a", false},
      {"\x8d\x8a", "\r\n", false},
  };
  for (const auto& c : cases) {
    Put("a.ans", c.a);
    Put("b.ans", c.b);
    files.opening.OpenForReading(1, "A.ANS");
    files.opening.OpenForReading(2, "B.ANS");
    EXPECT_EQ(files.copy.SameBytes(1, 2), c.same) << c.a << " / " << c.b;
    // Frees numbers 1 and 2 for the next pair, which is opened afresh since SameBytes reads both
    // files to their ends.
    files.open.CloseAll();
  }
}

}  // namespace
}  // namespace tolvane
