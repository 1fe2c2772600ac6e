// A sleeping lock whose waiter can be sent away: the channel sequence lock. The UDP server takes it for each
// port command, while the window thread may hold it and wait for the server to end (the settings' OK stops
// the server inside its close-and-open); the server's wait must then end at the stop, not at the lock.
// Waiters sleep on the lock's word (word_wait), which every unlock and every send_waiters_away changes, so no
// wake-up is lost. Meets BasicLockable, so std::lock_guard takes it. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/word_wait.h"

struct SequenceLock {
  // Bit 0: held. The bits above count the wake-ups of waiters sent away, so that each one changes the word.
  std::atomic<uint32_t> word{0};

  void lock() {
    for (;;) {
      uint32_t seen = word.load(std::memory_order_relaxed);
      if ((seen & 1) == 0 && word.compare_exchange_weak(seen, seen | 1, std::memory_order_acquire)) return;
      if ((seen & 1) != 0) word_wait(word, seen);
    }
  }

  // As lock, but gives up (false) once `stop` is non-zero: raised before send_waiters_away, it ends a wait.
  bool lock_unless(const std::atomic<int32_t>& stop) {
    for (;;) {
      uint32_t seen = word.load(std::memory_order_seq_cst);
      if (stop.load(std::memory_order_seq_cst) != 0) return false;
      if ((seen & 1) == 0 && word.compare_exchange_weak(seen, seen | 1, std::memory_order_acquire)) {
        if (stop.load(std::memory_order_seq_cst) == 0) return true;
        unlock();
        return false;
      }
      if ((seen & 1) != 0) word_wait(word, seen);
    }
  }

  void unlock() {
    word.fetch_and(~1u, std::memory_order_release);
    word_wake_all(word);
  }

  // Wakes every waiter, so that a lock_unless whose stop has been raised gives up.
  void send_waiters_away() {
    word.fetch_add(2, std::memory_order_seq_cst);
    word_wake_all(word);
  }
};
