// SPDX-License-Identifier: MIT
#include "platform/files/dos_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/dos_files_shared.h"
#include "platform/files/file_fitness.h"
#include "platform/files/host_errors.h"
#include "platform/run_time_error.h"

namespace tolvane {

DosOpen::DosOpen(HostFiles& host, DosLookup& names, OpenFiles& open)
    : host_(host), names_(names), open_(open) {}

void DosOpen::Adopt(int number, HostFd fd, const std::string& hostPath,
                    FileAccess access) {
  // A failed check closes the file as it unwinds.
  struct stat status;
  if (const int rc = host_.Stat(fd.get(), &status); rc < 0) {
    RaiseHostError(rc, HostUse::kOpenExisting, "opening", hostPath);
  }
  // The name may have been replaced since it was looked at: a file opened
  // for reading alone is judged again as one about to be read.
  CheckRegular(
      status,
      access.read && !access.write ? FileNeed::kReadable : FileNeed::kRegular,
      "opening", hostPath);
  if (access.lock) {
    if (const int rc = host_.Lock(fd.get()); rc < 0) {
      RaiseHostError(rc, HostUse::kLock, "locking", hostPath);
    }
  }
  open_.Put(number, std::move(fd), hostPath, access, status);
}

void DosOpen::OpenForReading(int number, const std::string& name) {
  open_.CheckFree(number);
  const DosEntry entry = names_.Resolve(name);
  if (!entry.exists) {
    Raise(err::kFileNotFound, Cause("opening", entry.host, AbsentReason()));
  }
  CheckRegular(entry.status, FileNeed::kReadable, "opening", entry.host);
  HostFd fd(host_, host_.Open(entry.host, O_RDONLY | kOpenFlags, 0));
  if (!fd.ok()) {
    RaiseHostError(fd.get(), HostUse::kOpenExisting, "opening", entry.host);
  }
  Adopt(number, std::move(fd), entry.host, {.read = true, .lock = true});
}

void DosOpen::CheckReadable(const std::string& name) {
  const DosEntry entry = names_.Resolve(name);
  // Opened as a file to be read is: a link put in its place since the
  // lookup is refused, never followed to whatever it names.
  HostFd fd(host_, host_.Open(entry.host, O_RDONLY | O_NOCTTY | kOpenFlags, 0));
  if (fd.get() == -ELOOP) {
    RaiseNotAFile("opening", entry.host);
  }
  if (!fd.ok()) {
    RaiseHostError(fd.get(), HostUse::kOpenExisting, "opening", entry.host);
  }
}

void DosOpen::CheckWritable(const DosEntry& entry) {
  if (entry.exists) {
    CheckRegular(entry.status, FileNeed::kWritable, "writing", entry.host);
  }
}

void DosOpen::RemoveBeforeWriting(const std::string& hostPath) {
  // The old file is opened only to try its lock: DOS refuses to write a
  // file that another program holds, so its bytes stay with that program.
  int fd = host_.Open(hostPath, O_RDONLY | O_NOCTTY | kOpenFlags, 0);
  if (fd == -EACCES || fd == -EPERM) {
    fd = host_.Open(hostPath, O_WRONLY | O_NOCTTY | kOpenFlags, 0);
  }
  if (fd == -ENOENT) return;
  if (fd == -ELOOP) {
    RaiseNotAFile("writing", hostPath);
  }
  if (fd < 0) RaiseHostError(fd, HostUse::kCreate, "opening", hostPath);
  HostFd old(host_, fd);
  struct stat status {};
  if (const int rc = host_.Stat(fd, &status); rc < 0) {
    RaiseHostError(rc, HostUse::kCreate, "opening", hostPath);
  }
  CheckRegular(status, FileNeed::kRegular, "writing", hostPath);
  if (const int rc = host_.Lock(fd); rc < 0) {
    RaiseHostError(rc, HostUse::kLock, "locking", hostPath);
  }
  // What DOS answers when it may not delete the old file.
  if (const int rc = host_.Unlink(hostPath); rc < 0 && rc != -ENOENT) {
    RaiseHostError(rc, HostUse::kDelete, "removing the old file", hostPath);
  }
  names_.Removed(hostPath);
}

void DosOpen::OpenFresh(int number, const DosEntry& entry, int flags) {
  // A file is written only where this program has just made it: what stood
  // under the name is removed, and the new file is created exclusively, so
  // a link planted under the name (symbolic or hard) is never written
  // through, and no file of another owner is written or given away.
  bool standing = entry.exists;
  HostFd fd(host_, -1);
  for (int attempt = 0;; ++attempt) {
    if (standing) RemoveBeforeWriting(entry.host);
    fd = HostFd(
        host_,
        host_.Open(entry.host, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags | flags,
                   kNewFileMode));
    if (fd.ok()) break;
    if (fd.get() != -EEXIST || attempt >= kFreshAttempts) {
      RaiseHostError(fd.get(), HostUse::kCreate, "creating", entry.host);
    }
    // Another program has made the name since it was looked at: what it
    // made is judged as a file found there would be.
    DosEntry found = entry;
    if (const int rc = host_.Lstat(entry.host, &found.status); rc < 0) {
      if (rc != -ENOENT) {
        RaiseHostError(rc, HostUse::kDirectory, "looking up", entry.host);
      }
      standing = false;
      continue;
    }
    found.exists = true;
    CheckWritable(found);
    standing = true;
  }
  names_.Added(entry.host);
  try {
    Adopt(number, std::move(fd), entry.host, {.write = true, .lock = true});
    open_.NoteCreated(*open_.Find(number).opened);
  } catch (const RunTimeError& failure) {
    // A refused open leaves no empty file behind it; a file that another
    // program holds is that program's, locked since it was made.
    if (failure.hostError() != EWOULDBLOCK) {
      names_.RemoveHostFile(entry.host);
    }
    throw;
  }
}

void DosOpen::OpenForWriting(int number, const std::string& name) {
  open_.CheckFree(number);
  const DosEntry entry = names_.Resolve(name);
  CheckWritable(entry);
  OpenFresh(number, entry, 0);
}

void DosOpen::OpenForAppending(int number, const std::string& name) {
  open_.CheckFree(number);
  const DosEntry entry = names_.Resolve(name);
  CheckWritable(entry);
  if (!entry.exists) return OpenFresh(number, entry, O_APPEND);
  // The bytes it holds are kept, so the file is written where it stands:
  // only a file of the runner's own with no other name is.
  HostFd fd(host_, host_.Open(entry.host, O_WRONLY | O_APPEND | kOpenFlags, 0));
  if (!fd.ok()) {
    RaiseHostError(fd.get(), HostUse::kCreate, "opening", entry.host);
  }
  struct stat status {};
  if (const int rc = host_.Stat(fd.get(), &status); rc < 0) {
    RaiseHostError(rc, HostUse::kCreate, "opening", entry.host);
  }
  const char* refusal = nullptr;
  if (S_ISREG(status.st_mode) && status.st_nlink != 1) {
    refusal = "the file has more than one name";
  } else if (S_ISREG(status.st_mode) && status.st_uid != ::geteuid()) {
    refusal = "the file belongs to another user";
  }
  if (refusal != nullptr) {
    Raise(err::kPathFileAccessError,
          Cause("appending to", entry.host, refusal));
  }
  Adopt(number, std::move(fd), entry.host, {.write = true, .lock = true});
}

void DosOpen::OpenForUpdate(int number, const std::string& name) {
  open_.CheckFree(number);
  const DosEntry entry = names_.Resolve(name);
  if (entry.exists) {
    CheckRegular(entry.status, FileNeed::kRegular, "opening", entry.host);
  }
  // Read and write; when refused, write only; then read only. A read-only
  // file goes straight to reading and a file its owner may not read
  // straight to writing, whoever runs the program.
  struct Attempt {
    int access;
    FileAccess gives;
  };
  const bool writable = !entry.exists || !IsReadOnly(entry.status);
  const bool readable = !entry.exists || !IsUnreadable(entry.status);
  std::vector<Attempt> attempts;
  if (writable && readable) {
    attempts.push_back({O_RDWR, {.read = true, .write = true}});
  }
  if (writable) attempts.push_back({O_WRONLY, {.write = true}});
  if (readable) attempts.push_back({O_RDONLY, {.read = true}});
  if (attempts.empty()) {
    Raise(err::kPathFileAccessError,
          Cause("opening", entry.host,
                "its owner may neither read nor write it"));
  }

  HostFd fd(host_, -1);
  long firstRefusal = 0;
  const Attempt* opened = nullptr;
  for (const Attempt& attempt : attempts) {
    const int create = attempt.access == O_RDONLY ? 0 : O_CREAT;
    fd = HostFd(host_,
                host_.Open(entry.host, attempt.access | create | kOpenFlags,
                           kNewFileMode));
    if (fd.ok()) {
      opened = &attempt;
      break;
    }
    if (!IsRefusal(fd.get())) break;
    if (firstRefusal == 0) firstRefusal = fd.get();
  }
  if (opened == nullptr) {
    // A missing file that could not be created was refused, not absent.
    RaiseHostError(firstRefusal != 0 ? firstRefusal : fd.get(),
                   HostUse::kCreate, entry.exists ? "opening" : "creating",
                   entry.host);
  }
  if (!entry.exists) {
    names_.Added(entry.host);
    open_.NoteMade(entry.host);
  }
  Adopt(number, std::move(fd), entry.host, opened->gives);
  RefuseIfHeld(number, entry.host);
}

void DosOpen::RefuseIfHeld(int number, const std::string& hostPath) {
  // No lock is kept, but a file that another program holds locked is
  // refused: the descriptor just opened, the very file whatever its name
  // stands for now, tries a shared lock, which only an exclusive holder
  // refuses, and lets go. Should letting go fail, the close ends the lock.
  const int fd = open_.Find(number).fd.get();
  const int rc = host_.LockShared(fd);
  if (rc == -EWOULDBLOCK) {
    open_.CloseUnwritten(number);
    Raise(err::kPermissionDenied,
          Cause("opening", hostPath, "another program holds it locked"));
  }
  if (rc == 0) host_.Unlock(fd);
}

}  // namespace tolvane
