// SPDX-License-Identifier: MIT
#include "platform/files/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/write_loop.h"

namespace tolvane {

namespace {

// Copies one host file to another through HostFiles, whose calls report failure as a negative
// errno, while the copy loops here return a positive one. CopyHostFile opens source and copy, then
// runs the remaining work as one chain of steps in which the first error ends the chain and gets
// the copy unlinked. The loops write through a write call, which WritesTo makes from a descriptor.
constexpr size_t kCopyBlock = 64 * 1024;

}  // namespace

WriteCall WritesTo(HostFiles& host, int fd) {
  // The host is captured by reference and the descriptor as a bare number, so both must stay valid
  // as long as the write call is used.
  return [&host, fd](const char* data, size_t size) {
    return host.Write(fd, data, size);
  };
}

int CopyBytes(HostFiles& host, int from, const WriteCall& write) {
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const ssize_t got = host.Read(from, block.data(), block.size());
    if (got == -EINTR) continue;
    if (got < 0) return static_cast<int>(-got);
    if (got == 0) return 0;
    // A read may return less than a block, so only the bytes got are written: 150003 bytes in full
    // reads come as 65536, 65536 and 18931.
    const int error = WriteAllThrough(
        write, std::string_view(block.data(), static_cast<size_t>(got)));
    if (error != 0) return error;
  }
}

int CopyRest(HostFiles& host, int from, std::string_view buffered,
             const WriteCall& write) {
  // The descriptor already stands past the buffered bytes, so they must go first.
  const int error = WriteAllThrough(write, buffered);
  return error != 0 ? error : CopyBytes(host, from, write);
}

int SetTimesOf(HostFiles& host, int fd, const struct stat& like) {
  const struct timespec times[2] = {like.st_atim, like.st_mtim};
  return host.SetTimes(fd, times);
}

CopyResult CopyHostFile(HostFiles& host, const std::string& from,
                        const std::string& to, const CopyPlan& plan) {
  HostFd source(host, host.Open(from, O_RDONLY | plan.openFlags, 0));
  if (!source.ok()) return {CopyStep::kOpenSource, -source.get()};
  if (plan.lock) {
    if (const int rc = host.Lock(source.get()); rc < 0) {
      return {CopyStep::kOpenSource, -rc};
    }
  }
  HostFd copy(host, host.Open(to, O_WRONLY | plan.createFlags | plan.openFlags,
                              plan.createMode));
  if (!copy.ok()) return {CopyStep::kOpenCopy, -copy.get()};
  if (plan.lock) {
    if (const int rc = host.Lock(copy.get()); rc < 0) {
      return {CopyStep::kOpenCopy, -rc};
    }
  }

  auto steps = [&]() -> int {
    if (plan.lock) {
      if (const int rc = host.Truncate(copy.get()); rc < 0) return -rc;
    }
    struct stat status {};
    if (const int rc = host.Stat(source.get(), &status); rc < 0) return -rc;
    const int fd = copy.get();
    if (const int error = CopyBytes(host, source.get(), WritesTo(host, fd));
        error != 0) {
      return error;
    }
    if (const int rc = host.Sync(fd); rc < 0) return -rc;
    // The permission bits alone: a set-id or sticky bit never goes onto a
    // copy the runner owns, whoever owned the source.
    if (plan.keepMode) {
      if (const int rc = host.Chmod(fd, status.st_mode & 0777); rc < 0) {
        return -rc;
      }
    }
    // This follows the writes, which would otherwise set the modification time anew.
    if (const int rc = SetTimesOf(host, fd, status); rc < 0) return -rc;
    if (const int rc = copy.Close(); rc < 0) return -rc;
    return 0;
  };
  const int error = steps();
  if (error == 0) return {};
  copy.Close();
  // Reached only once the copy is open, and locked where asked, so a file that O_EXCL refused is
  // never unlinked.
  host.Unlink(to);
  return {CopyStep::kCopy, error};
}

}  // namespace tolvane
