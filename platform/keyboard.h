// SPDX-License-Identifier: MIT
// The keyboard: a key is a byte waiting on standard input.
#pragma once

#include <cstdint>

namespace tolvane {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// How many keys (bytes) are waiting now; none are taken. End of input is
  /// not a key.
  virtual int Waiting() = 0;
  /// The key test: takes one waiting key and says yes, or says no.
  virtual bool TakeKey() = 0;
  /// Blocks, without spinning, until more than `alreadyWaiting` keys are
  /// waiting or the clock reaches tick `untilTick`, whichever comes first.
  /// Takes no key.
  virtual void WaitForKey(int alreadyWaiting, int64_t untilTick) = 0;
};

}  // namespace tolvane
