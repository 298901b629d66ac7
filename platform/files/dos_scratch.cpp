// SPDX-License-Identifier: MIT
// The scratch copies beside a target: made whole under a name no other run
// can choose, locked until they are the target, and the sweep of the ones
// killed runs left.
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

void DosFiles::RemoveLeftScratch(const std::string& targetHost) {
  const std::string dir = DirName(targetHost);
  // The names the run has read of the directory: copies left before it,
  // or by itself; one left meanwhile goes with the next run's.
  std::vector<std::string> names;
  try {
    for (const std::string_view name : resolver_.Directory(dir).Names()) {
      if (ScratchKindOf(targetHost, name) != ScratchKind::kNone) {
        names.emplace_back(name);
      }
    }
  } catch (const RunTimeError&) {
    return;
  }
  if (names.empty()) return;
  // Where a lock may stay on the machine that takes it, a copy whose lock
  // can be had may still be another machine's: only one that nothing has
  // changed for a while is taken for left behind.
  long type = 0;
  const bool locksProve =
      host_.FileSystemType(dir, &type) == 0 && !LocksMayStayOnOneMachine(type);
  const auto now = std::chrono::system_clock::now();
  const auto old = [&](const struct stat& status) {
    return now - std::chrono::system_clock::from_time_t(status.st_ctim.tv_sec) >
           kScratchStaleAfter;
  };
  for (const std::string& name : names) {
    std::string path = JoinHostPath(dir, name);
    // Opened for writing where it may be, so that it can be emptied.
    int fd = host_.Open(path, O_WRONLY | kOpenFlags, 0);
    const bool emptiable = fd >= 0;
    if (IsRefusal(fd)) fd = host_.Open(path, O_RDONLY | kOpenFlags, 0);
    HostFd file(host_, fd);
    if (!file.ok()) continue;
    // A run holds the shared lock of its copy from its making until it is
    // the target: an exclusive lock that can be had proves none does.
    const int locked = host_.Lock(file.get());
    if (locked < 0 && !CannotLock(locked)) continue;
    struct stat status {
    }, named{};
    if (host_.Stat(file.get(), &status) < 0 || !S_ISREG(status.st_mode) ||
        host_.Lstat(path, &named) < 0 || !SameFile(status, named)) {
      continue;
    }
    if ((locked < 0 || !locksProve) && !old(status)) continue;
    // Emptied first: a FUSE file system that learns of the close only after
    // the removal keeps the file under a hidden name, and then it holds no
    // room there.
    if (emptiable) host_.Truncate(file.get());
    // Moved aside while the lock is held: a run that has just made it and
    // locks it now finds its name gone and draws another.
    if (ScratchKindOf(targetHost, name) == ScratchKind::kMade) {
      const std::string aside = path + kRemovingMark;
      if (host_.Rename(path, aside) == 0) path = aside;
    }
    // Closed before it is removed: some file systems keep a file removed
    // while open under a hidden name, which takes room.
    file.Close();
    host_.Unlink(path);
  }
}

DosFiles::Scratch DosFiles::CopyBeside(const CopySource& from,
                                       const Entry& target,
                                       const Keeping& keeping) {
  const std::string dir = DirName(target.host);
  const int fd = host_.OpenUnnamed(dir, O_WRONLY | O_CLOEXEC, 0600);
  // Some file systems make no unnamed files: the copy is made under its
  // scratch name from the start.
  if (fd == -EOPNOTSUPP || fd == -EISDIR || fd == -EINVAL) {
    return CopyBesideNamed(from, target, keeping);
  }
  if (fd < 0) {
    RaiseHostError(fd, HostUse::kRename, "copying " + from.host + " into", dir);
  }
  HostFd copy(host_, fd);
  // Its lock marks it in use from before it has a name until it is the
  // target. A file system that cannot lock proves nothing either way: its
  // scratch files are only taken for left behind once they are old.
  host_.LockShared(fd);
  FillCopy(from, fd, target, keeping);
  // Named only now, whole and on the disk; a name another run has taken
  // is not touched, and another is drawn.
  for (int attempt = 0;; ++attempt) {
    const std::string scratch = ScratchName(target.host, UniqueSuffix());
    const int rc = host_.Link(fd, scratch);
    if (rc == 0) return {scratch, copy.Release()};
    if (rc != -EEXIST || attempt + 1 >= kScratchNameDraws) {
      RaiseHostError(rc, HostUse::kRename, "naming the copy", scratch);
    }
  }
}

DosFiles::Scratch DosFiles::CopyBesideNamed(const CopySource& from,
                                            const Entry& target,
                                            const Keeping& keeping) {
  // A name of its own for every attempt: the copy is created exclusively,
  // so two runs that install into one target never share a scratch file,
  // and nothing that stood under the name is opened.
  for (int attempt = 0;; ++attempt) {
    const std::string scratch = ScratchName(target.host, UniqueSuffix());
    const int fd =
        host_.Open(scratch, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600);
    // Only a name another run has taken is drawn again; a refused directory
    // or a full disk refuses every name.
    if (fd == -EEXIST && attempt + 1 < kScratchNameDraws) continue;
    if (fd < 0) {
      RaiseHostError(fd, HostUse::kRename, "copying " + from.host + " to",
                     scratch);
    }
    HostFd copy(host_, fd);
    // Between its making and its lock, another run may have taken it for a
    // copy left behind: it then holds its lock, or has moved it away, and
    // removes it; this run draws another name.
    const int locked = host_.LockShared(fd);
    struct stat mine {
    }, named{};
    const int own = host_.Stat(fd, &mine);
    const int found = host_.Lstat(scratch, &named);
    if (locked == -EWOULDBLOCK || found == -ENOENT ||
        (own == 0 && found == 0 && !SameFile(mine, named))) {
      copy.Close();
      if (attempt + 1 >= kScratchNameDraws) {
        RaiseHostError(-EEXIST, HostUse::kRename, "naming the copy", scratch);
      }
      continue;
    }
    try {
      if (own < 0 || found < 0) {
        RaiseHostError(own < 0 ? own : found, HostUse::kRename,
                       "copying " + from.host + " to", scratch);
      }
      FillCopy(from, fd, target, keeping);
    } catch (const RunTimeError&) {
      // Closed before it is removed: some file systems keep a file removed
      // while open under a hidden name, which takes room.
      copy.Close();
      host_.Unlink(scratch);
      throw;
    }
    return {scratch, copy.Release()};
  }
}

}  // namespace tolvane
