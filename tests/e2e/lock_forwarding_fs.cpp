// SPDX-License-Identifier: MIT
// A pass-through FUSE file system that forwards flock and POSIX locks to
// the real files, as an NFS server does for its clients: two mounts of one
// directory then see each other's locks, as two machines sharing a
// directory over NFS do. Names and attributes are never cached (NFS asks
// again at each open). For the tests only:
//   lock_forwarding_fs REAL_DIR MOUNT_POINT [FUSE options]
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace {

constexpr useconds_t kLookAgainMicroseconds = 1000;

/// The real directory, open for the *at calls.
int realRoot = -1;

/// A path of the mount as a path below the real directory.
std::string Below(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? std::string(".") : std::string(path);
}

int Result(int rc) { return rc < 0 ? -errno : rc; }

void* Init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int GetAttr(const char* path, struct stat* status, fuse_file_info* fi) {
  if (fi != nullptr) return Result(fstat(static_cast<int>(fi->fh), status));
  return Result(
      fstatat(realRoot, Below(path).c_str(), status, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  const ssize_t n = readlinkat(realRoot, Below(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t device) {
  if (S_ISFIFO(mode))
    return Result(mkfifoat(realRoot, Below(path).c_str(), mode));
  return Result(mknodat(realRoot, Below(path).c_str(), mode, device));
}

int MakeDirectory(const char* path, mode_t mode) {
  return Result(mkdirat(realRoot, Below(path).c_str(), mode));
}

int Unlink(const char* path) {
  return Result(unlinkat(realRoot, Below(path).c_str(), 0));
}

int RemoveDirectory(const char* path) {
  return Result(unlinkat(realRoot, Below(path).c_str(), AT_REMOVEDIR));
}

int Symlink(const char* target, const char* path) {
  return Result(symlinkat(target, realRoot, Below(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
  return Result(renameat2(realRoot, Below(from).c_str(), realRoot,
                          Below(to).c_str(), flags));
}

int Link(const char* from, const char* to) {
  return Result(
      linkat(realRoot, Below(from).c_str(), realRoot, Below(to).c_str(), 0));
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi != nullptr) return Result(fchmod(static_cast<int>(fi->fh), mode));
  return Result(fchmodat(realRoot, Below(path).c_str(), mode, 0));
}

int Chown(const char* path, uid_t owner, gid_t group, fuse_file_info* fi) {
  if (fi != nullptr) {
    return Result(fchown(static_cast<int>(fi->fh), owner, group));
  }
  return Result(fchownat(realRoot, Below(path).c_str(), owner, group,
                         AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return Result(ftruncate(static_cast<int>(fi->fh), size));
  const int fd = openat(realRoot, Below(path).c_str(), O_WRONLY | O_NOFOLLOW);
  if (fd < 0) return -errno;
  const int rc = Result(ftruncate(fd, size));
  close(fd);
  return rc;
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = openat(realRoot, Below(path).c_str(), fi->flags | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd =
      openat(realRoot, Below(path).c_str(), fi->flags | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset,
         fuse_file_info* fi) {
  const ssize_t n = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char*, const char* buffer, size_t size, off_t offset,
          fuse_file_info* fi) {
  const ssize_t n = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int StatFs(const char*, struct statvfs* status) {
  return Result(fstatvfs(realRoot, status));
}

int Release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return Result(dataOnly != 0 ? fdatasync(fd) : fsync(fd));
}

int ReadDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                  fuse_file_info*, fuse_readdir_flags) {
  const int fd = openat(realRoot, Below(path).c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return -errno;
  }
  while (const dirent* entry = readdir(dir)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &status, 0,
             static_cast<fuse_fill_dir_flags>(0)) != 0) {
      break;
    }
  }
  closedir(dir);
  return 0;
}

int Access(const char* path, int mode) {
  return Result(faccessat(realRoot, Below(path).c_str(), mode, 0));
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi != nullptr) return Result(futimens(static_cast<int>(fi->fh), times));
  return Result(
      utimensat(realRoot, Below(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

/// POSIX locks as locks of the real open file: each open file of a mount
/// is one open file of the real directory, so locks taken through two
/// mounts, or two opens, meet.
int Lock(const char*, fuse_file_info* fi, int command, struct flock* lock) {
  int real = F_OFD_SETLK;
  if (command == F_GETLK) real = F_OFD_GETLK;
  if (command == F_SETLKW) real = F_OFD_SETLKW;
  lock->l_pid = 0;
  return Result(fcntl(static_cast<int>(fi->fh), real, lock));
}

/// A blocking flock waits here, looking again every few milliseconds, until
/// it is had or the caller's signal interrupts the wait, as NFS ends it.
int Flock(const char*, fuse_file_info* fi, int operation) {
  const int fd = static_cast<int>(fi->fh);
  if ((operation & LOCK_NB) != 0 || (operation & LOCK_UN) != 0) {
    return Result(flock(fd, operation));
  }
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return -errno;
    if (fuse_interrupted() != 0) return -EINTR;
    usleep(kLookAgainMicroseconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s REAL_DIR MOUNT_POINT [FUSE options]\n", argv[0]);
    return 2;
  }
  realRoot = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (realRoot < 0) {
    perror(argv[1]);
    return 1;
  }
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.mknod = MakeNode;
  operations.mkdir = MakeDirectory;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDirectory;
  operations.symlink = Symlink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = Chmod;
  operations.chown = Chown;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.readdir = ReadDirectory;
  operations.access = Access;
  operations.utimens = Utimens;
  operations.lock = Lock;
  operations.flock = Flock;
  // The real directory's argument is this program's own; FUSE gets the
  // rest.
  argv[1] = argv[0];
  umask(0);
  return fuse_main(argc - 1, argv + 1, &operations, nullptr);
}
