// SPDX-License-Identifier: MIT
#include "platform/files/outside_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/files/file_fitness.h"
#include "platform/files/host_fd.h"

namespace tolvane {

// Reads directory names, text and directory identity straight through HostFiles, and answers a
// host failure with an empty or false result instead of raising.
std::vector<std::string> HostNamesOf(HostFiles& host, const std::string& dir) {
  std::vector<std::string> names;
  if (host.ListDirectory(dir, &names) < 0) return {};
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadHostText(HostFiles& host, const std::string& path,
                         size_t limit) {
  HostFd fd(host, host.Open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd.ok()) return "";
  std::string text;
  char buffer[4096];
  ssize_t n;
  // The limit is tested before each read, not within it: with a limit of 5000, two full reads give
  // 8192 bytes. A read error ends the loop like the end of the file, keeping the text so far.
  while (text.size() < limit &&
         (n = host.Read(fd.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  fd.Close();
  return text;
}

bool IsSameHostDirectory(HostFiles& host, const std::string& path,
                         const std::string& dir) {
  struct stat named {};
  struct stat status {};
  return host.Lstat(dir, &named) == 0 && host.Lstat(path, &status) == 0 &&
         S_ISDIR(status.st_mode) && SameFile(status, named);
}

}  // namespace tolvane
