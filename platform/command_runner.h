// Runs a command text through the command interpreter, as DOS's EXEC of
// COMSPEC with "/C " and the text.
#pragma once

#include <string>

namespace tolvane {

/// The longest command text the interpreter takes.
constexpr std::size_t kMaxCommandLength = 124;

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// Starts the interpreter with "/C" and `command`, waits for it to end and
  /// ignores its exit status. Raises 5 when the text is longer than 124
  /// characters or the interpreter cannot be started, 7 when the host has no
  /// memory for it.
  virtual void Run(const std::string& command) = 0;
};

}  // namespace tolvane
