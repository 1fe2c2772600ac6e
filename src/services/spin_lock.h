// A lock for holds of a few hundred nanoseconds: the capture lock and the screen lock. Two port readers
// taking a sleeping mutex in turn for every byte pay a futex wake-up per byte, more than the work the lock
// guards; spinning costs nothing of the kind. A waiter whose holder stays long (it was preempted, or it
// clears the whole screen) yields its time slice rather than burning it. Meets BasicLockable, so
// std::lock_guard takes it.
#pragma once

#include <atomic>
#include <thread>

struct SpinLock {
  std::atomic<bool> held{false};

  void lock() {
    for (int spins = 0; held.exchange(true, std::memory_order_acquire);) {
      while (held.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();
      }
    }
  }
  void unlock() { held.store(false, std::memory_order_release); }
};
