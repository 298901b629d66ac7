// SPDX-License-Identifier: MIT
// The working directory's listing, filtered into the catalogue file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dos_paths.h"
#include "program/file_names.h"
#include "program/program.h"

namespace tolvane {

/// The command that leaves the listing in the catalogue file.
inline const std::string kListingCommand =
    "dir > " + std::string(kCatalogueFile) + " < nul";

/// The extensions of the program's own files, whose lines never join the
/// catalogue.
inline constexpr std::string_view kExcludedExtensions[] = {"DAT", "EXE", "BAS",
                                                           "TMP"};
/// The extension field of a listing line at least kEntryWidth long.
inline std::string_view ExtensionField(std::string_view line) {
  return line.substr(kEntryExtensionStart, kExtensionFieldWidth);
}

/// Why a listing line is or is not a file to rotate.
enum class LineReason {
  kEntry,       ///< it passes every test: a file to rotate
  kNoFileLine,  ///< too short to hold a date, the "." or ".." entry, or a
                ///< line that begins with a blank (no entry's name does)
  kNoDate,      ///< the date's dashes are not in their columns
  kOwnFile,     ///< an extension of the program's own files
  kDirectory,   ///< a subdirectory's mark
  kDirectoryExtension,  ///< the extension DIR, between blanks as the scan
                        ///< finds a subdirectory's word
  kScratchCopy,         ///< the scratch copy of an installation
  kTargetName,          ///< a file of the target's name
};

/// What a test of a listing line finds: true for a file to rotate, else
/// the first test the line fails.
struct LineVerdict {
  LineReason reason;
  explicit operator bool() const { return reason == LineReason::kEntry; }
};

/// Whether a listing line describes a file to rotate (the five tests, and
/// no line that begins with a blank: no entry's name does), and if not,
/// why. The tests of fixed columns come first, the search of the line last.
LineVerdict IsCatalogueLine(std::string_view line);

/// The 12-character entry (name field, blank, extension field) that a file
/// of this DOS name has in the listing, or "" when no listed file can have
/// the name (it is not an 8.3 name).
std::string EntryOf(std::string_view name);

/// The entries the scan leaves out although their lines pass the tests:
/// the scratch copy of an installation, and a file of the target's name
/// (`targetFile`), which the installation replaces when the target lies in
/// the working directory. A target name that is no 8.3 name is left out by
/// the name its file is listed under, `listedTarget` (its alias).
struct ScanExclusions {
  explicit ScanExclusions(std::string_view targetFile,
                          std::string_view listedTarget = {});
  std::string scratchCopy;
  std::string targetEntry;  ///< "" when no listed file has the name
};

/// The exclusions of a run for `targetFile` in the working directory of
/// `files`: a long target name is looked up there for its alias.
ScanExclusions RunExclusions(DosFiles& files, std::string_view targetFile);

/// Whether the scan keeps a listing line: IsCatalogueLine, then the
/// entries `exclusions` leave out.
LineVerdict ScanVerdict(std::string_view line,
                        const ScanExclusions& exclusions);

/// The catalogue entry (the first 12 characters) that a listing line gives,
/// or "" when the line does not join the catalogue.
std::string_view KeptEntry(std::string_view line,
                           const ScanExclusions& exclusions);

/// True when a catalogue line holding `slot` reads back as these 12 bytes:
/// no byte in it ends or changes a line as the file services read one.
bool ReadsBackWhole(const CatalogueSlot& slot);

/// Writes `slots` as the whole catalogue file through its scratch file in
/// one write, renamed into place without a flush (every run makes the
/// catalogue afresh before it reads it), and holds them in the program
/// state when the file reads back as exactly these entries. The scratch is
/// open for writing, empty, under file number `number`.
void WriteCatalogue(Program& program, int number,
                    const std::vector<CatalogueSlot>& slots);

/// Reads the listing in the catalogue file, writes the kept entries to the
/// catalogue file under the same name and sets entryCountText. Left out
/// besides: the scratch copy, and a file with the target's name, which the
/// installation replaces when the target lies in the working directory.
void ScanDirectory(Program& program);

}  // namespace tolvane
