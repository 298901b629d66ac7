// SPDX-License-Identifier: MIT
#include "platform/files/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Runs CopyHostFile on real files through a host that can be told to fail a chosen call. The
// fixture writes a source of known bytes, mode and times; each test copies it under one of two
// plans and checks what stands on the disk afterwards, along with the step and errno reported.
// Status is read with lstat, so a link in the copy's place would show as itself.
struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Created with 0600, so a copy that ends up with other permission bits can only have got them from
// the source.
const CopyPlan kFresh = {.openFlags = O_CLOEXEC | O_NOFOLLOW,
                         .createFlags = O_CREAT | O_EXCL,
                         .createMode = 0600,
                         .keepMode = true};
// O_TRUNC empties an existing file but leaves its mode, and without keepMode nothing else changes
// it.
const CopyPlan kOver = {.openFlags = O_CLOEXEC | O_NOFOLLOW,
                        .createFlags = O_CREAT | O_TRUNC};

class FileCopyTest : public ::testing::Test {
 protected:
  // Both times lie far in the past and differ from each other, so neither a new file's own times
  // nor a swap of the two could pass. The 500 nanoseconds show that more than whole seconds is
  // carried over.
  FileCopyTest() {
    fp.WriteFile("src.ans", bytes);
    chmod(fp.Path("src.ans").c_str(), 0640);
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    utimensat(AT_FDCWD, fp.Path("src.ans").c_str(), times, 0);
  }
  CopyResult Copy(const CopyPlan& plan) {
    return CopyHostFile(fp.host, fp.Path("src.ans"), fp.Path("copy.ans"), plan);
  }

  FakePlatform fp;
  // Longer than two 64 KiB blocks, so the copy needs several reads, and the tail shows that the
  // last, short block arrives too.
  const std::string bytes = std::string(150000, 'x') + "end";
};

TEST_F(FileCopyTest, CopiesBytesModeAndTimes) {
  const int before = OpenDescriptorCount();
  const CopyResult result = Copy(kFresh);
  EXPECT_EQ(result.failedAt, CopyStep::kNone);
  EXPECT_EQ(result.error, 0);
  const struct stat copy = StatusOf(fp.Path("copy.ans"));
  EXPECT_EQ(fp.ReadFile("copy.ans"), bytes);
  EXPECT_EQ(copy.st_mode & 07777, 0640u);
  EXPECT_EQ(copy.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(copy.st_mtim.tv_nsec, 500);
  // The status is taken before the source is read, so reading it cannot change the access time the
  // copy gets.
  EXPECT_EQ(copy.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(fp.host.Count(HostOp::kSync), 1);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(FileCopyTest, NoSetIdOrStickyBitGoesOntoTheCopy) {
  chmod(fp.Path("src.ans").c_str(), 07755);
  ASSERT_EQ(Copy(kFresh).error, 0);
  EXPECT_EQ(StatusOf(fp.Path("copy.ans")).st_mode & 07777, 0755u);
}

TEST_F(FileCopyTest, OverAnExistingFileWithoutItsMode) {
  // Longer than the source, so old bytes would remain at the end if the file were not emptied
  // first.
  fp.WriteFile("copy.ans", std::string(200000, 'o'));
  // Unlike the source's 0640, so a mode copied by mistake would show.
  chmod(fp.Path("copy.ans").c_str(), 0604);
  EXPECT_EQ(Copy(kOver).error, 0);
  EXPECT_EQ(fp.ReadFile("copy.ans"), bytes);
  EXPECT_EQ(StatusOf(fp.Path("copy.ans")).st_mode & 07777, 0604u);
  EXPECT_EQ(StatusOf(fp.Path("copy.ans")).st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(fp.host.Count(HostOp::kChmod), 0);
}

TEST_F(FileCopyTest, EachFailingStepLeavesNoCopyAndNoDescriptor) {
  struct Case {
    const char* what;
    std::function<void(FaultyHostFiles&)> fault;
    CopyStep failedAt;
    int error;
  };
  // The cases follow the order of the steps in CopyHostFile. The faults on a second read or write,
  // and the limit of 70000 bytes, strike after the first block of 65536 is written, so there is a
  // partial copy to remove.
  const Case cases[] = {
      {"source cannot be opened",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kOpen, EACCES, 1, "src"); },
       CopyStep::kOpenSource, EACCES},
      {"copy cannot be made",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kOpen, EMFILE, 1, "copy"); },
       CopyStep::kOpenCopy, EMFILE},
      {"source not stated",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kStat, EIO); }, CopyStep::kCopy,
       EIO},
      {"read fails half way",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kRead, EIO, 2); },
       CopyStep::kCopy, EIO},
      {"write fails",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kWrite, EIO, 2); },
       CopyStep::kCopy, EIO},
      {"disk fills", [](FaultyHostFiles& h) { h.LimitWrites(70000); },
       CopyStep::kCopy, ENOSPC},
      {"flush fails", [](FaultyHostFiles& h) { h.Fail(HostOp::kSync, EIO); },
       CopyStep::kCopy, EIO},
      {"mode refused",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kChmod, EPERM); },
       CopyStep::kCopy, EPERM},
      {"times refused",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kSetTimes, EPERM); },
       CopyStep::kCopy, EPERM},
      {"close of the copy fails",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kClose, EDQUOT, 1, "copy"); },
       CopyStep::kCopy, EDQUOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = OpenDescriptorCount();
    c.fault(fp.host);
    const CopyResult result = Copy(kFresh);
    // All cases share one host, so the limit must be lifted before the next. A copy left by one
    // case would also make the next fail with EEXIST, as kFresh creates exclusively.
    fp.host.LimitWrites(-1);
    EXPECT_EQ(result.failedAt, c.failedAt);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(fp.Exists("copy.ans"));
    EXPECT_EQ(fp.ReadFile("src.ans"), bytes);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

TEST_F(FileCopyTest, AnExistingFileIsNotTakenForTheCopy) {
  fp.WriteFile("copy.ans", "someone else's");
  const CopyResult result = Copy(kFresh);
  // The refusal comes from the open itself, before the part that unlinks a failed copy, which is
  // why the other file survives.
  EXPECT_EQ(result.failedAt, CopyStep::kOpenCopy);
  EXPECT_EQ(result.error, EEXIST);
  EXPECT_EQ(fp.ReadFile("copy.ans"), "someone else's");
}

}  // namespace
}  // namespace tolvane
