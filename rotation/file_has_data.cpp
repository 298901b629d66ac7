// SPDX-License-Identifier: MIT
#include "rotation/file_has_data.h"

namespace tolvane {

void FileHasData(Program& program, const std::string& name) {
  ProcedureLine procedure(program, line::kFileHasData);
  DosFiles& files = program.os.files;

  program.state.probeFlag = 1;
  // Opening for update creates a missing file, so a missing and an empty
  // file look alike here; both are removed below.
  const int number = files.open.NextFreeFile();
  files.opening.OpenForUpdate(number, name);
  if (files.io.Length(number) == 0) program.state.probeFlag = 0;
  files.open.Close(number);
  if (program.state.probeFlag == 0) files.entries.Delete(name);
}

}  // namespace tolvane
