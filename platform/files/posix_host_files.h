// SPDX-License-Identifier: MIT
// The real host files: the one implementation of HostFiles, the calls on the
// machine's own files. Its definitions are split by job: the walk and the
// directories it holds (posix_directories.cpp), the calls on files
// (posix_file_calls.cpp), the directory reads and status calls
// (posix_status_calls.cpp, with statuses_along_the_read.h), and the run's
// identity and the clock (posix_run_identity.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/host_files.h"
#include "platform/files/posix_fd.h"

namespace tolvane {

/// The host path of the process's working directory, or "" when it cannot be
/// read (errno says why).
std::string CurrentHostDirectory();

/// The most symbolic links a walk to a directory follows: the kernel's own
/// limit. One more is ELOOP.
constexpr int kMostLinksWalked = 40;

/// The environment variable that names, as a host path, the directory a run
/// must have been started in: whoever starts the run enters the working
/// directory by a path that follows any link, so the program walks this one
/// itself and runs only when both are the same directory.
inline constexpr char kDirectoryVariable[] = "TOLVANE_DIRECTORY";

class PosixHostFiles;

/// Why the working directory `host` holds may not be worked in, given the
/// value of TOLVANE_DIRECTORY (null when it is unset): "" when it may (and
/// always when the variable is unset), else the line that says why, its
/// path quoted as QuotedText shows it: the path is not absolute, the walk
/// to it refused a link or failed, or it reaches another directory.
std::string WorkingDirectoryRefusal(PosixHostFiles& host, const char* named);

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
  ~PosixHostFiles() override = default;
  PosixHostFiles(const PosixHostFiles&) = delete;
  PosixHostFiles& operator=(const PosixHostFiles&) = delete;

  /// Holds the directory this process is in (opened as "." before its path
  /// is asked for) under the host path the host gives for it, and returns
  /// that path: the files of the working directory and of every directory
  /// below it are reached from that descriptor, whatever has happened to
  /// the path since the program started. "" when either cannot be had
  /// (errno says why).
  std::string HoldWorkingDirectory();

  /// Whether the absolute host path `path`, walked from the root as the
  /// host walks to every directory (whatever it holds already), reaches
  /// the working directory held: 0 with `*same` set, or the walk's -errno;
  /// -ENOENT when no working directory is held.
  int ReachesWorkingDirectory(std::string_view path, bool* same);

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
  /// holds, reached by a walk the first time (AT_FDCWD for a bare name),
  /// and its last name (pointing into `path`); "." for a path that ends in
  /// a slash. `error` is the -errno of a directory that cannot be reached,
  /// else 0: the call fails with that. It is kept apart from `dirFd`, since
  /// one errno (ENETDOWN, which a FUSE file system may give) has the value
  /// of AT_FDCWD, and a call made there would act on the working directory.
  struct Place {
    int dirFd;
    const char* name;
    int error = 0;
  };
  Place PlaceOf(const std::string& path);
  /// The place `name` in the directory whose descriptor (or -errno) is
  /// `dirFd`, as DirectoryFd gives it.
  static Place PlaceIn(int dirFd, const char* name) {
    return dirFd < 0 ? Place{-1, name, dirFd} : Place{dirFd, name};
  }
  /// The descriptor of the directory `path`, held from the first call on:
  /// -errno when it cannot be reached.
  int DirectoryFd(std::string_view path);
  /// A directory held, by the host path it was asked for by; `linked` when
  /// that path's last name is a symbolic link the walk followed, `readable`
  /// when it was opened for reading, `readFrom` once it has been read.
  struct Held {
    PosixFd fd;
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
