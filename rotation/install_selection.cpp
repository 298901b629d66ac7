#include "rotation/install_selection.h"

#include <string>
#include <string_view>

#include "console/display.h"
#include "console/screen_layout.h"
#include "platform/files/dos_paths.h"
#include "platform/run_time_error.h"
#include "rotation/file_has_data.h"

namespace tolvane {

namespace {

/// The chosen name goes into a command text: it must be one plain file name
/// of the working directory, or the command could do something else. Besides
/// the characters no name may hold (a redirection, a wildcard, a drive), a
/// blank would start a second word and a separator name another directory.
void CheckChosenName(const std::string& name) {
  if (name.empty()) Raise(err::kBadFileName);
  for (char c : name) {
    if (c == ' ' || c == '\\' || c == '/' || IsForbiddenInName(c)) {
      Raise(err::kBadFileName);
    }
  }
}

/// A scratch copy left by a failed run is listed like any other screen; it
/// cannot be copied onto itself, and removing it would lose the chosen file.
void CheckNotScratchCopy(const std::string& name) {
  if (UpperDos(name) == UpperDos(kScratchCopyFile)) {
    Raise(err::kFileAlreadyExists);
  }
}

/// Removes a file when there is one; any other failure is raised.
void DeleteIfPresent(DosFiles& files, const std::string& name) {
  try {
    files.Delete(name);
  } catch (const RunTimeError& error) {
    if (error.number() != err::kFileNotFound) throw;
  }
}

/// Length of an existing file, opened for reading only; raises 53 when the
/// file does not exist, and creates nothing.
int32_t LengthOf(DosFiles& files, const std::string& name) {
  const int number = files.NextFreeFile();
  files.OpenForReading(number, name);
  const int32_t length = files.Length(number);
  files.Close(number);
  return length;
}

}  // namespace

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

  // Clear the way at the target path.
  FileHasData(program, targetPath);
  if (state.probeFlag == 1) files.Delete(targetPath);

  // A scratch copy left by an earlier failed run must not pass for this
  // run's copy.
  DeleteIfPresent(files, scratch);

  const std::string copyCommand =
      "copy " + state.chosenFile + " " + scratch + " > nul";
  if (!quiet) screen.Locate(layout::kCommandRow, 1);
  program.os.commands.Run(copyCommand);
  if (!quiet)
    BlankRow(program, layout::kCommandRow, 1, layout::kCommandRowBlanks);

  // Nothing is moved until the copy is known to be whole: a missing copy
  // raises 53, a short one 61, and the chosen file stays where it is.
  const int32_t copied = LengthOf(files, scratch);
  if (copied != LengthOf(files, state.chosenFile)) Raise(err::kDiskFull);

  files.Rename(state.chosenFile, targetPath);
  files.Rename(scratch, state.chosenFile);
}

}  // namespace tolvane
