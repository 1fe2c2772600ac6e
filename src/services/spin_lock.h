// A lock for holds of a few hundred nanoseconds: the capture lock and the screen lock. Two port readers
// taking a sleeping mutex in turn for every byte pay a futex wake-up per byte, more than the work the lock
// guards; a short spin costs nothing of the kind. A waiter spins with the processor's pause hint, backing off
// so that it does not pull the lock's cache line from the holder at every turn, and after some tens of
// microseconds (many times the longest hold) sleeps until the holder lets go (word_wait): on a machine with as
// many busy threads as cores, a holder that was preempted runs again only when its waiter stops taking the core.
// Meets BasicLockable, so std::lock_guard takes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/word_wait.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
inline void spin_pause() { _mm_pause(); }
#elif defined(__aarch64__)
inline void spin_pause() { asm volatile("yield"); }
#else
inline void spin_pause() {}
#endif

struct SpinLock {
  std::atomic<uint32_t> held{0};
  // Waiters that gave up spinning and may be asleep on `held`; the unlock wakes one while there are any.
  std::atomic<uint32_t> sleepers{0};

  // Pauses a waiter spends before it sleeps.
  static constexpr int kSpins = 2048;

  void lock() {
    int spun = 0;
    for (int pauses = 1; held.exchange(1, std::memory_order_acquire) != 0;) {
      while (held.load(std::memory_order_relaxed) != 0) {
        if (spun >= kSpins) {
          // Counted before it looks again, so that an unlock from here on wakes it.
          sleepers.fetch_add(1, std::memory_order_seq_cst);
          while (held.exchange(1, std::memory_order_seq_cst) != 0) word_wait(held, 1);
          sleepers.fetch_sub(1, std::memory_order_relaxed);
          return;
        }
        for (int i = 0; i < pauses; ++i) spin_pause();
        spun += pauses;
        if (pauses < 64) pauses *= 2;
      }
    }
  }

  // True while some thread holds the lock: what a check that "the caller holds it" can see.
  bool locked() const { return held.load(std::memory_order_relaxed) != 0; }

  void unlock() {
    // Sequentially consistent with the sleeper's count and its exchange: a waiter that has counted itself
    // either finds the lock free or is woken.
    held.store(0, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) word_wake_one(held);
  }
};
