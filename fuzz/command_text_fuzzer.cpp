// SPDX-License-Identifier: MIT
// The interpreter's reading of a command text: the redirections taken out,
// then the command word and its arguments. Whatever the text, the parts
// hold no operator and no blank where none can stand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/interpreter/command_text.h"

namespace {

bool HasAny(const std::string& text, std::string_view characters) {
  return text.find_first_of(characters) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tolvane::Redirections redirections = tolvane::ParseRedirections(text);
  // A redirection names one word: no blank and no further operator in it.
  FUZZ_CHECK(!HasAny(redirections.input, " \t<>"));
  FUZZ_CHECK(!HasAny(redirections.output, " \t<>"));
  FUZZ_CHECK(!HasAny(redirections.command, "<>"));
  FUZZ_CHECK(redirections.command.size() <= text.size());
  if (!redirections.command.empty()) {
    FUZZ_CHECK(redirections.command.front() != ' ' &&
               redirections.command.front() != '\t');
    FUZZ_CHECK(redirections.command.back() != ' ' &&
               redirections.command.back() != '\t');
  }

  const tolvane::CommandWords words =
      tolvane::SplitCommand(redirections.command);
  FUZZ_CHECK(!HasAny(words.command, " \t/"));
  for (const std::string& argument : words.arguments) {
    FUZZ_CHECK(!argument.empty() && !HasAny(argument, " \t"));
  }
  tolvane::IsNullDevice(redirections.output);
  return 0;
}
