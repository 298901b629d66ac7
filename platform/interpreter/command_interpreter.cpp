// SPDX-License-Identifier: MIT
#include "platform/interpreter/command_interpreter.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/name_resolver.h"
#include "platform/interpreter/command_text.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

namespace {

/// The exit status of a command that did what it says; any other status is
/// the run-time error number of the failure.
constexpr int kSuccess = 0;
/// The listing reaches its file in blocks of about this size.
constexpr size_t kListingBlock = 64 * 1024;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBadCommand = "Bad command or file name";
constexpr std::string_view kSyntaxError = "Syntax error";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kFileCreationError = "File creation error";
constexpr std::string_view kInsufficientDiskSpace = "Insufficient disk space";
constexpr std::string_view kInvalidParameter = "Invalid parameter";
constexpr std::string_view kTooManyParameters = "Too many parameters";
constexpr std::string_view kParameterMissing = "Required parameter missing";
constexpr std::string_view kOntoItself = "File cannot be copied onto itself";
constexpr std::string_view kAccessDenied = "Access denied";
constexpr std::string_view kOneCopied = "        1 file(s) copied";
constexpr std::string_view kNoneCopied = "        0 file(s) copied";
constexpr const char* kNullDevicePath = "/dev/null";
/// Both files of a copy: no link is followed, and no child inherits them.
constexpr int kCopyOpenFlags = O_CLOEXEC | O_NOFOLLOW;

bool IsDiskFull(int number) { return number == err::kDiskFull; }
/// An 8.3 key: the name field and the extension field of a listing line,
/// blank-padded to 8 and 3, so that keys order as the listing does.
using Key = ListingKey;

Key KeyOf(std::string_view name) {
  Key key;
  key.fill(' ');
  std::copy(name.begin(), name.end(), key.begin());
  return key;
}

/// The parts of an 8.3 key.
ShortName ShortNameOfKey(const Key& key) {
  const std::string_view text(key.data(), key.size());
  auto trimmed = [](std::string_view field) {
    return std::string(field.substr(0, field.find(' ')));
  };
  return {trimmed(text.substr(0, 8)), trimmed(text.substr(8))};
}

/// One line of a listing, held small: a directory may hold thousands.
struct ListedEntry {
  Key key;
  bool directory;
  uint64_t size;
  time_t modified;
};

/// The DOS name an 8.3 key stands for: "NAME.EXT", or "NAME".
std::string SpelledName(const Key& key) {
  const ShortName name = ShortNameOfKey(key);
  return name.extension.empty() ? name.name : name.name + "." + name.extension;
}

bool IsSwitch(const std::string& argument) {
  return !argument.empty() && argument[0] == '/';
}

/// The last component of a DOS name: what "copy" names the copy after when
/// the destination is a directory.
std::string LastDosComponent(const std::string& dosName) {
  const size_t cut = dosName.find_last_of("\\:");
  return cut == std::string::npos ? dosName : dosName.substr(cut + 1);
}

/// Where a command's output goes: the caller's standard output, the null
/// device or a redirected file. Remembers the first write failure.
class Output {
 public:
  Output(HostFiles& host, int fd, bool hostFile)
      : host_(host), fd_(fd), hostFile_(hostFile) {}

  void Write(std::string_view bytes) {
    if (error_ == 0) error_ = WriteAllThrough(Call(), bytes);
  }
  /// One write to where the output goes.
  WriteCall Call() {
    if (hostFile_) {
      return [this](const char* data, size_t size) {
        return host_.Write(fd_, data, size);
      };
    }
    return [this](const char* data, size_t size) -> ssize_t {
      const ssize_t written = ::write(fd_, data, size);
      return written < 0 ? -errno : written;
    };
  }
  void Line(std::string_view text) {
    Write(text);
    Write(kLineEnd);
  }
  int error() const { return error_; }

 private:
  HostFiles& host_;
  int fd_;
  bool hostFile_;
  int error_ = 0;
};

class Interpreter {
 public:
  Interpreter(DosFiles& files, HostFiles& host,
              const std::string& hostWorkingDir, int standardOutput)
      : host_(host),
        workingDir_(hostWorkingDir),
        files_(files),
        console_(host, standardOutput, false) {}

  int Run(const std::string& text);

 private:
  int Carry(const CommandWords& words, Output& out);
  int Dir(const std::vector<std::string>& arguments, Output& out);
  int Copy(const std::vector<std::string>& arguments, Output& out);

  /// The host path of a DOS name, or nothing when no file can have it; then
  /// `*error` is the run-time error number that says why.
  std::optional<std::string> Resolve(const std::string& dosName, int* error);
  /// 0 when the input file can be read, else the error number.
  int CheckInput(const std::string& name);
  /// Opens the redirected output file, locked, then empties it unless the
  /// output is appended: the descriptor, or minus the error number.
  /// `*created` says whether the file was made afresh.
  int OpenOutput(const std::string& name, bool append, std::string* hostPath,
                 bool* created);
  /// The entries of a host directory; 0 or the error number.
  int ReadDirectory(const std::string& hostDir,
                    std::vector<ListedEntry>* entries);

  HostFiles& host_;
  std::string workingDir_;
  DosFiles& files_;
  Output console_;
};

std::optional<std::string> Interpreter::Resolve(const std::string& dosName,
                                                int* error) {
  try {
    return files_.HostPath(dosName);
  } catch (const RunTimeError& failure) {
    *error = failure.number();
    return std::nullopt;
  }
}

int Interpreter::CheckInput(const std::string& name) {
  if (IsNullDevice(name)) return kSuccess;
  int error = 0;
  const auto path = Resolve(name, &error);
  if (!path) return error;
  HostFd fd(host_, host_.Open(*path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
  if (!fd.ok()) return DosErrorNumber(-fd.get(), HostUse::kOpenExisting);
  return kSuccess;
}

int Interpreter::OpenOutput(const std::string& name, bool append,
                            std::string* hostPath, bool* created) {
  int error = 0;
  const auto path = Resolve(name, &error);
  if (!path) return -error;
  // It must be a writable file of its own; a directory, a link, a device or
  // a read-only file is not opened.
  struct stat status {};
  const int found = host_.Lstat(*path, &status);
  if (found < 0 && found != -ENOENT) {
    return -DosErrorNumber(-found, HostUse::kDirectory);
  }
  if (found == 0 && (!S_ISREG(status.st_mode) || IsReadOnly(status))) {
    return -err::kPathFileAccessError;
  }
  // Opened without emptying it, then locked: a file that another program
  // holds keeps its bytes. Only then is it emptied.
  HostFd fd(host_, host_.Open(*path,
                              O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                                  O_NONBLOCK | (append ? O_APPEND : 0),
                              0666));
  if (!fd.ok()) return -DosErrorNumber(-fd.get(), HostUse::kCreate);
  *created = found == -ENOENT;
  if (*created) files_.HostFileAdded(*path);
  if (const int rc = host_.Lock(fd.get()); rc < 0) {
    return -DosErrorNumber(-rc, HostUse::kOpenExisting);
  }
  if (!append) {
    if (const int rc = host_.Truncate(fd.get()); rc < 0) {
      return -DosErrorNumber(-rc, HostUse::kWriteData);
    }
  }
  *hostPath = *path;
  return fd.Release();
}

int Interpreter::Run(const std::string& text) {
  const Redirections redirections = ParseRedirections(text);
  if (!redirections.valid) {
    console_.Line(kSyntaxError);
    return err::kIllegalFunctionCall;
  }
  const CommandWords words = SplitCommand(redirections.command);
  if (words.command.empty()) return kSuccess;

  // The input is only checked: neither command reads it.
  if (!redirections.input.empty()) {
    if (const int error = CheckInput(redirections.input); error != kSuccess) {
      console_.Line(kFileNotFound);
      return error;
    }
  }
  if (redirections.output.empty()) return Carry(words, console_);

  if (IsNullDevice(redirections.output)) {
    const int fd = ::open(kNullDevicePath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      console_.Line(kFileCreationError);
      return DosErrorNumber(errno, HostUse::kCreate);
    }
    Output null(host_, fd, false);
    const int status = Carry(words, null);
    ::close(fd);
    return status;
  }

  std::string path;
  bool created = false;
  const int fd =
      OpenOutput(redirections.output, redirections.append, &path, &created);
  if (fd < 0) {
    console_.Line(-fd == err::kPermissionDenied ? kAccessDenied
                                                : kFileCreationError);
    return -fd;
  }
  Output file(host_, fd, true);
  int exitStatus = Carry(words, file);
  int error = file.error();
  const int closed = host_.Close(fd);
  if (error == 0 && closed < 0) error = -closed;
  if (error != 0) {
    // A listing cut short must not pass for a whole one: a file this
    // command made afresh is removed. Appended output keeps what it had.
    if (!redirections.append && host_.Unlink(path) == 0) {
      files_.HostFileRemoved(path);
    }
    exitStatus = DosErrorNumber(error, HostUse::kWriteData);
    console_.Line(IsDiskFull(exitStatus) ? kInsufficientDiskSpace
                                         : kFileCreationError);
  }
  return exitStatus;
}

int Interpreter::Carry(const CommandWords& words, Output& out) {
  if (words.command == "DIR") return Dir(words.arguments, out);
  if (words.command == "COPY") return Copy(words.arguments, out);
  out.Line(kBadCommand);
  return err::kIllegalFunctionCall;
}

int Interpreter::ReadDirectory(const std::string& hostDir,
                               std::vector<ListedEntry>* entries) {
  std::vector<std::string> names;
  if (const int rc = host_.ListDirectory(hostDir, &names); rc < 0) {
    return DosErrorNumber(-rc, HostUse::kDirectory);
  }

  // One DOS name may stand for several host names that differ only in case;
  // it is listed once, as the one the file services find: the spelling in
  // capitals, else the first in byte order. A candidate is small and flat,
  // since a directory may hold thousands: its 8.3 key (name field and
  // extension field, blank-padded, so that the key orders as the listing
  // does) and its host spelling, which an 8.3 name keeps to 12 bytes.
  struct Candidate {
    Key key;
    uint8_t length;
    std::array<char, 12> host;
    std::string_view Host() const { return {host.data(), length}; }
  };
  std::vector<Candidate> candidates;
  candidates.reserve(names.size());
  for (const std::string& hostName : names) {
    Candidate candidate{};
    if (!ListingKeyOf(hostName, &candidate.key)) continue;
    candidate.length = static_cast<uint8_t>(hostName.size());
    std::copy(hostName.begin(), hostName.end(), candidate.host.begin());
    candidates.push_back(candidate);
  }
  std::vector<std::string>().swap(names);
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) {
              return std::memcmp(a.key.data(), b.key.data(), a.key.size()) < 0;
            });

  const std::string prefix = hostDir.ends_with('/') ? hostDir : hostDir + "/";
  struct stat status {};
  // A status that cannot be had fails the listing: a listing without the
  // entry would pass for a whole one. Only an entry that has vanished since
  // the directory was read is left out.
  auto statusOf = [&](const std::string& path, bool* vanished) {
    const int rc = host_.Lstat(path, &status);
    *vanished = rc == -ENOENT;
    return rc == 0 || *vanished ? 0 : DosErrorNumber(-rc, HostUse::kDirectory);
  };
  bool vanished = false;
  // The root has no entries for itself and its parent.
  if (hostDir != "/") {
    if (const int error = statusOf(hostDir, &vanished); error != 0) {
      return error;
    }
    if (vanished) return err::kPathNotFound;
    entries->push_back({KeyOf("."), true, 0, status.st_mtime});
    if (const int error = statusOf(prefix + "..", &vanished); error != 0) {
      return error;
    }
    if (vanished) status = {};
    entries->push_back({KeyOf(".."), true, 0, status.st_mtime});
  }
  // The spellings of one DOS name stand side by side; the one the case
  // rule chooses stands for them, moved to the front.
  size_t kept = 0;
  for (size_t i = 0; i < candidates.size();) {
    size_t best = i;
    std::string spelled;
    for (++i;
         i < candidates.size() && candidates[i].key == candidates[best].key;
         ++i) {
      if (spelled.empty()) spelled = SpelledName(candidates[best].key);
      if (SpellingWins(candidates[i].Host(), candidates[best].Host(),
                       spelled)) {
        best = i;
      }
    }
    candidates[kept++] = candidates[best];
  }
  candidates.resize(kept);
  std::vector<std::string_view> chosenNames;
  chosenNames.reserve(kept);
  for (const Candidate& candidate : candidates) {
    chosenNames.push_back(candidate.Host());
  }
  std::vector<EntryStatus> statuses;
  host_.LstatEntries(hostDir, chosenNames, &statuses);
  std::vector<std::string_view>().swap(chosenNames);
  entries->reserve(entries->size() + statuses.size());
  for (size_t i = 0; i < statuses.size(); ++i) {
    const EntryStatus& entry = statuses[i];
    if (entry.result == -ENOENT) continue;
    if (entry.result < 0) {
      return DosErrorNumber(-entry.result, HostUse::kDirectory);
    }
    // Only regular files and directories are DOS entries; links, FIFOs,
    // sockets and devices are left out.
    if (S_ISREG(entry.mode)) {
      entries->push_back({candidates[i].key, false,
                          static_cast<uint64_t>(entry.size), entry.modified});
    } else if (S_ISDIR(entry.mode)) {
      entries->push_back({candidates[i].key, true, 0, entry.modified});
    }
  }
  return kSuccess;
}

int Interpreter::Dir(const std::vector<std::string>& arguments, Output& out) {
  if (arguments.size() > 1 ||
      (arguments.size() == 1 && IsSwitch(arguments[0]))) {
    out.Line(kInvalidParameter);
    return err::kIllegalFunctionCall;
  }
  std::string hostDir = workingDir_;
  if (arguments.size() == 1) {
    int error = 0;
    const auto path = Resolve(arguments[0], &error);
    struct stat status {};
    if (path && host_.Lstat(*path, &status) == 0 && S_ISDIR(status.st_mode)) {
      hostDir = *path;
    } else {
      out.Line(kFileNotFound);
      return path ? err::kFileNotFound : error;
    }
  }
  std::vector<ListedEntry> entries;
  if (const int error = ReadDirectory(hostDir, &entries); error != kSuccess) {
    out.Line(kFileNotFound);
    return error;
  }
  struct statvfs volume {};
  const uint64_t bytesFree =
      ::statvfs(hostDir.c_str(), &volume) == 0
          ? static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize
          : 0;
  // Written in blocks, so a large listing is never held as one text.
  std::string block = ListingHeader(DosDirectoryName(hostDir));
  for (const ListedEntry& entry : entries) {
    AppendListingLine(block, entry.key, entry.directory, entry.size,
                      entry.modified);
    if (block.size() >= kListingBlock) {
      out.Write(block);
      block.clear();
    }
  }
  block.append(ListingSummary(entries.size(), bytesFree));
  out.Write(block);
  return out.error() == 0 ? kSuccess
                          : DosErrorNumber(out.error(), HostUse::kWriteData);
}

int Interpreter::Copy(const std::vector<std::string>& arguments, Output& out) {
  if (arguments.empty()) {
    out.Line(kParameterMissing);
    return err::kIllegalFunctionCall;
  }
  for (const std::string& argument : arguments) {
    if (IsSwitch(argument)) {
      out.Line(kInvalidParameter);
      return err::kIllegalFunctionCall;
    }
  }
  if (arguments.size() > 2) {
    out.Line(kTooManyParameters);
    return err::kIllegalFunctionCall;
  }
  auto fail = [&out](std::string_view message, int number) {
    out.Line(message);
    out.Line(kNoneCopied);
    return number;
  };

  // The source: a regular file of that name that its owner may read.
  const std::string& source = arguments[0];
  const std::string notFound = std::string(kFileNotFound) + " - " + source;
  int error = 0;
  const auto sourcePath = Resolve(source, &error);
  if (!sourcePath) return fail(notFound, error);
  struct stat sourceStatus {};
  if (const int rc = host_.Lstat(*sourcePath, &sourceStatus); rc < 0) {
    return fail(notFound, DosErrorNumber(-rc, HostUse::kOpenExisting));
  }
  if (!S_ISREG(sourceStatus.st_mode) || IsUnreadable(sourceStatus)) {
    return fail(kAccessDenied, err::kPathFileAccessError);
  }

  // The destination: the null device, a file, or a directory to copy into
  // (the current one when none is named).
  const std::string destination =
      arguments.size() == 2 ? arguments[1] : LastDosComponent(source);
  const bool toNull = IsNullDevice(destination);
  std::string destinationPath = kNullDevicePath;
  bool destinationExisted = false;
  if (!toNull) {
    auto path = Resolve(destination, &error);
    struct stat status {};
    if (path && host_.Lstat(*path, &status) == 0 && S_ISDIR(status.st_mode)) {
      path = Resolve(destination + "\\" + LastDosComponent(source), &error);
    }
    if (!path) return fail(kFileCreationError, error);
    const int found = host_.Lstat(*path, &status);
    if (found == 0 && status.st_dev == sourceStatus.st_dev &&
        status.st_ino == sourceStatus.st_ino) {
      return fail(kOntoItself, err::kIllegalFunctionCall);
    }
    if (found == 0 && (!S_ISREG(status.st_mode) || IsReadOnly(status))) {
      return fail(kFileCreationError, err::kPathFileAccessError);
    }
    if (found < 0 && found != -ENOENT) {
      return fail(kFileCreationError,
                  DosErrorNumber(-found, HostUse::kDirectory));
    }
    destinationPath = *path;
    destinationExisted = found == 0;
  }

  if (toNull) {
    HostFd from(host_, host_.Open(*sourcePath,
                                  O_RDONLY | O_NONBLOCK | kCopyOpenFlags, 0));
    if (!from.ok()) {
      return fail(notFound,
                  DosErrorNumber(-from.get(), HostUse::kOpenExisting));
    }
    if (const int rc = host_.Lock(from.get()); rc < 0) {
      return fail(kAccessDenied, DosErrorNumber(-rc, HostUse::kOpenExisting));
    }
    const int to = ::open(kNullDevicePath, O_WRONLY | O_CLOEXEC);
    if (to < 0) {
      return fail(kFileCreationError, DosErrorNumber(errno, HostUse::kCreate));
    }
    Output null(host_, to, false);
    const int copyError = CopyBytes(host_, from.get(), null.Call());
    ::close(to);
    if (copyError != 0) {
      return fail(kFileNotFound, DosErrorNumber(copyError, HostUse::kReadData));
    }
    out.Line(kOneCopied);
    return kSuccess;
  }

  // Both files locked, the copy emptied only once its lock is held, the
  // bytes, then the source's times; the copy counts only when every step
  // succeeded, and no partial copy is left behind.
  const CopyResult copied =
      CopyHostFile(host_, *sourcePath, destinationPath,
                   {.openFlags = kCopyOpenFlags | O_NONBLOCK,
                    .createFlags = O_CREAT,
                    .lock = true});
  if (copied.failedAt == CopyStep::kNone && !destinationExisted) {
    files_.HostFileAdded(destinationPath);
  } else if (copied.failedAt == CopyStep::kCopy) {
    files_.HostFileRemoved(destinationPath);
  }
  switch (copied.failedAt) {
    case CopyStep::kNone:
      out.Line(kOneCopied);
      return kSuccess;
    case CopyStep::kOpenSource: {
      const int number = DosErrorNumber(copied.error, HostUse::kOpenExisting);
      return fail(number == err::kFileNotFound ? notFound : kAccessDenied,
                  number);
    }
    case CopyStep::kOpenCopy: {
      const int number = DosErrorNumber(copied.error, HostUse::kCreate);
      return fail(
          number == err::kPermissionDenied ? kAccessDenied : kFileCreationError,
          number);
    }
    case CopyStep::kCopy: {
      const int number = DosErrorNumber(copied.error, HostUse::kWriteData);
      return fail(
          IsDiskFull(number) ? kInsufficientDiskSpace : kFileCreationError,
          number);
    }
  }
  return err::kIllegalFunctionCall;
}

}  // namespace

int RunInterpreter(const std::string& commandText, HostFiles& host,
                   const std::string& hostWorkingDir, int standardOutput) {
  DosFiles files(host, hostWorkingDir);
  return RunInterpreter(commandText, files, host, hostWorkingDir,
                        standardOutput);
}

int RunInterpreter(const std::string& commandText, DosFiles& files,
                   HostFiles& host, const std::string& hostWorkingDir,
                   int standardOutput) {
  Interpreter interpreter(files, host, hostWorkingDir, standardOutput);
  return interpreter.Run(commandText);
}

}  // namespace tolvane
