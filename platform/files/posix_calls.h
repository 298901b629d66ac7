// SPDX-License-Identifier: MIT
// What the real host's calls share: the POSIX convention of a result turned
// into this interface's, a call made again while a signal interrupts it,
// and a span of time as the calls take it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <chrono>

namespace tolvane {

/// The POSIX convention (-1 and errno) turned into this interface's (-errno).
inline int Result(int rc) { return rc < 0 ? -errno : rc; }
inline ssize_t Result(ssize_t rc) { return rc < 0 ? -errno : rc; }

/// Makes `call` (a system call with the POSIX convention) again while a
/// signal interrupts it: its result, or -errno.
template <typename Call>
auto Retried(Call call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return Result(rc);
}

inline timespec ToTimespec(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>((span - seconds).count())};
}

}  // namespace tolvane
