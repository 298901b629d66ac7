// SPDX-License-Identifier: MIT
#include "catalogue/scan_directory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "console/display.h"
#include "console/screen_layout.h"
#include "platform/command_runner.h"
#include "platform/files/dos_paths.h"
#include "platform/files/held_lines.h"
#include "platform/files/line_rule.h"
#include "platform/files/listing_columns.h"
#include "platform/run_time_error.h"
#include "program/file_names.h"

namespace tolvane {

namespace {

constexpr std::size_t kEntryLength = kEntryWidth;
using listing::kFirstDateDash;
using listing::kSecondDateDash;
using listing::kShortestFileLine;

/// The byte in column `column` (from 1); the caller has checked the length.
char Column(std::string_view line, std::size_t column) {
  return line[column - 1];
}

/// The entries a listing gives, taken line by line, and the status line
/// shown for each.
class ListingScan {
 public:
  explicit ListingScan(Program& program)
      : program_(program),
        exclusions_(RunExclusions(program.os.files, program.state.targetFile)) {
  }

  /// Reads the listing line by line from the open file `number`.
  void ReadFrom(int number);
  /// Takes the listing from the bytes the file holds, as ReadFrom would
  /// read them.
  void TakeHeld(std::string_view bytes);

  int16_t count() const { return count_; }
  const std::vector<CatalogueSlot>& entries() const { return entries_; }

 private:
  /// Takes one line; true when it became an entry.
  bool Take(std::string_view line);

  Program& program_;
  const ScanExclusions exclusions_;
  std::vector<CatalogueSlot> entries_;
  int16_t count_ = 0;
};

void ListingScan::ReadFrom(int number) {
  DosFiles& files = program_.os.files;
  std::string& line = program_.state.listingLine;
  while (!files.io.AtEnd(number)) {
    line = files.io.ReadLine(number);
    if (Take(line)) line.resize(kEntryLength);
  }
}

void ListingScan::TakeHeld(std::string_view bytes) {
  // Every kept line holds a date and a line end.
  entries_.reserve(bytes.size() / (kShortestFileLine + 1));
  HeldLines lines(bytes);
  std::string spelled;
  std::string_view line;
  bool kept = false;
  bool any = false;
  while (!lines.AtEnd()) {
    line = lines.Next(spelled);
    any = true;
    kept = Take(line);
  }
  // The line read last, as ReadFrom leaves it.
  if (any) {
    program_.state.listingLine.assign(kept ? line.substr(0, kEntryLength)
                                           : line);
  }
}

bool ListingScan::Take(std::string_view line) {
  const std::string_view entry = KeptEntry(line, exclusions_);
  if (entry.empty()) return false;
  // The count is a 16-bit integer: one more than it holds is an overflow,
  // never a wrap to a negative count.
  if (count_ == std::numeric_limits<int16_t>::max()) {
    // The line stands in listingLine, as a line read leaves it.
    std::string& listingLine = program_.state.listingLine;
    if (line.data() != listingLine.data()) listingLine.assign(line);
    Raise(err::kOverflow, "counting the screen files: more than 32767");
  }
  ++count_;
  CatalogueSlot& slot = entries_.emplace_back();
  std::copy_n(entry.data(), kEntryLength, slot.data());
  if (program_.state.quietMode == kFalse) {
    program_.os.screen.Locate(layout::kStatusRow, layout::kStatusColumn);
    program_.os.screen.WriteText(layout::kScanningText);
    program_.os.screen.EndLine();
  }
  return true;
}

}  // namespace

LineVerdict IsCatalogueLine(std::string_view line) {
  // A line is kept only when it passes every test, so the cheap tests of
  // fixed columns come before the search of the whole line.
  // 1: long enough to hold the date, and not the "." or ".." entry; and no
  // header line, whatever the directory's path: no entry begins with a blank.
  if (line.size() < kShortestFileLine || line.front() == '.' ||
      line.front() == ' ') {
    return {LineReason::kNoFileLine};
  }
  // 5: the date separators stand where a file line has them.
  if (Column(line, kFirstDateDash) != '-' ||
      Column(line, kSecondDateDash) != '-') {
    return {LineReason::kNoDate};
  }
  // 3 and 4: none of the program's own files.
  const std::string_view extension = ExtensionField(line);
  for (const std::string_view excluded : kExcludedExtensions) {
    if (extension == excluded) return {LineReason::kOwnFile};
  }
  // 2: no subdirectory: its mark or its word anywhere after the first
  // column. Both hold "DIR" with one character on each side.
  static_assert(listing::kDirectoryMark.size() == 5 &&
                listing::kDirectoryWord.size() == 5 &&
                listing::kDirectoryMark.substr(1, 3) == "DIR" &&
                listing::kDirectoryWord.substr(1, 3) == "DIR");
  for (size_t at = line.find("DIR", 1); at != std::string_view::npos;
       at = line.find("DIR", at + 1)) {
    if (at + 3 >= line.size()) continue;
    const std::string_view around = line.substr(at - 1, 5);
    if (around == listing::kDirectoryMark) return {LineReason::kDirectory};
    if (around == listing::kDirectoryWord) {
      return {LineReason::kDirectoryExtension};
    }
  }
  return {LineReason::kEntry};
}

bool ReadsBackWhole(const CatalogueSlot& slot) {
  return ReadsBackWhole(std::string_view(slot.data(), slot.size()));
}

void WriteCatalogue(Program& program, int number,
                    const std::vector<CatalogueSlot>& slots) {
  DosFiles& files = program.os.files;
  ProgramState& state = program.state;
  state.catalogueHeld = false;
  static_assert(sizeof(CatalogueSlot) == kEntryLength);
  constexpr size_t kLineLength = kEntryLength + 2;
  std::string text(slots.size() * kLineLength, '\0');
  char* at = text.data();
  for (const CatalogueSlot& slot : slots) {
    std::memcpy(at, slot.data(), kEntryLength);
    at[kEntryLength] = kCr;
    at[kEntryLength + 1] = kLf;
    at += kLineLength;
  }
  // The slots stand side by side: all of them are looked at in one go.
  const bool whole = ReadsBackWhole(
      std::string_view(reinterpret_cast<const char*>(slots.data()),
                       slots.size() * kEntryLength));
  files.io.Write(number, text);
  files.replace.CloseReplacingUnflushed(number, std::string(kCatalogueFile));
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
  const std::optional<EightThree> split = SplitEightThree(upper);
  if (!split) return "";
  return EntryText(split->base, split->extension);
}

ScanExclusions::ScanExclusions(std::string_view targetFile,
                               std::string_view listedTarget)
    : scratchCopy(EntryOf(kScratchCopyFile)), targetEntry(EntryOf(targetFile)) {
  if (targetEntry.empty()) targetEntry = EntryOf(listedTarget);
}

ScanExclusions RunExclusions(DosFiles& files, std::string_view targetFile) {
  if (targetFile.empty() || !EntryOf(targetFile).empty()) {
    return ScanExclusions(targetFile);
  }
  // A long name: its file, if the directory holds one, is listed under an
  // alias, which no text of the command line gives.
  std::string listed;
  try {
    listed = files.directory.ListedName(std::string(targetFile));
  } catch (const RunTimeError&) {
    // No file can have the name; nothing is listed under it.
  }
  return ScanExclusions(targetFile, listed);
}

LineVerdict ScanVerdict(std::string_view line,
                        const ScanExclusions& exclusions) {
  const LineVerdict verdict = IsCatalogueLine(line);
  if (!verdict) return verdict;
  const std::string_view entry = line.substr(0, kEntryLength);
  if (entry == exclusions.scratchCopy) return {LineReason::kScratchCopy};
  if (!exclusions.targetEntry.empty() && entry == exclusions.targetEntry) {
    return {LineReason::kTargetName};
  }
  return verdict;
}

std::string_view KeptEntry(std::string_view line,
                           const ScanExclusions& exclusions) {
  return ScanVerdict(line, exclusions) ? line.substr(0, kEntryLength)
                                       : std::string_view();
}

void ScanDirectory(Program& program) {
  ProcedureLine scope(program, line::kScanDirectory);
  DosFiles& files = program.os.files;
  ProgramState& state = program.state;

  SetForeground(program, layout::kScanningColour);
  state.catalogueHeld = false;
  // What the interpreter inside the program has just written into the
  // listing file, when it has.
  const std::optional<WrittenOutput> written =
      program.os.commands.TakeWrittenOutput();

  const std::string listingName(kCatalogueFile);
  const int listing = files.open.NextFreeFile();
  files.opening.OpenForReading(listing, listingName);
  // The scratch file is held open through the scan, as the catalogue's
  // place; its entries are written whole once the listing is read.
  const int scratch = files.open.NextFreeFile();
  files.opening.OpenForWriting(scratch, std::string(kCatalogueScratchFile));

  // The bytes written are the listing only while the file opened is the
  // one they went into, unchanged since; else the file is read.
  ListingScan scan(program);
  const std::optional<struct stat> opened =
      written ? files.open.StatusOfOpen(listing) : std::nullopt;
  if (opened && StillHolds(*written, *opened)) {
    scan.TakeHeld(written->bytes);
  } else {
    scan.ReadFrom(listing);
  }
  files.open.Close(listing);
  state.entryCountText = std::to_string(scan.count());
  // The catalogue takes the listing's place under the same name in one
  // step.
  WriteCatalogue(program, scratch, scan.entries());
}

}  // namespace tolvane
