// SPDX-License-Identifier: MIT
#include "platform/files/held_file_text.h"

#include <charconv>
#include <system_error>

namespace tolvane {

namespace {

// Turns a run's identity into four key=value lines and parses them back, accepting a text only
// when every line ends in a newline and all four keys were read. Both numbers go through one
// template, which takes the integer type from the field it fills and accepts a value only when it
// is consumed to its last character: "12x" stops at the x and fails.
template <typename Number>
bool ReadNumber(std::string_view text, Number* number) {
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *number);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string HeldFileText(const RunIdentity& who) {
  return "host=" + who.host + "\nboot=" + who.boot +
         "\npid=" + std::to_string(who.pid) +
         "\nstarted=" + std::to_string(who.started) + "\n";
}

bool ReadHeldFileText(std::string_view text, RunIdentity* who) {
  bool host = false, boot = false, pid = false, started = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Split at the first equals sign, so a value may hold further ones.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "host") {
      who->host = value;
      host = true;
    } else if (key == "boot") {
      who->boot = value;
      boot = true;
    } else if (key == "pid") {
      pid = ReadNumber(value, &who->pid);
    } else if (key == "started") {
      started = ReadNumber(value, &who->started);
    }
  }
  return host && boot && pid && started;
}

}  // namespace tolvane
