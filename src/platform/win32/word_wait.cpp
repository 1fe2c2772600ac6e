#include "platform/word_wait.h"

#include <windows.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "an atomic word is the word itself");

void word_wait(const std::atomic<uint32_t>& word, uint32_t value) {
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, INFINITE);
}

void word_wake_one(std::atomic<uint32_t>& word) { WakeByAddressSingle(&word); }
