// SPDX-License-Identifier: MIT
#include "platform/terminal/real_tone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock;

// Takes the place of the terminal, so that the bells written can be counted. It is non-blocking
// because the write end stays open and a read of the empty pipe would otherwise hang.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  std::string Take() { return Drain(fds[0]); }
  int fds[2] = {-1, -1};
};

/// The alert: two rising sweeps of seven tones of 0.2 tick each.
void SoundAlert(Tone& tone) {
  for (int sweep = 0; sweep < 2; ++sweep) {
    // From 300 Hz to 1200 Hz in steps of 150.
    for (int i = 10; i <= 40; i += 5) tone.Sound(30 * i, 0.2f);
  }
}

TEST(RealTone, WithoutATerminalNothingSoundsAndNothingWaits) {
  Pipe pipe;
  EXPECT_EQ(RealTone::Detect(-1), RealTone::Sounder::kNone);
  EXPECT_EQ(RealTone::Detect(pipe.fds[1]), RealTone::Sounder::kNone);
  RealTone tone(pipe.fds[1]);
  const auto start = Time::now();
  tone.Sound(440, 1000.0f);
  SoundAlert(tone);
  EXPECT_LT(Time::now() - start, milliseconds(20));
  EXPECT_EQ(pipe.Take(), "");
}

TEST(RealTone, OutOfRangeIsAnIllegalFunctionCall) {
  RealTone tone(-1);
  // Each pair is just outside one end of a range. The check comes before the sounder is looked at,
  // so it holds without a terminal too.
  for (const auto& tooFar :
       {std::pair{36, 1.0f}, {32768, 1.0f}, {440, -1.0f}, {440, 65536.0f}}) {
    const int hertz = tooFar.first;
    const float ticks = tooFar.second;
    EXPECT_EQ(ErrorNumberOf([&] { tone.Sound(hertz, ticks); }), 5)
        << hertz << " Hz for " << ticks;
  }
  tone.Sound(37, 0.0f);
  tone.Sound(32767, 65535.0f);
}

TEST(RealTone, EachAlertRingsTheBellOnceWithoutBlocking) {
  Pipe pipe;
  // The sounder is named because Detect would find none on a pipe.
  RealTone tone(pipe.fds[1], RealTone::Sounder::kBell);
  const auto start = Time::now();
  SoundAlert(tone);  // about 0.15 s of tones
  EXPECT_LT(Time::now() - start, milliseconds(50));
  tone.Drain(milliseconds(2000));
  // Fourteen tones of 0.2 tick are 2.8 ticks, or 154 ms at 18.2 a second.
  EXPECT_GE(Time::now() - start, milliseconds(140));
  EXPECT_EQ(pipe.Take(), "\a");

  // Queued after the last tone ended, so this counts as a new alert and rings again.
  SoundAlert(tone);
  tone.Drain(milliseconds(2000));
  EXPECT_EQ(pipe.Take(), "\a");
}

TEST(RealTone, TooShortAToneSoundsNothing) {
  Pipe pipe;
  RealTone tone(pipe.fds[1], RealTone::Sounder::kBell);
  const auto start = Time::now();
  // Below the shortest tone of 0.023 tick, so the player drops it and wakes the drain.
  tone.Sound(440, 0.02f);
  tone.Drain(milliseconds(2000));
  EXPECT_EQ(pipe.Take(), "");
  // The drain ends with the queue: nothing was left to sound.
  EXPECT_LT(Time::now() - start, milliseconds(500));
}

TEST(RealTone, StopCutsALongToneShort) {
  Pipe pipe;
  RealTone tone(pipe.fds[1], RealTone::Sounder::kBell);
  tone.Sound(440, 1000.0f);  // about 55 s
  tone.Sound(880, 1000.0f);
  // Runs into its limit, leaving the player time to ring for the first tone.
  tone.Drain(milliseconds(30));
  const auto start = Time::now();
  tone.Stop();
  EXPECT_LT(Time::now() - start, milliseconds(200));
  tone.Sound(440, 1.0f);  // after Stop nothing more sounds
  EXPECT_EQ(pipe.Take(), "\a");
}

}  // namespace
}  // namespace tolvane
