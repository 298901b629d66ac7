// SPDX-License-Identifier: MIT
// The clock on the host's monotonic clock, in ticks of 1/18.2 second since the
// clock was made.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/clock.h"

namespace tolvane {

class RealClock : public Clock {
 public:
  RealClock();

  int64_t Ticks() override;

  /// The monotonic time at which tick `tick` begins.
  timespec TimeOfTick(int64_t tick) const;
  /// How long from now until tick `tick` begins; zero when it has.
  timespec UntilTick(int64_t tick) const;
  /// Sleeps until tick `tick` has begun; returns at once when it has.
  void SleepUntilTick(int64_t tick) const;

 private:
  int64_t startNanoseconds_;
};

}  // namespace tolvane
