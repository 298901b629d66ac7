// SPDX-License-Identifier: MIT
// Fake clock, keyboard, tone and screen output for tests. Nothing here
// sleeps: a wait moves the fake clock on by itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen_output.h"
#include "platform/text_screen.h"
#include "platform/tone.h"

namespace tolvane {

/// A clock that moves only when told to, or when a wait moves it.
class FakeClock : public Clock {
 public:
  int64_t Ticks() override { return now_; }
  void Advance(int64_t ticks) { now_ += ticks; }
  void Set(int64_t ticks) { now_ = ticks; }

 private:
  int64_t now_ = 1000;
};

/// A keyboard fed by a script: each key arrives at a given tick.
class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(FakeClock& clock) : clock_(clock) {}

  /// A key that is waiting from the start.
  void TypeAhead(char key = ' ') { PressAt(clock_.Ticks(), key); }
  /// A key that arrives when the clock reaches `tick`.
  void PressAt(int64_t tick, char key = ' ') { script_.push_back({tick, key}); }

  int Waiting() override;
  bool TakeKey() override;
  /// Moves the clock to the next key's arrival or to `untilTick`.
  void WaitForKey(int alreadyWaiting, int64_t untilTick) override;

  /// Keys taken so far.
  const std::string& Taken() const { return taken_; }
  /// How many times a wait was asked for.
  int Waits() const { return waits_; }

 private:
  FakeClock& clock_;
  std::vector<std::pair<int64_t, char>> script_;
  std::string taken_;
  int waits_ = 0;
};

/// Records every tone.
class RecordingTone : public Tone {
 public:
  struct Played {
    int hertz;
    float ticks;
    bool operator==(const Played&) const = default;
  };
  void Sound(int hertz, float ticks) override {
    CheckTone(hertz, ticks);
    played.push_back({hertz, ticks});
  }
  std::vector<Played> played;
};

/// Records what plain standard output would show and, when asked, a copy of
/// the screen after every change, so a test can look at a screen that a
/// later clear wipes.
class RecordingOutput : public ScreenOutput {
 public:
  void Text(std::string_view cp437) override { text.append(cp437); }
  void LineEnd() override { text += '\n'; }
  void Refresh(const TextScreen& screen) override;

  std::string text;
  int refreshes = 0;
  bool keepFrames = false;
  std::vector<TextScreen> frames;
};

}  // namespace tolvane
