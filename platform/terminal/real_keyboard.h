// The keyboard on a file descriptor, standard input in production: a key is a
// byte waiting there. Works on a terminal (put in raw mode by the terminal
// session), a pipe, a file, /dev/null or a closed descriptor.
#pragma once

#include <unistd.h>

#include <cstdint>

#include "platform/keyboard.h"
#include "platform/real_clock.h"

namespace tolvane {

class RealKeyboard : public Keyboard {
 public:
  /// Reads keys from `fd` (not owned); waits are timed on `clock`.
  explicit RealKeyboard(RealClock& clock, int fd = STDIN_FILENO);

  /// Bytes waiting to be read; 0 when none can be counted (end of input,
  /// /dev/null, a closed descriptor).
  int Waiting() override;
  /// Reads one byte when one is waiting. End of input is never a key.
  bool TakeKey() override;
  /// Sleeps in poll() while nothing waits on a descriptor that can report
  /// new input; otherwise (keys already waiting, end of input, a file) checks
  /// again at every tick.
  void WaitForKey(int alreadyWaiting, int64_t untilTick) override;

 private:
  /// Waits in poll() up to tick `untilTick`; false when the descriptor
  /// cannot tell of new input (it reports ready with nothing to count).
  bool PollUntil(int alreadyWaiting, int64_t untilTick);

  RealClock& clock_;
  int fd_;
};

}  // namespace tolvane
