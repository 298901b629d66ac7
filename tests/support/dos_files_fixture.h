// SPDX-License-Identifier: MIT
// The fixture of the file services' tests: a working directory on the real
// disk behind the recording host layer, with the looks at it that the tests
// of every room of the file services share.
#pragma once

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {

namespace fs = std::filesystem;

/// A working directory on the real disk behind the recording host layer.
class DosFilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& hostName) const {
    return fp.Path(hostName);
  }
  void Put(const std::string& hostName, const std::string& bytes) {
    fp.WriteFile(hostName, bytes);
  }
  void PutReadOnly(const std::string& hostName, const std::string& bytes) {
    Put(hostName, bytes);
    chmod(Path(hostName).c_str(), 0444);
  }
  std::string Get(const std::string& hostName) const {
    return fp.ReadFile(hostName);
  }
  bool Exists(const std::string& hostName) const { return fp.Exists(hostName); }
  /// Host names in the working directory (or a directory below it), sorted.
  std::vector<std::string> Names(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir + "/" + sub)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  /// Holds an exclusive lock on a file as another program would.
  int HoldLocked(const std::string& hostName) {
    const int fd = ::open(Path(hostName).c_str(), O_RDONLY);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  /// Everything a file holds, read line by line up to the end test.
  std::vector<std::string> Lines(const std::string& dosName) {
    files.opening.OpenForReading(1, dosName);
    std::vector<std::string> lines;
    while (!files.io.AtEnd(1)) lines.push_back(files.io.ReadLine(1));
    EXPECT_EQ(ErrorNumberOf([&] { files.io.ReadLine(1); }),
              err::kInputPastEndOfFile);
    files.open.Close(1);
    return lines;
  }

  FakePlatform fp;
  const std::string& dir = fp.dir;
  FaultyHostFiles& host = fp.host;
  DosFiles& files = fp.files;
};

/// The status of a host file: owner, group, mode, links and bytes.
struct Standing {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  nlink_t links;
  std::string bytes;
  bool operator==(const Standing&) const = default;
};
inline Standing StandingOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink,
          ReadHostFile(path)};
}

/// Every scratch name beside a target in `names`.
inline bool HoldsScratch(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.find(".tolvane") != std::string::npos;
  });
}

}  // namespace tolvane
