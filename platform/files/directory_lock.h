// SPDX-License-Identifier: MIT
// The lock of a working directory: one run at a time in it, from every
// machine that shares it. Two locks make it. The advisory lock on the hidden
// file ".tolvane.lock" is dropped by the kernel with a killed run, and NFS
// and SMB send it to the server, as a file opened for writing. The lock file
// ".tolvane.held", created exclusively and naming its run, serves the shares
// that forward no locks (bindfs, sshfs); it is removed at the end of the run,
// and a killed run's is taken over: at once on its own machine, where the
// process it names is gone, and from anywhere once it is
// kHeldStaleAfter old. Both names are hidden, so no listing shows them.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/files/held_file_text.h"
#include "platform/files/host_fd.h"
#include "platform/files/host_files.h"

namespace tolvane {

/// The file whose advisory lock every run takes; it stays.
constexpr std::string_view kLockFileName = ".tolvane.lock";
/// The lock file of the run that holds the directory, while it runs.
constexpr std::string_view kHeldFileName = ".tolvane.held";
/// A lock file this old is taken over, whoever it names: no live run holds
/// the directory that long (a run lasts seconds: the listing, one copy, the
/// 3-second pause of an error report), and machines whose clocks agree
/// within a few minutes still agree on it.
constexpr std::chrono::minutes kHeldStaleAfter{10};
/// A lock file that names no run (its run was killed between making it and
/// writing it) is taken over once it has stayed so for this long.
constexpr std::chrono::seconds kUnwrittenStaleAfter{2};

/// Removes the lock file of the run while it is still the run's: what a
/// signal that ends the program does, so that no other machine waits for a
/// run that has ended. Async-signal-safe (lstat and unlink only).
void RemoveHeldFileFromHandler();

class DirectoryLock {
 public:
  DirectoryLock(HostFiles& host, const std::string& hostDir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  /// Takes the directory for this run, waiting up to `limit` in all while
  /// another run holds it: 70 then. 73 when this file system gives neither
  /// lock; 75 for a lock file that is no regular file.
  void Take(std::chrono::milliseconds limit);
  /// Removes the lock file when it is still this run's, and lets go of the
  /// advisory lock. Does nothing when nothing is held.
  void Release();

 private:
  /// A look at another run's lock file.
  struct Look {
    enum Verdict { kGone, kLive, kStale } verdict;
    struct stat status;
    std::string who;  ///< what it names, for an error line
  };
  /// An unwritten lock file seen before: which file, and since when.
  struct Unwritten {
    dev_t dev = 0;
    ino_t ino = 0;
    std::chrono::nanoseconds since{0};
  };

  void OpenLockFile();
  void CloseLockFile();
  /// Makes this run's lock file, waiting for another run's until
  /// `deadline`; `noLock` says why the advisory lock could not be had.
  void TakeHeldFile(std::chrono::nanoseconds deadline,
                    std::chrono::milliseconds limit, const std::string& noLock);
  /// Writes the new lock file `file`, closes it and keeps what it is.
  void WriteHeldFile(HostFd file, const std::string& text);
  Look LookAtHeldFile(const RunIdentity& me, Unwritten* unwritten);
  /// Moves a stale lock file out of the way, when it is still the one
  /// looked at, and removes it.
  void Break(const Look& look);
  [[noreturn]] void RaiseHeld(std::chrono::milliseconds limit,
                              const std::string& who);

  HostFiles& host_;
  std::string dir_;
  std::string lockPath_;
  std::string heldPath_;
  /// The open lock file while its advisory lock is held (or the directory,
  /// where no lock file can be made).
  HostFd lockFd_{host_, -1};
  bool heldMade_ = false;
  struct stat held_ {};  ///< this run's lock file, while heldMade_
};

}  // namespace tolvane
