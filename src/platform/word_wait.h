// Sleeping until a 32-bit word changes, and waking sleepers: every wait of a thread of ours for another's flag
// (a spin lock's waiter that has spun long enough, a starter waiting for its thread to report, the spill's
// writer, a lost port's reader). A futex on Linux; on Windows WaitOnAddress, or where the system lacks it
// (Windows 7) a table of condition variables (platform/win32/word_table.h); not std::atomic's wait, which the
// C++ library of the Windows build (libstdc++ 12 on a system without futexes) can leave asleep after a
// wake-up: its notify signals a condition variable without taking the mutex the waiter sleeps under. Unlike
// the other pieces no test replaces it: every program links the system's own. Any thread may call these.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// Sleeps while the 32-bit word at `address` holds `value`, for `timeout_ms` at most when it is 0 or more. It may
// return while the word still holds it.
void word_wait_address(const void* address, uint32_t value, int32_t timeout_ms = -1);
// Wakes one thread, or every thread, sleeping on the word at `address`.
void word_wake_address(const void* address, bool all);

template <typename T>
concept Word = sizeof(std::atomic<T>) == sizeof(uint32_t) && std::atomic<T>::is_always_lock_free;

// Sleeps while `word` holds `value`. It may return while `word` still holds it: callers look again.
template <Word T>
void word_wait(const std::atomic<T>& word, std::type_identity_t<T> value) {
  word_wait_address(&word, static_cast<uint32_t>(value));
}
// As word_wait, for `timeout_ms` at most.
template <Word T>
void word_wait_for(const std::atomic<T>& word, std::type_identity_t<T> value, int32_t timeout_ms) {
  word_wait_address(&word, static_cast<uint32_t>(value), timeout_ms);
}
// Wakes one thread sleeping on `word`, if any; or every one.
template <Word T>
void word_wake_one(std::atomic<T>& word) {
  word_wake_address(&word, false);
}
template <Word T>
void word_wake_all(std::atomic<T>& word) {
  word_wake_address(&word, true);
}

// Returns the word's value once it no longer holds `old`.
template <Word T>
T wait_while_equal(const std::atomic<T>& word, std::type_identity_t<T> old) {
  for (;;) {
    const T value = word.load(std::memory_order_acquire);
    if (value != old) return value;
    word_wait(word, old);
  }
}
