/*
 * Sleeps and wakes threads by a word's address, within one process only.
 */
#include "platform/word_wait.h"

#include <windows.h>

void word_wait_address(const void* address, uint32_t value, int32_t timeout_ms) {
  // The result is dropped, so a timeout looks like a wake-up; -1 becomes INFINITE.
  WaitOnAddress(const_cast<void*>(address), &value, sizeof value,
                timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
}

void word_wake_address(const void* address, bool all) {
  if (all) {
    WakeByAddressAll(const_cast<void*>(address));
  } else {
    WakeByAddressSingle(const_cast<void*>(address));
  }
}
