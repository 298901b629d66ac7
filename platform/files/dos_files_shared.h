// SPDX-License-Identifier: MIT
// What the rooms of the DOS file service share, and only they include: the
// flags of every open, the block sizes, the entry a name resolves to and the
// open file with its buffers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "platform/files/dos_paths.h"
#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/line_rule.h"
#include "platform/files/name_resolver.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

/// Output reaches the disk in blocks of this size, and at the close.
constexpr size_t kWriteBlock = 512;
/// Input is read from the host in blocks of this size.
constexpr size_t kReadBlock = 64 * 1024;
/// Every open: a symbolic link is not followed, a FIFO never blocks, and the
/// interpreter the program starts inherits no descriptor.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // less the umask
/// How often a file made afresh is tried again when another program makes
/// its name in the instant after the old file was removed.
constexpr int kFreshAttempts = 8;

inline std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

inline std::string DirName(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == 0 ? "/" : path.substr(0, cut);
}

inline bool IsRefusal(long rc) {
  return rc == -EACCES || rc == -EPERM || rc == -EROFS;
}

inline std::string Missing() { return HostReason(ENOENT); }

/// Twelve hexadecimal digits no other process is likely to draw: the process
/// number, the clock and a random value mixed.
inline std::string UniqueSuffix() {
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
inline std::string ScratchName(const std::string& targetHost,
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
inline ScratchKind ScratchKindOf(const std::string& targetHost,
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
inline bool LocksMayStayOnOneMachine(long type) {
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

/// A lock that the file system cannot take at all.
inline bool CannotLock(int rc) {
  return rc == -EOPNOTSUPP || rc == -ENOSYS || rc == -EINVAL || rc == -ENOLCK;
}

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct DosFiles::Entry {
  DosPath path;
  std::string host;
  bool exists = false;
  struct stat status {};
};

struct DosFiles::OpenFile {
  HostFiles& host;
  int fd;
  std::string hostPath;
  bool canRead;
  bool canWrite;
  std::vector<char> in;
  size_t inPos = 0;
  bool dataEnded = false;  ///< end of the bytes or a Ctrl-Z reached
  std::string out;
  /// The file's status as it was opened, while nothing has been written
  /// through this object since: its length and times need no call then.
  std::optional<struct stat> opened;

  /// The next byte without consuming it, or -1 at the end of the data.
  int Peek() {
    if (dataEnded) return -1;
    if (inPos == in.size() && !Fill()) {
      dataEnded = true;
      return -1;
    }
    if (in[inPos] == kCtrlZ) {
      dataEnded = true;
      return -1;
    }
    return static_cast<unsigned char>(in[inPos]);
  }
  /// The next byte, consumed, or -1 at the end of the data.
  int Get() {
    const int c = Peek();
    if (c >= 0) ++inPos;
    return c;
  }
  void SkipBlanks() {
    while (Peek() == ' ') ++inPos;
  }
  /// Consumes a CR and one LF directly after it.
  void TakeLineEnd() {
    if (Peek() == kCr) ++inPos;
    if (Peek() == kLf) ++inPos;
  }

  bool Fill() {
    in.resize(kReadBlock);
    const ssize_t n = host.Read(fd, in.data(), in.size());
    if (n < 0) {
      in.clear();
      inPos = 0;
      RaiseHostError(n, HostUse::kReadData, "reading", hostPath);
    }
    in.resize(static_cast<size_t>(n));
    inPos = 0;
    return n > 0;
  }

  /// Writes the pending output. Whatever the outcome, nothing stays pending,
  /// so a failed block is reported once and not written again at the close.
  void Flush() {
    std::string pending;
    pending.swap(out);
    WriteThrough(pending);
  }
  /// Writes `bytes` to the host now, after nothing pending.
  void WriteThrough(std::string_view bytes) {
    opened.reset();
    const int error = WriteAllThrough(
        [this](const char* data, size_t size) {
          return host.Write(fd, data, size);
        },
        bytes);
    if (error != 0) {
      RaiseHostError(-error, HostUse::kWriteData, "writing", hostPath);
    }
  }
};

inline std::string NotOpenFor(std::string_view use,
                              const DosFiles::OpenFile& file) {
  return Cause("using", file.hostPath,
               "the file is not open for " + std::string(use));
}

}  // namespace tolvane
