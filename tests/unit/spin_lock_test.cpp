// The lock of the capture and screen paths: it excludes, and a waiter whose holder stays sleeps instead of
// taking the core the holder needs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "services/spin_lock.h"
#include "support/pty_pair.h"
#include "support/thread_state.h"

namespace {

TEST(SpinLock, ExcludesEveryOtherHolder) {
  SpinLock lock;
  int64_t counter = 0;  // plain: only the lock keeps the increments apart
  constexpr int kThreads = 4;
  constexpr int kEach = 100000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<SpinLock> hold(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kEach);
}

TEST(SpinLock, WaiterOnALongHoldSleeps) {
  SpinLock lock;
  lock.lock();
  std::atomic<pid_t> waiter_tid{0};
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    waiter_tid = thread_id();
    lock.lock();
    taken = true;
    lock.unlock();
  });
  ASSERT_TRUE(wait_until([&] { return waiter_tid.load() != 0; }));
  EXPECT_TRUE(wait_until([&] { return thread_state(waiter_tid) == 'S'; }, std::chrono::seconds(10)))
      << "the waiter keeps its core (state " << thread_state(waiter_tid) << ")";
  EXPECT_FALSE(taken.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(taken.load()) << "the unlock wakes it";
}

}  // namespace
