// SPDX-License-Identifier: MIT
#include "platform/files/host_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Counts host closes and open descriptors to show that a HostFd closes its descriptor once,
// whether at scope end, by an explicit Close or when another is moved over it.
TEST(HostFdTest, ClosesOnceWhenItGoes) {
  FakePlatform fp;
  fp.WriteFile("a", "x");
  const int before = OpenDescriptorCount();
  {
    HostFd fd(fp.host, fp.host.Open(fp.Path("a"), O_RDONLY, 0));
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  {
    HostFd fd(fp.host, fp.host.Open(fp.Path("a"), O_RDONLY, 0));
    EXPECT_EQ(fd.Close(), 0);
    EXPECT_EQ(fd.Close(), 0);
  }
  // One close from the first block's scope end and one from the second block's first Close; the
  // repeated call and the destructor add none.
  EXPECT_EQ(fp.host.Count(HostOp::kClose), 2);
  HostFd none(fp.host, -ENOENT);
  EXPECT_FALSE(none.ok());
}

TEST(HostFdTest, AMovedDescriptorHasOneOwner) {
  // Moved on, it is closed once, by its last owner; a descriptor moved over
  // another closes that one first.
  FakePlatform fp;
  fp.WriteFile("a", "x");
  const int before = OpenDescriptorCount();
  {
    HostFd first(fp.host, fp.host.Open(fp.Path("a"), O_RDONLY, 0));
    HostFd second(fp.host, fp.host.Open(fp.Path("a"), O_RDONLY, 0));
    HostFd moved(std::move(first));
    EXPECT_FALSE(first.ok());
    EXPECT_TRUE(moved.ok());
    moved = std::move(second);
    // The one close is of the descriptor that came from first; the one from second is still open,
    // now held by moved.
    EXPECT_EQ(fp.host.Count(HostOp::kClose), 1);
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
  }
  EXPECT_EQ(fp.host.Count(HostOp::kClose), 2);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace tolvane
