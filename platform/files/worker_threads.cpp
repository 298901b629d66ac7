// SPDX-License-Identifier: MIT
#include "platform/files/worker_threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace tolvane {

namespace {

/// Status calls of a listing go side by side from this many names on; below
/// it, starting threads costs more than it saves.
constexpr std::size_t kStatusesSideBySideFrom = 256;
/// No thread gets fewer names than this, and there are at most so many
/// threads: beyond them the directory's own lock is what everyone waits for,
/// the read of the directory included. At 5461 names, six threads list a
/// directory in memory a tenth faster than eight, and one on disk as fast.
constexpr std::size_t kLeastStatusesPerThread = 128;
constexpr unsigned kMostStatusThreads = 6;
/// A worker's stack: its task makes status calls and keeps its buffers on
/// the heap. Eight of them stay well within what the C library keeps.
constexpr std::size_t kWorkerStackBytes = 256 * 1024;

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
  return StatusThreads(names, UsableProcessors());
}

unsigned StatusThreads(std::size_t names, unsigned processors) {
  if (names < kStatusesSideBySideFrom) return 1;
  const std::size_t byNames = names / kLeastStatusesPerThread;
  return static_cast<unsigned>(
      std::min<std::size_t>({processors, kMostStatusThreads, byNames}));
}

LeanThreads::LeanThreads() noexcept {
  // The workers allocate next to nothing: one heap, the program's, serves
  // them, instead of a heap made for the first of them.
  static const bool oneHeap = ::mallopt(M_ARENA_MAX, 1) == 1;
  static_cast<void>(oneHeap);
  if (::pthread_getattr_default_np(&previous_) != 0) return;
  pthread_attr_t small;
  if (::pthread_getattr_default_np(&small) != 0) {
    ::pthread_attr_destroy(&previous_);
    return;
  }
  std::size_t size = 0;
  changed_ = ::pthread_attr_getstacksize(&small, &size) == 0 &&
             size > kWorkerStackBytes &&
             ::pthread_attr_setstacksize(&small, kWorkerStackBytes) == 0 &&
             ::pthread_setattr_default_np(&small) == 0;
  ::pthread_attr_destroy(&small);
  if (!changed_) ::pthread_attr_destroy(&previous_);
}

LeanThreads::~LeanThreads() {
  if (!changed_) return;
  ::pthread_setattr_default_np(&previous_);
  ::pthread_attr_destroy(&previous_);
}

void WorkerThreads::Join() noexcept {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace tolvane
