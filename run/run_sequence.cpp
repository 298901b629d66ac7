// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include <chrono>
#include <new>

#include "catalogue/sort_catalogue.h"
#include "console/banner.h"
#include "console/display.h"
#include "console/help_screen.h"
#include "platform/run_time_error.h"
#include "rotation/advance_rotation.h"
#include "rotation/install_selection.h"
#include "rotation/select_entry.h"
#include "run/command_line.h"
#include "run/finish_run.h"

namespace tolvane {

namespace {

constexpr std::string::size_type kShortestTail = 4;
/// How long a run waits for another run in the same working directory.
constexpr std::chrono::seconds kLockWaitLimit{10};

[[noreturn]] void RunSequence(Program& program,
                              const std::vector<std::string>& words) {
  ProgramState& s = program.state;
  program.os.screen.Clear();
  DetectDisplay(program);
  s.commandTail = ReadCommandTail(words);
  // A tail longer than DOS can pass cannot name a target.
  if (s.commandTail.size() < kShortestTail ||
      s.commandTail.size() > kLongestCommandTail) {
    ShowHelp(program);
  }
  if (!EndsInQuietSuffix(s.commandTail)) ShowBanner(program);
  ParseTarget(program);
  if (s.targetDir.empty() || s.targetFile.empty()) ShowHelp(program);
  // One run at a time in the working directory, from before the first file
  // is touched to the end of the run: another node waits its turn.
  program.os.files.lock.Take(kLockWaitLimit);
  AdvanceRotation(program);
  SizeCatalogueSlots(program);
  SortCatalogue(program);
  SelectEntry(program);
  InstallSelection(program);
  FinishRun(program);
}

}  // namespace

int RunProgram(Platform& platform, const std::vector<std::string>& words) {
  Program program(platform);
  try {
    // The error trap: every run-time error raised anywhere in the run ends
    // up here, and only here.
    try {
      RunSequence(program, words);
    } catch (const RunEnds&) {
      FinishRun(program);
    } catch (const RunTimeError& error) {
      ErrorTrap(program, error.number(), program.currentLine, error.cause());
    } catch (const std::bad_alloc&) {
      ErrorTrap(program, err::kOutOfStringSpace, program.currentLine,
                "out of memory for texts");
    }
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const RunTimeError& error) {
    // The report itself failed; the trap is not entered twice.
    platform.files.open.CloseAll();
    platform.release();
    platform.notice(
        ErrorNotice(error.number(), program.currentLine, error.cause()));
    return error.number();
  }
}

}  // namespace tolvane
