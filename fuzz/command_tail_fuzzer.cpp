// SPDX-License-Identifier: MIT
// The command line as the program reads it: the words (the input split at
// line feeds) become the command tail, and ParseTarget reads the target from
// it. The help screen (RunEnds) is a documented outcome; a target that comes
// back is a backslash-led directory and a file name, and the file services
// take the path apart with one of their documented errors at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_platform.h"
#include "platform/files/dos_paths.h"
#include "platform/run_time_error.h"
#include "program/program.h"
#include "run/command_line.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words(1);
  for (char c : input) {
    if (c == '\n') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }

  tolvane::fuzz::FuzzPlatform fp;
  tolvane::Program program(fp.platform);
  tolvane::ProgramState& s = program.state;
  s.commandTail = tolvane::ReadCommandTail(words);
  FUZZ_CHECK(s.commandTail.find_first_of(std::string("\r\0", 2)) ==
             std::string::npos);
  FUZZ_CHECK(s.commandTail.find_first_of("abcdefghijklmnopqrstuvwxyz") ==
             std::string::npos);
  // The run sequence shows the help screen for these tails itself.
  if (s.commandTail.size() < 4 ||
      s.commandTail.size() > tolvane::kLongestCommandTail) {
    return 0;
  }
  try {
    tolvane::ParseTarget(program);
  } catch (const tolvane::RunEnds&) {
    FUZZ_CHECK(program.exitStatus == tolvane::kExitHelpShown);
    return 0;
  }
  FUZZ_CHECK(s.quietMode == tolvane::kTrue || s.quietMode == tolvane::kFalse);
  FUZZ_CHECK(!s.targetDir.empty() && s.targetDir.back() == '\\');
  FUZZ_CHECK(s.targetDir.front() == '\\' ||
             (s.targetDir.size() >= 3 && s.targetDir[1] == ':' &&
              s.targetDir[2] == '\\'));
  FUZZ_CHECK(s.targetFile.find('\\') == std::string::npos);
  if (s.targetFile.empty()) return 0;

  try {
    tolvane::ParseDosPath(s.targetDir + s.targetFile,
                          tolvane::fuzz::ScratchDirectory());
  } catch (const tolvane::RunTimeError& error) {
    FUZZ_CHECK(tolvane::fuzz::IsDosPathError(error.number()));
  }
  return 0;
}
