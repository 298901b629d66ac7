// SPDX-License-Identifier: MIT
#include "platform/files/dos_files.h"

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

#include "platform/files/dos_paths.h"
#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/line_rule.h"
#include "platform/files/name_resolver.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

namespace {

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

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string DirName(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == 0 ? "/" : path.substr(0, cut);
}

bool IsRefusal(long rc) {
  return rc == -EACCES || rc == -EPERM || rc == -EROFS;
}

std::string Missing() { return HostReason(ENOENT); }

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

/// A lock that the file system cannot take at all.
bool CannotLock(int rc) {
  return rc == -EOPNOTSUPP || rc == -ENOSYS || rc == -EINVAL || rc == -ENOLCK;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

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

namespace {

std::string NotOpenFor(std::string_view use, const DosFiles::OpenFile& file) {
  return Cause("using", file.hostPath,
               "the file is not open for " + std::string(use));
}

}  // namespace

DosFiles::DosFiles(HostFiles& host, std::string hostWorkingDir)
    : host_(host),
      resolver_(host),
      hostWorkingDir_(std::move(hostWorkingDir)),
      directoryLock_(host_, hostWorkingDir_) {}

DosFiles::~DosFiles() {
  CloseAll();
  directoryLock_.Release();
}

int DosFiles::NextFreeFile() const {
  int number = 1;
  while (open_.count(number) != 0) ++number;
  return number;
}

void DosFiles::CheckFree(int number) const {
  if (number < 1 || open_.count(number) != 0) {
    Raise(err::kIllegalFunctionCall,
          "file number " + std::to_string(number) + " is in use");
  }
}

DosFiles::OpenFile& DosFiles::Find(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) {
    Raise(err::kIllegalFunctionCall,
          "file number " + std::to_string(number) + " is not open");
  }
  return *it->second;
}

// --- Names -----------------------------------------------------------------

DosFiles::Entry DosFiles::Resolve(const std::string& name) {
  Entry entry;
  entry.path = ParseDosPath(name, hostWorkingDir_);
  const std::vector<std::string>& parts = entry.path.parts;
  const std::vector<std::string>& known = entry.path.knownHost;

  std::string host = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i < known.size()) {
      host = JoinHostPath(host, known[i]);
      continue;
    }
    const bool leaf = i + 1 == parts.size();
    if (!leaf) {
      const std::string spelling = resolver_.Resolve(host, parts[i]);
      if (spelling.empty()) {
        Raise(err::kPathNotFound,
              Cause("looking up", JoinHostPath(host, parts[i]), Missing()));
      }
      host = JoinHostPath(host, spelling);
      continue;
    }
    // The leaf: the spelling the run has used for the name, even when the
    // file has gone since; else the host's own; else a new file's.
    host = JoinHostPath(host, resolver_.Spell(host, parts[i]));
  }
  entry.host = host;

  const int rc = host_.Lstat(entry.host, &entry.status);
  if (rc == 0) {
    entry.exists = true;
  } else if (rc != -ENOENT) {
    RaiseHostError(rc, HostUse::kDirectory, "looking up", entry.host);
  }
  return entry;
}

bool DosFiles::Exists(const std::string& name) {
  const Entry entry = Resolve(name);
  return entry.exists && S_ISREG(entry.status.st_mode);
}

std::string DosFiles::HostPath(const std::string& name) {
  return Resolve(name).host;
}

std::string DosFiles::DirectoryHostPath(const std::string& name) {
  const Entry entry = Resolve(name);
  if (!entry.exists || !S_ISDIR(entry.status.st_mode)) {
    Raise(err::kFileNotFound,
          Cause("looking up", entry.host,
                entry.exists ? "not a directory" : Missing()));
  }
  return entry.host;
}

std::optional<struct stat> DosFiles::Status(const std::string& name) {
  const Entry entry = Resolve(name);
  if (!entry.exists) return std::nullopt;
  return entry.status;
}

void DosFiles::RemoveHostFile(const std::string& hostPath) {
  if (host_.Unlink(hostPath) == 0) resolver_.Removed(hostPath);
}

void DosFiles::ForgetNames() { resolver_.Forget(); }

// --- Opening ---------------------------------------------------------------

void DosFiles::Adopt(int number, int fd, const std::string& hostPath,
                     bool canRead, bool canWrite, bool exclusive) {
  auto refuse = [&](long rc, HostUse use, std::string_view doing) {
    host_.Close(fd);
    RaiseHostError(rc, use, doing, hostPath);
  };
  struct stat status;
  if (const int rc = host_.Stat(fd, &status); rc < 0) {
    refuse(rc, HostUse::kOpenExisting, "opening");
  }
  // The name may have been replaced since it was looked at.
  if (!S_ISREG(status.st_mode)) {
    host_.Close(fd);
    Raise(err::kPathFileAccessError, Cause("opening", hostPath, kNotAFile));
  }
  if (exclusive) {
    if (const int rc = host_.Lock(fd); rc < 0) {
      refuse(rc, HostUse::kLock, "locking");
    }
  }
  open_[number] = std::unique_ptr<OpenFile>(
      new OpenFile{host_, fd, hostPath, canRead, canWrite, {}, 0, false, {}});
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
  Adopt(number, fd, entry.host, true, false, true);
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
    Adopt(number, fd, entry.host, false, true, true);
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
  Adopt(number, fd, entry.host, false, true, true);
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
  Adopt(number, fd, entry.host, opened->canRead, opened->canWrite, false);
  RefuseIfHeld(number, entry.host, opened->access);
}

void DosFiles::RefuseIfHeld(int number, const std::string& hostPath,
                            int access) {
  // No lock is taken, but a file that another program holds locked is
  // refused: a second description of the file tries a shared lock, which
  // only an exclusive holder refuses, and lets go.
  const int probe = host_.Open(hostPath, access | kOpenFlags, 0);
  if (probe < 0) return;
  const int rc = host_.LockShared(probe);
  host_.Close(probe);
  if (rc == -EWOULDBLOCK) {
    const int fd = Find(number).fd;
    open_.erase(number);
    host_.Close(fd);
    Raise(err::kPermissionDenied,
          Cause("opening", hostPath, "another program holds it locked"));
  }
}

// --- The working directory's lock ------------------------------------------

void DosFiles::LockWorkingDirectory(std::chrono::milliseconds limit) {
  directoryLock_.Take(limit);
}

// --- Reading and writing ---------------------------------------------------

void DosFiles::FlushToDisk(int number) {
  OpenFile& file = Find(number);
  if (!file.out.empty()) file.Flush();
  if (const int rc = host_.Sync(file.fd); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "flushing", file.hostPath);
  }
}

void DosFiles::Empty(int number) {
  OpenFile& file = Find(number);
  file.out.clear();
  if (const int rc = host_.Truncate(file.fd); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "emptying", file.hostPath);
  }
}

int32_t DosFiles::Length(int number) {
  OpenFile& file = Find(number);
  if (!file.out.empty()) file.Flush();
  struct stat status;
  if (const int rc = host_.Stat(file.fd, &status); rc < 0) {
    RaiseHostError(rc, HostUse::kReadData, "reading the length of",
                   file.hostPath);
  }
  return static_cast<int32_t>(
      std::min<off_t>(status.st_size, std::numeric_limits<int32_t>::max()));
}

bool DosFiles::AtEnd(int number) {
  OpenFile& file = Find(number);
  if (!file.canRead)
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", file));
  return file.Peek() < 0;
}

std::string DosFiles::ReadLine(int number) {
  OpenFile& file = Find(number);
  if (!file.canRead)
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", file));
  if (file.Peek() < 0) {
    Raise(err::kInputPastEndOfFile,
          Cause("reading", file.hostPath, "nothing is left to read"));
  }
  // Peek reads the next block when one is used up, and stops at a Ctrl-Z.
  std::string line;
  LineCut cut;
  while (!cut.ended() && file.Peek() >= 0) {
    const std::string_view rest(file.in.data() + file.inPos,
                                file.in.size() - file.inPos);
    file.inPos += cut.Take(rest, line);
  }
  return line;
}

std::string DosFiles::ReadItem(int number) {
  OpenFile& file = Find(number);
  if (!file.canRead)
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", file));
  file.SkipBlanks();
  if (file.Peek() < 0) {
    Raise(err::kInputPastEndOfFile,
          Cause("reading", file.hostPath, "nothing is left to read"));
  }

  std::string item;
  if (file.Peek() == '"') {
    // Up to the next quote, line ends included; then blanks, and a comma or
    // a line end that closes the item.
    file.Get();
    for (int c; (c = file.Get()) >= 0 && c != '"';) {
      if (c != 0) item += static_cast<char>(c);
    }
    file.SkipBlanks();
    if (file.Peek() == ',') {
      file.Get();
    } else if (file.Peek() == kCr) {
      file.TakeLineEnd();
    }
    return item;
  }

  for (int c; (c = file.Peek()) >= 0;) {
    if (c == ',') {
      file.Get();
      break;
    }
    if (c == kCr) {
      file.TakeLineEnd();
      break;
    }
    file.Get();
    if (c == kLf) {
      // A LF, and a CR right after it, are dropped and end nothing.
      if (file.Peek() == kCr) file.Get();
      continue;
    }
    if (c != 0) item += static_cast<char>(c);
  }
  const size_t first = item.find_first_not_of("\t\n");
  if (first == std::string::npos) return "";
  const size_t last = item.find_last_not_of(' ');
  return item.substr(first, last + 1 - first);
}

void DosFiles::WriteLine(int number, std::string_view text) {
  OpenFile& file = Find(number);
  if (!file.canWrite)
    Raise(err::kIllegalFunctionCall, NotOpenFor("writing", file));
  file.out.append(text);
  file.out += kCr;
  file.out += kLf;
  if (file.out.size() >= kWriteBlock) file.Flush();
}

void DosFiles::Write(int number, std::string_view text) {
  OpenFile& file = Find(number);
  if (!file.canWrite) {
    Raise(err::kIllegalFunctionCall, NotOpenFor("writing", file));
  }
  // A text of a block or more, with nothing pending, goes out as it is.
  if (file.out.empty() && text.size() >= kWriteBlock) {
    file.WriteThrough(text);
    return;
  }
  file.out.append(text);
  if (file.out.size() >= kWriteBlock) file.Flush();
}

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

void DosFiles::ReadThrough(int from) {
  OpenFile& source = Find(from);
  if (!source.canRead) {
    Raise(err::kIllegalFunctionCall, NotOpenFor("reading", source));
  }
  while (source.Fill()) {
  }
  source.dataEnded = true;
}

void DosFiles::CloseOrDiscard(int number, struct stat* written) {
  const std::string hostPath = Find(number).hostPath;
  try {
    Close(number, written);
  } catch (const RunTimeError&) {
    RemoveHostFile(hostPath);
    throw;
  }
}

void DosFiles::CloseUnwritten(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) return;
  host_.Close(it->second->fd);
  open_.erase(it);
}

void DosFiles::Discard(int number) {
  const auto it = open_.find(number);
  if (it == open_.end()) return;
  const std::string hostPath = it->second->hostPath;
  CloseUnwritten(number);
  RemoveHostFile(hostPath);
}

std::optional<struct stat> DosFiles::StatusOfOpen(int number) {
  struct stat status {};
  if (host_.Stat(Find(number).fd, &status) < 0) return std::nullopt;
  return status;
}

void DosFiles::Close(int number, struct stat* written) {
  const auto it = open_.find(number);
  if (it == open_.end()) return;
  const std::unique_ptr<OpenFile> file = std::move(it->second);
  open_.erase(it);
  try {
    if (!file->out.empty()) file->Flush();
  } catch (const RunTimeError&) {
    host_.Close(file->fd);
    throw;
  }
  if (written != nullptr && host_.Stat(file->fd, written) < 0) *written = {};
  const int rc = host_.Close(file->fd);
  // A close can be where the host first reports that written data was lost.
  if (rc < 0 && file->canWrite) {
    RaiseHostError(rc, HostUse::kWriteData, "closing", file->hostPath);
  }
}

void DosFiles::CloseAll() {
  for (auto& [number, file] : open_) {
    try {
      if (!file->out.empty()) file->Flush();
    } catch (const RunTimeError&) {
      // The run is ending, after any error report: nothing is left to tell.
    }
    host_.Close(file->fd);
  }
  open_.clear();
}

// --- Delete and rename -----------------------------------------------------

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

void DosFiles::Renamed(const Entry& old, const Entry& fresh, bool flushFresh,
                       bool flushOld) {
  resolver_.Removed(old.host);
  resolver_.Added(fresh.host);
  if (flushFresh) SyncDirectory(DirName(fresh.host));
  if (flushOld && DirName(old.host) != DirName(fresh.host)) {
    SyncDirectory(DirName(old.host));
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
  Renamed(old, fresh);
}

void DosFiles::Replace(const std::string& from, const std::string& to) {
  ReplaceFile(from, to, true);
}

void DosFiles::CloseReplacing(int number, const std::string& to) {
  CloseReplacingFile(number, to, true);
}

void DosFiles::CloseReplacingUnflushed(int number, const std::string& to) {
  CloseReplacingFile(number, to, false);
}

void DosFiles::CloseReplacingFile(int number, const std::string& to,
                                  bool flush) {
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
    Renamed(old, fresh, flush, flush);
  } catch (const RunTimeError&) {
    // The file stays as it was written, under its own name.
    if (open_.erase(number) != 0) host_.Close(fd);
    throw;
  }
}

void DosFiles::ReplaceFile(const std::string& from, const std::string& to,
                           bool flush) {
  const Entry old = Resolve(from);
  if (!old.exists) {
    Raise(err::kFileNotFound, Cause("replacing with", old.host, Missing()));
  }
  CheckSameDrive(to);
  const Entry fresh = Resolve(to);
  CheckReplaceable(fresh);
  if (!S_ISREG(old.status.st_mode)) {
    Raise(err::kIllegalFunctionCall,
          Cause("replacing with", old.host, kNotAFile));
  }
  // The file that takes the old one's place keeps it the board's file.
  if (fresh.exists) KeepOwnerAndMode(old.host, fresh.status);

  const int rc = host_.Rename(old.host, fresh.host);
  bool freshOnDisk = false;
  if (rc == -EXDEV) {
    // The copy is made whole beside the file it replaces, under a name no
    // other run can choose, then renamed over it; only then does the old
    // name go.
    RemoveLeftScratch(fresh.host);
    HostFd source(host_, host_.Open(old.host, O_RDONLY | kOpenFlags, 0));
    if (!source.ok()) {
      RaiseHostError(source.get(), HostUse::kMoveData, "opening", old.host);
    }
    struct stat status {};
    if (const int rc = host_.Stat(source.get(), &status); rc < 0) {
      RaiseHostError(rc, HostUse::kMoveData, "copying " + old.host + " beside",
                     fresh.host);
    }
    Keeping keeping{.mode = status.st_mode & 0777};
    if (fresh.exists) keeping = KeepingOf(fresh.status);
    PutInPlace(CopyBeside({source.get(), {}, old.host, status}, fresh, keeping),
               fresh);
    freshOnDisk = true;
    source.Close();
    if (const int gone = host_.Unlink(old.host); gone < 0) {
      RaiseHostError(gone, HostUse::kMoveData, "removing the moved file",
                     old.host);
    }
  } else if (rc < 0) {
    RaiseHostError(rc, HostUse::kRename, "replacing", fresh.host);
  }
  Renamed(old, fresh, flush && !freshOnDisk, flush);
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

DosFiles::Keeping DosFiles::KeepingOf(const struct stat& like) {
  return {true, like.st_uid, like.st_gid,
          static_cast<mode_t>(like.st_mode & 0777)};
}

void DosFiles::KeepOwnerAndMode(const std::string& hostPath,
                                const struct stat& like) {
  const int fd = host_.Open(hostPath, O_RDONLY | kOpenFlags, 0);
  if (fd < 0) RaiseHostError(fd, HostUse::kOpenExisting, "opening", hostPath);
  HostFd guard(host_, fd);
  GiveKeeping(fd, hostPath, KeepingOf(like));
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
  const int fd = host_.Open(hostDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // A directory that may be searched but not read cannot be flushed by this
  // program; the host flushes it in its own time.
  if (fd == -EACCES || fd == -EPERM) return;
  if (fd < 0) {
    RaiseHostError(fd, HostUse::kWriteData, "flushing the directory", hostDir);
  }
  const int rc = host_.Sync(fd);
  host_.Close(fd);
  // Some file systems cannot flush a directory at all.
  if (rc < 0 && rc != -EINVAL) {
    RaiseHostError(rc, HostUse::kWriteData, "flushing the directory", hostDir);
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

}  // namespace tolvane
