// SPDX-License-Identifier: MIT
#include "platform/interpreter/command_text.h"

#include "platform/files/dos_paths.h"

namespace tolvane {

namespace {

// A command text is read in two passes: ParseRedirections lifts out the operators with their file
// names, and SplitCommand cuts the trimmed remainder into an upper-cased command word and its
// arguments. Neither pass knows quotes, so a blank ends a file name or a word wherever it stands.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsOperator(char c) { return c == '<' || c == '>'; }

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

Redirections ParseRedirections(std::string_view text) {
  Redirections result;
  std::string rest;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!IsOperator(c)) {
      rest += c;
      ++i;
      continue;
    }
    const bool isOutput = c == '>';
    bool append = false;
    ++i;
    if (isOutput && i < text.size() && text[i] == '>') {
      append = true;
      ++i;
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::string name;
    while (i < text.size() && !IsBlank(text[i]) && !IsOperator(text[i])) {
      name += text[i++];
    }
    // The scan goes on after a missing name, so "dir > < nul" still yields the input "nul", and no
    // later redirection sets valid back to true.
    if (name.empty()) {
      result.valid = false;
    } else if (isOutput) {
      result.output = name;
      result.append = append;
    } else {
      result.input = name;
    }
    // Keep the words on both sides apart: "copy a>x b" is "copy a b".
    rest += ' ';
  }
  result.command = Trim(rest);
  return result;
}

CommandWords SplitCommand(std::string_view command) {
  CommandWords words;
  size_t i = 0;
  while (i < command.size() && IsBlank(command[i])) ++i;
  // The slash is left unread for the loop below, which makes it the first character of an
  // argument; a text that starts with "/" gives an empty command word.
  while (i < command.size() && !IsBlank(command[i]) && command[i] != '/') {
    words.command += command[i++];
  }
  words.command = UpperDos(words.command);
  while (i < command.size()) {
    while (i < command.size() && IsBlank(command[i])) ++i;
    std::string word;
    while (i < command.size() && !IsBlank(command[i])) word += command[i++];
    // Blanks at the end of the text leave an empty word, which is no argument.
    if (!word.empty()) words.arguments.push_back(std::move(word));
  }
  return words;
}

bool IsNullDevice(std::string_view name) { return UpperDos(name) == "NUL"; }

}  // namespace tolvane
