// SPDX-License-Identifier: MIT
// The PC clock: ticks of 1/18.2 second, counted on a clock that never jumps,
// so no wait hangs across midnight.
#pragma once

#include <cstdint>

namespace tolvane {

constexpr double kTicksPerSecond = 18.2;

class Clock {
 public:
  virtual ~Clock() = default;
  /// Whole ticks elapsed since an arbitrary fixed start; never goes back.
  virtual int64_t Ticks() = 0;
};

/// A clock reading in seconds with hundredths, as the countdown takes it.
float ReadingSeconds(int64_t ticks);

}  // namespace tolvane
