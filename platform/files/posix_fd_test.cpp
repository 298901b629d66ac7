// SPDX-License-Identifier: MIT
#include "platform/files/posix_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

int OpenRoot() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

TEST(PosixFdTest, EachDescriptorIsClosedOnceByItsLastOwner) {
  const int before = OpenDescriptorCount();
  {
    PosixFd first(OpenRoot());
    PosixFd second(OpenRoot());
    ASSERT_TRUE(first.ok() && second.ok());
    // Moved on, it has one owner; moved over another, it closes that one.
    PosixFd moved(std::move(first));
    EXPECT_FALSE(first.ok());
    moved = std::move(second);
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    // Moved about inside a growing list, as the directories held are.
    std::vector<PosixFd> held;
    for (int i = 0; i < 20; ++i) held.emplace_back(OpenRoot());
    held.insert(held.begin(), std::move(moved));
    EXPECT_EQ(OpenDescriptorCount(), before + 21);
    held.front().Close();
    held.front().Close();
    EXPECT_EQ(OpenDescriptorCount(), before + 20);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);

  // One given up stays open; a failed open's result is never closed.
  PosixFd kept(OpenRoot());
  const int fd = kept.Release();
  { PosixFd failed(-ENOENT); }
  EXPECT_EQ(OpenDescriptorCount(), before + 1);
  ::close(fd);
}

}  // namespace
}  // namespace tolvane
