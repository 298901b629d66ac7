// SPDX-License-Identifier: MIT
#include "platform/files/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_disk.h"

namespace tolvane {
namespace {

TEST(HostFilesTest, ReadOnlyIsTheOwnersWriteBitAlone) {
  const struct {
    mode_t mode;
    bool readOnly;
  } cases[] = {
      {S_IFREG | 0644, false}, {S_IFREG | 0444, true},
      {S_IFREG | 0200, false}, {S_IFREG | 0577, true},
      {S_IFREG | 0000, true},  {S_IFDIR | 0755, false},
      {S_IFDIR | 0555, true},  {S_IFREG | 04755, false},
  };
  for (const auto& c : cases) {
    struct stat status {};
    status.st_mode = c.mode;
    EXPECT_EQ(IsReadOnly(status), c.readOnly) << std::oct << c.mode;
  }
}

TEST(HostFilesTest, CurrentHostDirectoryIsTheWorkingDirectory) {
  EXPECT_EQ(CurrentHostDirectory(), std::filesystem::current_path().string());
}

TEST(HostFilesTest, LstatEntriesFromTheDirectoryItself) {
  const TempDir temp("tolvane-lstat");
  const std::string& dir = temp.path();
  std::filesystem::create_directory(dir + "/sub");
  WriteHostFile(dir + "/a.ans", "12345");
  std::filesystem::create_symlink("a.ans", dir + "/link");
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  utimensat(AT_FDCWD, (dir + "/a.ans").c_str(), times, AT_SYMLINK_NOFOLLOW);

  PosixHostFiles host;
  std::vector<EntryStatus> statuses;
  // A name that is gone is reported and the rest still looked at; a failure
  // of another kind ends the answer there.
  host.LstatEntries(dir, {"a.ans", "gone", "link", "sub", "a.ans/x", "sub"},
                    &statuses);
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses[0].result, 0);
  EXPECT_TRUE(S_ISREG(statuses[0].mode));
  EXPECT_EQ(statuses[0].size, 5);
  EXPECT_EQ(statuses[0].modified, 1700000000);
  EXPECT_EQ(statuses[1].result, -ENOENT);
  EXPECT_TRUE(S_ISLNK(statuses[2].mode));  // not followed
  EXPECT_TRUE(S_ISDIR(statuses[3].mode));
  EXPECT_EQ(statuses[4].result, -ENOTDIR);

  // Each answer is what Lstat of the joined path gives.
  struct stat status;
  ASSERT_EQ(host.Lstat(dir + "/a.ans", &status), 0);
  EXPECT_EQ(statuses[0].size, status.st_size);
  host.LstatEntries(dir + "/missing", {"a.ans"}, &statuses);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].result, -ENOENT);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvane
