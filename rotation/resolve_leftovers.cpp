// SPDX-License-Identifier: MIT
#include "rotation/resolve_leftovers.h"

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/scan_directory.h"
#include "console/screen_layout.h"
#include "platform/files/dos_paths.h"
#include "platform/run_time_error.h"
#include "program/file_names.h"
#include "rotation/advance_rotation.h"
#include "rotation/index_conversion.h"
#include "rotation/rotation_state.h"
#include "rotation/select_entry.h"

namespace tolvane {

namespace {

/// The catalogue entry the stored index selects; "" when there is none.
std::string StoredEntry(DosFiles& files) {
  try {
    const RotationState state = ReadRotationState(files);
    if (state.held != RotationState::Held::kItem) return "";
    return CatalogueEntryAt(files, ConvertIndex(state.item));
  } catch (const RunTimeError& error) {
    if (SaysNothing(error.number())) return "";
    throw;
  }
}

/// Whether a failure while reading a file says only that it is no whole
/// copy (absent, its directory absent, a name no file has, held, refused).
bool SaysNoCopy(int number) {
  return number == err::kFileNotFound || number == err::kPathNotFound ||
         number == err::kBadFileName || number == err::kPermissionDenied ||
         number == err::kPathFileAccessError;
}

/// True when the scratch copy holds what the target holds, byte for byte:
/// then the cut came after the screen had been moved to the target and
/// before the copy took its name, and the copy is whole.
bool SameAsTarget(DosFiles& files, const std::string& scratch,
                  const std::string& targetPath) {
  if (targetPath.empty()) return false;
  const int copy = files.open.NextFreeFile();
  int target = 0;
  try {
    files.opening.OpenForReading(copy, scratch);
    target = files.open.NextFreeFile();
    files.opening.OpenForReading(target, targetPath);
    const bool same = files.io.Length(copy) == files.io.Length(target) &&
                      files.copy.SameBytes(copy, target);
    files.open.Close(target);
    files.open.Close(copy);
    return same;
  } catch (const RunTimeError& error) {
    if (target != 0) files.open.Close(target);
    files.open.Close(copy);
    if (SaysNoCopy(error.number())) return false;
    throw;
  }
}

}  // namespace

std::string MissingScreen(DosFiles& files) {
  const std::string entry = StoredEntry(files);
  // A whole catalogue entry, not a line of a listing cut short.
  if (entry.size() != kEntryWidth) return "";
  const std::string name = ChosenName(entry);
  // Only a plain name of this directory, as the catalogue holds them.
  if (!IsPlainFileName(name) || EntryOf(name).empty() ||
      EntryOf(name) == EntryOf(kScratchCopyFile)) {
    return "";
  }
  try {
    return files.names.Exists(name) ? "" : name;
  } catch (const RunTimeError& error) {
    if (SaysNothing(error.number())) return "";
    throw;
  }
}

std::string LeftoverGivenBackAs(DosFiles& files,
                                const std::string& targetPath) {
  const std::string missing = MissingScreen(files);
  if (!missing.empty() &&
      SameAsTarget(files, std::string(kScratchCopyFile), targetPath)) {
    return missing;
  }
  return "";
}

void ResolveLeftovers(Program& program) {
  DosFiles& files = program.os.files;
  const ProgramState& state = program.state;
  const std::string scratch(kScratchCopyFile);
  if (!files.names.Exists(scratch)) return;

  const std::string missing = LeftoverGivenBackAs(
      files, state.targetDir.empty() || state.targetFile.empty()
                 ? std::string()
                 : state.targetDir + state.targetFile);
  if (!missing.empty()) {
    // A rename never replaces a file: the name is free, as just seen.
    files.entries.Rename(scratch, missing);
    return;
  }
  files.entries.Delete(scratch);
  if (program.state.quietMode == kFalse) {
    TextScreen& screen = program.os.screen;
    screen.Locate(layout::kStatusRow, layout::kStatusColumn);
    screen.WriteText(layout::kLeftoverRemovedText);
    screen.EndLine();
  }
}

}  // namespace tolvane
