// SPDX-License-Identifier: MIT
#include "rotation/file_has_data.h"

namespace tolvane {

void FileHasData(Program& program, const std::string& name) {
  ProcedureLine procedure(program, line::kFileHasData);
  DosFiles& files = program.os.files;

  program.state.probeFlag = 1;
  // Opening for update creates a missing file, so a missing and an empty
  // file look alike here; both are removed below.
  const int number = files.NextFreeFile();
  files.OpenForUpdate(number, name);
  if (files.Length(number) == 0) program.state.probeFlag = 0;
  files.Close(number);
  if (program.state.probeFlag == 0) files.Delete(name);
}

}  // namespace tolvane
