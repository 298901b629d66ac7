// SPDX-License-Identifier: MIT
#include "platform/files/directory_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/name_resolver.h"
#include "platform/files/signals_blocked.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

namespace {

/// A symbolic link is never followed, a FIFO never blocks, and the
/// interpreter the program starts inherits neither file.
constexpr int kLockOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
/// Every account whose runs share the directory may lock the lock file
/// (less the umask); the lock file of a run is readable to all.
constexpr mode_t kLockFileMode = 0666;
constexpr mode_t kHeldFileMode = 0644;
/// The first look again at another run's lock file comes after this long,
/// each later one after twice as long, up to the longest.
constexpr std::chrono::milliseconds kFirstLookAgain{2};
constexpr std::chrono::milliseconds kLongestLookAgain{20};
/// The most of a lock file that is read: far more than a whole one.
constexpr size_t kHeldFileBytes = 1024;

/// The advisory lock cannot be had on this file system (NFS without its
/// lock service, a share that refuses locks, a file opened read-only on
/// NFS): the lock file alone serves.
bool CannotLock(int rc) { return IsLockUnsupported(rc) || rc == -EBADF; }

/// No lock file can be made here: the directory or its file system refuses
/// new files, or exclusive creation.
bool CannotCreate(int rc) {
  return IsRefusal(rc) || rc == -EOPNOTSUPP || rc == -ENOSYS || rc == -EINVAL;
}

/// "5 seconds": how long a wait lasted, in whole seconds.
std::string WaitText(std::chrono::milliseconds limit) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

/// The same lock file, unchanged: a number of a removed file is soon
/// another's, so its size and time must match too.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

/// This process's lock file, for a signal handler: the directory it is in
/// as the host holds it, its name there, and what it is, while `armed`.
struct HeldForHandler {
  volatile sig_atomic_t armed = 0;
  int dirFd = AT_FDCWD;
  char name[4096] = {};
  struct stat status {};
};
HeldForHandler heldForHandler;

/// `dirFd` is the held directory of the lock file, or AT_FDCWD with `name`
/// its whole path where the host holds none.
void ArmHandler(int dirFd, const std::string& name, const struct stat& status) {
  heldForHandler.armed = 0;
  if (name.size() >= sizeof heldForHandler.name) return;
  heldForHandler.dirFd = dirFd;
  std::memcpy(heldForHandler.name, name.c_str(), name.size() + 1);
  heldForHandler.status = status;
  heldForHandler.armed = 1;
}

}  // namespace

void RemoveHeldFileFromHandler() {
  if (heldForHandler.armed == 0) return;
  heldForHandler.armed = 0;
  struct stat now;
  if (::fstatat(heldForHandler.dirFd, heldForHandler.name, &now,
                AT_SYMLINK_NOFOLLOW) == 0 &&
      Unchanged(now, heldForHandler.status)) {
    ::unlinkat(heldForHandler.dirFd, heldForHandler.name, 0);
  }
}

DirectoryLock::DirectoryLock(HostFiles& host, const std::string& hostDir)
    : host_(host),
      dir_(hostDir),
      lockPath_(JoinHostPath(hostDir, std::string(kLockFileName))),
      heldPath_(JoinHostPath(hostDir, std::string(kHeldFileName))) {}

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Take(std::chrono::milliseconds limit) {
  if (lockFd_.ok() || heldMade_) return;
  const std::chrono::nanoseconds deadline = host_.Now(CLOCK_MONOTONIC) + limit;
  OpenLockFile();
  std::string noLock;
  if (const int rc = host_.LockWait(lockFd_.get(), limit); rc < 0) {
    const std::string locked = lockFd_.ok() ? lockPath_ : dir_;
    CloseLockFile();
    if (rc == -EWOULDBLOCK || rc == -EINTR) RaiseHeld(limit, "");
    if (!CannotLock(rc)) RaiseHostError(rc, HostUse::kLock, "locking", locked);
    noLock = Cause("locking", locked, HostReason(-rc));
  }
  TakeHeldFile(deadline, limit, noLock);
}

void DirectoryLock::OpenLockFile() {
  int fd =
      host_.Open(lockPath_, O_RDWR | O_CREAT | kLockOpenFlags, kLockFileMode);
  // Another account's lock file, or a directory this run may not write:
  // read-only, the lock still holds on this machine.
  if (IsRefusal(fd)) {
    fd = host_.Open(lockPath_, O_RDONLY | kLockOpenFlags, 0);
    if (fd == -ENOENT) {
      // No lock file, and none can be made: the directory itself is locked,
      // which holds for the runs of this machine.
      HostFd dir(host_,
                 host_.Open(dir_, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
      if (!dir.ok()) {
        RaiseHostError(dir.get(), HostUse::kDirectory, "opening", dir_);
      }
      lockFd_ = std::move(dir);
      return;
    }
  }
  if (fd == -ELOOP || fd == -EISDIR) {
    RaiseNotAFile("locking", lockPath_);
  }
  if (fd < 0) RaiseHostError(fd, HostUse::kCreate, "opening", lockPath_);
  HostFd file(host_, fd);
  struct stat status;
  // A failed check closes the file as it unwinds.
  if (const int rc = host_.Stat(fd, &status); rc < 0) {
    RaiseHostError(rc, HostUse::kOpenExisting, "opening", lockPath_);
  }
  CheckRegular(status, FileNeed::kRegular, "locking", lockPath_);
  lockFd_ = std::move(file);
}

void DirectoryLock::CloseLockFile() { lockFd_.Close(); }

void DirectoryLock::TakeHeldFile(std::chrono::nanoseconds deadline,
                                 std::chrono::milliseconds limit,
                                 const std::string& noLock) {
  RunIdentity me;
  host_.ThisRun(&me);
  const std::string text = HeldFileText(me);
  std::chrono::nanoseconds pause = kFirstLookAgain;
  Unwritten unwritten;
  for (;;) {
    int fd;
    {
      // A signal that ends the program removes the lock file it made; none
      // comes in before the handler knows the file.
      const SignalsBlocked held{SIGTERM, SIGHUP, SIGINT, SIGQUIT};
      fd = host_.Open(heldPath_, O_WRONLY | O_CREAT | O_EXCL | kLockOpenFlags,
                      kHeldFileMode);
      if (fd >= 0) {
        WriteHeldFile(HostFd(host_, fd), text);
        return;
      }
    }
    if (fd != -EEXIST) {
      if (!CannotCreate(fd)) {
        CloseLockFile();
        RaiseHostError(fd, HostUse::kCreate, "creating", heldPath_);
      }
      // A directory this run cannot write: the advisory lock alone holds,
      // and the run can change nothing in it besides.
      if (noLock.empty()) return;
      Raise(err::kAdvancedFeatureUnavailable,
            noLock + "; " + Cause("creating", heldPath_, HostReason(-fd)));
    }
    Look look{};
    try {
      look = LookAtHeldFile(me, &unwritten);
      if (look.verdict == Look::kStale) Break(look);
    } catch (...) {
      CloseLockFile();
      throw;
    }
    const std::chrono::nanoseconds now = host_.Now(CLOCK_MONOTONIC);
    if (now >= deadline) {
      CloseLockFile();
      RaiseHeld(limit, look.who);
    }
    if (look.verdict == Look::kLive) {
      host_.Pause(std::min(pause, deadline - now));
      pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestLookAgain);
    }
  }
}

void DirectoryLock::WriteHeldFile(HostFd file, const std::string& text) {
  const int fd = file.get();
  int error = WriteAllThrough(WritesTo(host_, fd), text);
  if (error == 0) {
    if (const int rc = host_.Stat(fd, &held_); rc < 0) error = -rc;
  }
  const int closed = file.Close();
  if (error == 0 && closed < 0) error = -closed;
  if (error != 0) {
    host_.Unlink(heldPath_);
    CloseLockFile();
    RaiseHostError(-error, HostUse::kWriteData, "writing", heldPath_);
  }
  heldMade_ = true;
  // The handler removes the file from the directory as held: it must not
  // walk a path someone may have changed since.
  if (const int dirFd = host_.DirectoryHeld(dir_); dirFd >= 0) {
    ArmHandler(dirFd, std::string(kHeldFileName), held_);
  } else {
    ArmHandler(AT_FDCWD, heldPath_, held_);
  }
}

DirectoryLock::Look DirectoryLock::LookAtHeldFile(const RunIdentity& me,
                                                  Unwritten* unwritten) {
  Look look{Look::kLive, {}, "a lock file that names no run"};
  const int fd = host_.Open(heldPath_, O_RDONLY | kLockOpenFlags, 0);
  if (fd == -ENOENT) return {Look::kGone, {}, ""};
  if (fd == -ELOOP) {
    RaiseNotAFile("locking", heldPath_);
  }
  if (fd < 0) RaiseHostError(fd, HostUse::kOpenExisting, "reading", heldPath_);
  HostFd file(host_, fd);
  std::string text(kHeldFileBytes, '\0');
  int rc = host_.Stat(fd, &look.status);
  ssize_t n = 0;
  if (rc == 0 && S_ISREG(look.status.st_mode)) {
    n = host_.Read(fd, text.data(), text.size());
  }
  file.Close();
  // Removed since it was opened: a file system that looks an open file up
  // by its name (some FUSE ones) says so.
  if (rc == -ENOENT || n == -ENOENT) return {Look::kGone, {}, ""};
  if (rc < 0) RaiseHostError(rc, HostUse::kReadData, "reading", heldPath_);
  CheckRegular(look.status, FileNeed::kRegular, "locking", heldPath_);
  if (n < 0) RaiseHostError(n, HostUse::kReadData, "reading", heldPath_);
  text.resize(static_cast<size_t>(n));

  const std::chrono::nanoseconds age =
      host_.Now(CLOCK_REALTIME) -
      std::chrono::seconds(look.status.st_mtim.tv_sec) -
      std::chrono::nanoseconds(look.status.st_mtim.tv_nsec);
  RunIdentity held;
  const bool named = ReadHeldFileText(text, &held);
  if (named) {
    look.who = "process " + std::to_string(held.pid) + " on " + held.host;
  }
  if (age > kHeldStaleAfter) {
    look.verdict = Look::kStale;
  } else if (!named) {
    // Its run writes it straight after making it: one that stays unwritten
    // is a killed run's.
    const std::chrono::nanoseconds now = host_.Now(CLOCK_MONOTONIC);
    if (unwritten->ino != look.status.st_ino ||
        unwritten->dev != look.status.st_dev) {
      *unwritten = {look.status.st_dev, look.status.st_ino, now};
    } else if (now - unwritten->since >= kUnwrittenStaleAfter) {
      look.verdict = Look::kStale;
    }
  } else if (held.host == me.host && !me.boot.empty()) {
    // This machine's: stale once its process is gone, or its number is
    // another process's now, or the machine has started again since.
    if (held.boot != me.boot) {
      look.verdict = Look::kStale;
    } else {
      unsigned long long started = 0;
      const int alive = host_.ProcessStarted(held.pid, &started);
      if (alive == -ESRCH || (alive == 0 && started != 0 && held.started != 0 &&
                              started != held.started)) {
        look.verdict = Look::kStale;
      }
    }
  }
  return look;
}

void DirectoryLock::Break(const Look& look) {
  // Moved aside under a name of this run's own, so that of two runs that
  // take one stale file over at once, only one moves it; and checked after
  // the move, so that a file made in the meantime is put back.
  RunIdentity me;
  host_.ThisRun(&me);
  char suffix[40];
  std::snprintf(
      suffix, sizeof suffix, ".%lld.%llx", me.pid,
      static_cast<unsigned long long>(host_.Now(CLOCK_MONOTONIC).count()));
  const std::string aside = heldPath_ + suffix;
  if (const int rc = host_.Rename(heldPath_, aside); rc < 0) {
    if (rc == -ENOENT) return;  // another run took it over first
    Raise(err::kPermissionDenied,
          Cause("taking over the stale lock file", heldPath_, HostReason(-rc)));
  }
  struct stat moved;
  if (host_.Lstat(aside, &moved) == 0 && !Unchanged(moved, look.status)) {
    // A live run's lock file: back under its name, unless yet another run
    // has made one since.
    HostFd fd(host_, host_.Open(aside, O_RDONLY | kLockOpenFlags, 0));
    if (fd.ok()) {
      host_.Link(fd.get(), heldPath_);
      fd.Close();
    }
  }
  host_.Unlink(aside);
}

void DirectoryLock::RaiseHeld(std::chrono::milliseconds limit,
                              const std::string& who) {
  std::string cause =
      "another run has held " + dir_ + " for " + WaitText(limit);
  if (!who.empty()) cause += " (" + heldPath_ + ": " + who + ")";
  Raise(err::kPermissionDenied, cause);
}

void DirectoryLock::Release() {
  if (heldMade_) {
    heldMade_ = false;
    heldForHandler.armed = 0;
    // Only while it is still this run's: a run that held the directory past
    // the limit may have lost it to another.
    struct stat now;
    if (host_.Lstat(heldPath_, &now) == 0 && Unchanged(now, held_)) {
      host_.Unlink(heldPath_);
    }
  }
  CloseLockFile();
}

}  // namespace tolvane
