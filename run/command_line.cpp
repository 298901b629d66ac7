// SPDX-License-Identifier: MIT
#include "run/command_line.h"

#include <algorithm>
#include <utility>

#include "console/help_screen.h"
#include "platform/files/dos_paths.h"

namespace tolvane {

namespace {

constexpr char kBlank = ' ';
constexpr char kCarriageReturn = '\r';
constexpr char kNul = '\0';
constexpr char kBackslash = '\\';
constexpr char kDriveSeparator = ':';
constexpr std::string::size_type kShortestTarget = 5;
/// The suffix and the one character before it, normally a blank.
constexpr std::string::size_type kQuietSuffixLength = 3;

}  // namespace

std::string ReadCommandTail(const std::vector<std::string>& words) {
  std::string raw;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) raw += kBlank;
    raw += words[i];
  }
  // When nothing but blanks is found the search gives npos, which min turns into the length, so
  // the tail is empty instead of substr throwing.
  const std::size_t start = std::min(raw.find_first_not_of(kBlank), raw.size());
  const std::size_t end = std::min(
      raw.find_first_of(std::string{kCarriageReturn, kNul}, start), raw.size());
  return UpperDos(std::string_view(raw).substr(start, end - start));
}

bool EndsInQuietSuffix(const std::string& tail) {
  // Without the length test, size() - 2 would wrap round for a tail of 0 or 1 characters.
  return tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "DV") == 0;
}

TargetParts SplitTarget(std::string tail) {
  TargetParts parts;
  // This comes before the suffix is looked for, so "\ADV" with its 4 characters is not quiet.
  if (tail.size() < kShortestTarget) {
    parts.rest = std::move(tail);
    return parts;
  }
  if (EndsInQuietSuffix(tail)) {
    parts.quiet = true;
    // Three characters go whatever the first is: "W.BLT DV" leaves "W.BLT", but "W.BLTDV" leaves
    // "W.BL". At least 5 are there, so 2 or more remain.
    tail.erase(tail.size() - kQuietSuffixLength);
  }
  if (tail.size() >= 2 && tail[1] == kDriveSeparator) {
    parts.drive = tail.substr(0, 2);
    tail.erase(0, 2);
  }
  const auto lastBackslash = tail.rfind(kBackslash);
  if (lastBackslash == std::string::npos) {
    parts.file = tail;
  } else {
    parts.dir = tail.substr(0, lastBackslash + 1);
    parts.file = tail.substr(lastBackslash + 1);
  }
  parts.rest = std::move(tail);
  // An empty file name is let through: "\BBS\" is usable, with file "".
  parts.usable = !parts.dir.empty() && parts.dir.front() == kBackslash;
  return parts;
}

void ParseTarget(Program& program) {
  ProcedureLine procedure(program, line::kParseTarget);
  ProgramState& s = program.state;
  // ShowHelp ends the run by throwing, so nothing below it is reached.
  if (s.commandTail.size() < kShortestTarget) ShowHelp(program);
  TargetParts parts = SplitTarget(s.commandTail);
  if (parts.quiet) s.quietMode = kTrue;
  s.commandTail = std::move(parts.rest);
  s.targetDir = std::move(parts.dir);
  s.targetFile = std::move(parts.file);
  if (!parts.usable) ShowHelp(program);
  // The drive is put back only now, because usable is judged on a directory that starts with its
  // backslash.
  s.targetDir = parts.drive + s.targetDir;
}

}  // namespace tolvane
