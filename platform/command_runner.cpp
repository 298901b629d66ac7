// SPDX-License-Identifier: MIT
#include "platform/command_runner.h"

#include "platform/run_time_error.h"

namespace tolvane {

// Judges whether output captured from a command still describes a file, and guards both ends of
// running one: the length of its text before, the exit status after.
bool StillHolds(const WrittenOutput& written, const struct stat& now) {
  const struct stat& then = written.status;
  // An inode of 0 marks a status that was never filled in, so a default WrittenOutput matches
  // nothing, not even another zeroed status.
  return then.st_ino != 0 && now.st_dev == then.st_dev &&
         now.st_ino == then.st_ino && now.st_size == then.st_size &&
         static_cast<size_t>(now.st_size) == written.bytes.size() &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

void CheckCommandLength(const std::string& command) {
  // The limit itself passes: 124 characters are accepted, 125 raise.
  if (command.size() > kMaxCommandLength) {
    Raise(err::kIllegalFunctionCall,
          "running " + command + ": the command is longer than " +
              std::to_string(kMaxCommandLength) + " characters");
  }
}

void RaiseCommandFailure(const std::string& command, int status) {
  if (status != 0 && IsRunTimeErrorNumber(status)) {
    Raise(status, "running " + command +
                      ": the command interpreter ended with status " +
                      std::to_string(status));
  }
}

}  // namespace tolvane
