// SPDX-License-Identifier: MIT
#include "rotation/select_entry.h"

#include "catalogue/scan_directory.h"
#include "console/display.h"
#include "console/help_screen.h"
#include "console/screen_layout.h"
#include "platform/files/dos_paths.h"
#include "platform/shown_text.h"
#include "program/file_names.h"
#include "rotation/index_conversion.h"
#include "rotation/rotation_state.h"

namespace tolvane {

std::string ChosenName(std::string_view entry) {
  // A shorter extension or none gives the name of the file the entry came
  // from, so it is found again by the copy and the renames.
  return DosNameOfEntry(entry);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == ' ' || c == '\\' || c == '/' || IsForbiddenInName(c)) {
      return false;
    }
  }
  return true;
}

void SelectEntry(Program& program) {
  ProcedureLine procedure(program, line::kSelectEntry);
  ProgramState& state = program.state;
  TextScreen& screen = program.os.screen;
  DosFiles& files = program.os.files;

  SetForeground(program, layout::kDeterminingColour);
  state.rotationIndex = ConvertIndex(state.rotationIndexText);
  if (state.quietMode == kFalse) {
    screen.Locate(layout::kStatusRow, layout::kStatusColumn);
    screen.WriteText(layout::kDeterminingText);
    screen.WriteText(state.targetFile);
    screen.WriteText(layout::kDeterminingEnd);
    screen.EndLine();
  }

  // When the file holds what the ordering just wrote, its line at the
  // index is that entry.
  const std::string entry =
      CatalogueEntryAt(files, state.rotationIndex, CatalogueReader::kRun,
                       state.catalogueHeld ? &state.heldCatalogue : nullptr);
  if (state.rotationIndex >= 1) state.listingLine = entry;

  if (state.rotationIndex < 1) {
    // The screen shows the help screen as for a command line that cannot be
    // used; the line on standard error names the file that is to blame.
    program.endNotice =
        files.names.HostPath(std::string(kRotationStateFile)) +
        " held the rotation index " + QuotedText(state.storedIndexText) +
        ", which this run moved on to " + state.rotationIndexText +
        ": below 1, so no screen was installed (each run adds 1 until the "
        "index reaches 1)";
    ShowHelp(program);
  }
  state.chosenFile = ChosenName(state.listingLine);
}

}  // namespace tolvane
