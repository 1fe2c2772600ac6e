#include "platform/word_wait.h"

#include <windows.h>

void word_wait_address(const void* address, uint32_t value) {
  WaitOnAddress(const_cast<void*>(address), &value, sizeof value, INFINITE);
}

void word_wake_address(const void* address, bool all) {
  if (all) {
    WakeByAddressAll(const_cast<void*>(address));
  } else {
    WakeByAddressSingle(const_cast<void*>(address));
  }
}
