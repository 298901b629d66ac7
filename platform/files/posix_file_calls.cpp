// SPDX-License-Identifier: MIT
// The real host's calls on files: open, link, read, write, close, status,
// the locks (with the bounded wait), truncate, unlink, rename and the owner,
// mode and times, each on the file's place in a directory held; and the
// paths and open files the status calls begun with a read must look up
// afresh.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/files/posix_calls.h"
#include "platform/files/posix_host_files.h"

namespace tolvane {

namespace {

/// After the limit, the wait is interrupted again this often, in case the
/// first interruption came just before the wait began.
constexpr std::chrono::milliseconds kLockWakeInterval{50};

void Wake(int) {}

}  // namespace

void PosixHostFiles::Touched(const std::string& path) {
  if (changes_->watching > 0) changes_->paths.push_back(path);
}

int PosixHostFiles::Open(const std::string& path, int flags, mode_t mode) {
  // A directory is opened again from itself as held, unless a link in its
  // place must be refused (O_TMPFILE holds O_DIRECTORY's bit and opens a
  // file in the directory).
  const bool directory =
      (flags & O_DIRECTORY) != 0 &&
      ((flags & O_NOFOLLOW) == 0 || (flags & O_TMPFILE) == O_TMPFILE);
  const Place place =
      directory ? PlaceIn(DirectoryFd(path), ".") : PlaceOf(path);
  int fd = place.error;
  if (place.error == 0) {
    fd =
        Retried([&] { return ::openat(place.dirFd, place.name, flags, mode); });
  }
  // Even a file opened to read may have its times or mode set through the
  // descriptor, and an open that fails may still have made it.
  Touched(path);
  if (fd >= 0) {
    auto& open = changes_->open;
    const auto same =
        std::find_if(open.begin(), open.end(),
                     [fd](const auto& held) { return held.first == fd; });
    if (same != open.end()) {
      same->second = path;
    } else {
      open.emplace_back(fd, path);
    }
  }
  return fd;
}

int PosixHostFiles::OpenUnnamed(const std::string& dir, int flags,
                                mode_t mode) {
  return Open(dir, O_TMPFILE | flags, mode);
}

int PosixHostFiles::Link(int fd, const std::string& path) {
  // The descriptor's own entry in /proc names the file; without /proc, an
  // empty path names the descriptor itself where the runner may do that.
  Touched(path);
  const Place place = PlaceOf(path);
  if (place.error < 0) return place.error;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int rc = ::linkat(AT_FDCWD, self.c_str(), place.dirFd, place.name,
                          AT_SYMLINK_FOLLOW);
  if (rc == 0 || errno != ENOENT) return Result(rc);
  return Result(::linkat(fd, "", place.dirFd, place.name, AT_EMPTY_PATH));
}

ssize_t PosixHostFiles::Read(int fd, void* buffer, size_t size) {
  return Retried([&] { return ::read(fd, buffer, size); });
}

ssize_t PosixHostFiles::Write(int fd, const void* buffer, size_t size) {
  return Retried([&] { return ::write(fd, buffer, size); });
}

// close is not retried on EINTR: on Linux the descriptor is gone either way.
int PosixHostFiles::Close(int fd) {
  std::erase_if(changes_->open,
                [fd](const auto& held) { return held.first == fd; });
  return Result(::close(fd));
}

int PosixHostFiles::Sync(int fd) { return Result(::fsync(fd)); }

int PosixHostFiles::Stat(int fd, struct stat* status) {
  return Result(::fstat(fd, status));
}

int PosixHostFiles::Lstat(const std::string& path, struct stat* status) {
  // A directory held is the one reached, not what its path names now; one
  // reached through a link at its own name is that link.
  if (const Held* held = HeldDirectory(path); held && !held->linked) {
    return Result(::fstat(held->fd.get(), status));
  }
  const Place place = PlaceOf(path);
  if (place.error < 0) return place.error;
  return Result(
      ::fstatat(place.dirFd, place.name, status, AT_SYMLINK_NOFOLLOW));
}

namespace {

/// flock without waiting, taken again when a signal interrupts it.
int FlockNow(int fd, int operation) {
  return Retried([&] { return ::flock(fd, operation | LOCK_NB); });
}

}  // namespace

int PosixHostFiles::Lock(int fd) { return FlockNow(fd, LOCK_EX); }

int PosixHostFiles::LockShared(int fd) { return FlockNow(fd, LOCK_SH); }

int PosixHostFiles::Unlock(int fd) { return FlockNow(fd, LOCK_UN); }

// A blocking flock, interrupted by a timer signal aimed at this thread when
// the limit is reached: the wait costs nothing while it lasts, and other
// threads and signal handlers are left alone.
int PosixHostFiles::LockWait(int fd, std::chrono::milliseconds limit) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return -errno;

  struct sigaction wake {
  }, previousAction{};
  wake.sa_handler = Wake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the signal must end the wait
  if (::sigaction(SIGALRM, &wake, &previousAction) != 0) return -errno;
  sigset_t alarm, previousMask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, &previousMask);

  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = ::gettid();
  timer_t timer;
  int result = 0;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    result = -errno;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    itimerspec when{};
    when.it_value = ToTimespec(limit.count() > 0 ? limit : kLockWakeInterval);
    when.it_interval = ToTimespec(kLockWakeInterval);
    ::timer_settime(timer, 0, &when, nullptr);
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) break;
      if (errno != EINTR) {
        result = -errno;
        break;
      }
      // Another signal may have ended the wait early: wait on.
      if (std::chrono::steady_clock::now() >= deadline) {
        result = -EWOULDBLOCK;
        break;
      }
    }
    ::timer_delete(timer);
  }
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGALRM, &previousAction, nullptr);
  return result;
}

int PosixHostFiles::Truncate(int fd) { return Result(::ftruncate(fd, 0)); }

int PosixHostFiles::Unlink(const std::string& path) {
  Touched(path);
  const Place place = PlaceOf(path);
  if (place.error < 0) return place.error;
  return Result(::unlinkat(place.dirFd, place.name, 0));
}

int PosixHostFiles::Rename(const std::string& from, const std::string& to) {
  Touched(from);
  Touched(to);
  const Place old = PlaceOf(from);
  if (old.error < 0) return old.error;
  const Place fresh = PlaceOf(to);
  if (fresh.error < 0) return fresh.error;
  return Result(::renameat(old.dirFd, old.name, fresh.dirFd, fresh.name));
}

int PosixHostFiles::SetTimes(int fd, const struct timespec times[2]) {
  return Result(::futimens(fd, times));
}

int PosixHostFiles::Chmod(int fd, mode_t mode) {
  return Result(::fchmod(fd, mode));
}

int PosixHostFiles::Chown(int fd, uid_t owner, gid_t group) {
  return Result(::fchown(fd, owner, group));
}

}  // namespace tolvane
