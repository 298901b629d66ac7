// SPDX-License-Identifier: MIT
#include "platform/command_runner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/run_time_error.h"

namespace tolvane {
namespace {

// Checks the helpers around running a command without starting an interpreter. The first test
// builds a record whose status agrees with its bytes, then alters one status field at a time and
// expects that alone to end the match. The second tries exit statuses and command lengths on both
// sides of what is accepted.
TEST(StillHolds, OnlyTheSameFileUnchangedSinceStillHoldsTheBytes) {
  WrittenOutput written;
  written.bytes = "A        ANS\r\n";
  written.status.st_dev = 2049;
  written.status.st_ino = 1234;
  written.status.st_size = static_cast<off_t>(written.bytes.size());
  written.status.st_mtim = {1766700000, 123456789};
  written.status.st_ctim = {1766700000, 223456789};
  EXPECT_TRUE(StillHolds(written, written.status));

  const struct {
    const char* what;
    std::function<void(struct stat&)> change;
  } kCases[] = {
      {"another device", [](struct stat& s) { ++s.st_dev; }},
      {"another inode of the same size and times",
       [](struct stat& s) { ++s.st_ino; }},
      {"another size", [](struct stat& s) { ++s.st_size; }},
      {"another second of modification",
       [](struct stat& s) { ++s.st_mtim.tv_sec; }},
      {"another nanosecond of modification",
       [](struct stat& s) { ++s.st_mtim.tv_nsec; }},
      {"rewritten with its modification time restored: another change time",
       [](struct stat& s) { ++s.st_ctim.tv_sec; }},
      {"another nanosecond of change",
       [](struct stat& s) { ++s.st_ctim.tv_nsec; }},
  };
  for (const auto& c : kCases) {
    // A fresh copy per case leaves the one changed field as the sole cause of a mismatch.
    struct stat now = written.status;
    c.change(now);
    EXPECT_FALSE(StillHolds(written, now)) << c.what;
  }
  // Bytes that are not the whole file, and a status the host could not give
  // when the last byte was written, prove nothing.
  WrittenOutput part = written;
  // The bytes are now one short of st_size while the two statuses stay identical, so only the
  // comparison of size with bytes can reject them.
  part.bytes.pop_back();
  EXPECT_FALSE(StillHolds(part, written.status));
  WrittenOutput unknown = written;
  unknown.status.st_ino = 0;
  struct stat now = written.status;
  // With both inodes 0 they compare equal, which leaves the explicit test for 0 to refuse the
  // match.
  now.st_ino = 0;
  EXPECT_FALSE(StillHolds(unknown, now));
}

TEST(CommandFailure, OnlyRunTimeErrorNumbersAreRaised) {
  EXPECT_NO_THROW(RaiseCommandFailure("dir", 0));
  EXPECT_NO_THROW(RaiseCommandFailure("dir", 1));
  try {
    RaiseCommandFailure("copy a b", 61);
    // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
    ADD_FAILURE() << "61 was not raised";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 61);
  }
  EXPECT_NO_THROW(CheckCommandLength(std::string(kMaxCommandLength, 'x')));
  EXPECT_THROW(CheckCommandLength(std::string(kMaxCommandLength + 1, 'x')),
               RunTimeError);
}

}  // namespace
}  // namespace tolvane
