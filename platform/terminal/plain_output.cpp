// SPDX-License-Identifier: MIT
#include "platform/terminal/plain_output.h"

#include "platform/terminal/cp437.h"
#include "platform/terminal/write_all.h"

namespace tolvane {

// Turns code page 437 text into UTF-8 and hands it straight to WriteAll, keeping no buffer; empty
// text writes nothing.
PlainOutput::PlainOutput(int fd) : fd_(fd) {}

void PlainOutput::Text(std::string_view cp437) {
  if (!cp437.empty()) WriteAll(fd_, Cp437ToUtf8(cp437));
}

void PlainOutput::LineEnd() { WriteAll(fd_, "\n"); }

}  // namespace tolvane
