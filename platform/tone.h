// SPDX-License-Identifier: MIT
// The speaker: tones queued and played one after another.
#pragma once

namespace tolvane {

class Tone {
 public:
  virtual ~Tone() = default;
  /// Queues a tone of `hertz` (37..32767) lasting `ticks` clock ticks and
  /// returns at once; it starts when the tone before it has ended. Raises 5
  /// for values out of range.
  virtual void Sound(int hertz, float ticks) = 0;
};

/// Raises 5 unless a tone of `hertz` lasting `ticks` is one the speaker takes.
void CheckTone(int hertz, float ticks);

}  // namespace tolvane
