// Waiting for another thread to change a flag, for the short waits of starting a thread (a level reported,
// a line on screen). std::atomic's wait is not used: the C++ library of the Windows build (libstdc++ 12 on a
// system without futexes) can miss a notification and wait for good. Any thread may call it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// Returns the flag's value once it no longer holds `old`, looking every millisecond.
inline int32_t wait_while_equal(const std::atomic<int32_t>& flag, int32_t old) {
  int32_t value = flag.load();
  while (value == old) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    value = flag.load();
  }
  return value;
}
