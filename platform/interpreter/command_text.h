// SPDX-License-Identifier: MIT
// Reading a command text as the command interpreter does: the redirections
// taken out, then the command word and its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

/// A command text with its redirections taken out.
struct Redirections {
  std::string command;  ///< the rest of the text, blanks at both ends removed
  std::string input;    ///< the file after "<", empty when none
  std::string output;   ///< the file after ">" or ">>", empty when none
  bool append = false;  ///< the output was named with ">>"
  bool valid = true;    ///< false when an operator has no file name after it
};

/// Takes the redirections "<", ">" and ">>" out of `text`, with or without
/// blanks around the operator. A later redirection of the same stream
/// replaces an earlier one, as on DOS.
Redirections ParseRedirections(std::string_view text);

/// The command word and the arguments of a command without redirections.
struct CommandWords {
  std::string command;  ///< upper-cased
  std::vector<std::string> arguments;
};

/// Splits at blanks and tabs; the command word also ends at a "/", so that
/// "dir/w" is the command DIR with the argument "/w".
CommandWords SplitCommand(std::string_view command);

/// True for the null device: the name NUL in any case.
bool IsNullDevice(std::string_view name);

}  // namespace tolvane
