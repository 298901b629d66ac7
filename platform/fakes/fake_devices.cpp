// SPDX-License-Identifier: MIT
#include "platform/fakes/fake_devices.h"

#include <algorithm>

namespace tolvane {

// Plays a scripted keyboard against the fake clock and records screen refreshes. A key is waiting
// once the clock reaches its tick, taking it removes it from the script, and a wait jumps the
// clock forward instead of sleeping.
int FakeKeyboard::Waiting() {
  return static_cast<int>(std::count_if(
      script_.begin(), script_.end(),
      [&](const auto& key) { return key.first <= clock_.Ticks(); }));
}

bool FakeKeyboard::TakeKey() {
  // Keys leave the buffer in the order they arrived.
  auto first = script_.end();
  for (auto it = script_.begin(); it != script_.end(); ++it) {
    // The strict comparison lets the key scripted first win when two share a tick.
    if (it->first <= clock_.Ticks() &&
        (first == script_.end() || it->first < first->first)) {
      first = it;
    }
  }
  if (first == script_.end()) return false;
  taken_ += first->second;
  script_.erase(first);
  return true;
}

void FakeKeyboard::WaitForKey(int alreadyWaiting, int64_t untilTick) {
  ++waits_;
  if (Waiting() > alreadyWaiting) return;
  int64_t wake = untilTick;
  for (const auto& key : script_) {
    if (key.first > clock_.Ticks()) wake = std::min(wake, key.first);
  }
  // An untilTick already past leaves the clock alone, so a wait never turns it back.
  if (wake > clock_.Ticks()) clock_.Set(wake);
}

void RecordingOutput::Refresh(const TextScreen& screen) {
  ++refreshes;
  if (keepFrames) frames.push_back(screen);
}

}  // namespace tolvane
