// SPDX-License-Identifier: MIT
// The command line: the command tail as the program receives it, and the
// target path read from it.
#pragma once

#include <string>
#include <vector>

#include "program/program.h"

namespace tolvane {

/// The command tail from the words the program was started with (the
/// program's name left out), joined with single blanks: leading blanks
/// skipped, ended by a CR or NUL, letters a to z upper-cased.
std::string ReadCommandTail(const std::vector<std::string>& words);

/// True when the tail ends in the quiet suffix "DV".
bool EndsInQuietSuffix(const std::string& tail);

/// A command tail split as a target: the quiet suffix and the drive taken
/// off, the rest split at its last backslash.
struct TargetParts {
  bool quiet = false;
  std::string drive;  ///< "C:" and the like, or ""
  std::string rest;   ///< the tail without the quiet suffix and the drive
  std::string dir;    ///< up to the last backslash, without the drive
  std::string file;   ///< after it
  /// True when the tail names a target: long enough, and a directory from
  /// the root.
  bool usable = false;
};

/// Splits a command tail (as ReadCommandTail gives it) the way a run reads
/// its target; a run shows the help screen when it is not usable.
TargetParts SplitTarget(std::string tail);

/// Splits commandTail into targetDir, targetFile and quietMode; shows the
/// help screen (ending the run) when the tail cannot be read as a target.
void ParseTarget(Program& program);

}  // namespace tolvane
