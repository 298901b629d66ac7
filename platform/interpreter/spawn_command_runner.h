// SPDX-License-Identifier: MIT
// The real command runner: starts the interpreter as a child process with
// "/C" and the command text, and waits for it to end.
#pragma once

#include <string>
#include <utility>

#include "platform/command_runner.h"

namespace tolvane {

/// The interpreter's file name beside the program.
constexpr const char* kInterpreterName = "tolvane-command";

/// Where an installation puts the interpreter, from the program's own
/// directory, when it is not beside the program (bin/ and libexec/tolvane/).
constexpr const char* kInstalledInterpreterDir = "../libexec/tolvane";

/// The host path of the interpreter to start: `comspec` (the value of the
/// environment variable COMSPEC, null when unset) when it is not empty, else
/// the interpreter installed with the program in `executableDir`: beside it,
/// or in kInstalledInterpreterDir from it when only that one exists.
std::string InterpreterPath(const char* comspec,
                            const std::string& executableDir);

/// The directory of the running executable; empty when the host cannot say.
std::string ExecutableDirectory();

/// The interpreter this process starts: InterpreterPath of COMSPEC and the
/// running executable's directory; empty when neither gives one.
std::string DefaultInterpreterPath();

class SpawnCommandRunner : public CommandRunner {
 public:
  /// Starts DefaultInterpreterPath(), found afresh at each run, so a change
  /// of COMSPEC counts.
  SpawnCommandRunner() = default;
  /// Always starts `interpreterPath` (a host path).
  explicit SpawnCommandRunner(std::string interpreterPath)
      : interpreterPath_(std::move(interpreterPath)) {}

  void Run(const std::string& command) override;

 private:
  std::string interpreterPath_;  ///< empty: the default one
};

}  // namespace tolvane
