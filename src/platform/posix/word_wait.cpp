// The futex on the word itself.
#include "platform/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

void word_wait_address(const void* address, uint32_t value) {
  // EAGAIN (the word no longer holds the value) and EINTR both send the caller back to look at it.
  syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void word_wake_address(const void* address, bool all) {
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr, nullptr, 0);
}
