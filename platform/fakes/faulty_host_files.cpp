// SPDX-License-Identifier: MIT
#include "platform/fakes/faulty_host_files.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace tolvane {

// Passes file calls on to the real host while recording them and making chosen ones fail. Nearly
// every operation first asks Check, which logs the call with its path and answers 0 or a negative
// errno; on an error the real call is skipped, except that Close still releases the descriptor.
// fdPaths_ ties open descriptors to their paths, so calls that carry only a descriptor can be
// matched by path too. A list shared by the live objects lets one fake host find another as a
// running process.
const char* HostOpName(HostOp op) {
  switch (op) {
    case HostOp::kOpen:
      return "open";
    case HostOp::kOpenUnnamed:
      return "open-unnamed";
    case HostOp::kLink:
      return "linkat";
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
    case HostOp::kLockShared:
      return "flock-shared";
    case HostOp::kUnlock:
      return "flock-unlock";
    case HostOp::kLockWait:
      return "flock-wait";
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
    case HostOp::kChown:
      return "fchown";
    case HostOp::kFreeSpace:
      return "statvfs";
    case HostOp::kFileSystemType:
      return "statfs";
    case HostOp::kAccess:
      return "faccessat";
  }
  return "unknown";
}

namespace {

/// The fake hosts alive now: each stands for one process of the machine.
std::mutex liveMutex;
// Guarded by liveMutex, as nextFakePid is. The pointers do not own their hosts, so each host must
// take itself out before it is gone.
std::vector<const FaultyHostFiles*> live;
/// Fake process numbers, above any the kernel gives (at most 2^22).
long long nextFakePid = 5'000'000;

}  // namespace

FaultyHostFiles::FaultyHostFiles() {
  std::lock_guard<std::mutex> hold(liveMutex);
  identity.host = "tolvane-test";
  identity.boot = "8c1f0d3e-5b7a-4e61-9d2c-tolvane-test";
  // Numbers only count up, so the number of a destroyed host is not given to a later one.
  identity.pid = nextFakePid++;
  identity.started = static_cast<unsigned long long>(identity.pid) * 7;
  live.push_back(this);
}

FaultyHostFiles::~FaultyHostFiles() {
  std::lock_guard<std::mutex> hold(liveMutex);
  std::erase(live, this);
}

void FaultyHostFiles::ThisRun(RunIdentity* who) { *who = identity; }

int FaultyHostFiles::ProcessStarted(long long pid,
                                    unsigned long long* started) {
  std::lock_guard<std::mutex> hold(liveMutex);
  for (const FaultyHostFiles* host : live) {
    // Compares the public identity as it is now, so a test that alters a host's pid or start time
    // alters the answer here.
    if (host->identity.pid == pid) {
      *started = host->identity.started;
      return 0;
    }
  }
  *started = 0;
  return -ESRCH;
}

std::chrono::nanoseconds FaultyHostFiles::Now(clockid_t clock) {
  // The same offset is added whichever clock is asked for, so pauses move them all on together.
  return real_.Now(clock) + paused;
}

void FaultyHostFiles::Pause(std::chrono::nanoseconds span) { paused += span; }

void FaultyHostFiles::Fail(HostOp op, int error, int nth,
                           std::string pathPart) {
  // nth becomes the rule's countdown. Rules are tried in the order they were added.
  rules_.push_back({op, error, nth, std::move(pathPart)});
}

void FaultyHostFiles::FailCall(int nth, int error) {
  failCall_ = nth;
  failCallError_ = error;
}

void FaultyHostFiles::CutAfter(int calls) { cutAfter_ = calls; }

int FaultyHostFiles::Count(HostOp op) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(),
                    [op](const Call& c) { return c.op == op; }));
}

std::string FaultyHostFiles::PathOf(int fd) const {
  for (const auto& [open_fd, path] : fdPaths_) {
    if (open_fd == fd) return path;
  }
  return "";
}

int FaultyHostFiles::Check(HostOp op, const std::string& path) {
  // Tested before the call is recorded, so calls stopped by the cut appear in neither Calls() nor
  // Count().
  if (cutAfter_ == 0) {
    cutStopped_ = true;
    return -EIO;
  }
  // A negative count means no cut and must stay untouched. With CutAfter(2) two calls take the
  // count to 1 and 0, and the third is stopped.
  if (cutAfter_ > 0) --cutAfter_;
  calls_.push_back({op, path});
  // Counts calls of every kind: FailCall(3, e) steps through 2 and 1, then fails the third call at
  // 0, which also switches it off. That call returns before the rules are looked at, so their
  // countdowns do not move.
  if (failCall_ > 0 && --failCall_ == 0) return -failCallError_;
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // An empty pathPart is found in every path, so such a rule matches by operation alone.
    if (it->op != op || path.find(it->pathPart) == std::string::npos) continue;
    // Each matching rule counts the call until one fires; the rules after that one do not see it.
    if (--it->remaining == 0) {
      // The error is copied out first because erasing the rule invalidates the iterator. Returning
      // at once also keeps the loop from stepping on from it.
      const int error = it->error;
      rules_.erase(it);
      return -error;
    }
  }
  return 0;
}

int FaultyHostFiles::Open(const std::string& path, int flags, mode_t mode) {
  // Check gives 0 or a negative errno, so a nonzero answer can be returned as this call's own
  // result. The other wrappers rely on the same convention.
  if (int e = Check(HostOp::kOpen, path)) return e;
  const int fd = real_.Open(path, flags, mode);
  // Only a descriptor that was really opened is entered. Close removes the entry, so a number the
  // host reuses is not taken for the older file.
  if (fd >= 0) fdPaths_.push_back({fd, path});
  return fd;
}

int FaultyHostFiles::OpenUnnamed(const std::string& dir, int flags,
                                 mode_t mode) {
  if (int e = Check(HostOp::kOpenUnnamed, dir)) return e;
  const int fd = real_.OpenUnnamed(dir, flags, mode);
  if (fd >= 0) fdPaths_.push_back({fd, dir});
  return fd;
}

int FaultyHostFiles::Link(int fd, const std::string& path) {
  if (int e = Check(HostOp::kLink, path)) return e;
  const int rc = real_.Link(fd, path);
  if (rc == 0) {
    for (auto& [open_fd, name] : fdPaths_) {
      if (open_fd == fd) name = path;
    }
  }
  return rc;
}

ssize_t FaultyHostFiles::Read(int fd, void* buffer, size_t size) {
  if (int e = Check(HostOp::kRead, PathOf(fd))) return e;
  return real_.Read(fd, buffer, size);
}

ssize_t FaultyHostFiles::Write(int fd, const void* buffer, size_t size) {
  // Looked up once for two uses: matching rules, and telling a file opened here from a descriptor
  // that has no entry and so an empty path.
  const std::string path = PathOf(fd);
  if (int e = Check(HostOp::kWrite, path)) return e;
  // The disk's limit is for its files: a descriptor the host did not open
  // here (the standard output) is none of them.
  const bool onDisk = writeBudget_ >= 0 && !path.empty();
  if (onDisk) {
    // With a budget of 10, a write of 8 leaves 2, the next write of 8 is shortened to 2, and the
    // one after that gets ENOSPC.
    if (writeBudget_ == 0) return -ENOSPC;
    size = std::min<size_t>(size, static_cast<size_t>(writeBudget_));
  }
  const ssize_t written = real_.Write(fd, buffer, size);
  // Charges what the host really took, not what was asked for, so a short or failed write does not
  // use up budget it never filled.
  if (written > 0 && onDisk) writeBudget_ -= written;
  return written;
}

int FaultyHostFiles::Close(int fd) {
  // The path has to be fetched before its entry is erased, or Check would record an empty one and
  // rules naming the file would not match.
  const std::string path = PathOf(fd);
  std::erase_if(fdPaths_,
                [fd](const auto& entry) { return entry.first == fd; });
  if (int e = Check(HostOp::kClose, path)) {
    real_.Close(fd);  // the descriptor is gone either way, as on the host
    // After a cut the close reports success, since the descriptor was released; an error injected
    // in another way is passed on to the caller.
    return cutStopped_ ? 0 : e;
  }
  return real_.Close(fd);
}

int FaultyHostFiles::Sync(int fd) {
  if (int e = Check(HostOp::kSync, PathOf(fd))) return e;
  return real_.Sync(fd);
}

int FaultyHostFiles::Stat(int fd, struct stat* status) {
  if (int e = Check(HostOp::kStat, PathOf(fd))) return e;
  return real_.Stat(fd, status);
}

int FaultyHostFiles::Lstat(const std::string& path, struct stat* status) {
  if (int e = Check(HostOp::kLstat, path)) return e;
  return real_.Lstat(path, status);
}

int FaultyHostFiles::Lock(int fd) {
  if (int e = Check(HostOp::kLock, PathOf(fd))) return e;
  return real_.Lock(fd);
}

int FaultyHostFiles::LockShared(int fd) {
  if (int e = Check(HostOp::kLockShared, PathOf(fd))) return e;
  return real_.LockShared(fd);
}

int FaultyHostFiles::Unlock(int fd) {
  if (int e = Check(HostOp::kUnlock, PathOf(fd))) return e;
  return real_.Unlock(fd);
}

int FaultyHostFiles::LockWait(int fd, std::chrono::milliseconds limit) {
  // Stored before Check, so the limit can be read even when the wait is made to fail.
  lastLockLimit = limit;
  if (int e = Check(HostOp::kLockWait, PathOf(fd))) return e;
  return real_.LockWait(fd, limit);
}

int FaultyHostFiles::Truncate(int fd) {
  if (int e = Check(HostOp::kTruncate, PathOf(fd))) return e;
  return real_.Truncate(fd);
}

int FaultyHostFiles::Unlink(const std::string& path) {
  if (int e = Check(HostOp::kUnlink, path)) return e;
  return real_.Unlink(path);
}

int FaultyHostFiles::Rename(const std::string& from, const std::string& to) {
  // Both names go into one string, so a rule's pathPart may match the source or the target.
  if (int e = Check(HostOp::kRename, from + " -> " + to)) return e;
  return real_.Rename(from, to);
}

int FaultyHostFiles::ListDirectory(const std::string& path,
                                   std::vector<std::string>* names) {
  if (int e = Check(HostOp::kListDirectory, path)) return e;
  return real_.ListDirectory(path, names);
}

void FaultyHostFiles::LstatEntries(const std::string& dir,
                                   const std::vector<std::string_view>& names,
                                   std::vector<EntryStatus>* statuses) {
  // One recorded lstat per name, as a listing made of single calls would.
  statuses->clear();
  // Avoids a doubled slash: "/" stays as it is, while "/tmp" becomes "/tmp/".
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  for (const std::string_view name : names) {
    struct stat status;
    // Goes through this class's own Lstat rather than the real host's, so each name is recorded
    // and can be failed separately.
    const int rc = Lstat(prefix + std::string(name), &status);
    statuses->push_back(rc == 0 ? EntryStatus{0, status.st_mode, status.st_size,
                                              status.st_mtime}
                                : EntryStatus{rc, 0, 0, 0});
    // A name that has vanished gets its error entry and the loop goes on. Another error is entered
    // and ends the loop, so statuses can be shorter than names, with the failure last.
    if (rc < 0 && rc != -ENOENT) break;
  }
}

int FaultyHostFiles::SetTimes(int fd, const struct timespec times[2]) {
  if (int e = Check(HostOp::kSetTimes, PathOf(fd))) return e;
  return real_.SetTimes(fd, times);
}

int FaultyHostFiles::Chown(int fd, uid_t owner, gid_t group) {
  if (int e = Check(HostOp::kChown, PathOf(fd))) return e;
  return real_.Chown(fd, owner, group);
}

int FaultyHostFiles::Chmod(int fd, mode_t mode) {
  if (int e = Check(HostOp::kChmod, PathOf(fd))) return e;
  return real_.Chmod(fd, mode);
}

int FaultyHostFiles::FreeSpace(const std::string& path, uint64_t* bytes) {
  if (int e = Check(HostOp::kFreeSpace, path)) return e;
  return real_.FreeSpace(path, bytes);
}

int FaultyHostFiles::FileSystemType(const std::string& path, long* type) {
  if (int e = Check(HostOp::kFileSystemType, path)) return e;
  return real_.FileSystemType(path, type);
}

int FaultyHostFiles::Access(const std::string& path, int mode) {
  if (int e = Check(HostOp::kAccess, path)) return e;
  return real_.Access(path, mode);
}

int FaultyHostFiles::DirectoryHeld(const std::string& dir) {
  return real_.DirectoryHeld(dir);
}

}  // namespace tolvane
