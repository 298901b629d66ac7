// SPDX-License-Identifier: MIT
#include "catalogue/scan_directory.h"

#include <cstdint>
#include <limits>
#include <string>

#include "console/display.h"
#include "console/screen_layout.h"
#include "platform/files/dos_paths.h"
#include "platform/run_time_error.h"
#include "program/file_names.h"

namespace tolvane {

namespace {

/// Listing columns, counted from 1 as the listing shows them.
constexpr std::size_t kEntryLength = kEntryWidth;
constexpr std::size_t kNameField = kNameFieldWidth;
constexpr std::size_t kShortestFileLine = 30;
constexpr std::size_t kExtensionColumn = kNameFieldWidth + 2;
constexpr std::size_t kExtensionLength = kExtensionFieldWidth;
constexpr std::size_t kFirstDateDash = 26;
constexpr std::size_t kSecondDateDash = 29;

/// The byte in column `column` (from 1); the caller has checked the length.
char Column(std::string_view line, std::size_t column) {
  return line[column - 1];
}

}  // namespace

bool IsCatalogueLine(std::string_view line) {
  // 1: long enough to hold the date, and not the "." or ".." entry; and no
  // header line, whatever the directory's path: no entry begins with a blank.
  if (line.size() < kShortestFileLine || line.front() == '.' ||
      line.front() == ' ') {
    return false;
  }
  // 2: no subdirectory.
  if (line.find("<DIR>") != std::string_view::npos ||
      line.find(" DIR ") != std::string_view::npos) {
    return false;
  }
  // 3 and 4: none of the program's own files.
  const std::string_view extension =
      line.substr(kExtensionColumn - 1, kExtensionLength);
  if (extension == "DAT" || extension == "EXE") return false;
  if (extension == "BAS" || extension == "TMP") return false;
  // 5: the date separators stand where a file line has them.
  return Column(line, kFirstDateDash) == '-' &&
         Column(line, kSecondDateDash) == '-';
}

std::string EntryOf(std::string_view name) {
  std::string upper = UpperDos(name);
  // DOS drops blanks at the end of a name, and a point that ends it.
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  if (!upper.empty() && upper.back() == '.') upper.pop_back();
  const size_t point = upper.find('.');
  const std::string base = upper.substr(0, point);
  const std::string extension =
      point == std::string::npos ? "" : upper.substr(point + 1);
  if (base.empty() || base.size() > kNameField ||
      extension.size() > kExtensionLength ||
      extension.find('.') != std::string::npos) {
    return "";
  }
  std::string entry = base;
  entry.resize(kNameField + 1, ' ');
  entry += extension;
  entry.resize(kEntryLength, ' ');
  return entry;
}

ScanExclusions::ScanExclusions(std::string_view targetFile)
    : scratchCopy(EntryOf(kScratchCopyFile)),
      targetEntry(EntryOf(targetFile)) {}

std::string_view KeptEntry(std::string_view line,
                           const ScanExclusions& exclusions) {
  if (!IsCatalogueLine(line)) return {};
  const std::string_view entry = line.substr(0, kEntryLength);
  if (entry == exclusions.scratchCopy ||
      (!exclusions.targetEntry.empty() && entry == exclusions.targetEntry)) {
    return {};
  }
  return entry;
}

void ScanDirectory(Program& program) {
  ProcedureLine scope(program, line::kScanDirectory);
  DosFiles& files = program.os.files;
  ProgramState& state = program.state;

  SetForeground(program, layout::kScanningColour);

  const std::string listingName(kCatalogueFile);
  const std::string scratchName(kCatalogueScratchFile);
  const int listing = files.NextFreeFile();
  files.OpenForReading(listing, listingName);
  const int scratch = files.NextFreeFile();
  files.OpenForWriting(scratch, scratchName);

  const ScanExclusions exclusions(state.targetFile);

  // One line at a time: neither the listing nor the catalogue is held.
  int16_t count = 0;
  while (!files.AtEnd(listing)) {
    state.listingLine = files.ReadLine(listing);
    if (KeptEntry(state.listingLine, exclusions).empty()) continue;
    // The count is a 16-bit integer: one more than it holds is an overflow,
    // never a wrap to a negative count.
    if (count == std::numeric_limits<int16_t>::max()) {
      Raise(err::kOverflow, "counting the screen files: more than 32767");
    }
    ++count;
    state.listingLine.resize(kEntryLength);
    files.WriteLine(scratch, state.listingLine);
    if (state.quietMode == kFalse) {
      program.os.screen.Locate(layout::kStatusRow, layout::kStatusColumn);
      program.os.screen.WriteText(layout::kScanningText);
      program.os.screen.EndLine();
    }
  }
  // The catalogue takes the listing's place under the same name in one
  // step. It is not flushed first: every run makes it afresh from its own
  // listing, so what a cut leaves of it is never read.
  files.Close(scratch);
  files.Close(listing);

  state.entryCountText = std::to_string(count);

  files.Replace(scratchName, listingName);
}

}  // namespace tolvane
