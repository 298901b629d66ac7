// SPDX-License-Identifier: MIT
#include "platform/interpreter/command_interpreter.h"

#include <sys/stat.h>

#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/dos_files.h"
#include "platform/files/file_fitness.h"
#include "platform/interpreter/command_text.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/run_time_error.h"
#include "platform/shown_text.h"

namespace tolvane {

namespace {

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

bool IsDiskFull(int number) { return number == err::kDiskFull; }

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
/// device (which takes every byte) or a redirected file of the file
/// services. A write that fails raises; a message that cannot be shown on
/// the caller's output is lost, and the command's outcome stands.
class Output {
 public:
  static Output Console(DosFiles& files, int fd) {
    return Output(Kind::kConsole, &files, fd);
  }
  static Output Null() { return Output(Kind::kNull, nullptr, 0); }
  static Output File(DosFiles& files, int number) {
    return Output(Kind::kFile, &files, number);
  }

  void Write(std::string_view bytes);
  /// The same, for a text the output may keep as it is.
  void Write(std::string&& bytes);
  void Line(std::string_view text);
  /// From now on every byte written is kept in `kept` as well.
  void Keep(std::string* kept) { kept_ = kept; }
  /// True once a write to the output has failed.
  bool failed() const { return failed_; }
  int number() const { return handle_; }

 private:
  enum class Kind { kConsole, kNull, kFile };
  Output(Kind kind, DosFiles* files, int handle)
      : kind_(kind), files_(files), handle_(handle) {}

  Kind kind_;
  DosFiles* files_;
  int handle_;  ///< the descriptor of the console, the file's number
  bool failed_ = false;
  std::string* kept_ = nullptr;
};

void Output::Write(std::string_view bytes) {
  if (failed_) return;
  try {
    if (kind_ == Kind::kFile) {
      files_->io.Write(handle_, bytes);
      if (kept_ != nullptr) kept_->append(bytes);
    }
    if (kind_ == Kind::kConsole) files_->io.WriteToOutput(handle_, bytes);
  } catch (const RunTimeError&) {
    failed_ = true;
    throw;
  }
}

void Output::Write(std::string&& bytes) {
  if (kept_ == nullptr || !kept_->empty()) {
    return Write(std::string_view(bytes));
  }
  // The first text is written, then kept as it is, not copied. A failed
  // write keeps nothing: nothing is handed over after it.
  std::string* kept = std::exchange(kept_, nullptr);
  Write(std::string_view(bytes));
  kept_ = kept;
  *kept_ = std::move(bytes);
}

void Output::Line(std::string_view text) {
  std::string line(text);
  line.append(kLineEnd);
  if (kind_ != Kind::kConsole) return Write(line);
  try {
    Write(line);
  } catch (const RunTimeError&) {
  }
}

/// Raises `number` after the message that says why; the message is the
/// cause too unless the failure behind it gave one.
[[noreturn]] void Refuse(Output& out, std::string_view message, int number,
                         std::string cause = {}) {
  out.Line(message);
  Raise(number, cause.empty() ? std::string(message) : std::move(cause));
}

/// What becomes of a file of a copy that is still open when the copy fails.
enum class OnFailure {
  kClose,    ///< the source: closed unwritten
  kDiscard,  ///< the copy: closed and deleted
};

/// A file the command has open, let go on every path: closed as it is when
/// the command fails, or deleted when it must not stand half made.
class OpenedFile {
 public:
  OpenedFile(DosFiles& files, int number, OnFailure onFailure)
      : files_(files),
        number_(number),
        discard_(onFailure == OnFailure::kDiscard) {}
  ~OpenedFile() {
    if (discard_) {
      files_.open.Discard(number_);
    } else {
      files_.open.CloseUnwritten(number_);
    }
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  int number() const { return number_; }

 private:
  DosFiles& files_;
  int number_;
  bool discard_;
};

class Interpreter {
 public:
  Interpreter(DosFiles& files, const std::string& hostWorkingDir,
              int standardOutput, CopyFlush copyFlush, WrittenOutput* written)
      : copyFlush_(copyFlush),
        written_(written),
        workingDir_(hostWorkingDir),
        files_(files),
        console_(Output::Console(files, standardOutput)) {}

  void Run(const std::string& text);

 private:
  void CheckInput(const std::string& name);
  void RunRedirected(const CommandWords& words,
                     const Redirections& redirections);
  /// Opens the redirected output file, locked: made afresh, unless the
  /// output is appended.
  Output OpenOutput(const std::string& name, bool append);
  /// Closes the redirected output; a file cut short by a failure is
  /// removed, unless the output was appended to it.
  void CloseOutput(Output& file, bool append, struct stat* written);
  void LoseOutput(Output& file, bool append, const RunTimeError& failure);

  void Carry(const CommandWords& words, Output& out);
  void Dir(const std::vector<std::string>& arguments, Output& out);
  void Copy(const std::vector<std::string>& arguments, Output& out);

  /// The source of a copy, a regular file its owner may read: its status.
  struct stat ResolveSource(const std::string& source, Output& out);
  /// The DOS name the copy is made under: `destination`, or the source's
  /// name inside it when it names a directory.
  std::string ResolveDestination(const std::string& destination,
                                 const std::string& source,
                                 const struct stat& sourceStatus, Output& out);
  /// The host path of a DOS name, for the cause of a failure; the name
  /// itself when it names no host path.
  std::string HostPathOf(const std::string& name);
  int OpenSource(const std::string& source, Output& out);
  int OpenDestination(const std::string& name, Output& out);
  /// The bytes and times of file `from` into the new file `to`, put on
  /// the disk; a copy that fails at any step is removed.
  void CopyInto(int from, OpenedFile& to, Output& out);

  CopyFlush copyFlush_;
  /// Where a command's whole output to a file is handed over, if anywhere.
  WrittenOutput* written_;
  std::string workingDir_;
  DosFiles& files_;
  Output console_;
};

void Interpreter::Run(const std::string& text) {
  const Redirections redirections = ParseRedirections(text);
  if (!redirections.valid)
    Refuse(console_, kSyntaxError, err::kIllegalFunctionCall);
  const CommandWords words = SplitCommand(redirections.command);
  if (words.command.empty()) return;

  // The input is only checked: neither command reads it.
  if (!redirections.input.empty()) CheckInput(redirections.input);
  if (redirections.output.empty()) return Carry(words, console_);
  if (IsNullDevice(redirections.output)) {
    Output null = Output::Null();
    return Carry(words, null);
  }
  RunRedirected(words, redirections);
}

void Interpreter::CheckInput(const std::string& name) {
  if (IsNullDevice(name)) return;
  try {
    files_.opening.CheckReadable(name);
  } catch (const RunTimeError&) {
    console_.Line(kFileNotFound);
    throw;
  }
}

void Interpreter::RunRedirected(const CommandWords& words,
                                const Redirections& redirections) {
  Output file = OpenOutput(redirections.output, redirections.append);
  // Output sent to a file emptied for it is the whole file: it can be
  // handed over with the file's status.
  const bool handOver = written_ != nullptr && !redirections.append;
  std::string kept;
  if (handOver) file.Keep(&kept);
  std::exception_ptr commandFailure;
  try {
    Carry(words, file);
  } catch (const RunTimeError& failure) {
    if (file.failed()) {
      LoseOutput(file, redirections.append, failure);
      throw;
    }
    // The command's own failure: its output stands.
    commandFailure = std::current_exception();
  } catch (...) {
    files_.open.CloseUnwritten(file.number());
    throw;
  }
  struct stat status {};
  CloseOutput(file, redirections.append, handOver ? &status : nullptr);
  if (commandFailure) std::rethrow_exception(commandFailure);
  if (handOver) *written_ = WrittenOutput{status, std::move(kept)};
}

Output Interpreter::OpenOutput(const std::string& name, bool append) {
  const int number = files_.open.NextFreeFile();
  try {
    // A file that another program holds keeps its bytes; any other is
    // made afresh for the output, unless the output is appended to it.
    if (append) {
      files_.opening.OpenForAppending(number, name);
    } else {
      files_.opening.OpenForWriting(number, name);
    }
  } catch (const RunTimeError& failure) {
    console_.Line(failure.number() == err::kPermissionDenied
                      ? kAccessDenied
                      : kFileCreationError);
    throw;
  }
  return Output::File(files_, number);
}

void Interpreter::LoseOutput(Output& file, bool append,
                             const RunTimeError& failure) {
  // A listing cut short must not pass for a whole one: a file this command
  // made afresh is removed. Appended output keeps what it had.
  if (append) {
    files_.open.CloseUnwritten(file.number());
  } else {
    files_.open.Discard(file.number());
  }
  console_.Line(IsDiskFull(failure.number()) ? kInsufficientDiskSpace
                                             : kFileCreationError);
}

void Interpreter::CloseOutput(Output& file, bool append, struct stat* written) {
  try {
    if (append) {
      files_.open.Close(file.number());
    } else {
      files_.open.CloseOrDiscard(file.number(), written);
    }
  } catch (const RunTimeError& failure) {
    console_.Line(IsDiskFull(failure.number()) ? kInsufficientDiskSpace
                                               : kFileCreationError);
    throw;
  }
}

void Interpreter::Carry(const CommandWords& words, Output& out) {
  if (words.command == "DIR") return Dir(words.arguments, out);
  if (words.command == "COPY") return Copy(words.arguments, out);
  Refuse(out, kBadCommand, err::kIllegalFunctionCall);
}

void Interpreter::Dir(const std::vector<std::string>& arguments, Output& out) {
  if (arguments.size() > 1 ||
      (arguments.size() == 1 && IsSwitch(arguments[0]))) {
    Refuse(out, kInvalidParameter, err::kIllegalFunctionCall);
  }
  std::string hostDir = workingDir_;
  std::vector<DirectoryEntry> entries;
  try {
    if (arguments.size() == 1)
      hostDir = files_.names.DirectoryHostPath(arguments[0]);
    entries = files_.directory.ListDirectory(hostDir);
  } catch (const RunTimeError&) {
    out.Line(kFileNotFound);
    throw;
  }
  // Formatted whole into one text and written in one go.
  out.Write(ListingOf(entries, hostDir, files_.directory.BytesFree(hostDir)));
}

void Interpreter::Copy(const std::vector<std::string>& arguments, Output& out) {
  if (arguments.empty()) {
    Refuse(out, kParameterMissing, err::kIllegalFunctionCall);
  }
  for (const std::string& argument : arguments) {
    if (IsSwitch(argument)) {
      Refuse(out, kInvalidParameter, err::kIllegalFunctionCall);
    }
  }
  if (arguments.size() > 2) {
    Refuse(out, kTooManyParameters, err::kIllegalFunctionCall);
  }
  const std::string& source = arguments[0];
  const std::string named =
      arguments.size() == 2 ? arguments[1] : LastDosComponent(source);

  const struct stat sourceStatus = ResolveSource(source, out);
  const bool toNull = IsNullDevice(named);
  const std::string destination =
      toNull ? named : ResolveDestination(named, source, sourceStatus, out);
  OpenedFile from(files_, OpenSource(source, out), OnFailure::kClose);
  if (toNull) {
    try {
      files_.io.ReadThrough(from.number());
    } catch (const RunTimeError& failure) {
      Refuse(out, kFileNotFound, failure.number(), failure.cause());
    }
  } else {
    OpenedFile to(files_, OpenDestination(destination, out),
                  OnFailure::kDiscard);
    CopyInto(from.number(), to, out);
  }
  out.Line(kOneCopied);
}

/// What a failed copy says: why, and that nothing was copied.
[[noreturn]] void FailCopy(Output& out, std::string_view message, int number,
                           std::string cause = {}) {
  out.Line(message);
  Refuse(out, kNoneCopied, number,
         cause.empty() ? "copying: " + std::string(message) : std::move(cause));
}

std::string Interpreter::HostPathOf(const std::string& name) {
  try {
    return files_.names.HostPath(name);
  } catch (const RunTimeError&) {
    return name;
  }
}

struct stat Interpreter::ResolveSource(const std::string& source, Output& out) {
  // The name as given, with what a terminal would act on shown as \xNN: a
  // name completed from the disk may be anyone's.
  const std::string notFound =
      std::string(kFileNotFound) + " - " + ShownText(source);
  std::optional<struct stat> status;
  try {
    status = files_.names.Status(source);
  } catch (const RunTimeError& failure) {
    FailCopy(out, notFound, failure.number(), failure.cause());
  }
  if (!status) {
    FailCopy(out, notFound, err::kFileNotFound,
             Cause("copying", HostPathOf(source), AbsentReason()));
  }
  if (const std::string_view unfit = UnfitFor(*status, FileNeed::kReadable);
      !unfit.empty()) {
    FailCopy(out, kAccessDenied, err::kPathFileAccessError,
             Cause("copying", HostPathOf(source), unfit));
  }
  return *status;
}

std::string Interpreter::ResolveDestination(const std::string& destination,
                                            const std::string& source,
                                            const struct stat& sourceStatus,
                                            Output& out) {
  std::string name = destination;
  std::optional<struct stat> status;
  try {
    status = files_.names.Status(name);
    if (status && S_ISDIR(status->st_mode)) {
      name = destination + "\\" + LastDosComponent(source);
      status = files_.names.Status(name);
    }
  } catch (const RunTimeError& failure) {
    FailCopy(out, kFileCreationError, failure.number(), failure.cause());
  }
  if (!status) return name;
  if (status->st_dev == sourceStatus.st_dev &&
      status->st_ino == sourceStatus.st_ino) {
    FailCopy(out, kOntoItself, err::kIllegalFunctionCall,
             Cause("copying onto", HostPathOf(name), "the source itself"));
  }
  if (const std::string_view unfit = UnfitFor(*status, FileNeed::kWritable);
      !unfit.empty()) {
    FailCopy(out, kFileCreationError, err::kPathFileAccessError,
             Cause("copying onto", HostPathOf(name), unfit));
  }
  return name;
}

int Interpreter::OpenSource(const std::string& source, Output& out) {
  const int number = files_.open.NextFreeFile();
  try {
    files_.opening.OpenForReading(number, source);
  } catch (const RunTimeError& failure) {
    FailCopy(out,
             failure.number() == err::kFileNotFound
                 ? std::string(kFileNotFound) + " - " + ShownText(source)
                 : std::string(kAccessDenied),
             failure.number(), failure.cause());
  }
  return number;
}

int Interpreter::OpenDestination(const std::string& name, Output& out) {
  const int number = files_.open.NextFreeFile();
  try {
    // Made afresh: a file that another program holds keeps its bytes.
    files_.opening.OpenForWriting(number, name);
  } catch (const RunTimeError& failure) {
    FailCopy(out,
             failure.number() == err::kPermissionDenied ? kAccessDenied
                                                        : kFileCreationError,
             failure.number(), failure.cause());
  }
  return number;
}

void Interpreter::CopyInto(int from, OpenedFile& to, Output& out) {
  try {
    files_.copy.CopyData(from, to.number());
    if (copyFlush_ == CopyFlush::kToDisk) files_.io.FlushToDisk(to.number());
    files_.open.CloseOrDiscard(to.number());
  } catch (const RunTimeError& failure) {
    FailCopy(out,
             IsDiskFull(failure.number()) ? kInsufficientDiskSpace
                                          : kFileCreationError,
             failure.number(), failure.cause());
  }
}

}  // namespace

void RunInterpreter(const std::string& commandText, HostFiles& host,
                    const std::string& hostWorkingDir, int standardOutput) {
  DosFiles files(host, hostWorkingDir);
  RunInterpreter(commandText, files, hostWorkingDir, standardOutput);
}

void RunInterpreter(const std::string& commandText, DosFiles& files,
                    const std::string& hostWorkingDir, int standardOutput,
                    CopyFlush copyFlush, WrittenOutput* written) {
  Interpreter interpreter(files, hostWorkingDir, standardOutput, copyFlush,
                          written);
  interpreter.Run(commandText);
}

}  // namespace tolvane
