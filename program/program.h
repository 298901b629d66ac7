// SPDX-License-Identifier: MIT
// A run of the program: the platform it runs on, the program state record,
// and the bookkeeping that run control needs (the line number of the
// innermost procedure, the exit status).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "program/program_state.h"

namespace tolvane {

/// Exit statuses of the process.
constexpr int kExitInstalled = 0;
constexpr int kExitHelpShown = 2;

/// Thrown by the end of the run to leave every procedure at once; only the
/// program's entry catches it.
struct ProgramEnd {
  int status;
};

/// Thrown by a procedure that ends the run before its last step (the help
/// screen). The run sequence catches it and ends the run the one way a run
/// ends, through the closing screen.
struct RunEnds {};

struct Program {
  explicit Program(Platform& platform) : os(platform) {}

  Platform& os;
  ProgramState state;
  /// Line number of the innermost procedure now running.
  int32_t currentLine = 10;
  /// What the process returns: 0 after an installation, 2 after the help
  /// screen, the error number after an error report.
  int exitStatus = kExitInstalled;
  /// The line left for standard error once the console has been handed
  /// back (after an error report or the help screen); empty for none.
  std::string endNotice;
};

/// Marks a procedure as running for the length of a scope, so an error
/// raised inside it reports its line number. When the scope is left by an
/// error the number stays, so the report shows the innermost procedure.
class ProcedureLine {
 public:
  ProcedureLine(Program& program, int32_t line)
      : program_(program),
        callerLine_(program.currentLine),
        unwinding_(std::uncaught_exceptions()) {
    program_.currentLine = line;
  }
  ~ProcedureLine() {
    if (std::uncaught_exceptions() == unwinding_) {
      program_.currentLine = callerLine_;
    }
  }
  ProcedureLine(const ProcedureLine&) = delete;
  ProcedureLine& operator=(const ProcedureLine&) = delete;

 private:
  Program& program_;
  int32_t callerLine_;
  int unwinding_;
};

/// Line numbers of the procedures, as the error report shows them.
namespace line {
constexpr int32_t kRunSequence = 10;
constexpr int32_t kSelectEntry = 20;
constexpr int32_t kFinishRun = 20;
constexpr int32_t kFileHasData = 20;
constexpr int32_t kShowBanner = 500;
constexpr int32_t kShowHelp = 500;
constexpr int32_t kAdvanceRotation = 700;
constexpr int32_t kDetectDisplay = 700;
constexpr int32_t kInstallSelection = 900;
constexpr int32_t kParseTarget = 1000;
constexpr int32_t kScanDirectory = 1100;
constexpr int32_t kAlertTone = 1100;
constexpr int32_t kSortCatalogue = 1500;
}  // namespace line

}  // namespace tolvane
