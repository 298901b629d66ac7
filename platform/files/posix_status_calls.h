// SPDX-License-Identifier: MIT
// One name's status call, as the real host's listings make it on their
// threads: shared by the status calls of a listing and those begun with the
// read of its directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files/host_files.h"

namespace tolvane {

/// Whether the answer for a name ends the answers: a failure other than a
/// name that is gone.
inline bool EndsTheAnswers(const EntryStatus& status) {
  return status.result < 0 && status.result != -ENOENT;
}

/// The status of `name` in the open directory `dirFd`; `buffer` holds the
/// name with its NUL, kept to spare an allocation per name.
EntryStatus StatusOf(int dirFd, std::string_view name,
                     std::string& buffer) noexcept;

/// Names a thread claims at a time: small enough that the threads end
/// together, large enough that claiming costs nothing.
constexpr std::size_t kStatusesPerClaim = 64;

}  // namespace tolvane
