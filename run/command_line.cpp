// SPDX-License-Identifier: MIT
#include "run/command_line.h"

#include <algorithm>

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
  const std::size_t start = std::min(raw.find_first_not_of(kBlank), raw.size());
  const std::size_t end = std::min(
      raw.find_first_of(std::string{kCarriageReturn, kNul}, start), raw.size());
  return UpperDos(std::string_view(raw).substr(start, end - start));
}

bool EndsInQuietSuffix(const std::string& tail) {
  return tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "DV") == 0;
}

void ParseTarget(Program& program) {
  ProcedureLine procedure(program, line::kParseTarget);
  ProgramState& s = program.state;
  if (s.commandTail.size() < kShortestTarget) ShowHelp(program);
  if (EndsInQuietSuffix(s.commandTail)) {
    s.quietMode = kTrue;
    s.commandTail.erase(s.commandTail.size() - kQuietSuffixLength);
  }
  std::string drive;
  if (s.commandTail.size() >= 2 && s.commandTail[1] == kDriveSeparator) {
    drive = s.commandTail.substr(0, 2);
    s.commandTail.erase(0, 2);
  }
  const auto lastBackslash = s.commandTail.rfind(kBackslash);
  if (lastBackslash == std::string::npos) {
    s.targetDir.clear();
    s.targetFile = s.commandTail;
  } else {
    s.targetDir = s.commandTail.substr(0, lastBackslash + 1);
    s.targetFile = s.commandTail.substr(lastBackslash + 1);
  }
  if (s.targetDir.empty() || s.targetDir.front() != kBackslash) {
    ShowHelp(program);
  }
  s.targetDir = drive + s.targetDir;
}

}  // namespace tolvane
