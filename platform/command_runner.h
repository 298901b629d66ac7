// SPDX-License-Identifier: MIT
// Runs a command text through the command interpreter, as DOS's EXEC of
// COMSPEC with "/C " and the text.
#pragma once

#include <string>

namespace tolvane {

/// The longest command text the interpreter takes.
constexpr std::size_t kMaxCommandLength = 124;

/// Raises 5 when `command` is longer than the interpreter takes; every
/// runner asks this before it carries a command out.
void CheckCommandLength(const std::string& command);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// Starts the interpreter with "/C" and `command` and waits for it to end.
  /// Raises 5 when the text is longer than 124 characters or the interpreter
  /// cannot be started, 7 when the host has no memory for it, and the
  /// interpreter's exit status when that is a run-time error number (see
  /// RaiseCommandFailure).
  virtual void Run(const std::string& command) = 0;
};

/// Raises the run-time error that an interpreter's exit status `status`
/// reports: our interpreter ends with 0 when its command did what it says,
/// else with the number of the failure. A status that is no run-time error
/// number (another program's own, as COMSPEC may name) counts as success,
/// as on DOS. The cause names the command that ran.
void RaiseCommandFailure(const std::string& command, int status);

}  // namespace tolvane
