// SPDX-License-Identifier: MIT
// The speaker on Linux: tones are queued and a background thread plays them
// one after another. On a virtual console each tone sounds through the
// console's tone ioctl; on any other terminal each alert (tones that follow
// each other without a gap) rings the terminal bell once; without a terminal
// nothing sounds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/tone.h"

namespace tolvane {

class RealTone : public Tone {
 public:
  enum class Sounder {
    kNone,     ///< no terminal: nothing sounds
    kConsole,  ///< a Linux virtual console: KDMKTONE
    kBell,     ///< another terminal: one bell per alert
  };

  /// How tones can sound on the terminal open on `fd` (-1 for none): tries
  /// the console's tone ioctl once with a silent tone.
  static Sounder Detect(int fd);

  /// Sounds on the terminal open on `fd` (not owned) as Detect finds.
  explicit RealTone(int fd);
  /// Sounds on `fd` the way `sounder` says.
  RealTone(int fd, Sounder sounder);
  ~RealTone() override;
  RealTone(const RealTone&) = delete;
  RealTone& operator=(const RealTone&) = delete;

  /// Checks the range (5 outside it), queues the tone and returns at once.
  void Sound(int hertz, float ticks) override;

  /// Waits until every queued tone has been played, or `limit` has passed.
  void Drain(std::chrono::milliseconds limit);
  /// Silences the speaker, drops what is queued and ends the player thread;
  /// returns within a fraction of a second. Later tones sound nothing.
  void Stop();

  Sounder sounder() const { return sounder_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Queued {
    int hertz;
    float ticks;
    TimePoint queuedAt;
  };

  void Play();
  /// Sounds one tone for its length; false when stopped meanwhile.
  bool PlayOne(const Queued& tone, bool startsAlert,
               std::unique_lock<std::mutex>& lock);
  void SetConsoleTone(int hertz, int milliseconds);

  int fd_;
  Sounder sounder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  bool playing_ = false;
  bool stopping_ = false;
  std::thread player_;
};

}  // namespace tolvane
