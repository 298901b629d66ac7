// SPDX-License-Identifier: MIT
// Copying and comparing: the bytes of one open file to another, byte for
// byte comparison, a file's owner and mode given to another, and the copy
// of a move between file systems.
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

void DosFiles::CopyData(int from, int to) {
  OpenFile& source = Find(from);
  OpenFile& copy = Find(to);
  if (!source.canRead) {
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", source));
  }
  if (!copy.canWrite) {
    Raise(err::kIllegalFunctionCall, NotOpenFor("writing", copy));
  }
  if (!copy.out.empty()) copy.Flush();
  // Every failure of the copy is one of writing it.
  auto fail = [&](long error) {
    RaiseHostError(error, HostUse::kWriteData,
                   "copying " + source.hostPath + " to", copy.hostPath);
  };
  // The times are taken before the bytes are read, which may change them.
  struct stat status {};
  if (const int rc = host_.Stat(source.fd, &status); rc < 0) fail(rc);
  const WriteCall write = [&](const char* data, size_t size) {
    return host_.Write(copy.fd, data, size);
  };
  const std::string_view buffered(source.in.data() + source.inPos,
                                  source.in.size() - source.inPos);
  int error = WriteAllThrough(write, buffered);
  if (error == 0) error = CopyBytes(host_, source.fd, write);
  source.in.clear();
  source.inPos = 0;
  source.dataEnded = true;
  if (error != 0) fail(error);
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (const int rc = host_.SetTimes(copy.fd, times); rc < 0) fail(rc);
}

bool DosFiles::SameBytes(int a, int b) {
  OpenFile& first = Find(a);
  OpenFile& second = Find(b);
  for (OpenFile* file : {&first, &second}) {
    if (!file->canRead) {
      Raise(err::kIllegalFunctionCall, NotOpenFor("reading", *file));
    }
  }
  // Raw bytes: the line services' Ctrl-Z end of data plays no part.
  auto next = [](OpenFile& file) -> int {
    if (file.inPos == file.in.size() && !file.Fill()) return -1;
    return static_cast<unsigned char>(file.in[file.inPos++]);
  };
  bool same = true;
  for (;;) {
    const int x = next(first);
    const int y = next(second);
    if (x != y) same = false;
    if (x < 0 && y < 0) break;
    if (!same) break;
  }
  first.dataEnded = second.dataEnded = true;
  return same;
}

DosFiles::Keeping DosFiles::KeepingOf(const struct stat& like) {
  return {true, like.st_uid, like.st_gid,
          static_cast<mode_t>(like.st_mode & 0777)};
}

void DosFiles::GiveKeeping(int fd, const std::string& hostPath,
                           const Keeping& keeping) {
  // The owner first, then the mode. A runner that may not give the file
  // away (not root, another owner) still installs it, with the old file's
  // bits. Set-id and sticky bits are never given: the bytes may be anyone's
  // who can write a screen.
  if (keeping.giveOwner) {
    struct stat status {};
    if (const int rc = host_.Stat(fd, &status); rc < 0) {
      RaiseHostError(rc, HostUse::kReadData, "reading the status of", hostPath);
    }
    if (status.st_uid != keeping.owner || status.st_gid != keeping.group) {
      int rc = host_.Chown(fd, keeping.owner, keeping.group);
      // Not the owner: the group alone, where the runner belongs to it.
      if (rc == -EPERM && status.st_gid != keeping.group) {
        rc = host_.Chown(fd, static_cast<uid_t>(-1), keeping.group);
      }
      if (rc < 0 && rc != -EPERM) {
        RaiseHostError(rc, HostUse::kWriteData, "giving the owner of",
                       hostPath);
      }
    }
  }
  if (const int rc = host_.Chmod(fd, keeping.mode & 0777); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "giving the mode of", hostPath);
  }
}

void DosFiles::MoveAcross(const Entry& from, const Entry& to) {
  CopyAcross(from, to.host);
  // Only a complete copy lets the old name go.
  if (const int rc = host_.Unlink(from.host); rc < 0) {
    host_.Unlink(to.host);
    RaiseHostError(rc, HostUse::kMoveData, "removing the moved file",
                   from.host);
  }
}

void DosFiles::CopyAcross(const Entry& from, const std::string& toHost) {
  // The copy is made afresh, for the owner alone until it has the old file's
  // mode; a partial copy is removed and the old file kept.
  const CopyResult copied = CopyHostFile(host_, from.host, toHost,
                                         {.openFlags = kOpenFlags,
                                          .createFlags = O_CREAT | O_EXCL,
                                          .createMode = 0600,
                                          .keepMode = true});
  if (copied.error != 0) {
    RaiseHostError(-copied.error,
                   copied.failedAt == CopyStep::kOpenCopy ? HostUse::kRename
                                                          : HostUse::kMoveData,
                   "copying " + from.host + " to", toHost);
  }
}

void DosFiles::FillCopy(const CopySource& from, int fd, const Entry& target,
                        const Keeping& keeping) {
  const std::string& where = target.host;
  const std::string doing = "copying " + from.host + " beside";
  const WriteCall write = [&](const char* data, size_t size) {
    return host_.Write(fd, data, size);
  };
  int error = WriteAllThrough(write, from.buffered);
  if (error == 0) error = CopyBytes(host_, from.fd, write);
  if (error != 0) RaiseHostError(-error, HostUse::kMoveData, doing, where);
  // The owner and mode, the times last, then all of it onto the disk.
  GiveKeeping(fd, where, keeping);
  const struct timespec times[2] = {from.status.st_atim, from.status.st_mtim};
  if (const int rc = host_.SetTimes(fd, times); rc < 0) {
    RaiseHostError(rc, HostUse::kMoveData, doing, where);
  }
  if (const int rc = host_.Sync(fd); rc < 0) {
    RaiseHostError(rc, HostUse::kMoveData, doing, where);
  }
}

}  // namespace tolvane
