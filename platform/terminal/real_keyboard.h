// SPDX-License-Identifier: MIT
// The keyboard on a file descriptor, standard input in production: a key is
// what one key press sends there, read whole (an escape sequence, a UTF-8
// character, a single byte). Works on a terminal (put in raw mode by the
// terminal session), a pipe, a file, /dev/null or a closed descriptor.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/keyboard.h"
#include "platform/real_clock.h"

namespace tolvane {

class RealKeyboard : public Keyboard {
 public:
  /// The bytes of one key press arrive within this time of each other.
  static constexpr std::chrono::milliseconds kKeyGap{30};

  /// Reads keys from `fd` (not owned); waits are timed on `clock`.
  explicit RealKeyboard(RealClock& clock, int fd = STDIN_FILENO);

  /// While a wait goes on, `wakeFd` (not owned; -1 for none) is watched as
  /// well: when it becomes readable, or a signal breaks into the wait,
  /// `onWake` is called and the wait goes on.
  void WakeOn(int wakeFd, std::function<void()> onWake);

  /// Bytes waiting to be read; 0 when none can be counted (end of input,
  /// /dev/null, a closed descriptor).
  int Waiting() override;
  /// Takes one whole key when a byte is waiting: after ESC, the bytes of an
  /// escape sequence (CSI, SS3, or one byte of an Alt combination) that
  /// follow within kKeyGap; after a UTF-8 lead byte, its continuation bytes.
  /// End of input is never a key.
  bool TakeKey() override;
  /// Sleeps in poll() while nothing waits on a descriptor that can report
  /// new input; otherwise (keys already waiting, end of input, a file) checks
  /// again at every tick.
  void WaitForKey(int alreadyWaiting, int64_t untilTick) override;

  /// For the end of the run: a key that has begun to arrive is let in whole
  /// (input is waited on until it has been quiet for kKeyGap, a fraction of
  /// a second at most), and the rest of a key already begun is taken, so
  /// whatever is left for the next program holds whole keys only.
  void SettleInput();

 private:
  /// Waits in poll() up to tick `untilTick`; false when the descriptor
  /// cannot tell of new input (it reports ready with nothing to count).
  bool PollUntil(int alreadyWaiting, int64_t untilTick);
  /// The next byte of a key: one read ahead, else one that arrives within
  /// kKeyGap. False when none comes.
  bool NextByte(unsigned char& byte);
  /// The rest of a key that began with ESC.
  void TakeEscapeRest();
  /// The continuation bytes that a UTF-8 lead byte announces.
  void TakeContinuations(unsigned char lead);
  /// Reads one byte that is there to read now.
  bool ReadByte(unsigned char& byte);
  /// Puts a byte that turned out to begin the next key back in front.
  void Unread(unsigned char byte) { ahead_.push_back(static_cast<char>(byte)); }
  void Wakened();

  RealClock& clock_;
  int fd_;
  int wakeFd_ = -1;
  std::function<void()> onWake_;
  /// Read while completing a key, but the start of the next one.
  std::string ahead_;
};

}  // namespace tolvane
