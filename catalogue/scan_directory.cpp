// SPDX-License-Identifier: MIT
#include "catalogue/scan_directory.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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
constexpr std::size_t kExtensionLength = kExtensionFieldWidth;
constexpr std::size_t kFirstDateDash = 26;
constexpr std::size_t kSecondDateDash = 29;

/// The byte in column `column` (from 1); the caller has checked the length.
char Column(std::string_view line, std::size_t column) {
  return line[column - 1];
}

}  // namespace

bool IsCatalogueLine(std::string_view line) {
  // A line is kept only when it passes every test, so the cheap tests of
  // fixed columns come before the search of the whole line.
  // 1: long enough to hold the date, and not the "." or ".." entry; and no
  // header line, whatever the directory's path: no entry begins with a blank.
  if (line.size() < kShortestFileLine || line.front() == '.' ||
      line.front() == ' ') {
    return false;
  }
  // 5: the date separators stand where a file line has them.
  if (Column(line, kFirstDateDash) != '-' ||
      Column(line, kSecondDateDash) != '-') {
    return false;
  }
  // 3 and 4: none of the program's own files.
  const std::string_view extension = ExtensionField(line);
  for (const std::string_view excluded : kExcludedExtensions) {
    if (extension == excluded) return false;
  }
  // 2: no subdirectory. Both markers hold "DIR".
  for (size_t at = line.find("DIR", 1); at != std::string_view::npos;
       at = line.find("DIR", at + 1)) {
    if (at + 3 < line.size() &&
        ((line[at - 1] == '<' && line[at + 3] == '>') ||
         (line[at - 1] == ' ' && line[at + 3] == ' '))) {
      return false;
    }
  }
  return true;
}

bool ReadsBackWhole(const CatalogueSlot& slot) {
  for (char c : slot) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '\x1a') return false;
  }
  return true;
}

void WriteCatalogue(Program& program, int number,
                    const std::vector<CatalogueSlot>& slots) {
  DosFiles& files = program.os.files;
  ProgramState& state = program.state;
  state.catalogueHeld = false;
  std::string text;
  text.reserve(slots.size() * (kEntryLength + 2));
  bool whole = true;
  for (const CatalogueSlot& slot : slots) {
    text.append(slot.data(), slot.size()).append("\r\n");
    whole = whole && ReadsBackWhole(slot);
  }
  files.Write(number, text);
  files.Close(number);
  files.ReplaceUnflushed(std::string(kCatalogueScratchFile),
                         std::string(kCatalogueFile));
  if (whole) {
    state.heldCatalogue = slots;
    state.catalogueHeld = true;
  }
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
  state.catalogueHeld = false;

  const std::string listingName(kCatalogueFile);
  const int listing = files.NextFreeFile();
  files.OpenForReading(listing, listingName);
  // The scratch file is held open through the scan, as the catalogue's
  // place; its entries are written whole once the listing is read.
  const int scratch = files.NextFreeFile();
  files.OpenForWriting(scratch, std::string(kCatalogueScratchFile));

  const ScanExclusions exclusions(state.targetFile);

  std::vector<CatalogueSlot> entries;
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
    CatalogueSlot slot;
    std::copy_n(state.listingLine.data(), kEntryLength, slot.data());
    entries.push_back(slot);
    if (state.quietMode == kFalse) {
      program.os.screen.Locate(layout::kStatusRow, layout::kStatusColumn);
      program.os.screen.WriteText(layout::kScanningText);
      program.os.screen.EndLine();
    }
  }
  files.Close(listing);
  state.entryCountText = std::to_string(count);
  // The catalogue takes the listing's place under the same name in one
  // step.
  WriteCatalogue(program, scratch, entries);
}

}  // namespace tolvane
