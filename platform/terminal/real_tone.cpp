// SPDX-License-Identifier: MIT
#include "platform/terminal/real_tone.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/terminal/write_all.h"

namespace tolvane {

namespace {

/// The PC timer's input clock, which KDMKTONE divides to make the pitch.
constexpr int kTimerHertz = 1193180;
/// Tones shorter than this many ticks are too short to sound.
constexpr float kShortestTone = 0.023f;
/// KDMKTONE takes the length in milliseconds in 16 bits.
constexpr int kLongestConsoleTone = 0xFFFF;

using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration TickLength(float ticks) {
  return std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(ticks / kTicksPerSecond));
}

}  // namespace

RealTone::Sounder RealTone::Detect(int fd) {
  if (fd < 0 || !::isatty(fd)) return Sounder::kNone;
  if (::ioctl(fd, KDMKTONE, 0) == 0) return Sounder::kConsole;
  return Sounder::kBell;
}

RealTone::RealTone(int fd) : RealTone(fd, Detect(fd)) {}

RealTone::RealTone(int fd, Sounder sounder) : fd_(fd), sounder_(sounder) {}

RealTone::~RealTone() { Stop(); }

void RealTone::Sound(int hertz, float ticks) {
  CheckTone(hertz, ticks);
  if (sounder_ == Sounder::kNone) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  queue_.push_back({hertz, ticks, SteadyClock::now()});
  if (!player_.joinable()) player_ = std::thread([this] { Play(); });
  changed_.notify_all();
}

void RealTone::Drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, limit, [this] {
    return stopping_ || (queue_.empty() && !playing_);
  });
}

void RealTone::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  if (player_.joinable()) player_.join();
  if (sounder_ == Sounder::kConsole) SetConsoleTone(0, 0);
}

void RealTone::SetConsoleTone(int hertz, int milliseconds) {
  // Low 16 bits: the timer divisor; high 16 bits: the length in ms. The
  // console stops the tone by itself when the length has passed.
  const unsigned long divisor = hertz > 0 ? kTimerHertz / hertz : 0;
  const unsigned long arg =
      (static_cast<unsigned long>(milliseconds) << 16) | (divisor & 0xFFFF);
  ::ioctl(fd_, KDMKTONE, milliseconds > 0 ? arg : 0);
}

void RealTone::Play() {
  std::unique_lock<std::mutex> lock(mutex_);
  TimePoint lastEnd{};  // when the last tone that sounded ended
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    const Queued tone = queue_.front();
    queue_.pop_front();
    if (tone.ticks < kShortestTone) {
      // Nothing sounds, and a drain waiting for it is done.
      changed_.notify_all();
      continue;
    }
    playing_ = true;
    // A tone queued while the one before it still sounded belongs to the
    // same alert; one queued after a gap begins a new one.
    const bool startsAlert = tone.queuedAt > lastEnd;
    const bool finished = PlayOne(tone, startsAlert, lock);
    lastEnd = SteadyClock::now();
    playing_ = false;
    changed_.notify_all();
    if (!finished) break;
  }
  playing_ = false;
  changed_.notify_all();
}

bool RealTone::PlayOne(const Queued& tone, bool startsAlert,
                       std::unique_lock<std::mutex>& lock) {
  const TimePoint end = SteadyClock::now() + TickLength(tone.ticks);
  if (sounder_ == Sounder::kBell && startsAlert) {
    lock.unlock();
    WriteAll(fd_, "\a");
    lock.lock();
  }
  while (!stopping_) {
    const TimePoint now = SteadyClock::now();
    if (now >= end) return true;
    if (sounder_ == Sounder::kConsole) {
      // A tone longer than one ioctl can ask for is sounded in pieces.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
      const int piece =
          static_cast<int>(std::min<long long>(left, kLongestConsoleTone));
      SetConsoleTone(tone.hertz, piece);
      changed_.wait_until(lock,
                          std::min(end, now + std::chrono::milliseconds(piece)),
                          [this] { return stopping_; });
    } else {
      changed_.wait_until(lock, end, [this] { return stopping_; });
    }
  }
  return false;
}

}  // namespace tolvane
