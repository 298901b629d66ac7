// SPDX-License-Identifier: MIT
// The host's file system calls, behind one interface so tests can record
// them and fail any one of them with any errno. Every call returns what the
// POSIX call returns on success and -errno on failure; none raises.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

/// What a listing needs of the status of one directory entry.
struct EntryStatus {
  int result = 0;  ///< 0, or -errno of the status call
  mode_t mode = 0;
  off_t size = 0;
  time_t modified = 0;
};

/// Who a run is, as the lock file of its working directory names it to
/// the other runs that share the directory.
struct RunIdentity {
  std::string host;  ///< the machine's host name
  std::string boot;  ///< the machine's boot id, new at every start; "" unknown
  long long pid = 0;
  /// When the process started, in clock ticks after the boot; 0 unknown.
  unsigned long long started = 0;
};

/// Status calls asked for before the order they are wanted in is known.
class PendingStatuses {
 public:
  virtual ~PendingStatuses() = default;
  /// The status of the names at `positions` (indexes into the names the
  /// calls were started for), in that order, up to and including the first
  /// failure other than -ENOENT: what LstatEntries of those names gives.
  /// Taken once.
  virtual void Take(const std::vector<uint32_t>& positions,
                    std::vector<EntryStatus>* statuses) = 0;
};

/// Status calls begun while a directory was read, for a listing of it that
/// may follow; they go on in the background until the listing asks.
class StatusesRead {
 public:
  virtual ~StatusesRead() = default;
  /// What PendingStatuses of HostFiles::StartLstatEntries would give for
  /// `names`: the directory's names as the program knows them now, those
  /// read first in the order read (removed ones left out), then those added
  /// since. A name the program has opened, made, renamed or removed through
  /// this host since (or whose file has more than one name) is looked up
  /// afresh when taken; every other is answered from the read. `names` and
  /// this must outlive the answer. Taken once.
  virtual std::unique_ptr<PendingStatuses> Start(
      const std::vector<std::string_view>& names) = 0;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;

  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  /// Opens a new file with no name in the directory `dir` (open with
  /// O_TMPFILE and `flags`): it vanishes with its last descriptor unless
  /// Link gives it a name. -EOPNOTSUPP, -EISDIR or -EINVAL where the file
  /// system cannot make one.
  virtual int OpenUnnamed(const std::string& dir, int flags, mode_t mode) = 0;
  /// Gives the open file `fd` (one made by OpenUnnamed) the name `path`,
  /// failing with -EEXIST when the name is taken (linkat).
  virtual int Link(int fd, const std::string& path) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t size) = 0;
  virtual int Close(int fd) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Stat(int fd, struct stat* status) = 0;
  virtual int Lstat(const std::string& path, struct stat* status) = 0;
  virtual int Lock(int fd) = 0;
  /// Takes a shared lock on `fd` without waiting: -EWOULDBLOCK while
  /// another open file holds the exclusive lock. Shared locks do not get in
  /// each other's way, so two runs that look at one file at once never see
  /// each other as its holder.
  virtual int LockShared(int fd) = 0;
  /// Lets go of the lock that `fd` holds, if any.
  virtual int Unlock(int fd) = 0;
  /// Takes an exclusive lock on `fd`, waiting without spinning while
  /// another open file holds it, for at most `limit`: -EWOULDBLOCK then.
  virtual int LockWait(int fd, std::chrono::milliseconds limit) = 0;
  virtual int Truncate(int fd) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  /// The names in a directory, "." and ".." left out, in no set order.
  virtual int ListDirectory(const std::string& path,
                            std::vector<std::string>* names) = 0;
  /// ListDirectory, and where the host can and the directory is large
  /// enough, the status calls of its names begun as each part of it is
  /// read: `*statuses` holds them then, else it is left empty. By default
  /// the names alone.
  virtual int ReadDirectory(const std::string& path,
                            std::vector<std::string>* names,
                            std::unique_ptr<StatusesRead>* statuses);
  /// The status of each of `names` in the directory `dir`, in order, as
  /// Lstat of the joined path gives it (and recorded and failed as that
  /// call), up to and including the first failure other than -ENOENT. What
  /// a listing asks at once, so the real host can look each name up from
  /// the directory itself.
  virtual void LstatEntries(const std::string& dir,
                            const std::vector<std::string_view>& names,
                            std::vector<EntryStatus>* statuses) = 0;
  /// Begins the status calls of a listing of `dir` before it knows which of
  /// `names` it shows and in what order; `names` must outlive the answer.
  /// By default nothing is looked up until Take, which asks LstatEntries:
  /// the calls are made and recorded exactly as that one call makes them.
  virtual std::unique_ptr<PendingStatuses> StartLstatEntries(
      const std::string& dir, const std::vector<std::string_view>& names);
  virtual int SetTimes(int fd, const struct timespec times[2]) = 0;
  virtual int Chmod(int fd, mode_t mode) = 0;
  /// fchown: gives the open file `owner` and `group` ((uid_t)-1 or
  /// (gid_t)-1 keeps that one).
  virtual int Chown(int fd, uid_t owner, gid_t group) = 0;
  /// The bytes free to the program on the file system of the directory
  /// `path`.
  virtual int FreeSpace(const std::string& path, uint64_t* bytes) = 0;
  /// The kind of the file system of the directory `path`: statfs's f_type.
  virtual int FileSystemType(const std::string& path, long* type) = 0;
  /// Whether the program, as the user it runs as, may use the directory
  /// `path` in the ways `mode` names (faccessat with R_OK, W_OK, X_OK and
  /// AT_EACCESS): 0, or -errno (-EACCES, -EROFS, ...). It changes nothing.
  virtual int Access(const std::string& path, int mode) = 0;
  /// The descriptor by which this host reaches the directory `dir`, held
  /// until the host ends and never closed by the caller: what a signal
  /// handler acts on, without a path to walk. -errno when the directory
  /// cannot be reached; by default -ENOSYS, a host that holds none.
  virtual int DirectoryHeld(const std::string& dir);

  /// This process and its machine; what cannot be read stays unknown.
  virtual void ThisRun(RunIdentity* who) = 0;
  /// Whether process `pid` of this machine lives: 0 with its start time
  /// (0 when it cannot be read), -ESRCH when there is no such process, or
  /// another -errno when it cannot be told.
  virtual int ProcessStarted(long long pid, unsigned long long* started) = 0;
  /// The time of `clock` (CLOCK_MONOTONIC for the bound of a wait,
  /// CLOCK_REALTIME to compare with the times of files).
  virtual std::chrono::nanoseconds Now(clockid_t clock) = 0;
  /// Sleeps for `span`: a wait between two looks at another run's lock.
  virtual void Pause(std::chrono::nanoseconds span) = 0;
};

}  // namespace tolvane
