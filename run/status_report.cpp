// SPDX-License-Identifier: MIT
#include "run/status_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "catalogue/scan_directory.h"
#include "catalogue/sort_catalogue.h"
#include "platform/files/dos_paths.h"
#include "platform/files/host_errors.h"
#include "platform/files/listing_columns.h"
#include "platform/run_time_error.h"
#include "platform/shown_text.h"
#include "program/file_names.h"
#include "program/program.h"
#include "rotation/advance_rotation.h"
#include "rotation/index_conversion.h"
#include "rotation/select_entry.h"
#include "run/command_line.h"

namespace tolvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
/// Width of the key of a header line, and of the columns of the tables.
constexpr int kKeyWidth = 11;
constexpr int kMarkWidth = 6;
constexpr int kIndexWidth = 7;
constexpr int kDosNameWidth = 14;
constexpr int kReasonWidth = 24;

/// A value read from a file or the command line: as it stands, or quoted
/// and cut when it is long.
std::string ShownValue(std::string_view value) {
  return value.size() > kQuotedBytes ? QuotedText(value) : ShownText(value);
}

std::string Padded(std::string text, int width) {
  if (text.size() < static_cast<size_t>(width)) text.resize(width, ' ');
  return text;
}

std::string HeaderLine(std::string_view key, const std::string& value) {
  return Padded(std::string(key), kKeyWidth) + value + "\n";
}

std::string ErrorText(int number) {
  return "error " + std::to_string(number) + " (" +
         std::string(ErrorMessage(number)) + ")";
}

/// The last component of a host path.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// One entry line of the listing: its 12-character entry, the whole line,
/// and the host name the file services find for it.
struct ListedEntry {
  std::string entry;
  std::string line;
  std::string host;
};

/// The entry lines of a listing (every line but the header, the "." and
/// ".." lines and the summary, none of which begins with a name), each with
/// its host name.
std::vector<ListedEntry> ListedEntries(const std::string& listing,
                                       DosFiles& files) {
  std::vector<ListedEntry> listed;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find(kLineEnd, start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + kLineEnd.size();
    if (line.size() < kEntryWidth || line.front() == ' ' ||
        line.front() == '.') {
      continue;
    }
    ListedEntry entry{line.substr(0, kEntryWidth), line, ""};
    try {
      entry.host = BaseName(files.HostPath(ChosenName(entry.entry)));
    } catch (const RunTimeError&) {
      // Left without a host name: no file answers to it.
    }
    listed.push_back(std::move(entry));
  }
  return listed;
}

/// Why a listed line is not an entry of the rotation.
std::string ListedReason(const ListedEntry& listed,
                         const ScanExclusions& exclusions) {
  const std::string_view line = listed.line;
  if (line.find(listing::kDirectoryMark) != std::string_view::npos) {
    return "directory";
  }
  const std::string_view extension =
      line.size() >= kEntryWidth ? ExtensionField(line) : "";
  if (line.find(listing::kDirectoryWord) != std::string_view::npos) {
    return "excluded extension DIR";
  }
  for (const std::string_view excluded : kExcludedExtensions) {
    if (extension == excluded) {
      return "excluded extension " + std::string(extension);
    }
  }
  if (listed.entry == exclusions.scratchCopy) return "scratch copy of a run";
  if (listed.entry == exclusions.targetEntry) return "the target's name";
  return "not a file line";
}

/// Why a host name that the listing does not show is not listed. `all` is
/// every host name of the directory.
std::string UnlistedReason(HostFiles& host, const std::string& dir,
                           const std::string& name,
                           const std::vector<std::string>& all) {
  struct stat status {};
  if (host.Lstat(dir + "/" + name, &status) < 0) return "status unreadable";
  if (name.front() == '.') return "hidden file";
  if (S_ISLNK(status.st_mode)) return "symbolic link";
  if (S_ISDIR(status.st_mode)) return "directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  // A regular file that is not listed is the other spelling of a listed
  // name, or a long name whose every short alias is taken.
  const std::string spelled = UpperDos(name);
  for (const std::string& other : all) {
    if (other != name && UpperDos(other) == spelled) {
      return "case twin: not listed";
    }
  }
  return "no short alias left";
}

/// What the state file holds, as the next run reads it.
struct StoredState {
  std::string shown;             ///< for the tl.dat line
  std::optional<int16_t> index;  ///< the stored index, when one is read
  bool firstRun = false;         ///< absent or empty: the run starts at 1
  std::string failure;           ///< how the next run ends, if it fails
};

StoredState ReadStoredState(DosFiles& files) {
  StoredState stored;
  const std::string name(kRotationStateFile);
  try {
    const std::optional<struct stat> status = files.Status(name);
    if (!status) {
      stored.shown = "absent";
      stored.firstRun = true;
      return stored;
    }
    if (S_ISREG(status->st_mode) && status->st_size == 0) {
      stored.shown = "empty";
      stored.firstRun = true;
      return stored;
    }
    // Read as the run reads it: its first item. The file is held only for
    // as long as it takes to read.
    const int number = files.NextFreeFile();
    files.OpenForReading(number, name);
    std::string item;
    try {
      item = files.ReadItem(number);
    } catch (...) {
      files.Close(number);
      throw;
    }
    files.Close(number);
    stored.shown = ShownValue(item);
    stored.index = ConvertIndex(item);
  } catch (const RunTimeError& error) {
    if (stored.shown.empty()) stored.shown = "unreadable";
    stored.failure = ErrorText(error.number());
    if (error.number() == err::kPermissionDenied) {
      stored.shown += " (held by a run in progress?)";
    }
  }
  return stored;
}

/// The name the last run's catalogue has at `index`, or "" when it says
/// nothing usable there.
std::string LastInstalled(DosFiles& files, int16_t index) {
  if (index < 1) return "";
  const std::string name(kCatalogueFile);
  try {
    if (!files.Exists(name)) return "";
    const int number = files.NextFreeFile();
    files.OpenForReading(number, name);
    std::string line;
    for (int i = 0; i < index && !files.AtEnd(number); ++i) {
      line = files.ReadLine(number);
      if (i + 1 == index) {
        files.Close(number);
        return line.size() == kEntryWidth ? ChosenName(line) : "";
      }
    }
    files.Close(number);
  } catch (const RunTimeError&) {
    files.CloseAll();
  }
  return "";
}

/// The rotation the next run makes of a listing: every entry line of it,
/// and the catalogue in the order of the run.
struct Rotation {
  std::vector<ListedEntry> entries;
  std::vector<CatalogueSlot> slots;
  /// For each kept entry, its place in `entries`.
  std::map<std::string, size_t> placeOf;
};

Rotation ReadRotation(const std::string& listing, DosFiles& files,
                      const ScanExclusions& exclusions) {
  Rotation rotation;
  rotation.entries = ListedEntries(listing, files);
  for (size_t i = 0; i < rotation.entries.size(); ++i) {
    const ListedEntry& entry = rotation.entries[i];
    const std::string_view kept = KeptEntry(entry.line, exclusions);
    if (kept.empty()) continue;
    rotation.slots.push_back(ToSlot(kept));
    rotation.placeOf[entry.entry] = i;
  }
  OrderSlots(rotation.slots.data(), static_cast<int>(rotation.slots.size()));
  return rotation;
}

/// What the next run installs: the index of its entry (0 for none) and the
/// text of the "next" line, with the name the last run installed.
struct NextRun {
  int next = 0;
  std::string text;
  std::string lastName;
};

NextRun PlanNextRun(DosFiles& files, const StoredState& stored,
                    const std::vector<CatalogueSlot>& slots) {
  NextRun plan;
  const int count = static_cast<int>(slots.size());
  if (!stored.failure.empty()) {
    plan.text = "none: the next run ends with " + stored.failure;
    return plan;
  }
  if (count > INT16_MAX) {
    plan.text = "none: the next run ends with " + ErrorText(err::kOverflow);
    return plan;
  }
  const int next = stored.firstRun
                       ? 1
                       : NextIndex(*stored.index, static_cast<int16_t>(count));
  if (stored.index) plan.lastName = LastInstalled(files, *stored.index);
  if (count < 1 || count > kMaxCatalogueSlots) {
    plan.text = "none: the next run stores " + DecimalText(next) +
                " and ends with " + ErrorText(err::kSubscriptOutOfRange) +
                (count < 1 ? ": no screen files" : ": too many screen files");
  } else if (next < 1) {
    plan.text = "none: the next run stores " + DecimalText(next) +
                " and shows the help screen";
  } else {
    const CatalogueSlot& slot = slots[next - 1];
    plan.next = next;
    plan.text = DecimalText(next) + "  " +
                ChosenName(std::string_view(slot.data(), slot.size()));
  }
  return plan;
}

std::string HeaderLines(const std::string& dir, const std::string& targetFile,
                        const StoredState& stored, int count,
                        const NextRun& plan) {
  std::string out;
  out += HeaderLine("directory", ShownText(dir));
  out += HeaderLine("target",
                    targetFile.empty() ? "none given" : ShownText(targetFile));
  out += HeaderLine(kRotationStateFile, stored.shown);
  out += HeaderLine("entries", std::to_string(count));
  if (!stored.index) {
    out += HeaderLine("last", "none");
  } else {
    out += HeaderLine("last",
                      DecimalText(*stored.index) + "  " +
                          (plan.lastName.empty() ? "unknown" : plan.lastName));
  }
  out += HeaderLine("next", plan.text);
  return out;
}

/// The table of the rotation set, one line for each entry in the order of
/// the run, marked where it is the last or the next.
std::string RotationTable(const Rotation& rotation, const NextRun& plan) {
  std::string out = "\n" + Padded("MARK", kMarkWidth) +
                    Padded("INDEX", kIndexWidth) +
                    Padded("DOS NAME", kDosNameWidth) + "HOST NAME\n";
  for (size_t i = 0; i < rotation.slots.size(); ++i) {
    const std::string entry(rotation.slots[i].data(), rotation.slots[i].size());
    const std::string name = ChosenName(entry);
    const ListedEntry& listed = rotation.entries[rotation.placeOf.at(entry)];
    const bool isNext = static_cast<int>(i) + 1 == plan.next;
    const bool isLast = !plan.lastName.empty() && name == plan.lastName;
    const char* mark = isNext && isLast ? "both"
                       : isNext         ? "next"
                       : isLast         ? "last"
                                        : "";
    out += Padded(mark, kMarkWidth) +
           Padded(std::to_string(i + 1), kIndexWidth) +
           Padded(name, kDosNameWidth) +
           (listed.host.empty() ? "?" : ShownText(listed.host)) + "\n";
  }
  return out;
}

/// The table of the host names that do not join the rotation, each with
/// why; "" when every name joins it.
std::string LeftOutTable(HostFiles& host, const std::string& dir,
                         std::vector<std::string> hostNames,
                         const Rotation& rotation,
                         const ScanExclusions& exclusions) {
  std::vector<std::string> inRotation;
  for (const auto& [entry, place] : rotation.placeOf) {
    inRotation.push_back(rotation.entries[place].host);
  }
  std::sort(hostNames.begin(), hostNames.end());
  std::sort(inRotation.begin(), inRotation.end());
  std::string left;
  for (const std::string& name : hostNames) {
    if (std::binary_search(inRotation.begin(), inRotation.end(), name)) {
      continue;
    }
    const auto listed =
        std::find_if(rotation.entries.begin(), rotation.entries.end(),
                     [&name](const ListedEntry& e) { return e.host == name; });
    const std::string reason = listed != rotation.entries.end()
                                   ? ListedReason(*listed, exclusions)
                                   : UnlistedReason(host, dir, name, hostNames);
    left += Padded(reason, kReasonWidth) + ShownText(name) + "\n";
  }
  if (left.empty()) return "";
  return "\n" + Padded("NOT IN THE ROTATION", kReasonWidth) + "HOST NAME\n" +
         left;
}

/// The answer to words after "--status" that name no target.
StatusAnswer NotATarget(const std::string& tail) {
  StatusAnswer answer;
  answer.status = kExitHelpShown;
  answer.error = "tolvane: --status: not a target: " + ShownValue(tail) +
                 " (a path from the root with backslashes, such as "
                 "'\\SRV\\BBS\\WELCOME.BLT')";
  return answer;
}

}  // namespace

StatusAnswer ReportStatus(StatusSources& sources,
                          const std::vector<std::string>& targetWords) {
  std::string targetFile;
  if (!targetWords.empty()) {
    const std::string tail = ReadCommandTail(targetWords);
    const TargetParts target = SplitTarget(tail);
    if (tail.size() > kLongestCommandTail || !target.usable ||
        target.file.empty()) {
      return NotATarget(tail);
    }
    targetFile = target.file;
  }

  const std::string& dir = sources.hostWorkingDir;
  std::vector<std::string> hostNames;
  const int listed = sources.host.ListDirectory(dir, &hostNames);
  std::string listing;
  StatusAnswer answer;
  try {
    listing = sources.listing();
    if (listed < 0) {
      RaiseHostError(listed, HostUse::kDirectory, "listing", dir);
    }
  } catch (const RunTimeError& error) {
    answer.status = error.number();
    answer.error =
        "tolvane: " + ErrorText(error.number()) + ": " +
        ShownText(error.cause().empty() ? "listing " + dir : error.cause());
    return answer;
  }

  const ScanExclusions exclusions(targetFile);
  const Rotation rotation = ReadRotation(listing, sources.files, exclusions);
  const StoredState stored = ReadStoredState(sources.files);
  const NextRun plan = PlanNextRun(sources.files, stored, rotation.slots);
  answer.report = HeaderLines(dir, targetFile, stored,
                              static_cast<int>(rotation.slots.size()), plan) +
                  RotationTable(rotation, plan) +
                  LeftOutTable(sources.host, dir, std::move(hostNames),
                               rotation, exclusions);
  return answer;
}

}  // namespace tolvane
