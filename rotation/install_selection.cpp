// SPDX-License-Identifier: MIT
#include "rotation/install_selection.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/scan_directory.h"
#include "console/display.h"
#include "console/screen_layout.h"
#include "platform/files/dos_paths.h"
#include "platform/run_time_error.h"
#include "program/file_names.h"
#include "rotation/file_has_data.h"
#include "rotation/select_entry.h"

namespace tolvane {

namespace {

/// The chosen name goes into a command text: it must be one plain file name
/// of the working directory, or the command could do something else.
void CheckChosenName(const std::string& name) {
  if (!IsPlainFileName(name)) {
    Raise(err::kBadFileName, "installing " + name +
                                 ": not a plain file name of the working "
                                 "directory");
  }
}

/// The scratch copy is no screen; it cannot be copied onto itself.
void CheckNotScratchCopy(const std::string& name) {
  if (UpperDos(name) == UpperDos(kScratchCopyFile)) {
    Raise(err::kFileAlreadyExists,
          "installing " + name + ": the scratch copy is no screen");
  }
}

/// Removes a file when there is one; any other failure is raised.
void DeleteIfPresent(DosFiles& files, const std::string& name) {
  try {
    files.entries.Delete(name);
  } catch (const RunTimeError& error) {
    if (error.hostError() != ENOENT) throw;
  }
}

/// Length of an existing file, opened for reading only; raises 53 when the
/// file does not exist, and creates nothing.
int32_t LengthOf(DosFiles& files, const std::string& name) {
  const int number = files.open.NextFreeFile();
  files.opening.OpenForReading(number, name);
  const int32_t length = files.io.Length(number);
  files.open.Close(number);
  return length;
}

/// The copy must be whole before it may replace anything: a missing copy
/// raises 53, a short one 61. Then its bytes are put on the disk. Returns
/// the number of the copy, left open: the target's successor is made from
/// it, whatever another user puts under its name meanwhile.
int CheckCopy(DosFiles& files, const std::string& copy,
              const std::string& original) {
  const int32_t expected = LengthOf(files, original);
  const int number = files.open.NextFreeFile();
  files.opening.OpenForReading(number, copy);
  try {
    const int32_t length = files.io.Length(number);
    if (length != expected) {
      Raise(err::kDiskFull, "copying " + files.names.HostPath(original) +
                                " to " + files.names.HostPath(copy) +
                                ": the copy holds " + std::to_string(length) +
                                " of " + std::to_string(expected) + " bytes");
    }
    files.io.FlushToDisk(number);
  } catch (const RunTimeError&) {
    files.open.CloseUnwritten(number);
    throw;
  }
  return number;
}

}  // namespace

void CheckTargetHasNoTwin(DosFiles& files, const std::string& targetPath) {
  const std::vector<std::string> spellings =
      files.directory.Spellings(targetPath);
  if (spellings.size() < 2) return;
  std::string names;
  for (const std::string& spelling : spellings) {
    names += (names.empty() ? "" : ", ") + spelling;
  }
  const bool alike = spellings.front() == spellings.back();
  Raise(err::kFileAlreadyExists,
        "replacing " + files.names.HostPath(targetPath) +
            ": its directory holds " + std::to_string(spellings.size()) +
            " spellings of the target's name (" + names +
            (alike ? "; this file system lists them alike" : "") +
            "); none of them is replaced");
}

void InstallSelection(Program& program) {
  ProcedureLine procedure(program, line::kInstallSelection);
  ProgramState& state = program.state;
  TextScreen& screen = program.os.screen;
  DosFiles& files = program.os.files;
  const bool quiet = state.quietMode != kFalse;
  const std::string targetPath = state.targetDir + state.targetFile;
  const std::string scratch(kScratchCopyFile);

  if (!quiet) {
    SetForeground(program, layout::kCopyingColour);
    screen.Locate(layout::kStatusRow, layout::kStatusColumn);
    screen.WriteText(layout::kCopyingText);
    screen.WriteText(state.chosenFile);
    screen.WriteText(layout::kCopyingTo);
    screen.WriteText(targetPath);
    screen.EndLine();
  }
  CheckChosenName(state.chosenFile);
  CheckNotScratchCopy(state.chosenFile);

  // Two spellings of the target's name: which one the board shows is not
  // for the run to guess, and neither is overwritten. Looking the target up
  // is the first step of its probe, and fails as the probe does.
  {
    ProcedureLine lookUp(program, line::kFileHasData);
    files.names.HostPath(targetPath);
  }
  CheckTargetHasNoTwin(files, targetPath);
  // The target path must be one a file can be put at (the probe raises
  // what it cannot be), and an existing target one that may be replaced. It
  // stays until its successor is ready to take its place.
  FileHasData(program, targetPath);
  if (state.probeFlag == 1) files.replace.CheckReplaceable(targetPath);
  // An empty target that the probe removed (not one it made) still gives
  // its successor its owner, group and permission bits.
  const std::optional<struct stat> emptied =
      state.probeFlag == 0 ? files.entries.LastRemoved() : std::nullopt;

  // A scratch copy left by an earlier failed run must not pass for this
  // run's copy.
  DeleteIfPresent(files, scratch);

  const std::string copyCommand =
      "copy " + state.chosenFile + " " + scratch + " > nul";
  if (!quiet) screen.Locate(layout::kCommandRow, 1);
  program.os.commands.Run(copyCommand);
  if (!quiet)
    BlankRow(program, layout::kCommandRow, 1, layout::kCommandRowBlanks);

  const int copy = CheckCopy(files, scratch, state.chosenFile);
  // One step: the target holds the old screen or the new one, never none,
  // and the chosen file never leaves its name. The file that goes over the
  // target is made beside it from the checked copy, which is then removed.
  files.replace.InstallCopy(copy, targetPath, state.chosenFile, emptied);
}

}  // namespace tolvane
