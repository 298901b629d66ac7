// SPDX-License-Identifier: MIT
// The one way a harness reports a broken promise of the code it feeds: the
// condition and its line on standard error, then an abort, which libFuzzer
// counts as a crash and keeps the input for.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/run_time_error.h"

#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

namespace tolvane::fuzz {

/// True for the numbers ParseDosPath raises for a name it refuses.
inline bool IsDosPathError(int number) {
  return number == err::kBadFileName || number == err::kDeviceUnavailable ||
         number == err::kPathNotFound;
}

}  // namespace tolvane::fuzz
