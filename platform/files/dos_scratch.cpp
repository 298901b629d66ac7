// SPDX-License-Identifier: MIT
#include "platform/files/dos_scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/files/dos_files_shared.h"
#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

namespace {

/// Twelve hexadecimal digits no other process is likely to draw: the process
/// number, the clock and a random value mixed.
std::string UniqueSuffix() {
  static std::mt19937_64 draw{
      std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32) ^
      static_cast<uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count())};
  char text[17];
  std::snprintf(text, sizeof text, "%012llx",
                static_cast<unsigned long long>(draw() & 0xFFFFFFFFFFFFull));
  return text;
}

/// Where locks may not reach every machine that uses a directory, a scratch
/// file beside a target whose lock can be had, and that nothing has changed
/// for this long, was left by a run that was killed.
constexpr std::chrono::seconds kScratchStaleAfter{60};
constexpr std::string_view kScratchEnd = ".tolvane";
/// Ends the name a scratch file is moved to while it is being removed.
constexpr char kRemovingMark = '~';
/// How many scratch names a copy draws while other runs have taken the
/// ones it drew.
constexpr int kScratchNameDraws = 9;

/// The scratch name with `suffix` beside the host file `targetHost`:
/// ".welcome.blt.<suffix>.tolvane".
std::string ScratchName(const std::string& targetHost,
                        const std::string& suffix) {
  return JoinHostPath(
      DirName(targetHost),
      "." + BaseName(targetHost) + "." + suffix + std::string(kScratchEnd));
}

enum class ScratchKind {
  kNone,      ///< no scratch name of the target's
  kMade,      ///< ".welcome.blt.<12 hex digits>.tolvane": a run makes these
  kRemoving,  ///< the same with "~" after it, which a run is removing, or an
              ///< older program's ".welcome.blt.tolvane"; no run makes these
};

/// What the name `name` beside the host file `targetHost` is.
ScratchKind ScratchKindOf(const std::string& targetHost,
                          std::string_view name) {
  const std::string prefix = "." + BaseName(targetHost) + ".";
  if (!name.starts_with(prefix)) return ScratchKind::kNone;
  std::string_view rest = name.substr(prefix.size());
  constexpr std::string_view kLast = kScratchEnd.substr(1);  // "tolvane"
  if (rest == kLast) return ScratchKind::kRemoving;
  const bool removing = rest.ends_with(kRemovingMark);
  if (removing) rest.remove_suffix(1);
  constexpr size_t kSuffixDigits = 12;
  const bool made =
      rest.size() == kSuffixDigits + kScratchEnd.size() &&
      rest.ends_with(kScratchEnd) &&
      std::all_of(rest.begin(), rest.begin() + kSuffixDigits, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      });
  if (!made) return ScratchKind::kNone;
  return removing ? ScratchKind::kRemoving : ScratchKind::kMade;
}

/// True for a file system shared between machines whose locks may stay on
/// the machine that takes them (statfs's f_type): a lock that can be had
/// there proves no run elsewhere is using the file.
bool LocksMayStayOnOneMachine(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969ul:      // NFS
    case 0x517Bul:      // SMB
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case 0x01021997ul:  // 9P
    case 0x5346414Ful:  // AFS
    case 0x6B414653ul:  // kAFS
    case 0x73757245ul:  // Coda
    case 0x00C36400ul:  // Ceph
    case 0x564Cul:      // NCP
      return true;
    default:
      return false;
  }
}

}  // namespace

ScratchCopies::ScratchCopies(HostFiles& host, DosLookup& names)
    : host_(host), names_(names) {}

void ScratchCopies::RemoveLeftScratch(const std::string& targetHost) {
  const std::string dir = DirName(targetHost);
  // The names the run has read of the directory: copies left before it,
  // or by itself; one left meanwhile goes with the next run's.
  std::vector<std::string> names;
  try {
    for (const std::string_view name :
         names_.Resolver().Directory(dir).Names()) {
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
    if (locked < 0 && !IsLockUnsupported(locked)) continue;
    struct stat status {
    }, named{};
    if (host_.Stat(file.get(), &status) < 0 || !S_ISREG(status.st_mode) ||
        host_.Lstat(path, &named) < 0 || !SameFile(status, named)) {
      continue;
    }
    // A copy of a run has this one name. A file with another is no copy:
    // whoever may write the directory could have linked in any file of the
    // file system under a scratch name, and emptying it would empty that.
    if (status.st_nlink != 1) continue;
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

Scratch ScratchCopies::CopyBeside(const CopySource& from,
                                  const DosEntry& target,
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
  // Named only now, whole and on the disk.
  std::string scratch;
  if (const int rc = LinkScratchName(fd, target.host, &scratch); rc < 0) {
    RaiseHostError(rc, HostUse::kRename, "naming the copy", scratch);
  }
  return {scratch, std::move(copy)};
}

int ScratchCopies::LinkScratchName(int fd, const std::string& targetHost,
                                   std::string* scratch) {
  // A name another run has taken is not touched, and another is drawn.
  for (int attempt = 0;; ++attempt) {
    *scratch = ScratchName(targetHost, UniqueSuffix());
    const int rc = host_.Link(fd, *scratch);
    if (rc != -EEXIST || attempt + 1 >= kScratchNameDraws) return rc;
  }
}

std::optional<Scratch> ScratchCopies::LinkBeside(int fd,
                                                 const struct stat& status,
                                                 const DosEntry& target,
                                                 const Keeping& keeping) {
  // Another program that had it open for writing could change the target
  // through it for as long as it likes: only a file that none can have
  // had so becomes the target itself.
  const bool sealed = S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                      status.st_uid == ::geteuid() &&
                      (status.st_mode & (S_IWGRP | S_IWOTH | 07000)) == 0;
  if (!sealed) return std::nullopt;
  if (target.exists && target.status.st_dev != status.st_dev) {
    return std::nullopt;
  }
  // The keeping is given while the file still has its name in the working
  // directory, where others may reach it: a keeping that would let another
  // account write it, or own it, goes to a copy made beside the target
  // instead.
  const bool sameOwner =
      !keeping.giveOwner ||
      (status.st_uid == keeping.owner && status.st_gid == keeping.group);
  if (!sameOwner || (keeping.mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  // Its times are its own already. The mode it takes is on the disk before
  // it is named: a cut leaves the target as it was, or this.
  if ((status.st_mode & 07777) != (keeping.mode & 0777)) {
    GiveKeeping(host_, fd, target.host, keeping);
    if (const int rc = host_.Sync(fd); rc < 0) {
      RaiseHostError(rc, HostUse::kMoveData, "putting on the disk",
                     target.host);
    }
  }
  std::string scratch;
  const int rc = LinkScratchName(fd, target.host, &scratch);
  if (rc == 0) return Scratch{scratch, HostFd(host_, -1)};
  if (rc != -EEXIST) return std::nullopt;
  RaiseHostError(rc, HostUse::kRename, "naming the copy", scratch);
}

Scratch ScratchCopies::CopyBesideNamed(const CopySource& from,
                                       const DosEntry& target,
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
    return {scratch, std::move(copy)};
  }
}

void ScratchCopies::FillCopy(const CopySource& from, int fd,
                             const DosEntry& target, const Keeping& keeping) {
  const std::string& where = target.host;
  const std::string doing = "copying " + from.host + " beside";
  if (const int error =
          CopyRest(host_, from.fd, from.buffered, WritesTo(host_, fd));
      error != 0) {
    RaiseHostError(-error, HostUse::kMoveData, doing, where);
  }
  // The owner and mode, the times last, then all of it onto the disk.
  GiveKeeping(host_, fd, where, keeping);
  if (const int rc = SetTimesOf(host_, fd, from.status); rc < 0) {
    RaiseHostError(rc, HostUse::kMoveData, doing, where);
  }
  if (const int rc = host_.Sync(fd); rc < 0) {
    RaiseHostError(rc, HostUse::kMoveData, doing, where);
  }
}

}  // namespace tolvane
