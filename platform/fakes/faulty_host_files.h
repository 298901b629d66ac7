// SPDX-License-Identifier: MIT
// The real host file calls, recorded, with any chosen call failing with any
// errno: the way to show every DOS error number, including the ones a test
// machine cannot produce (disk full, no handles left).
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/host_files.h"
#include "platform/files/posix_host_files.h"

namespace tolvane {

/// The host operations, by name, for recording and failing them.
enum class HostOp {
  kOpen,
  kOpenUnnamed,  ///< open(O_TMPFILE) of a directory
  kLink,         ///< linkat of an unnamed file, by the name it is given
  kRead,
  kWrite,
  kClose,
  kSync,
  kStat,        ///< fstat of an open file
  kLstat,       ///< lstat of a path
  kLock,        ///< flock(LOCK_EX | LOCK_NB)
  kLockShared,  ///< flock(LOCK_SH | LOCK_NB)
  kUnlock,      ///< flock(LOCK_UN)
  kLockWait,    ///< flock(LOCK_EX), waited on up to a limit
  kTruncate,    ///< ftruncate to 0
  kUnlink,
  kRename,
  kListDirectory,
  kSetTimes,        ///< futimens
  kChmod,           ///< fchmod
  kChown,           ///< fchown
  kFreeSpace,       ///< statvfs
  kFileSystemType,  ///< statfs
  kAccess,          ///< faccessat
};

const char* HostOpName(HostOp op);

/// The errors a fault sweep fails each host call with in turn: a full disk,
/// a failing one, a refusal and no handle left.
struct SweepFault {
  int error;
  const char* name;
};
inline constexpr SweepFault kSweepFaults[] = {{ENOSPC, "disk full"},
                                              {EIO, "I/O error"},
                                              {EACCES, "permission denied"},
                                              {EMFILE, "no file handles"}};

class FaultyHostFiles : public HostFiles {
 public:
  struct Call {
    HostOp op;
    std::string path;  ///< empty for calls on an open file
  };

  /// Makes the `nth` call of `op` from now on (1 = the next one) whose path
  /// contains `pathPart` fail with `error`. Calls on an open file match by
  /// the path the file was opened under. A failing write takes no byte.
  void Fail(HostOp op, int error, int nth = 1, std::string pathPart = "");
  /// Makes writes to files opened here take at most `bytes` more bytes in
  /// all, then report ENOSPC (the first short write is a partial one, as on
  /// a full disk). The standard output, not opened here, takes every byte.
  void LimitWrites(long bytes) { writeBudget_ = bytes; }
  /// Makes the `nth` host call from now on, of whatever kind, fail with
  /// `error`.
  void FailCall(int nth, int error);
  /// Lets `calls` more host calls happen, then none: every later call fails
  /// with EIO and changes nothing, as if the power had gone. Descriptors
  /// are still closed, which changes nothing on the disk.
  void CutAfter(int calls);
  /// True once a cut has stopped a call.
  bool WasCut() const { return cutStopped_; }

  FaultyHostFiles();
  ~FaultyHostFiles() override;
  FaultyHostFiles(const FaultyHostFiles&) = delete;
  FaultyHostFiles& operator=(const FaultyHostFiles&) = delete;

  /// What ThisRun gives: one machine for every fake host ("tolvane-test"
  /// with a boot id of its own), and a process number of its own for each,
  /// which ProcessStarted finds alive while this object lives.
  RunIdentity identity;
  /// How long the pauses asked for have lasted in all; they take no time,
  /// but Now has moved on by as much.
  std::chrono::nanoseconds paused{0};

  const std::vector<Call>& Calls() const { return calls_; }
  /// The limit of the last lock wait asked for.
  std::chrono::milliseconds lastLockLimit{0};
  /// How many calls of `op` were made.
  int Count(HostOp op) const;

  int Open(const std::string& path, int flags, mode_t mode) override;
  /// Recorded by the directory; later calls on the file go by its name
  /// once it has one, by the directory until then.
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
  /// Fails at once, without waiting, when a rule makes it fail.
  int LockWait(int fd, std::chrono::milliseconds limit) override;
  int Truncate(int fd) override;
  int Unlink(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int ListDirectory(const std::string& path,
                    std::vector<std::string>* names) override;
  void LstatEntries(const std::string& dir,
                    const std::vector<std::string_view>& names,
                    std::vector<EntryStatus>* statuses) override;
  int SetTimes(int fd, const struct timespec times[2]) override;
  int Chmod(int fd, mode_t mode) override;
  int Chown(int fd, uid_t owner, gid_t group) override;
  int FreeSpace(const std::string& path, uint64_t* bytes) override;
  int FileSystemType(const std::string& path, long* type) override;
  int Access(const std::string& path, int mode) override;
  /// The real host's, unrecorded: no call of the run's own.
  int DirectoryHeld(const std::string& dir) override;
  void ThisRun(RunIdentity* who) override;
  int ProcessStarted(long long pid, unsigned long long* started) override;
  /// The real time, moved on by the pauses.
  std::chrono::nanoseconds Now(clockid_t clock) override;
  void Pause(std::chrono::nanoseconds span) override;

 private:
  struct Rule {
    HostOp op;
    int error;
    int remaining;
    std::string pathPart;
  };
  /// Records the call; returns -errno when a rule makes it fail, else 0.
  int Check(HostOp op, const std::string& path);
  std::string PathOf(int fd) const;

  PosixHostFiles real_;
  std::vector<Call> calls_;
  std::vector<Rule> rules_;
  std::vector<std::pair<int, std::string>> fdPaths_;
  long writeBudget_ = -1;
  int failCall_ = 0;  ///< calls left until the one that fails; 0 for none
  int failCallError_ = 0;
  int cutAfter_ = -1;  ///< calls left before the cut; -1 for none
  bool cutStopped_ = false;
};

}  // namespace tolvane
