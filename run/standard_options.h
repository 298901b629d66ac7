// SPDX-License-Identifier: MIT
// The two options every Linux program answers, --help and --version, which
// no target path can be (a target starts at the root); and --check-target,
// which says whether a run could use the target of a command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

/// The program's version, as the build gives it.
extern const std::string_view kProgramVersion;

/// What the program prints for `words` (its name left out) when they are
/// exactly "--help" or exactly "--version"; nothing for any other command
/// line, which is a command tail as always.
std::optional<std::string> StandardOptionAnswer(
    const std::vector<std::string>& words);

/// What `tolvane --check-target WORDS` answers: whether a run started with
/// the command line WORDS could use its target, by the rules a run reads
/// and names it with, looking at no disk.
struct TargetCheck {
  /// 0 when a run can use the target; 2 when a run would show the help
  /// screen; else the run-time error number the run would end with.
  int status = 0;
  /// Why not, in one line with every byte that is not printable as \xNN;
  /// "" when the target can be used.
  std::string reason;
};

/// Checks `words` (the command line of a run, its name left out: the target
/// and an optional "DV") as a run takes them: the command tail DOS would
/// pass, the target split from it, and the full path of the target with the
/// DOS rules for names (drive, forbidden characters, blanks, length).
TargetCheck CheckTarget(const std::vector<std::string>& words);

}  // namespace tolvane
