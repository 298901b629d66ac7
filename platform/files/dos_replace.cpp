// SPDX-License-Identifier: MIT
// The replace protocol, in the order an install takes: the checks of the
// target, the keeping it passes on, the sweep of scratch copies killed runs
// left (dos_scratch.cpp), a whole copy beside the target under a scratch
// name of its own, held locked while it is made and renamed over the
// target (or the copy itself, under a second name), then the directory
// flushed and the installed copy's name removed.
#include "platform/files/dos_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/files/dos_files_shared.h"
#include "platform/files/file_fitness.h"
#include "platform/files/host_errors.h"
#include "platform/run_time_error.h"

namespace tolvane {

DosReplace::DosReplace(HostFiles& host, DosLookup& names, OpenFiles& open,
                       DosEntries& entries)
    : host_(host),
      names_(names),
      open_(open),
      entries_(entries),
      scratch_(host, names) {}

void DosReplace::InstallCopy(int from, const std::string& to,
                             const std::string& screen,
                             const std::optional<struct stat>& emptied) {
  OpenFile& copy = open_.Find(from);
  const std::string copyHost = copy.hostPath;
  try {
    copy.CheckReading();
    CheckSameDrive(to);
    const DosEntry target = names_.Resolve(to);
    CheckReplaceable(target);
    // The copy is read only through the descriptor it was checked by:
    // whatever stands under its name now is never read or moved. Its
    // status is the one of its open, when nothing was written through it.
    struct stat status {};
    if (const int rc = copy.Status(&status); rc < 0) {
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
      const std::optional<struct stat> source = names_.Status(screen);
      keeping.mode = (source && S_ISREG(source->st_mode) ? source->st_mode
                                                         : status.st_mode) &
                     0777;
    }
    scratch_.RemoveLeftScratch(target.host);
    // A copy this program made, and read no further than its status, goes
    // over the target itself where it can: its bytes are on the disk
    // already, and its name goes after it with nothing to free.
    std::optional<Scratch> linked;
    const bool unread = copy.in.empty() && !copy.dataEnded;
    if (unread && open_.WasCreated(status)) {
      linked = scratch_.LinkBeside(copy.fd.get(), status, target, keeping);
    }
    if (!linked) {
      linked = scratch_.CopyBeside(
          {copy.fd.get(), copy.Buffered(), copyHost, status}, target, keeping);
    }
    PutInPlace(std::move(*linked), target);
    names_.Added(target.host);
  } catch (const RunTimeError&) {
    open_.CloseUnwritten(from);
    throw;
  }
  open_.CloseUnwritten(from);
  // Only the name goes: whatever another user may have put under it since
  // is neither followed nor read.
  if (const int rc = host_.Unlink(copyHost); rc < 0 && rc != -ENOENT) {
    RaiseHostError(rc, HostUse::kDelete, "removing the installed copy",
                   copyHost);
  }
  names_.Removed(copyHost);
}

void DosReplace::PutInPlace(Scratch scratch, const DosEntry& target) {
  HostFd& held = scratch.fd;
  // Renamed while its lock is held, so that no other run takes it for a
  // copy left behind; the lock is shared, so a program that looks at the
  // target meanwhile is not refused.
  if (const int moved = host_.Rename(scratch.host, target.host); moved < 0) {
    held.Close();
    host_.Unlink(scratch.host);
    RaiseHostError(moved, HostUse::kRename, "replacing", target.host);
  }
  held.Close();
  SyncDirectory(host_, DirName(target.host));
}

void DosReplace::CloseReplacing(int number, const std::string& to) {
  CloseReplacingFile(number, to, DirectoryFlush::kFlush);
}

void DosReplace::CloseReplacingUnflushed(int number, const std::string& to) {
  CloseReplacingFile(number, to, DirectoryFlush::kLeave);
}

void DosReplace::CloseReplacingFile(int number, const std::string& to,
                                    DirectoryFlush flushing) {
  const bool flush = flushing == DirectoryFlush::kFlush;
  // Out of the table from the start: whatever fails, the file is closed
  // and stays as it was written, under its own name.
  open_.Find(number);  // 1 when it is not open
  const std::unique_ptr<OpenFile> file = open_.Take(number);
  DosEntry old;
  old.host = file->hostPath;
  if (!file->out.empty()) file->Flush();
  CheckSameDrive(to);
  const DosEntry fresh = names_.Resolve(to);
  CheckReplaceable(fresh);
  // The file it replaces keeps it the board's. Owner and mode go through
  // the descriptor held, so they reach this file and nothing else, whatever
  // its name has come to stand for.
  if (fresh.exists) {
    GiveKeeping(host_, file->fd.get(), old.host, KeepingOf(fresh.status));
  }
  if (const int rc = file->fd.Close(); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "closing", old.host);
  }
  if (const int rc = host_.Rename(old.host, fresh.host); rc < 0) {
    RaiseHostError(rc, HostUse::kRename, "replacing", fresh.host);
  }
  entries_.Renamed(old, fresh, {.fresh = flush, .old = flush});
}

void DosReplace::CheckReplaceable(const std::string& name) {
  CheckReplaceable(names_.Resolve(name));
}

void DosReplace::CheckReplaceable(const DosEntry& entry) {
  // What DOS would refuse to delete is not replaced either.
  if (entry.exists) {
    CheckRegular(entry.status, FileNeed::kWritable, "replacing", entry.host);
  }
}

}  // namespace tolvane
