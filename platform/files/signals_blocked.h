// SPDX-License-Identifier: MIT
// Signals held back from the calling thread for a while: from a thread
// being started, which inherits the mask, or from a step that a handler must
// not come into the middle of.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace tolvane {

/// Blocks signals in the calling thread while it lives, and restores the
/// mask it found; threads it starts meanwhile take none of them.
class SignalsBlocked {
 public:
  /// Every signal.
  SignalsBlocked() noexcept {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  /// The signals `numbers`.
  explicit SignalsBlocked(std::initializer_list<int> numbers) noexcept {
    sigset_t some;
    sigemptyset(&some);
    for (const int number : numbers) sigaddset(&some, number);
    ::pthread_sigmask(SIG_BLOCK, &some, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace tolvane
