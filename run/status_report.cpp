// SPDX-License-Identifier: MIT
#include "run/status_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "catalogue/scan_directory.h"
#include "catalogue/sort_catalogue.h"
#include "platform/files/dos_paths.h"
#include "platform/files/file_fitness.h"
#include "platform/files/held_lines.h"
#include "platform/files/name_resolver.h"
#include "platform/files/outside_files.h"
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

/// One entry line of the listing: its 12-character entry, the whole line,
/// the host name the file services find for it, and whether the scan keeps
/// it.
struct ListedEntry {
  std::string entry;
  std::string line;
  std::string host;
  LineVerdict verdict;
};

/// The entry lines of a listing (every line the scan does not take for
/// something other than a file's line: the header, the "." and ".." lines
/// and the summary), each with its host name and what the scan makes of
/// it.
std::vector<ListedEntry> ListedEntries(const std::string& listing,
                                       DosFiles& files,
                                       const ScanExclusions& exclusions) {
  std::vector<ListedEntry> listed;
  // Cut into lines as the scan cuts the listing it holds.
  HeldLines lines(listing);
  std::string spelled;
  while (!lines.AtEnd()) {
    const std::string line(lines.Next(spelled));
    const LineVerdict verdict = ScanVerdict(line, exclusions);
    if (verdict.reason == LineReason::kNoFileLine) continue;
    ListedEntry entry{line.substr(0, kEntryWidth), line, "", verdict};
    try {
      entry.host = BaseName(files.names.HostPath(ChosenName(entry.entry)));
    } catch (const RunTimeError&) {
      // Left without a host name: no file answers to it.
    }
    listed.push_back(std::move(entry));
  }
  return listed;
}

/// Why the scan leaves a listed line out of the rotation.
std::string ListedReason(const ListedEntry& listed) {
  switch (listed.verdict.reason) {
    case LineReason::kEntry:
    case LineReason::kNoFileLine:
      break;
    case LineReason::kNoDate:
      return "no date in its line";
    case LineReason::kOwnFile:
      return "excluded extension " + std::string(ExtensionField(listed.line));
    case LineReason::kDirectory:
      return "directory";
    case LineReason::kDirectoryExtension:
      return "excluded extension DIR";
    case LineReason::kScratchCopy:
      return "scratch copy of a run";
    case LineReason::kTargetName:
      return "the target's name";
  }
  return "not a file line";
}

/// Why the listing leaves a host name out.
std::string_view UnlistedReason(Unlisted why) {
  switch (why) {
    case Unlisted::kHidden:
      return "hidden file";
    case Unlisted::kCaseTwin:
      return "case twin: not listed";
    case Unlisted::kNoAlias:
      return "no short alias left";
    case Unlisted::kLink:
      return "symbolic link";
    case Unlisted::kDirectory:
      return "directory";
    case Unlisted::kNotAFile:
      return "not a regular file";
    case Unlisted::kVanished:
      break;
  }
  return "vanished while listed";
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
  rotation.entries = ListedEntries(listing, files, exclusions);
  if (!givenBack.empty()) {
    rotation.entries.push_back({EntryOf(givenBack),
                                "",
                                std::string(kScratchCopyFile) + " (given back)",
                                {LineReason::kEntry}});
  }
  for (size_t i = 0; i < rotation.entries.size(); ++i) {
    const ListedEntry& entry = rotation.entries[i];
    if (!entry.verdict || rotation.placeOf.count(entry.entry) != 0) continue;
    rotation.slots.push_back(ToSlot(entry.entry));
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
  if (status && S_ISREG(status->st_mode)) {
    CheckRegular(*status, FileNeed::kWritable, doing,
                 files.names.HostPath(name));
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
      CheckRegular(*status, FileNeed::kWritable, "deleting",
                   files.names.HostPath(target.file));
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
    if (status) {
      CheckRegular(*status, FileNeed::kRegular, "opening",
                   files.names.HostPath(target.path));
    }
    if (!status || status->st_size == 0) {
      // The probe makes a missing target and removes an empty one.
      if (status) {
        CheckRegular(*status, FileNeed::kWritable, "deleting",
                     files.names.HostPath(target.path));
      }
      files.directory.CheckCanCreate(target.path);
    } else {
      files.replace.CheckReplaceable(target.path);
    }
  }
  // The copy reads the screen: a file its owner may not read, or a second
  // name of a file others may not read, is refused whoever runs the program.
  files.opening.CheckReadable(chosen);
  if (const std::optional<struct stat> status = files.names.Status(chosen)) {
    CheckRegular(*status, FileNeed::kReadable, "copying",
                 files.names.HostPath(chosen));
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
  if (dir.empty()) return found;
  for (const std::string& name : HostNamesOf(host, dir)) {
    if (!name.ends_with(".conf") || name.front() == '.') continue;
    const std::string path = dir + "/" + name;
    const std::string text = ReadHostText(host, path, 1 << 20);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      start = end + 1;
      if (!line.starts_with("screens=")) continue;
      if (IsSameHostDirectory(host, std::string(line.substr(8)), workingDir)) {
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
/// why, in byte order: the listed ones the scan leaves out, and `unlisted`,
/// which the listing leaves out; "" when every name joins it.
std::string LeftOutTable(const Rotation& rotation,
                         const std::vector<UnlistedName>& unlisted) {
  std::vector<std::pair<std::string, std::string>> left;
  for (const ListedEntry& listed : rotation.entries) {
    if (!listed.verdict && !listed.host.empty()) {
      left.emplace_back(listed.host, ListedReason(listed));
    }
  }
  for (const UnlistedName& name : unlisted) {
    left.emplace_back(name.host, UnlistedReason(name.why));
  }
  if (left.empty()) return "";
  std::sort(left.begin(), left.end());
  std::string out =
      "\n" + Padded("NOT IN THE ROTATION", kReasonWidth) + "HOST NAME\n";
  for (const auto& [name, reason] : left) {
    out += Padded(reason, kReasonWidth) + ShownText(name) + "\n";
  }
  return out;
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
  std::vector<UnlistedName> unlisted;
  std::string listing;
  StatusAnswer answer;
  try {
    listing = sources.listing(&unlisted);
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
      RotationTable(rotation, plan) + LeftOutTable(rotation, unlisted);
  return answer;
}

}  // namespace tolvane
