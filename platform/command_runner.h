// SPDX-License-Identifier: MIT
// Runs a command text through the command interpreter, as DOS's EXEC of
// COMSPEC with "/C " and the text.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace tolvane {

/// The longest command text the interpreter takes.
constexpr std::size_t kMaxCommandLength = 124;

/// Raises 5 when `command` is longer than the interpreter takes; every
/// runner asks this before it carries a command out.
void CheckCommandLength(const std::string& command);

/// The whole of a file as a command wrote it, and the file's status once
/// the last byte was on it: the file still holds exactly `bytes` while its
/// device, inode, size and times are those of `status`.
struct WrittenOutput {
  struct stat status {};
  std::string bytes;
};

/// True when the open file whose status is `now` is still the file
/// `written` was taken from, unchanged since: the same device and inode,
/// the same size as the bytes, the same modification and change times.
bool StillHolds(const WrittenOutput& written, const struct stat& now);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// Starts the interpreter with "/C" and `command` and waits for it to end.
  /// Raises 5 when the text is longer than 124 characters or the interpreter
  /// cannot be started, 7 when the host has no memory for it, and the
  /// interpreter's exit status when that is a run-time error number (see
  /// RaiseCommandFailure).
  virtual void Run(const std::string& command) = 0;

  /// What the command just carried out wrote into the file its output was
  /// sent to with ">", when the runner saw every byte of it; handed over
  /// once, and forgotten when the next command starts. Nothing for a
  /// command that failed, appended, or ran as a program of its own.
  virtual std::optional<WrittenOutput> TakeWrittenOutput() {
    return std::nullopt;
  }
};

/// Raises the run-time error that an interpreter's exit status `status`
/// reports: our interpreter ends with 0 when its command did what it says,
/// else with the number of the failure. A status that is no run-time error
/// number (another program's own, as COMSPEC may name) counts as success,
/// as on DOS. The cause names the command that ran.
void RaiseCommandFailure(const std::string& command, int status);

}  // namespace tolvane
