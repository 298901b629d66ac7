// SPDX-License-Identifier: MIT
#include "run/status_report.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
#include "rotation/install_selection.h"
#include "rotation/resolve_leftovers.h"
#include "rotation/rotation_state.h"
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
      entry.host = BaseName(files.names.HostPath(ChosenName(entry.entry)));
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
  bool present = false;          ///< a file of the name is there
  /// How the next run ends reading it, if it fails.
  std::optional<RunTimeError> failure;
};

StoredState ReadStoredState(DosFiles& files) {
  StoredState stored;
  try {
    const RotationState state = ReadRotationState(files);
    stored.present = state.held != RotationState::Held::kNothing;
    if (state.held != RotationState::Held::kItem) {
      stored.shown = stored.present ? "empty" : "absent";
      stored.firstRun = true;
      return stored;
    }
    stored.shown = ShownValue(state.item);
    stored.index = ConvertIndex(state.item);
  } catch (const RunTimeError& error) {
    stored.present = true;
    if (stored.shown.empty()) stored.shown = "unreadable";
    stored.failure = error;
    if (error.number() == err::kPermissionDenied) {
      stored.shown += " (held by a run in progress?)";
    }
  }
  return stored;
}

/// The name the last run's catalogue has at `index`, or "" when it says
/// nothing usable there.
std::string LastInstalled(DosFiles& files, int16_t index) {
  try {
    const std::string line = CatalogueEntryAt(files, index);
    return line.size() == kEntryWidth ? ChosenName(line) : "";
  } catch (const RunTimeError&) {
    return "";
  }
}

/// The rotation the next run makes of a listing: every entry line of it,
/// and the catalogue in the order of the run.
struct Rotation {
  std::vector<ListedEntry> entries;
  std::vector<CatalogueSlot> slots;
  /// For each kept entry, its place in `entries`.
  std::map<std::string, size_t> placeOf;
};

/// The rotation of `listing`; `givenBack`, when not "", is the screen the
/// next run gives "tmp.fil" back as before it lists the directory, so that
/// its listing holds it too.
Rotation ReadRotation(const std::string& listing, DosFiles& files,
                      const ScanExclusions& exclusions,
                      const std::string& givenBack) {
  Rotation rotation;
  rotation.entries = ListedEntries(listing, files);
  if (!givenBack.empty()) {
    rotation.entries.push_back(
        {EntryOf(givenBack), "",
         std::string(kScratchCopyFile) + " (given back)"});
  }
  for (size_t i = 0; i < rotation.entries.size(); ++i) {
    const ListedEntry& entry = rotation.entries[i];
    const std::string_view kept = entry.line.empty()
                                      ? std::string_view(entry.entry)
                                      : KeptEntry(entry.line, exclusions);
    if (kept.empty() || rotation.placeOf.count(entry.entry) != 0) continue;
    rotation.slots.push_back(ToSlot(kept));
    rotation.placeOf[entry.entry] = i;
  }
  OrderSlots(rotation.slots.data(), static_cast<int>(rotation.slots.size()));
  return rotation;
}

/// What the next run installs: the index of its entry (0 for none), its
/// name, the text of the "next" line, and the name the last run installed.
struct NextRun {
  int next = 0;
  std::string name;
  std::string text;
  std::string lastName;
  /// The index the run stores, when it gets that far.
  std::optional<int16_t> stores;
};

NextRun PlanNextRun(DosFiles& files, const StoredState& stored,
                    const std::vector<CatalogueSlot>& slots) {
  NextRun plan;
  const int count = static_cast<int>(slots.size());
  if (stored.failure) {
    plan.text =
        "none: the next run ends with " + ErrorText(stored.failure->number());
    return plan;
  }
  if (count > INT16_MAX) {
    plan.text = "none: the next run ends with " + ErrorText(err::kOverflow);
    return plan;
  }
  const int next = stored.firstRun
                       ? 1
                       : NextIndex(*stored.index, static_cast<int16_t>(count));
  plan.stores = static_cast<int16_t>(next);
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
    plan.name = ChosenName(std::string_view(slot.data(), slot.size()));
    plan.text = DecimalText(next) + "  " + plan.name;
  }
  return plan;
}

/// The target as the words after "--status" give it: its file name and its
/// whole DOS path; both "" when none is given.
struct StatusTarget {
  std::string file;
  std::string path;
};

/// What the next run does with a "tmp.fil" left in the working directory.
struct Leftover {
  bool present = false;
  std::string givenBackAs;  ///< the screen it becomes again, or ""
  std::optional<RunTimeError> failure;
};

Leftover ReadLeftover(DosFiles& files, const StatusTarget& target) {
  Leftover leftover;
  try {
    leftover.present = files.names.Exists(std::string(kScratchCopyFile));
    if (leftover.present) {
      leftover.givenBackAs = LeftoverGivenBackAs(files, target.path);
    }
  } catch (const RunTimeError& error) {
    leftover.failure = error;
  }
  return leftover;
}

/// How the next run ends, as far as it can be known without writing: the
/// exit status it will have and the text of the "outcome" line.
struct Outcome {
  int status = kExitInstalled;
  std::string text;
};

/// Raises 75 as the run does when it must delete or empty the read-only
/// file `name`.
void CheckNotReadOnly(DosFiles& files, const std::string& name,
                      std::string_view doing) {
  const std::optional<struct stat> status = files.names.Status(name);
  if (status && S_ISREG(status->st_mode) && IsReadOnly(*status)) {
    Raise(err::kPathFileAccessError,
          Cause(doing, files.names.HostPath(name), kReadOnly));
  }
}

/// The steps of the next run up to the listing that can be checked without
/// writing: the leftover copy, the probe of the target's name in the
/// working directory, and the catalogue's place.
void CheckBeforeTheListing(DosFiles& files, const Leftover& leftover,
                           const StatusTarget& target) {
  const std::string scratch(kScratchCopyFile);
  if (leftover.failure) throw *leftover.failure;
  if (leftover.present) {
    if (leftover.givenBackAs.empty()) {
      CheckNotReadOnly(files, scratch, "deleting");
    }
    files.directory.CheckCanCreate(scratch);
  }
  if (!target.file.empty()) {
    // The probe of the target's name: a missing file is made and removed,
    // an empty one removed.
    const std::optional<struct stat> status = files.names.Status(target.file);
    if (!status) {
      files.directory.CheckCanCreate(target.file);
    } else if (S_ISREG(status->st_mode) && status->st_size == 0) {
      CheckNotReadOnly(files, target.file, "deleting");
      files.directory.CheckCanCreate(target.file);
    }
  }
  files.directory.CheckCanCreate(std::string(kCatalogueFile));
}

/// The steps of the installation that can be checked without writing.
void CheckTheInstallation(DosFiles& files, const StatusTarget& target,
                          const std::string& chosen) {
  if (!target.path.empty()) {
    CheckTargetHasNoTwin(files, target.path);
    const std::optional<struct stat> status = files.names.Status(target.path);
    if (status && !S_ISREG(status->st_mode)) {
      Raise(err::kPathFileAccessError,
            Cause("opening", files.names.HostPath(target.path), kNotAFile));
    }
    if (!status || status->st_size == 0) {
      // The probe makes a missing target and removes an empty one.
      if (status) CheckNotReadOnly(files, target.path, "deleting");
      files.directory.CheckCanCreate(target.path);
    } else {
      files.replace.CheckReplaceable(target.path);
    }
  }
  // The copy reads the screen: a file its owner may not read, or a second
  // name of a file others may not read, is refused whoever runs the program.
  files.opening.CheckReadable(chosen);
  if (const std::optional<struct stat> status = files.names.Status(chosen)) {
    if (const std::string_view unfit = UnfitFor(*status, FileNeed::kReadable);
        !unfit.empty()) {
      Raise(err::kPathFileAccessError,
            Cause("copying", files.names.HostPath(chosen), unfit));
    }
  }
  if (!target.path.empty()) files.directory.CheckCanReplace(target.path);
}

Outcome PredictOutcome(DosFiles& files, const StatusTarget& target,
                       const Leftover& leftover, const StoredState& stored,
                       int count, const NextRun& plan) {
  Outcome outcome;
  try {
    CheckBeforeTheListing(files, leftover, target);
    if (stored.failure) throw *stored.failure;
    if (stored.present)
      files.replace.CheckReplaceable(std::string(kRotationStateFile));
    if (count > INT16_MAX) {
      Raise(err::kOverflow, "counting the screen files: more than 32767");
    }
    CheckSlotCount(count, files.names.WorkingHostDir());
    if (plan.next < 1) {
      outcome.status = kExitHelpShown;
      outcome.text = "help screen: the index " + stored.shown +
                     " in tl.dat moves on to " +
                     DecimalText(plan.stores.value_or(0)) +
                     ", below 1, so no screen is installed";
      return outcome;
    }
    CheckTheInstallation(files, target, plan.name);
  } catch (const RunTimeError& error) {
    outcome.status = error.number();
    outcome.text = ErrorText(error.number()) + ": " + error.cause();
    return outcome;
  }
  outcome.text = "installs " + plan.name;
  if (target.path.empty()) {
    outcome.text += " (no target given: the target is not checked)";
  } else {
    outcome.text += " over " + files.names.HostPath(target.path);
  }
  if (!leftover.givenBackAs.empty()) {
    outcome.text += ", after tmp.fil is given back as " + leftover.givenBackAs;
  }
  return outcome;
}

/// The configurations of the units (NAME.conf in `dir`) whose screens
/// directory is the working directory `workingDir`, by path, in name order.
std::vector<std::string> ConfigurationsOf(HostFiles& host,
                                          const std::string& dir,
                                          const std::string& workingDir) {
  std::vector<std::string> found;
  struct stat working {};
  std::vector<std::string> names;
  if (dir.empty() || host.Lstat(workingDir, &working) < 0 ||
      host.ListDirectory(dir, &names) < 0) {
    return found;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!name.ends_with(".conf") || name.front() == '.') continue;
    const std::string path = dir + "/" + name;
    const int fd = host.Open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) continue;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.size() < (1 << 20) &&
           (n = host.Read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    host.Close(fd);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      start = end + 1;
      if (!line.starts_with("screens=")) continue;
      const std::string screens(line.substr(8));
      struct stat status {};
      if (host.Lstat(screens, &status) == 0 && S_ISDIR(status.st_mode) &&
          status.st_dev == working.st_dev && status.st_ino == working.st_ino) {
        found.push_back(path);
        break;
      }
    }
  }
  return found;
}

std::string HeaderLines(const std::string& dir, const StatusTarget& target,
                        const StoredState& stored, const Leftover& leftover,
                        int count, const NextRun& plan, const Outcome& outcome,
                        const std::vector<std::string>& sharedBy) {
  std::string out;
  out += HeaderLine("directory", ShownText(dir));
  out += HeaderLine(
      "target", target.file.empty() ? "none given" : ShownText(target.file));
  out += HeaderLine(kRotationStateFile, stored.shown);
  if (leftover.present) {
    out += HeaderLine(kScratchCopyFile,
                      leftover.givenBackAs.empty()
                          ? "removed by the next run"
                          : "given back as " + leftover.givenBackAs +
                                " by the next run (the screen it was "
                                "installing)");
  }
  out += HeaderLine("entries", std::to_string(count));
  if (!stored.index) {
    out += HeaderLine("last", "none");
  } else {
    out += HeaderLine("last",
                      DecimalText(*stored.index) + "  " +
                          (plan.lastName.empty() ? "unknown" : plan.lastName));
  }
  out += HeaderLine("next", plan.text);
  out += HeaderLine("outcome", ShownText(outcome.text));
  if (sharedBy.size() > 1) {
    std::string names;
    for (const std::string& path : sharedBy) {
      names += (names.empty() ? "" : ", ") + ShownText(path);
    }
    out += HeaderLine("shared", names +
                                    " name this directory: their runs share "
                                    "tl.dat and split the rotation");
  }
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
  StatusTarget target;
  if (!targetWords.empty()) {
    const std::string tail = ReadCommandTail(targetWords);
    const TargetParts parts = SplitTarget(tail);
    if (tail.size() > kLongestCommandTail || !parts.usable ||
        parts.file.empty()) {
      return NotATarget(tail);
    }
    target.file = parts.file;
    target.path = parts.drive + parts.dir + parts.file;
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

  DosFiles& files = sources.files;
  const ScanExclusions exclusions = RunExclusions(files, target.file);
  const Leftover leftover = ReadLeftover(files, target);
  const Rotation rotation =
      ReadRotation(listing, files, exclusions, leftover.givenBackAs);
  const StoredState stored = ReadStoredState(files);
  const NextRun plan = PlanNextRun(files, stored, rotation.slots);
  const int count = static_cast<int>(rotation.slots.size());
  const Outcome outcome =
      PredictOutcome(files, target, leftover, stored, count, plan);
  answer.status = outcome.status;
  answer.report =
      HeaderLines(
          dir, target, stored, leftover, count, plan, outcome,
          ConfigurationsOf(sources.host, sources.configurationDir, dir)) +
      RotationTable(rotation, plan) +
      LeftOutTable(sources.host, dir, std::move(hostNames), rotation,
                   exclusions);
  return answer;
}

}  // namespace tolvane
