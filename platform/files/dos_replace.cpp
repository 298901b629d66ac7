// SPDX-License-Identifier: MIT
// Delete, rename and the replace protocol, in the order a replace takes:
// a rename over the target in one step; across file systems a whole copy
// beside the target under a scratch name (dos_scratch.cpp), held locked
// while it is made and renamed over the target, then the old name removed
// and the directories flushed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/files/dos_files_shared.h"
#include "platform/files/dos_paths.h"
#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/line_rule.h"
#include "platform/files/name_resolver.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

void DosFiles::Delete(const std::string& name) {
  lastRemoved_.reset();
  const Entry entry = Resolve(name);
  if (!entry.exists) {
    Raise(err::kFileNotFound, Cause("deleting", entry.host, Missing()));
  }
  CheckRegular(entry.status, FileNeed::kWritable, "deleting", entry.host);
  if (const int rc = host_.Unlink(entry.host); rc < 0) {
    RaiseHostError(rc, HostUse::kDelete, "deleting", entry.host);
  }
  resolver_.Removed(entry.host);
  if (made_.erase(entry.host) == 0) lastRemoved_ = entry.status;
}

std::optional<struct stat> DosFiles::LastRemoved() const {
  return lastRemoved_;
}

void DosFiles::CheckSameDrive(const std::string& to) {
  // Drive C: is the only drive, so a new name on any other lies elsewhere.
  if (const char drive = DriveOf(to);
      drive >= 'A' && drive <= 'Z' && drive != 'C') {
    Raise(err::kRenameAcrossDisks, "moving a file to " + to + ": drive " +
                                       std::string(1, drive) +
                                       ": is another drive than C:");
  }
}

void DosFiles::Rename(const std::string& from, const std::string& to) {
  const Entry old = Resolve(from);
  if (!old.exists) {
    Raise(err::kFileNotFound, Cause("renaming", old.host, Missing()));
  }
  CheckSameDrive(to);
  const Entry fresh = Resolve(to);
  if (fresh.exists) {
    Raise(err::kFileAlreadyExists, Cause("renaming " + old.host + " to",
                                         fresh.host, HostReason(EEXIST)));
  }
  if (!S_ISREG(old.status.st_mode)) {
    Raise(err::kIllegalFunctionCall, Cause("renaming", old.host, kNotAFile));
  }

  const int rc = host_.Rename(old.host, fresh.host);
  if (rc == -EXDEV) {
    MoveAcross(old, fresh);
  } else if (rc < 0) {
    RaiseHostError(rc, HostUse::kRename, "renaming " + old.host + " to",
                   fresh.host);
  }
  Renamed(old, fresh, {.fresh = true, .old = true});
}

void DosFiles::Renamed(const Entry& old, const Entry& fresh,
                       RenameFlush flush) {
  resolver_.Removed(old.host);
  resolver_.Added(fresh.host);
  if (flush.fresh) SyncDirectory(DirName(fresh.host));
  if (flush.old && DirName(old.host) != DirName(fresh.host)) {
    SyncDirectory(DirName(old.host));
  }
}

void DosFiles::CloseReplacing(int number, const std::string& to) {
  CloseReplacingFile(number, to, DirectoryFlush::kFlush);
}

void DosFiles::CloseReplacingUnflushed(int number, const std::string& to) {
  CloseReplacingFile(number, to, DirectoryFlush::kLeave);
}

void DosFiles::CloseReplacingFile(int number, const std::string& to,
                                  DirectoryFlush flushing) {
  const bool flush = flushing == DirectoryFlush::kFlush;
  OpenFile& file = Find(number);
  Entry old;
  old.host = file.hostPath;
  const int fd = file.fd;
  try {
    if (!file.out.empty()) file.Flush();
    CheckSameDrive(to);
    const Entry fresh = Resolve(to);
    CheckReplaceable(fresh);
    // The file it replaces keeps it the board's. Owner and mode go through
    // the descriptor held, so they reach this file and nothing else,
    // whatever its name has come to stand for.
    if (fresh.exists) GiveKeeping(fd, old.host, KeepingOf(fresh.status));
    open_.erase(number);
    if (const int rc = host_.Close(fd); rc < 0) {
      RaiseHostError(rc, HostUse::kWriteData, "closing", old.host);
    }
    if (const int rc = host_.Rename(old.host, fresh.host); rc < 0) {
      RaiseHostError(rc, HostUse::kRename, "replacing", fresh.host);
    }
    Renamed(old, fresh, {.fresh = flush, .old = flush});
  } catch (const RunTimeError&) {
    // The file stays as it was written, under its own name.
    if (open_.erase(number) != 0) host_.Close(fd);
    throw;
  }
}

void DosFiles::InstallCopy(int from, const std::string& to,
                           const std::string& screen,
                           const std::optional<struct stat>& emptied) {
  OpenFile& copy = Find(from);
  const std::string copyHost = copy.hostPath;
  try {
    if (!copy.canRead) {
      Raise(err::kIllegalFunctionCall, NotOpenFor("reading", copy));
    }
    CheckSameDrive(to);
    const Entry target = Resolve(to);
    CheckReplaceable(target);
    // The copy is read only through the descriptor it was checked by:
    // whatever stands under its name now is never read or moved.
    struct stat status {};
    if (const int rc = host_.Stat(copy.fd, &status); rc < 0) {
      RaiseHostError(rc, HostUse::kMoveData, "copying " + copyHost + " beside",
                     target.host);
    }
    // The file that takes the target's place keeps it the board's file; a
    // new target takes its screen's permission bits, as the screen itself
    // renamed there would.
    Keeping keeping;
    if (target.exists) {
      keeping = KeepingOf(target.status);
    } else if (emptied && S_ISREG(emptied->st_mode)) {
      keeping = KeepingOf(*emptied);
    } else {
      const std::optional<struct stat> source = Status(screen);
      keeping.mode = (source && S_ISREG(source->st_mode) ? source->st_mode
                                                         : status.st_mode) &
                     0777;
    }
    RemoveLeftScratch(target.host);
    const std::string_view buffered(copy.in.data() + copy.inPos,
                                    copy.in.size() - copy.inPos);
    PutInPlace(
        CopyBeside({copy.fd, buffered, copyHost, status}, target, keeping),
        target);
    resolver_.Added(target.host);
  } catch (const RunTimeError&) {
    CloseUnwritten(from);
    throw;
  }
  CloseUnwritten(from);
  // Only the name goes: whatever another user may have put under it since
  // is neither followed nor read.
  if (const int rc = host_.Unlink(copyHost); rc < 0 && rc != -ENOENT) {
    RaiseHostError(rc, HostUse::kDelete, "removing the installed copy",
                   copyHost);
  }
  resolver_.Removed(copyHost);
}

void DosFiles::PutInPlace(const Scratch& scratch, const Entry& target) {
  HostFd held(host_, scratch.fd);
  // Renamed while its lock is held, so that no other run takes it for a
  // copy left behind; the lock is shared, so a program that looks at the
  // target meanwhile is not refused.
  if (const int moved = host_.Rename(scratch.host, target.host); moved < 0) {
    held.Close();
    host_.Unlink(scratch.host);
    RaiseHostError(moved, HostUse::kRename, "replacing", target.host);
  }
  held.Close();
  SyncDirectory(DirName(target.host));
}

void DosFiles::CheckReplaceable(const std::string& name) {
  CheckReplaceable(Resolve(name));
}

void DosFiles::CheckReplaceable(const Entry& entry) {
  // What DOS would refuse to delete is not replaced either.
  if (entry.exists) {
    CheckRegular(entry.status, FileNeed::kWritable, "replacing", entry.host);
  }
}

void DosFiles::SyncDirectory(const std::string& hostDir) {
  HostFd dir(host_, host_.Open(hostDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  // A directory that may be searched but not read cannot be flushed by this
  // program; the host flushes it in its own time.
  if (dir.get() == -EACCES || dir.get() == -EPERM) return;
  if (!dir.ok()) {
    RaiseHostError(dir.get(), HostUse::kWriteData, "flushing the directory",
                   hostDir);
  }
  const int rc = host_.Sync(dir.get());
  dir.Close();
  // Some file systems cannot flush a directory at all.
  if (rc < 0 && rc != -EINVAL) {
    RaiseHostError(rc, HostUse::kWriteData, "flushing the directory", hostDir);
  }
}

}  // namespace tolvane
