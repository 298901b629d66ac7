#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/host_files.h"

namespace tolvane {

namespace {

/// The POSIX convention (-1 and errno) turned into this interface's (-errno).
int Result(int rc) { return rc < 0 ? -errno : rc; }
ssize_t Result(ssize_t rc) { return rc < 0 ? -errno : rc; }

}  // namespace

bool IsReadOnly(const struct stat& status) {
  return (status.st_mode & S_IWUSR) == 0;
}

bool IsUnreadable(const struct stat& status) {
  return (status.st_mode & S_IRUSR) == 0;
}

std::string CurrentHostDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

const char* HostOpName(HostOp op) {
  switch (op) {
    case HostOp::kOpen:
      return "open";
    case HostOp::kRead:
      return "read";
    case HostOp::kWrite:
      return "write";
    case HostOp::kClose:
      return "close";
    case HostOp::kSync:
      return "fsync";
    case HostOp::kStat:
      return "fstat";
    case HostOp::kLstat:
      return "lstat";
    case HostOp::kLock:
      return "flock";
    case HostOp::kTruncate:
      return "ftruncate";
    case HostOp::kUnlink:
      return "unlink";
    case HostOp::kRename:
      return "rename";
    case HostOp::kListDirectory:
      return "readdir";
    case HostOp::kSetTimes:
      return "futimens";
    case HostOp::kChmod:
      return "fchmod";
  }
  return "unknown";
}

int PosixHostFiles::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return Result(fd);
}

ssize_t PosixHostFiles::Read(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return Result(n);
}

ssize_t PosixHostFiles::Write(int fd, const void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return Result(n);
}

// close is not retried on EINTR: on Linux the descriptor is gone either way.
int PosixHostFiles::Close(int fd) { return Result(::close(fd)); }

int PosixHostFiles::Sync(int fd) { return Result(::fsync(fd)); }

int PosixHostFiles::Stat(int fd, struct stat* status) {
  return Result(::fstat(fd, status));
}

int PosixHostFiles::Lstat(const std::string& path, struct stat* status) {
  return Result(::lstat(path.c_str(), status));
}

int PosixHostFiles::Lock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc < 0 && errno == EINTR);
  return Result(rc);
}

int PosixHostFiles::Truncate(int fd) { return Result(::ftruncate(fd, 0)); }

int PosixHostFiles::Unlink(const std::string& path) {
  return Result(::unlink(path.c_str()));
}

int PosixHostFiles::Rename(const std::string& from, const std::string& to) {
  return Result(::rename(from.c_str(), to.c_str()));
}

int PosixHostFiles::ListDirectory(const std::string& path,
                                  std::vector<std::string>* names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return -errno;
  names->clear();
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  return error != 0 ? -error : 0;
}

int PosixHostFiles::SetTimes(int fd, const struct timespec times[2]) {
  return Result(::futimens(fd, times));
}

int PosixHostFiles::Chmod(int fd, mode_t mode) {
  return Result(::fchmod(fd, mode));
}

}  // namespace tolvane
