#include "catalogue/scan_directory.h"

#include <cstdint>
#include <limits>
#include <string>

#include "console/display.h"
#include "console/screen_layout.h"
#include "platform/run_time_error.h"

namespace tolvane {

namespace {

/// Listing columns, counted from 1 as the listing shows them.
constexpr std::size_t kEntryLength = 12;  // name, blank, extension
constexpr std::size_t kShortestFileLine = 30;
constexpr std::size_t kExtensionColumn = 10;
constexpr std::size_t kExtensionLength = 3;
constexpr std::size_t kFirstDateDash = 26;
constexpr std::size_t kSecondDateDash = 29;

/// The byte in column `column` (from 1); the caller has checked the length.
char Column(std::string_view line, std::size_t column) {
  return line[column - 1];
}

}  // namespace

bool IsCatalogueLine(std::string_view line) {
  // 1: long enough to hold the date, and not the "." or ".." entry.
  if (line.size() < kShortestFileLine || line.front() == '.') return false;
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

  // One line at a time: neither the listing nor the catalogue is held.
  int16_t count = 0;
  while (!files.AtEnd(listing)) {
    state.listingLine = files.ReadLine(listing);
    if (!IsCatalogueLine(state.listingLine)) continue;
    // The count is a 16-bit integer: one more than it holds is an overflow,
    // never a wrap to a negative count.
    if (count == std::numeric_limits<int16_t>::max()) Raise(err::kOverflow);
    ++count;
    state.listingLine.resize(kEntryLength);
    files.WriteLine(scratch, state.listingLine);
    if (state.quietMode == kFalse) {
      program.os.screen.Locate(layout::kStatusRow, layout::kStatusColumn);
      program.os.screen.WriteText(layout::kScanningText);
      program.os.screen.EndLine();
    }
  }
  files.Close(scratch);
  files.Close(listing);

  state.entryCountText = std::to_string(count);

  // The catalogue takes the listing's place under the same name.
  files.Delete(listingName);
  files.Rename(scratchName, listingName);
}

}  // namespace tolvane
