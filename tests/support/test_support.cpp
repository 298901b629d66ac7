// SPDX-License-Identifier: MIT
#include "tests/support/test_support.h"

#include <unistd.h>

#include <filesystem>

#include "platform/terminal/cp437.h"

namespace tolvane {

// Turns state into values a test can compare: text with the run's directory filled in, a clock
// time, a descriptor's contents, and screen rows as strings. The helpers share no state.
std::string WithDir(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) {
    text.replace(at, 5, dir);
  }
  return text;
}

time_t LocalTime(int year, int month, int day, int hour, int minute) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  // A negative value lets mktime work out whether summer time applies.
  local.tm_isdst = -1;
  return mktime(&local);
}

std::string Drain(int fd) {
  std::string bytes;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  return bytes;
}

// Includes the descriptor the iteration itself opens, so compare one count with another, not with
// a fixed number.
int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

std::string RowUtf8(const TextScreen& screen, int row) {
  std::string text = screen.RowText(row);
  // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return Cp437ToUtf8(text);
}

std::string RowColours(const TextScreen& screen, int row) {
  std::string runs;
  int column = 1;
  while (column <= TextScreen::kColumns) {
    const Cell& first = screen.At(row, column);
    int length = 1;
    while (column + length <= TextScreen::kColumns &&
           screen.At(row, column + length).foreground == first.foreground &&
           screen.At(row, column + length).background == first.background) {
      ++length;
    }
    if (!runs.empty()) runs += ' ';
    runs += std::to_string(first.foreground) + "/" +
            std::to_string(first.background) + "*" + std::to_string(length);
    // Starts the next run at the first cell that differs, so the lengths add up to kColumns.
    column += length;
  }
  return runs;
}

}  // namespace tolvane
