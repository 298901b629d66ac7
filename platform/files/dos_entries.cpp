// SPDX-License-Identifier: MIT
#include "platform/files/dos_entries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/files/dos_files_shared.h"
#include "platform/files/file_copy.h"
#include "platform/files/file_fitness.h"
#include "platform/files/host_errors.h"
#include "platform/files/host_fd.h"
#include "platform/run_time_error.h"

namespace tolvane {

// Deletes and renames files by DOS name: each name is resolved to a host entry, the host is
// changed, and only then is the lookup told, so a refused change leaves its names as they were. A
// rename the host cannot do across file systems becomes a copy followed by removal of the old
// file. Renames end with a flush of the directories concerned.
DosEntries::DosEntries(HostFiles& host, DosLookup& names, OpenFiles& open)
    : host_(host), names_(names), open_(open) {}

void DosEntries::Delete(const std::string& name) {
  // Cleared before anything can raise, so a failed deletion does not leave the status of an
  // earlier one here.
  lastRemoved_.reset();
  const DosEntry entry = names_.Resolve(name);
  if (!entry.exists) {
    RaiseHostError(-ENOENT, HostUse::kDelete, "deleting", entry.host);
  }
  CheckRegular(entry.status, FileNeed::kWritable, "deleting", entry.host);
  if (const int rc = host_.Unlink(entry.host); rc < 0) {
    RaiseHostError(rc, HostUse::kDelete, "deleting", entry.host);
  }
  names_.Removed(entry.host);
  // Keeps the status read before the unlink, and only when ForgetMade returns false.
  if (!open_.ForgetMade(entry.host)) lastRemoved_ = entry.status;
}

void DosEntries::Rename(const std::string& from, const std::string& to) {
  const DosEntry old = names_.Resolve(from);
  if (!old.exists) {
    Raise(err::kFileNotFound, Cause("renaming", old.host, AbsentReason()));
  }
  CheckSameDrive(to);
  const DosEntry fresh = names_.Resolve(to);
  // Tested here because a POSIX rename silently replaces its target. A file renamed to its own
  // name also ends here, as that name exists.
  if (fresh.exists) {
    Raise(err::kFileAlreadyExists, Cause("renaming " + old.host + " to",
                                         fresh.host, HostReason(EEXIST)));
  }
  // Comes after the test of the new name: a directory renamed to a name in use raises
  // kFileAlreadyExists, not this error.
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

// The lookup is updated before the flushes, which may raise when the rename has already happened.
// The new name's directory is flushed first; with both flags set, a rename within one directory
// flushes it once.
void DosEntries::Renamed(const DosEntry& old, const DosEntry& fresh,
                         RenameFlush flush) {
  names_.Removed(old.host);
  names_.Added(fresh.host);
  if (flush.fresh) SyncDirectory(host_, DirName(fresh.host));
  if (flush.old && DirName(old.host) != DirName(fresh.host)) {
    SyncDirectory(host_, DirName(old.host));
  }
}

void DosEntries::MoveAcross(const DosEntry& from, const DosEntry& to) {
  CopyAcross(from, to.host);
  // Only a complete copy lets the old name go.
  if (const int rc = host_.Unlink(from.host); rc < 0) {
    // Takes the copy back so that the file does not stay under both names; the error raised is
    // still that of the first unlink.
    host_.Unlink(to.host);
    RaiseHostError(rc, HostUse::kMoveData, "removing the moved file",
                   from.host);
  }
}

void DosEntries::CopyAcross(const DosEntry& from, const std::string& toHost) {
  // The copy is made afresh, for the owner alone until it has the old file's
  // mode; a partial copy is removed and the old file kept.
  const CopyResult copied = CopyHostFile(host_, from.host, toHost,
                                         {.openFlags = kOpenFlags,
                                          .createFlags = O_CREAT | O_EXCL,
                                          .createMode = 0600,
                                          .keepMode = true});
  // The copy's error is a positive errno, negated for RaiseHostError. Failure to open the copy,
  // such as EEXIST from O_EXCL, counts as a failed rename, any other as a failed move of data.
  if (copied.error != 0) {
    RaiseHostError(-copied.error,
                   copied.failedAt == CopyStep::kOpenCopy ? HostUse::kRename
                                                          : HostUse::kMoveData,
                   "copying " + from.host + " to", toHost);
  }
}

void SyncDirectory(HostFiles& host, const std::string& hostDir) {
  // The descriptor or the negative errno of a failed open, which the tests below read through
  // get().
  HostFd dir(host, host.Open(hostDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  // A directory that may be searched but not read cannot be flushed by this
  // program; the host flushes it in its own time.
  if (dir.get() == -EACCES || dir.get() == -EPERM) return;
  if (!dir.ok()) {
    RaiseHostError(dir.get(), HostUse::kWriteData, "flushing the directory",
                   hostDir);
  }
  const int rc = host.Sync(dir.get());
  dir.Close();
  // Some file systems cannot flush a directory at all.
  if (rc < 0 && rc != -EINVAL) {
    RaiseHostError(rc, HostUse::kWriteData, "flushing the directory", hostDir);
  }
}

}  // namespace tolvane
