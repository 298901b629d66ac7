// SPDX-License-Identifier: MIT
#include "platform/terminal/real_keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace tolvane {

namespace {

constexpr unsigned char kEscape = 0x1B;
/// Longest escape sequence taken as one key; the rest is other keys.
constexpr int kLongestSequence = 32;
/// How long the end of a run waits for a key to come in whole, at most.
constexpr std::chrono::milliseconds kSettleLimit{250};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// How many continuation bytes a UTF-8 lead byte announces.
int ContinuationsAfter(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

}  // namespace

RealKeyboard::RealKeyboard(RealClock& clock, int fd) : clock_(clock), fd_(fd) {}

void RealKeyboard::WakeOn(int wakeFd, std::function<void()> onWake) {
  wakeFd_ = wakeFd;
  onWake_ = std::move(onWake);
}

void RealKeyboard::Wakened() {
  if (onWake_) onWake_();
}

int RealKeyboard::Waiting() {
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) < 0 || count < 0) count = 0;
  return count + static_cast<int>(ahead_.size());
}

bool RealKeyboard::ReadByte(unsigned char& byte) {
  if (!ahead_.empty()) {
    byte = static_cast<unsigned char>(ahead_.front());
    ahead_.erase(0, 1);
    return true;
  }
  ssize_t n;
  while ((n = ::read(fd_, &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

bool RealKeyboard::NextByte(unsigned char& byte) {
  if (!ahead_.empty() || Waiting() > 0) return ReadByte(byte);
  pollfd p{fd_, POLLIN, 0};
  const auto gap = std::chrono::milliseconds(kKeyGap).count();
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(gap))) < 0 && errno == EINTR) {
  }
  if (ready <= 0 || Waiting() == 0) return false;
  return ReadByte(byte);
}

bool RealKeyboard::TakeKey() {
  if (Waiting() == 0) return false;
  unsigned char byte = 0;
  if (!ReadByte(byte)) return false;
  if (byte == kEscape) {
    TakeEscapeRest();
  } else {
    TakeContinuations(byte);
  }
  return true;
}

void RealKeyboard::TakeEscapeRest() {
  // ESC alone, Alt with a key (ESC and the key), SS3 (ESC O) and one byte,
  // or CSI (ESC [) up to its final byte. A doubled ESC is Alt with the
  // sequence that follows.
  unsigned char next = 0;
  int length = 1;
  do {
    if (!NextByte(next)) return;
    ++length;
  } while (next == kEscape && length < kLongestSequence);
  if (next == 'O') {
    if (NextByte(next) && (next < 0x20 || next > 0x7E)) Unread(next);
    return;
  }
  if (next != '[') {
    TakeContinuations(next);
    return;
  }
  // Parameter and intermediate bytes (20h to 3Fh) up to the final byte (40h
  // to 7Eh); anything else begins the next key.
  while (length < kLongestSequence && NextByte(next)) {
    ++length;
    if (next >= 0x40 && next <= 0x7E) return;
    if (next < 0x20 || next > 0x3F) {
      Unread(next);
      return;
    }
  }
}

void RealKeyboard::TakeContinuations(unsigned char lead) {
  for (int left = ContinuationsAfter(lead); left > 0; --left) {
    unsigned char next = 0;
    if (!NextByte(next)) return;
    if (!IsContinuation(next)) {
      Unread(next);
      return;
    }
  }
}

bool RealKeyboard::PollUntil(int alreadyWaiting, int64_t untilTick) {
  while (clock_.Ticks() < untilTick) {
    const timespec left = clock_.UntilTick(untilTick);
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const nfds_t count = wakeFd_ >= 0 ? 2 : 1;
    const int ready = ::ppoll(p, count, &left, nullptr);
    if (ready < 0) {
      if (errno != EINTR) return false;
      Wakened();
      continue;
    }
    if (ready == 0) continue;  // timed out: the loop test ends it
    if (count == 2 && p[1].revents != 0) {
      Wakened();
      if (p[0].revents == 0) continue;
    }
    if (Waiting() > alreadyWaiting) return true;
    // Ready with nothing to count: end of input, a hang-up, a closed
    // descriptor or one that is always ready. poll() cannot wait on it.
    return false;
  }
  return true;
}

void RealKeyboard::WaitForKey(int alreadyWaiting, int64_t untilTick) {
  int64_t now = clock_.Ticks();
  while (now < untilTick && Waiting() <= alreadyWaiting) {
    if (Waiting() == 0 && PollUntil(alreadyWaiting, untilTick)) return;
    Wakened();
    clock_.SleepUntilTick(now + 1);
    now = clock_.Ticks();
  }
}

void RealKeyboard::SettleInput() {
  if (!ahead_.empty()) {
    TakeKey();
    ahead_.clear();
  }
  if (!::isatty(fd_) || Waiting() == 0) return;
  // A byte already waiting keeps poll() ready: watch the count instead.
  const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
  int seen = Waiting();
  while (std::chrono::steady_clock::now() < limit) {
    ::poll(nullptr, 0, static_cast<int>(kKeyGap.count()));
    const int now = Waiting();
    if (now == seen) return;
    seen = now;
  }
}

}  // namespace tolvane
