// SPDX-License-Identifier: MIT
// The one loop that writes the whole of a buffer: to a file of the host
// files, to the terminal, to the null device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace tolvane {

/// One write: takes what it can of `size` bytes at `data` and returns how
/// many it took, or -errno.
using WriteCall = std::function<ssize_t(const char* data, size_t size)>;

/// Writes every byte of `bytes` through `write`, carrying on after short
/// writes and after EINTR. Returns 0, or the errno that stopped it; a write
/// that takes nothing stops it with ENOSPC (the disk took nothing more).
int WriteAllThrough(const WriteCall& write, std::string_view bytes);

}  // namespace tolvane
