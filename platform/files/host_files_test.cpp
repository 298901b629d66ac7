#include "platform/files/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace tolvane
