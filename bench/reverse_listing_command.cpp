// SPDX-License-Identifier: MIT
// A command interpreter of the benchmark's own, for COMSPEC: it carries out
// "/C text" as tolvane-command does, and after a "dir" into a file it puts
// the entry lines of that listing in reverse name order, as an interpreter
// of a user's own may well list them. With TOLVANE_BENCH_LISTING=forward in
// its environment it reads and writes the listing again all the same but
// keeps the name order, so that the two differ only in the order.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/posix_host_files.h"
#include "platform/interpreter/command_interpreter.h"
#include "platform/run_time_error.h"

namespace {

/// The file a "dir > NAME ..." command sends its listing to, else "".
std::string ListingFile(const std::string& text) {
  if (text.rfind("dir", 0) != 0) return "";
  const size_t arrow = text.find('>');
  if (arrow == std::string::npos) return "";
  const size_t start = text.find_first_not_of(' ', arrow + 1);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find(' ', start) - start);
}

/// Whether the listing keeps its name order (it is still rewritten).
bool KeepsNameOrder() {
  const char* order = std::getenv("TOLVANE_BENCH_LISTING");
  return order != nullptr && std::strcmp(order, "forward") == 0;
}

/// Reverses the lines between the three header lines and the summary line,
/// or with `forward` leaves them in their order; writes the file again
/// either way.
void ReorderEntries(const std::string& path, bool forward) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  in.close();
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find("\r\n", at);
    const size_t stop = end == std::string::npos ? bytes.size() : end + 2;
    lines.push_back(bytes.substr(at, stop - at));
    at = stop;
  }
  constexpr size_t kHeaderLines = 3;
  if (lines.size() < kHeaderLines + 2) return;
  if (!forward) std::reverse(lines.begin() + kHeaderLines, lines.end() - 1);
  std::string reversed;
  for (const std::string& line : lines) reversed += line;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << reversed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s /C command\n", argv[0]);
    return 2;
  }
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];
  const std::string directory = tolvane::CurrentHostDirectory();
  try {
    tolvane::PosixHostFiles host;
    tolvane::RunInterpreter(text, host, directory, STDOUT_FILENO);
  } catch (const tolvane::RunTimeError& failure) {
    return failure.number();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 5;
  }
  if (const std::string listing = ListingFile(text); !listing.empty()) {
    ReorderEntries(directory + "/" + listing, KeepsNameOrder());
  }
  return 0;
}
