// Sleeping until a 32-bit word changes, and waking a sleeper: for the waiters of the spin locks that have spun
// long enough. A futex on Linux, WaitOnAddress on Windows; not std::atomic's wait, which the C++ library of
// the Windows build (libstdc++ 12 on a system without futexes) can leave asleep after a wake-up. Unlike the
// other pieces no test replaces it: every program links the system's own. Any thread may call these.
#pragma once

#include <atomic>
#include <cstdint>

// Sleeps while `word` holds `value`. It may return while `word` still holds it: callers look again.
void word_wait(const std::atomic<uint32_t>& word, uint32_t value);
// Wakes one thread sleeping on `word`, if any.
void word_wake_one(std::atomic<uint32_t>& word);
