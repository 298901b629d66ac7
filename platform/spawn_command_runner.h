// The real command runner: starts the interpreter as a child process with
// "/C" and the command text, and waits for it to end.
#pragma once

#include <string>

#include "platform/command_runner.h"

namespace tolvane {

/// The interpreter's file name beside the program.
constexpr const char* kInterpreterName = "tolvane-command";

/// The host path of the interpreter to start: `comspec` (the value of the
/// environment variable COMSPEC, null when unset) when it is not empty, else
/// the interpreter installed in `executableDir`.
std::string InterpreterPath(const char* comspec, const std::string& executableDir);

/// The directory of the running executable; empty when the host cannot say.
std::string ExecutableDirectory();

/// The run-time error number for a host error of starting a process:
/// 7 when the host has no memory or processes left, 5 otherwise.
int StartErrorNumber(int hostError);

class SpawnCommandRunner : public CommandRunner {
 public:
  /// COMSPEC is read at each run, so a change of the environment counts.
  void Run(const std::string& command) override;
};

}  // namespace tolvane
