// SPDX-License-Identifier: MIT
// The one way the file services use threads: a crew that runs one task on
// several threads at once beside the program's own. Its threads start with
// every signal blocked, so that signals stay with the program's own thread;
// a thread that cannot be started leaves its share to the others; and every
// thread has ended before the crew goes, so the task's data may go with it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "platform/files/signals_blocked.h"

namespace tolvane {

/// The processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors();

/// How many threads the real host's status calls look `names` names up on:
/// 1 for a short list or on one processor, else at most one per usable
/// processor and at most 6.
unsigned StatusThreads(std::size_t names);
/// The same for a process that may run on `processors` processors.
unsigned StatusThreads(std::size_t names, unsigned processors);

/// Starts the threads started while it lives lean: with a small stack
/// instead of the process's default (8 MiB as a rule), few enough bytes
/// that the C library keeps the stacks of ended threads for reuse instead
/// of unmapping them, and with the program's one heap instead of one made
/// for them. Making and unmapping memory stops every other thread of the
/// process for a moment.
class LeanThreads {
 public:
  LeanThreads() noexcept;
  ~LeanThreads();
  LeanThreads(const LeanThreads&) = delete;
  LeanThreads& operator=(const LeanThreads&) = delete;

 private:
  pthread_attr_t previous_;
  bool changed_ = false;
};

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { Join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  /// Starts threads that each run `task` (which must not throw) until the
  /// crew holds `count`, or until one cannot be started; how many it holds.
  template <typename Task>
  std::size_t StartUpTo(std::size_t count, const Task& task) noexcept {
    const SignalsBlocked blocked;
    const LeanThreads lean;
    while (threads_.size() < count) {
      try {
        threads_.emplace_back(task);
      } catch (...) {
        // No thread (std::system_error) or no memory for one: the others,
        // and the program's own thread, take its share.
        break;
      }
    }
    return threads_.size();
  }
  /// Waits until every thread of the crew has ended; the crew is empty then.
  void Join() noexcept;
  std::size_t size() const { return threads_.size(); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace tolvane
