// SPDX-License-Identifier: MIT
#include "platform/files/worker_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>

namespace tolvane {
namespace {

TEST(WorkerThreadsTest, EveryThreadRunsTheTaskWithSignalsBlockedAndHasEnded) {
  std::atomic<int> ran{0};
  std::atomic<int> signalsOpen{0};
  std::mutex lock;
  std::set<std::thread::id> ids;
  {
    WorkerThreads crew;
    const auto task = [&] {
      sigset_t mask;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      if (!sigismember(&mask, SIGTERM) || !sigismember(&mask, SIGINT)) {
        ++signalsOpen;
      }
      const std::lock_guard<std::mutex> hold(lock);
      ids.insert(std::this_thread::get_id());
      ++ran;
    };
    EXPECT_EQ(crew.StartUpTo(3, task), 3u);
    // Up to a count the crew holds already: none more.
    EXPECT_EQ(crew.StartUpTo(2, task), 3u);
    crew.Join();
    EXPECT_EQ(crew.size(), 0u);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(crew.StartUpTo(1, task), 1u);
  }
  // The crew's end joined the last one.
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(signalsOpen.load(), 0);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  // The caller's own signals are as they were.
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGTERM));
}

/// The stack size a thread's attributes give.
std::size_t StackBytes(const pthread_attr_t& attributes) {
  std::size_t size = 0;
  ::pthread_attr_getstacksize(&attributes, &size);
  return size;
}

TEST(WorkerThreadsTest, WorkersHaveSmallStacksAndOtherThreadsTheDefault) {
  pthread_attr_t before;
  ASSERT_EQ(::pthread_getattr_default_np(&before), 0);
  std::atomic<std::size_t> workerStack{0};
  {
    WorkerThreads crew;
    crew.StartUpTo(1, [&] {
      pthread_attr_t own;
      if (::pthread_getattr_np(::pthread_self(), &own) == 0) {
        workerStack = StackBytes(own);
        ::pthread_attr_destroy(&own);
      }
    });
  }
  EXPECT_GT(workerStack.load(), 0u);
  EXPECT_LE(workerStack.load(), 512u * 1024);
  // The process's default is given back for every other thread.
  pthread_attr_t after;
  ASSERT_EQ(::pthread_getattr_default_np(&after), 0);
  EXPECT_EQ(StackBytes(after), StackBytes(before));
  ::pthread_attr_destroy(&before);
  ::pthread_attr_destroy(&after);
}

}  // namespace
}  // namespace tolvane
