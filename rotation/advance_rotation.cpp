// SPDX-License-Identifier: MIT
#include "rotation/advance_rotation.h"

#include "catalogue/scan_directory.h"
#include "platform/run_time_error.h"
#include "program/file_names.h"
#include "rotation/file_has_data.h"
#include "rotation/index_conversion.h"
#include "rotation/resolve_leftovers.h"
#include "rotation/rotation_state.h"

namespace tolvane {

namespace {

/// Writes the rotation state file whole: the index, then the entry count,
/// into the scratch file, which then takes the state file's place in one
/// step. A cut or a full disk leaves the old state or the new one.
void WriteRotationState(Program& program) {
  DosFiles& files = program.os.files;
  const std::string scratch(kCatalogueScratchFile);
  const int number = files.open.NextFreeFile();
  files.opening.OpenForWriting(number, scratch);
  files.io.WriteLine(number, program.state.rotationIndexText);
  files.io.WriteLine(number, program.state.entryCountText);
  files.io.FlushToDisk(number);
  files.replace.CloseReplacing(number, std::string(kRotationStateFile));
}

/// The probe of the target's name in the working directory: a failure
/// there that names a file of the working directory says which probe it
/// was, lest it be taken for a failure at the target.
void ProbeTargetName(Program& program) {
  try {
    FileHasData(program, program.state.targetFile);
  } catch (const RunTimeError& error) {
    if (error.cause().find(program.os.files.names.WorkingHostDir()) ==
        std::string::npos) {
      throw;
    }
    Raise(
        error.number(),
        "probing the target's name in the working directory: " + error.cause());
  }
}

}  // namespace

int16_t NextIndex(int16_t stored, int16_t count) {
  int next = stored;  // wide, so 32767 + 1 wraps to 1 instead of overflowing
  if (count >= next) ++next;
  if (next >= count + 1) next = 1;
  return static_cast<int16_t>(next);
}

void AdvanceRotation(Program& program) {
  ProcedureLine procedure(program, line::kAdvanceRotation);
  ProgramState& state = program.state;
  DosFiles& files = program.os.files;

  ResolveLeftovers(program);

  // The target's name is probed here as well, so a name no file can have
  // ends the run before anything is written. A file of that name with data
  // stays: the scan leaves it out of the rotation.
  ProbeTargetName(program);

  program.os.commands.Run(std::string(kListingCommand));
  ScanDirectory(program);

  const std::string stateFile(kRotationStateFile);
  FileHasData(program, stateFile);
  if (state.probeFlag == 0) {
    // First run, or a state file left empty: start at the first entry.
    state.rotationIndexText = "1";
    WriteRotationState(program);
    state.rotationIndex = 1;
    state.entryCount = ConvertIndex(state.entryCountText);
  } else {
    state.rotationIndexText = ReadStoredItem(files);
    state.storedIndexText = state.rotationIndexText;
    state.rotationIndex = ConvertIndex(state.rotationIndexText);
    state.entryCount = ConvertIndex(state.entryCountText);
    state.rotationIndex = NextIndex(state.rotationIndex, state.entryCount);
    state.rotationIndexText = DecimalText(state.rotationIndex);
    WriteRotationState(program);
    state.rotationIndex = ConvertIndex(state.rotationIndexText);
  }
  state.rotationIndexText = DecimalText(state.rotationIndex);
}

}  // namespace tolvane
