// SPDX-License-Identifier: MIT
// Opening files: for reading, writing, appending and update, each with the
// sharing DOS gives it, a planted link or another program's file refused.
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

void DosFiles::Adopt(int number, int fd, const std::string& hostPath,
                     Access access) {
  auto refuse = [&](long rc, HostUse use, std::string_view doing) {
    host_.Close(fd);
    RaiseHostError(rc, use, doing, hostPath);
  };
  struct stat status;
  if (const int rc = host_.Stat(fd, &status); rc < 0) {
    refuse(rc, HostUse::kOpenExisting, "opening");
  }
  // The name may have been replaced since it was looked at: a file opened
  // for reading alone is judged again as one about to be read.
  if (const std::string_view unfit =
          UnfitFor(status, access.read && !access.write ? FileNeed::kReadable
                                                        : FileNeed::kRegular);
      !unfit.empty()) {
    host_.Close(fd);
    Raise(err::kPathFileAccessError, Cause("opening", hostPath, unfit));
  }
  if (access.lock) {
    if (const int rc = host_.Lock(fd); rc < 0) {
      refuse(rc, HostUse::kLock, "locking");
    }
  }
  open_[number] = std::unique_ptr<OpenFile>(new OpenFile{host_,
                                                         fd,
                                                         hostPath,
                                                         access.read,
                                                         access.write,
                                                         {},
                                                         0,
                                                         false,
                                                         {},
                                                         status});
}

void DosFiles::OpenForReading(int number, const std::string& name) {
  CheckFree(number);
  const Entry entry = Resolve(name);
  if (!entry.exists) {
    Raise(err::kFileNotFound, Cause("opening", entry.host, Missing()));
  }
  CheckRegular(entry.status, FileNeed::kReadable, "opening", entry.host);
  const int fd = host_.Open(entry.host, O_RDONLY | kOpenFlags, 0);
  if (fd < 0) RaiseHostError(fd, HostUse::kOpenExisting, "opening", entry.host);
  Adopt(number, fd, entry.host, {.read = true, .lock = true});
}

void DosFiles::CheckReadable(const std::string& name) {
  const Entry entry = Resolve(name);
  const int fd = host_.Open(entry.host, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) RaiseHostError(fd, HostUse::kOpenExisting, "opening", entry.host);
  host_.Close(fd);
}

void DosFiles::CheckWritable(const Entry& entry) {
  if (entry.exists) {
    CheckRegular(entry.status, FileNeed::kWritable, "writing", entry.host);
  }
}

void DosFiles::RemoveBeforeWriting(const std::string& hostPath) {
  // The old file is opened only to try its lock: DOS refuses to write a
  // file that another program holds, so its bytes stay with that program.
  int fd = host_.Open(hostPath, O_RDONLY | O_NOCTTY | kOpenFlags, 0);
  if (fd == -EACCES || fd == -EPERM) {
    fd = host_.Open(hostPath, O_WRONLY | O_NOCTTY | kOpenFlags, 0);
  }
  if (fd == -ENOENT) return;
  if (fd == -ELOOP) {
    Raise(err::kPathFileAccessError, Cause("writing", hostPath, kNotAFile));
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
  resolver_.Removed(hostPath);
}

void DosFiles::OpenFresh(int number, const Entry& entry, int flags) {
  // A file is written only where this program has just made it: what stood
  // under the name is removed, and the new file is created exclusively, so
  // a link planted under the name (symbolic or hard) is never written
  // through, and no file of another owner is written or given away.
  bool standing = entry.exists;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    if (standing) RemoveBeforeWriting(entry.host);
    fd =
        host_.Open(entry.host, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags | flags,
                   kNewFileMode);
    if (fd >= 0) break;
    if (fd != -EEXIST || attempt >= kFreshAttempts) {
      RaiseHostError(fd, HostUse::kCreate, "creating", entry.host);
    }
    // Another program has made the name since it was looked at: what it
    // made is judged as a file found there would be.
    Entry found = entry;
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
  resolver_.Added(entry.host);
  try {
    Adopt(number, fd, entry.host, {.write = true, .lock = true});
  } catch (const RunTimeError& failure) {
    // A refused open leaves no empty file behind it; a file that another
    // program holds is that program's, locked since it was made.
    if (failure.number() != err::kPermissionDenied) {
      RemoveHostFile(entry.host);
    }
    throw;
  }
}

void DosFiles::OpenForWriting(int number, const std::string& name) {
  CheckFree(number);
  const Entry entry = Resolve(name);
  CheckWritable(entry);
  OpenFresh(number, entry, 0);
}

void DosFiles::OpenForAppending(int number, const std::string& name) {
  CheckFree(number);
  const Entry entry = Resolve(name);
  CheckWritable(entry);
  if (!entry.exists) return OpenFresh(number, entry, O_APPEND);
  // The bytes it holds are kept, so the file is written where it stands:
  // only a file of the runner's own with no other name is.
  const int fd = host_.Open(entry.host, O_WRONLY | O_APPEND | kOpenFlags, 0);
  if (fd < 0) RaiseHostError(fd, HostUse::kCreate, "opening", entry.host);
  struct stat status {};
  if (const int rc = host_.Stat(fd, &status); rc < 0) {
    host_.Close(fd);
    RaiseHostError(rc, HostUse::kCreate, "opening", entry.host);
  }
  const char* refusal = nullptr;
  if (S_ISREG(status.st_mode) && status.st_nlink != 1) {
    refusal = "the file has more than one name";
  } else if (S_ISREG(status.st_mode) && status.st_uid != ::geteuid()) {
    refusal = "the file belongs to another user";
  }
  if (refusal != nullptr) {
    host_.Close(fd);
    Raise(err::kPathFileAccessError,
          Cause("appending to", entry.host, refusal));
  }
  Adopt(number, fd, entry.host, {.write = true, .lock = true});
}

void DosFiles::OpenForUpdate(int number, const std::string& name) {
  CheckFree(number);
  const Entry entry = Resolve(name);
  if (entry.exists) {
    CheckRegular(entry.status, FileNeed::kRegular, "opening", entry.host);
  }
  // Read and write; when refused, write only; then read only. A read-only
  // file goes straight to reading and a file its owner may not read
  // straight to writing, whoever runs the program.
  struct Attempt {
    int access;
    bool canRead;
    bool canWrite;
  };
  const bool writable = !entry.exists || !IsReadOnly(entry.status);
  const bool readable = !entry.exists || !IsUnreadable(entry.status);
  std::vector<Attempt> attempts;
  if (writable && readable) attempts.push_back({O_RDWR, true, true});
  if (writable) attempts.push_back({O_WRONLY, false, true});
  if (readable) attempts.push_back({O_RDONLY, true, false});
  if (attempts.empty()) {
    Raise(err::kPathFileAccessError,
          Cause("opening", entry.host,
                "its owner may neither read nor write it"));
  }

  int fd = -1;
  long firstRefusal = 0;
  const Attempt* opened = nullptr;
  for (const Attempt& attempt : attempts) {
    const int create = attempt.access == O_RDONLY ? 0 : O_CREAT;
    fd = host_.Open(entry.host, attempt.access | create | kOpenFlags,
                    kNewFileMode);
    if (fd >= 0) {
      opened = &attempt;
      break;
    }
    if (!IsRefusal(fd)) break;
    if (firstRefusal == 0) firstRefusal = fd;
  }
  if (opened == nullptr) {
    // A missing file that could not be created was refused, not absent.
    RaiseHostError(firstRefusal != 0 ? firstRefusal : fd, HostUse::kCreate,
                   entry.exists ? "opening" : "creating", entry.host);
  }
  if (!entry.exists) {
    resolver_.Added(entry.host);
    made_.insert(entry.host);
  }
  Adopt(number, fd, entry.host,
        {.read = opened->canRead, .write = opened->canWrite});
  RefuseIfHeld(number, entry.host);
}

void DosFiles::RefuseIfHeld(int number, const std::string& hostPath) {
  // No lock is kept, but a file that another program holds locked is
  // refused: the descriptor just opened, the very file whatever its name
  // stands for now, tries a shared lock, which only an exclusive holder
  // refuses, and lets go. Should letting go fail, the close ends the lock.
  const int fd = Find(number).fd;
  const int rc = host_.LockShared(fd);
  if (rc == -EWOULDBLOCK) {
    open_.erase(number);
    host_.Close(fd);
    Raise(err::kPermissionDenied,
          Cause("opening", hostPath, "another program holds it locked"));
  }
  if (rc == 0) host_.Unlock(fd);
}

}  // namespace tolvane
