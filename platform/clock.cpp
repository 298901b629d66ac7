// SPDX-License-Identifier: MIT
#include "platform/clock.h"

#include <cmath>

namespace tolvane {

float ReadingSeconds(int64_t ticks) {
  // Seconds with hundredths, the resolution of the DOS clock.
  const double seconds = static_cast<double>(ticks) / kTicksPerSecond;
  return static_cast<float>(std::floor(seconds * 100.0) / 100.0);
}

}  // namespace tolvane
