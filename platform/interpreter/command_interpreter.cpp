#include "platform/interpreter/command_interpreter.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/files/file_copy.h"
#include "platform/files/name_resolver.h"
#include "platform/interpreter/command_text.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/run_time_error.h"
#include "platform/write_loop.h"

namespace tolvane {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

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
constexpr std::string_view kOneCopied = "        1 file(s) copied";
constexpr std::string_view kNoneCopied = "        0 file(s) copied";
constexpr const char* kNullDevicePath = "/dev/null";
/// Both files of a copy: no link is followed, and no child inherits them.
constexpr int kCopyOpenFlags = O_CLOEXEC | O_NOFOLLOW;

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }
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

  /// The host path of a DOS name, or nothing when no file can have it.
  std::optional<std::string> Resolve(const std::string& dosName);
  bool CheckInput(const std::string& name);
  std::vector<ListingEntry> ReadDirectory(const std::string& hostDir, bool* ok);

  HostFiles& host_;
  std::string workingDir_;
  DosFiles& files_;
  Output console_;
};

std::optional<std::string> Interpreter::Resolve(const std::string& dosName) {
  try {
    return files_.HostPath(dosName);
  } catch (const RunTimeError&) {
    return std::nullopt;
  }
}

bool Interpreter::CheckInput(const std::string& name) {
  if (IsNullDevice(name)) return true;
  const auto path = Resolve(name);
  if (!path) return false;
  const int fd = host_.Open(*path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  host_.Close(fd);
  return true;
}

int Interpreter::Run(const std::string& text) {
  const Redirections redirections = ParseRedirections(text);
  if (!redirections.valid) {
    console_.Line(kSyntaxError);
    return kFailure;
  }
  const CommandWords words = SplitCommand(redirections.command);
  if (words.command.empty()) return kSuccess;

  // The input is only checked: neither command reads it.
  if (!redirections.input.empty() && !CheckInput(redirections.input)) {
    console_.Line(kFileNotFound);
    return kFailure;
  }
  if (redirections.output.empty()) return Carry(words, console_);

  if (IsNullDevice(redirections.output)) {
    const int fd = ::open(kNullDevicePath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      console_.Line(kFileCreationError);
      return kFailure;
    }
    Output null(host_, fd, false);
    const int status = Carry(words, null);
    ::close(fd);
    return status;
  }

  // A redirected file must be a writable file of its own; a directory, a
  // link, a device or a read-only file is not opened.
  const auto path = Resolve(redirections.output);
  struct stat status {};
  const int found = path ? host_.Lstat(*path, &status) : -ENOENT;
  const bool usable =
      path && (found == -ENOENT ||
               (found == 0 && S_ISREG(status.st_mode) && !IsReadOnly(status)));
  const int fd =
      usable ? host_.Open(*path,
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                              (redirections.append ? O_APPEND : O_TRUNC),
                          0666)
             : -EACCES;
  if (fd < 0) {
    console_.Line(kFileCreationError);
    return kFailure;
  }
  if (found == -ENOENT) files_.HostFileAdded(*path);
  Output file(host_, fd, true);
  int exitStatus = Carry(words, file);
  int error = file.error();
  const int closed = host_.Close(fd);
  if (error == 0 && closed < 0) error = -closed;
  if (error != 0) {
    // A listing cut short must not pass for a whole one: a file this
    // command made afresh is removed. Appended output keeps what it had.
    if (!redirections.append && host_.Unlink(*path) == 0) {
      files_.HostFileRemoved(*path);
    }
    console_.Line(IsDiskFull(error) ? kInsufficientDiskSpace
                                    : kFileCreationError);
    exitStatus = kFailure;
  }
  return exitStatus;
}

int Interpreter::Carry(const CommandWords& words, Output& out) {
  if (words.command == "DIR") return Dir(words.arguments, out);
  if (words.command == "COPY") return Copy(words.arguments, out);
  out.Line(kBadCommand);
  return kFailure;
}

std::vector<ListingEntry> Interpreter::ReadDirectory(const std::string& hostDir,
                                                     bool* ok) {
  std::vector<std::string> names;
  *ok = host_.ListDirectory(hostDir, &names) == 0;
  if (!*ok) return {};

  // One DOS name may stand for several host names that differ only in case;
  // it is listed once, as the one the file services find: the spelling in
  // capitals, else the first in byte order.
  struct Candidate {
    ShortName name;
    std::string hostName;
  };
  std::map<std::string, Candidate> byName;
  for (const std::string& hostName : names) {
    const auto shortName = ShortNameOf(hostName);
    if (!shortName) continue;
    const std::string spelled =
        shortName->extension.empty()
            ? shortName->name
            : shortName->name + "." + shortName->extension;
    // The key orders by the name field, then the extension field.
    std::string key = shortName->name;
    key.resize(8, ' ');
    key += shortName->extension;
    auto [it, added] = byName.try_emplace(key, Candidate{*shortName, hostName});
    if (!added && SpellingWins(hostName, it->second.hostName, spelled)) {
      it->second.hostName = hostName;
    }
  }

  std::vector<ListingEntry> entries;
  const std::string prefix = hostDir.ends_with('/') ? hostDir : hostDir + "/";
  struct stat status {};
  // The root has no entries for itself and its parent.
  if (hostDir != "/" && host_.Lstat(hostDir, &status) == 0) {
    entries.push_back({{".", ""}, true, 0, status.st_mtime});
    if (host_.Lstat(prefix + "..", &status) != 0) status = {};
    entries.push_back({{"..", ""}, true, 0, status.st_mtime});
  }
  for (const auto& [key, candidate] : byName) {
    // Only regular files and directories are DOS entries; links, FIFOs,
    // sockets and devices are left out.
    if (host_.Lstat(prefix + candidate.hostName, &status) != 0) continue;
    if (S_ISREG(status.st_mode)) {
      entries.push_back({candidate.name, false,
                         static_cast<uint64_t>(status.st_size),
                         status.st_mtime});
    } else if (S_ISDIR(status.st_mode)) {
      entries.push_back({candidate.name, true, 0, status.st_mtime});
    }
  }
  return entries;
}

int Interpreter::Dir(const std::vector<std::string>& arguments, Output& out) {
  if (arguments.size() > 1 ||
      (arguments.size() == 1 && IsSwitch(arguments[0]))) {
    out.Line(kInvalidParameter);
    return kFailure;
  }
  std::string hostDir = workingDir_;
  if (arguments.size() == 1) {
    const auto path = Resolve(arguments[0]);
    struct stat status {};
    if (!path || host_.Lstat(*path, &status) != 0 || !S_ISDIR(status.st_mode)) {
      out.Line(kFileNotFound);
      return kFailure;
    }
    hostDir = *path;
  }
  bool ok = false;
  const std::vector<ListingEntry> entries = ReadDirectory(hostDir, &ok);
  if (!ok) {
    out.Line(kFileNotFound);
    return kFailure;
  }
  struct statvfs volume {};
  const uint64_t bytesFree =
      ::statvfs(hostDir.c_str(), &volume) == 0
          ? static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize
          : 0;
  out.Write(ListingText(DosDirectoryName(hostDir), entries, bytesFree));
  return out.error() == 0 ? kSuccess : kFailure;
}

int Interpreter::Copy(const std::vector<std::string>& arguments, Output& out) {
  if (arguments.empty()) {
    out.Line(kParameterMissing);
    return kFailure;
  }
  for (const std::string& argument : arguments) {
    if (IsSwitch(argument)) {
      out.Line(kInvalidParameter);
      return kFailure;
    }
  }
  if (arguments.size() > 2) {
    out.Line(kTooManyParameters);
    return kFailure;
  }
  auto fail = [&out](std::string_view message) {
    out.Line(message);
    out.Line(kNoneCopied);
    return kFailure;
  };

  // The source: a regular file of that name.
  const std::string& source = arguments[0];
  const auto sourcePath = Resolve(source);
  struct stat sourceStatus {};
  if (!sourcePath || host_.Lstat(*sourcePath, &sourceStatus) != 0 ||
      !S_ISREG(sourceStatus.st_mode)) {
    return fail(std::string(kFileNotFound) + " - " + source);
  }

  // The destination: the null device, a file, or a directory to copy into
  // (the current one when none is named).
  const std::string destination =
      arguments.size() == 2 ? arguments[1] : LastDosComponent(source);
  const bool toNull = IsNullDevice(destination);
  std::string destinationPath = kNullDevicePath;
  bool destinationExisted = false;
  if (!toNull) {
    auto path = Resolve(destination);
    struct stat status {};
    if (path && host_.Lstat(*path, &status) == 0 && S_ISDIR(status.st_mode)) {
      path = Resolve(destination + "\\" + LastDosComponent(source));
    }
    if (!path) return fail(kFileCreationError);
    const int found = host_.Lstat(*path, &status);
    if (found == 0 && status.st_dev == sourceStatus.st_dev &&
        status.st_ino == sourceStatus.st_ino) {
      return fail(kOntoItself);
    }
    if (found == 0 && (!S_ISREG(status.st_mode) || IsReadOnly(status))) {
      return fail(kFileCreationError);
    }
    destinationPath = *path;
    destinationExisted = found == 0;
  }

  if (toNull) {
    HostFd from(host_, host_.Open(*sourcePath, O_RDONLY | kCopyOpenFlags, 0));
    if (!from.ok()) return fail(std::string(kFileNotFound) + " - " + source);
    const int to = ::open(kNullDevicePath, O_WRONLY | O_CLOEXEC);
    if (to < 0) {
      return fail(kFileCreationError);
    }
    Output null(host_, to, false);
    const int error = CopyBytes(host_, from.get(), null.Call());
    ::close(to);
    if (error != 0) return fail(kFileNotFound);
    out.Line(kOneCopied);
    return kSuccess;
  }

  // The bytes, then the source's times; the copy counts only when every step
  // succeeded, and no partial copy is left behind.
  const CopyResult copied = CopyHostFile(
      host_, *sourcePath, destinationPath,
      {.openFlags = kCopyOpenFlags, .createFlags = O_CREAT | O_TRUNC});
  if (copied.failedAt == CopyStep::kNone && !destinationExisted) {
    files_.HostFileAdded(destinationPath);
  } else if (copied.failedAt == CopyStep::kCopy) {
    files_.HostFileRemoved(destinationPath);
  }
  if (copied.failedAt == CopyStep::kOpenSource) {
    return fail(std::string(kFileNotFound) + " - " + source);
  }
  if (copied.error != 0) {
    return fail(IsDiskFull(copied.error) ? kInsufficientDiskSpace
                                         : kFileCreationError);
  }
  out.Line(kOneCopied);
  return kSuccess;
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
