// SPDX-License-Identifier: MIT
#include "platform/real_clock.h"

#include <cerrno>

namespace tolvane {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
// 18.2 ticks a second as a ratio of whole numbers: 182 ticks in 10 seconds.
constexpr int64_t kTicksPerTenSeconds = 182;

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

timespec FromNanoseconds(int64_t ns) {
  return timespec{static_cast<time_t>(ns / kNanosecondsPerSecond),
                  static_cast<long>(ns % kNanosecondsPerSecond)};
}

}  // namespace

RealClock::RealClock() : startNanoseconds_(Now()) {}

int64_t RealClock::Ticks() {
  // Whole ticks, worked in microseconds so the product stays far from
  // overflow for centuries of uptime.
  const int64_t elapsedMicroseconds = (Now() - startNanoseconds_) / 1000;
  return elapsedMicroseconds * kTicksPerTenSeconds / 10'000'000;
}

timespec RealClock::TimeOfTick(int64_t tick) const {
  // The first nanosecond at which Ticks() reports `tick`, rounded up to the
  // next microsecond so that the reading there is `tick` for certain.
  const int64_t micro =
      (tick * 10'000'000 + kTicksPerTenSeconds - 1) / kTicksPerTenSeconds;
  return FromNanoseconds(startNanoseconds_ + micro * 1000);
}

timespec RealClock::UntilTick(int64_t tick) const {
  const timespec at = TimeOfTick(tick);
  const int64_t left = static_cast<int64_t>(at.tv_sec) * kNanosecondsPerSecond +
                       at.tv_nsec - Now();
  return FromNanoseconds(left > 0 ? left : 0);
}

void RealClock::SleepUntilTick(int64_t tick) const {
  const timespec at = TimeOfTick(tick);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) ==
         EINTR) {
  }
}

}  // namespace tolvane
