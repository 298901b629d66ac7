// SPDX-License-Identifier: MIT
#include "platform/write_loop.h"

#include <cerrno>

namespace tolvane {

// Hands the unwritten rest to `write` until none is left; an empty buffer makes no call.
int WriteAllThrough(const WriteCall& write, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(bytes.data(), bytes.size());
    if (n == -EINTR) continue;
    if (n < 0) return static_cast<int>(-n);
    // Going on here could loop for ever.
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace tolvane
