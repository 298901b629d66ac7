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

/// The host path of the process's working directory, or "" when it cannot be
/// read (errno says why).
std::string CurrentHostDirectory();

/// The most symbolic links a walk to a directory follows: the kernel's own
/// limit. One more is ELOOP.
constexpr int kMostLinksWalked = 40;

/// The real host. Every directory it works in is reached once, by a walk
/// from the root (or from a directory it holds already) one name at a time,
/// and held open from then on: every later call on a file of it starts from
/// that descriptor, never from the path, so whoever may change a directory
/// on the way cannot lead a later call elsewhere. The walk follows a
/// symbolic link only when root or the user the program runs as owns it;
/// any other is refused with -EACCES, as a path the program may not use.
class PosixHostFiles : public HostFiles {
 public:
  PosixHostFiles() = default;
  /// Closes the directories it holds.
  ~PosixHostFiles() override;
  PosixHostFiles(const PosixHostFiles&) = delete;
  PosixHostFiles& operator=(const PosixHostFiles&) = delete;

  /// Holds the directory this process is in (opened as "." before its path
  /// is asked for) under the host path the host gives for it, and returns
  /// that path: the files of the working directory and of every directory
  /// below it are reached from that descriptor, whatever has happened to
  /// the path since the program started. "" when either cannot be had
  /// (errno says why).
  std::string HoldWorkingDirectory();

  int Open(const std::string& path, int flags, mode_t mode) override;
  int OpenUnnamed(const std::string& dir, int flags, mode_t mode) override;
  int Link(int fd, const std::string& path) override;
  ssize_t Read(int fd, void* buffer, size_t size) override;
  ssize_t Write(int fd, const void* buffer, size_t size) override;
  int Close(int fd) override;
  int Sync(int fd) override;
  int Stat(int fd, struct stat* status) override;
  int Lstat(const std::string& path, struct stat* status) override;
  int Lock(int fd) override;
  int LockShared(int fd) override;
  int Unlock(int fd) override;
  int LockWait(int fd, std::chrono::milliseconds limit) override;
  int Truncate(int fd) override;
  int Unlink(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int ListDirectory(const std::string& path,
                    std::vector<std::string>* names) override;
  /// From 512 names on, the status calls begin on other threads as each
  /// part of the directory arrives.
  int ReadDirectory(const std::string& path, std::vector<std::string>* names,
                    std::unique_ptr<StatusesRead>* statuses) override;
  void LstatEntries(const std::string& dir,
                    const std::vector<std::string_view>& names,
                    std::vector<EntryStatus>* statuses) override;
  /// On three threads or more, the calls go on at once while the listing
  /// settles its names, and the caller joins in when it takes them.
  std::unique_ptr<PendingStatuses> StartLstatEntries(
      const std::string& dir,
      const std::vector<std::string_view>& names) override;
  int SetTimes(int fd, const struct timespec times[2]) override;
  int Chmod(int fd, mode_t mode) override;
  int Chown(int fd, uid_t owner, gid_t group) override;
  int FreeSpace(const std::string& path, uint64_t* bytes) override;
  int FileSystemType(const std::string& path, long* type) override;
  int Access(const std::string& path, int mode) override;
  int DirectoryHeld(const std::string& dir) override;
  void ThisRun(RunIdentity* who) override;
  int ProcessStarted(long long pid, unsigned long long* started) override;
  std::chrono::nanoseconds Now(clockid_t clock) override;
  void Pause(std::chrono::nanoseconds span) override;

  /// What the program changes through this host while status calls begun
  /// with a read wait for their listing: the paths it opens, makes, renames
  /// and removes, and the files it has open.
  struct Changes {
    /// Status calls begun with a read that are not yet taken.
    int watching = 0;
    /// Each path opened, made, renamed or removed while any watch.
    std::vector<std::string> paths;
    /// The files open by path, by descriptor.
    std::vector<std::pair<int, std::string>> open;
  };

 private:
  /// Where a call on `path` finds its file: the directory of it this host
  /// holds, reached by a walk the first time, and its last name (pointing
  /// into `path`); "." for a path that ends in a slash. `dirFd` is -errno
  /// when the directory cannot be reached: the call fails with that.
  struct Place {
    int dirFd;
    const char* name;
  };
  Place PlaceOf(const std::string& path);
  /// The descriptor of the directory `path`, held from the first call on:
  /// -errno when it cannot be reached.
  int DirectoryFd(std::string_view path);
  /// A directory held, by the host path it was asked for by; `linked` when
  /// that path's last name is a symbolic link the walk followed, `readable`
  /// when it was opened for reading, `readFrom` once it has been read.
  struct Held {
    int fd;
    std::string path;
    bool linked;
    bool readable;
    bool readFrom;
  };
  /// The directory `path` as held, or null.
  const Held* HeldDirectory(std::string_view path) const;
  /// Opens the directory `path` by a walk from the deepest directory held
  /// that it lies in, or from the root: a new descriptor, or -errno.
  /// `*linked` says whether the path's last name was a link, `*readable`
  /// whether the directory is open for reading (else O_PATH).
  int Walk(std::string_view path, bool* linked, bool* readable);
  /// Notes that the program opened, made, renamed or removed `path`.
  void Touched(const std::string& path);

  std::shared_ptr<Changes> changes_ = std::make_shared<Changes>();
  /// The directories held, the working directory first once it is held.
  std::vector<Held> held_;
};

}  // namespace tolvane
