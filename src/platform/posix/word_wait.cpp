// On Linux the C++ library's atomic wait is a futex on the word itself.
#include "platform/word_wait.h"

void word_wait(const std::atomic<uint32_t>& word, uint32_t value) { word.wait(value, std::memory_order_relaxed); }

void word_wake_one(std::atomic<uint32_t>& word) { word.notify_one(); }
