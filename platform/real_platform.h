// SPDX-License-Identifier: MIT
// The platform for a real run: the host's files and working directory, the
// interpreter (run inside the program, or the program COMSPEC names started
// as a child), the text screen shown on the
// terminal (or as plain text when standard output is not one), the keyboard
// on standard input, the monotonic clock and the speaker.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/command_runner.h"
#include "platform/files/dos_files.h"
#include "platform/files/posix_host_files.h"
#include "platform/interpreter/interpreter_runner.h"
#include "platform/platform.h"
#include "platform/real_clock.h"
#include "platform/terminal/real_keyboard.h"
#include "platform/terminal/real_tone.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_output.h"
#include "platform/text_screen.h"

namespace tolvane {

/// Runs commands through the real runner; a terminal output is told after
/// each one that the interpreter may have written on the terminal itself.
class TerminalAwareRunner : public CommandRunner {
 public:
  TerminalAwareRunner(CommandRunner& runner, TerminalOutput* terminal)
      : runner_(runner), terminal_(terminal) {}
  void Run(const std::string& command) override;
  std::optional<WrittenOutput> TakeWrittenOutput() override {
    return runner_.TakeWrittenOutput();
  }

 private:
  CommandRunner& runner_;
  TerminalOutput* terminal_;
};

/// Thrown when the working directory is not the directory TOLVANE_DIRECTORY
/// names: what() is the line that says why, its path shown already.
class WorkingDirectoryRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The working directory, held by `host` from here on, once it is known to
/// be the one TOLVANE_DIRECTORY names (when that is set): what a run and
/// --status work in. Throws std::system_error when it cannot be found, and
/// WorkingDirectoryRefused when it is not that directory.
std::string HoldRunDirectory(PosixHostFiles& host);

class RealPlatform {
 public:
  /// Takes over the terminal (when there is one) for the run, in the
  /// directory HoldRunDirectory gives; throws what that throws, before
  /// anything else is done.
  RealPlatform();
  /// Hands the terminal back if the run has not.
  ~RealPlatform();
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  Platform& platform() { return platform_; }

  /// Lets the last tones play out (briefly), stops the speaker and hands the
  /// terminal back. Does nothing a second time.
  void Release();

 private:
  PosixHostFiles host_;
  std::string workingDir_;
  DosFiles files_;
  InterpreterRunner interpreter_;
  std::unique_ptr<TerminalOutput> terminal_;
  std::unique_ptr<ScreenOutput> plain_;
  TerminalAwareRunner commands_;
  TextScreen screen_;
  RealClock clock_;
  RealKeyboard keyboard_;
  RealTone tone_;
  TerminalSession session_;
  Platform platform_;
  bool released_ = false;
};

}  // namespace tolvane
