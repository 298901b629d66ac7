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
#include "rotation/select_entry.h"

namespace tolvane {

namespace {

/// What the stored state and the catalogue may hold that says nothing about
/// a screen: they are then simply not used. Any other failure (the disk)
/// is raised, and the scratch copy stays.
bool SaysNothing(int number) {
  return number == err::kFileNotFound || number == err::kInputPastEndOfFile ||
         number == err::kOverflow || number == err::kTypeMismatch ||
         number == err::kBadFileName;
}

/// Reads the first item of the state file, then `index` lines of the
/// catalogue; the last of them is the entry. "" when there is none.
std::string StoredEntry(DosFiles& files) {
  const int number = files.NextFreeFile();
  int16_t index = 0;
  try {
    files.OpenForReading(number, std::string(kRotationStateFile));
    index = ConvertIndex(files.ReadItem(number));
    files.Close(number);
    if (index < 1) return "";
    files.OpenForReading(number, std::string(kCatalogueFile));
    std::string entry;
    for (int i = 1; i <= index; ++i) entry = files.ReadLine(number);
    files.Close(number);
    return entry;
  } catch (const RunTimeError& error) {
    files.Close(number);
    if (SaysNothing(error.number())) return "";
    throw;
  }
}

/// The bytes of a file as the line services give them back, or false when
/// it cannot be read for a reason that says only that it is no whole copy
/// (absent, its directory absent, a name no file has, held, refused).
/// Lines are compared with their ends, so a line end of CR alone and one
/// of CR LF read alike, and so do NUL bytes and whatever follows a Ctrl-Z;
/// the lengths are compared too.
bool ReadWhole(DosFiles& files, const std::string& name, int32_t* length,
               std::vector<std::string>* lines) {
  const int number = files.NextFreeFile();
  try {
    files.OpenForReading(number, name);
    *length = files.Length(number);
    while (!files.AtEnd(number)) lines->push_back(files.ReadLine(number));
    files.Close(number);
    return true;
  } catch (const RunTimeError& error) {
    files.Close(number);
    const int n = error.number();
    if (n == err::kFileNotFound || n == err::kPathNotFound ||
        n == err::kBadFileName || n == err::kPermissionDenied ||
        n == err::kPathFileAccessError) {
      return false;
    }
    throw;
  }
}

/// True when the scratch copy holds what the target holds: then the cut
/// came after the screen had been moved to the target and before the copy
/// took its name, and the copy is whole.
bool SameAsTarget(Program& program, const std::string& scratch) {
  DosFiles& files = program.os.files;
  const ProgramState& state = program.state;
  if (state.targetDir.empty() || state.targetFile.empty()) return false;
  int32_t copyLength = 0, targetLength = 0;
  std::vector<std::string> copyLines, targetLines;
  return ReadWhole(files, scratch, &copyLength, &copyLines) &&
         ReadWhole(files, state.targetDir + state.targetFile, &targetLength,
                   &targetLines) &&
         copyLength == targetLength && copyLines == targetLines;
}

}  // namespace

std::string MissingScreen(Program& program) {
  DosFiles& files = program.os.files;
  const std::string entry = StoredEntry(files);
  // A whole catalogue entry, not a line of a listing cut short.
  if (entry.size() != EntryOf(kScratchCopyFile).size()) return "";
  const std::string name = ChosenName(entry);
  // Only a plain name of this directory, as the catalogue holds them.
  if (!IsPlainFileName(name) || EntryOf(name).empty() ||
      EntryOf(name) == EntryOf(kScratchCopyFile)) {
    return "";
  }
  try {
    return files.Exists(name) ? "" : name;
  } catch (const RunTimeError& error) {
    if (SaysNothing(error.number())) return "";
    throw;
  }
}

void ResolveLeftovers(Program& program) {
  DosFiles& files = program.os.files;
  const std::string scratch(kScratchCopyFile);
  if (!files.Exists(scratch)) return;

  const std::string missing = MissingScreen(program);
  if (!missing.empty() && SameAsTarget(program, scratch)) {
    // A rename never replaces a file: the name is free, as just seen.
    files.Rename(scratch, missing);
    return;
  }
  files.Delete(scratch);
  if (program.state.quietMode == kFalse) {
    TextScreen& screen = program.os.screen;
    screen.Locate(layout::kStatusRow, layout::kStatusColumn);
    screen.WriteText(layout::kLeftoverRemovedText);
    screen.EndLine();
  }
}

}  // namespace tolvane
