// SPDX-License-Identifier: MIT
// The command runner of a real run: carries commands out the way COMSPEC
// asks. The platform's own interpreter runs inside the program, over the
// program's own file services, which saves starting a process per command;
// any other program that COMSPEC names is started as a child.
#pragma once

#include <optional>
#include <string>

#include "platform/command_runner.h"
#include "platform/files/dos_files.h"
#include "platform/interpreter/spawn_command_runner.h"

namespace tolvane {

/// True when `comspec` (the value of COMSPEC, null when unset) asks for the
/// platform's own interpreter: unset or empty, or naming the very file of
/// the interpreter installed in `executableDir` (by any path or link).
bool NamesOwnInterpreter(const char* comspec, const std::string& executableDir);

/// Carries `command` out with the platform's own interpreter inside the
/// program, over the program's `files` in the working directory
/// `hostWorkingDir`, writing what it does not redirect to `standardOutput`.
/// Raises what the interpreter's own program would end with: its failure's
/// run-time error, 5 for a text over the length limit or a failure of its
/// own, 7 when memory runs out. A copy is not flushed here: the program
/// checks every copy it has made, then flushes it. Output sent with ">"
/// into a file goes to `written` as well, when given (see RunInterpreter).
void RunOwnInterpreter(const std::string& command, DosFiles& files,
                       const std::string& hostWorkingDir, int standardOutput,
                       WrittenOutput* written = nullptr);

class InterpreterRunner : public CommandRunner {
 public:
  /// `files` are the program's file services in the working directory
  /// `hostWorkingDir`; `standardOutput` is where a command writes what it
  /// does not redirect.
  InterpreterRunner(DosFiles& files, std::string hostWorkingDir,
                    int standardOutput);

  /// COMSPEC is looked at afresh for each command, so a change counts.
  void Run(const std::string& command) override;
  /// The output of the last command, when the interpreter inside the
  /// program wrote it into a file.
  std::optional<WrittenOutput> TakeWrittenOutput() override;

 private:
  DosFiles& files_;
  std::string hostWorkingDir_;
  int standardOutput_;
  SpawnCommandRunner spawn_;
  std::optional<WrittenOutput> written_;
};

}  // namespace tolvane
