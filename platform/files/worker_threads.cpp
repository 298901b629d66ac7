// SPDX-License-Identifier: MIT
#include "platform/files/worker_threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace tolvane {

namespace {

/// Status calls of a listing go side by side from this many names on; below
/// it, starting threads costs more than it saves.
constexpr std::size_t kStatusesSideBySideFrom = 256;
/// No thread gets fewer names than this, and there are at most so many
/// threads: beyond them the directory's own lock is what everyone waits for.
constexpr std::size_t kLeastStatusesPerThread = 128;
constexpr unsigned kMostStatusThreads = 8;

}  // namespace

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned StatusThreads(std::size_t names) {
  if (names < kStatusesSideBySideFrom) return 1;
  const std::size_t byNames = names / kLeastStatusesPerThread;
  return static_cast<unsigned>(
      std::min<std::size_t>({UsableProcessors(), kMostStatusThreads, byNames}));
}

SignalsBlocked::SignalsBlocked() noexcept {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsBlocked::~SignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void WorkerThreads::Join() noexcept {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace tolvane
