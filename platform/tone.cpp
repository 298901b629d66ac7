// SPDX-License-Identifier: MIT
#include "platform/tone.h"

#include "platform/run_time_error.h"

namespace tolvane {

// Lets a tone within range pass without effect and raises an illegal function call for others.
void CheckTone(int hertz, float ticks) {
  // The negated test also refuses NaN, which fails every comparison.
  if (hertz < 37 || hertz > 32767 || !(ticks >= 0.0f) || ticks >= 65536.0f) {
    Raise(err::kIllegalFunctionCall, "sounding " + std::to_string(hertz) +
                                         " Hz for " + std::to_string(ticks) +
                                         " ticks: no such tone");
  }
}

}  // namespace tolvane
