// SPDX-License-Identifier: MIT
#include "platform/interpreter/interpreter_runner.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "platform/interpreter/command_interpreter.h"
#include "platform/run_time_error.h"

namespace tolvane {

bool NamesOwnInterpreter(const char* comspec,
                         const std::string& executableDir) {
  if (comspec == nullptr || comspec[0] == '\0') return true;
  if (executableDir.empty()) return false;
  struct stat named;
  struct stat own;
  return ::stat(comspec, &named) == 0 &&
         ::stat(InterpreterPath(nullptr, executableDir).c_str(), &own) == 0 &&
         named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

InterpreterRunner::InterpreterRunner(DosFiles& files,
                                     std::string hostWorkingDir,
                                     int standardOutput)
    : files_(files),
      hostWorkingDir_(std::move(hostWorkingDir)),
      standardOutput_(standardOutput) {}

void InterpreterRunner::Run(const std::string& command) {
  written_.reset();
  const char* comspec = std::getenv("COMSPEC");
  // Only a COMSPEC that names a program needs the program's directory.
  if (comspec == nullptr || comspec[0] == '\0' ||
      NamesOwnInterpreter(comspec, ExecutableDirectory())) {
    WrittenOutput written;
    RunOwnInterpreter(command, files_, hostWorkingDir_, standardOutput_,
                      &written);
    if (written.status.st_ino != 0) written_ = std::move(written);
  } else {
    // The child changes directories behind the program's back.
    struct Forget {
      DosFiles& files;
      ~Forget() { files.names.ForgetNames(); }
    } forget{files_};
    spawn_.Run(command);
  }
}

std::optional<WrittenOutput> InterpreterRunner::TakeWrittenOutput() {
  return std::exchange(written_, std::nullopt);
}

void RunOwnInterpreter(const std::string& command, DosFiles& files,
                       const std::string& hostWorkingDir, int standardOutput,
                       WrittenOutput* written) {
  CheckCommandLength(command);
  try {
    // Every copy the program has made is checked, then flushed, by the
    // installation itself.
    RunInterpreter(command, files, hostWorkingDir, standardOutput,
                   CopyFlush::kByCaller, written);
  } catch (const RunTimeError&) {
    throw;
  } catch (const std::bad_alloc&) {
    Raise(err::kOutOfMemory, "running " + command + ": out of memory");
  } catch (const std::exception& error) {
    // What the interpreter's own program says and ends with when it fails
    // this way.
    std::fprintf(stderr, "tolvane-command: %s\n", error.what());
    Raise(err::kIllegalFunctionCall,
          "running " + command + ": " + error.what());
  }
}

}  // namespace tolvane
