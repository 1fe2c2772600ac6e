// The futex on the word itself.
#include "platform/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

void word_wait_address(const void* address, uint32_t value, int32_t timeout_ms) {
  // EAGAIN (the word no longer holds the value), EINTR and ETIMEDOUT all send the caller back to look at it.
  const timespec timeout = {timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
  syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, value, timeout_ms < 0 ? nullptr : &timeout, nullptr, 0);
}

void word_wake_address(const void* address, bool all) {
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr, nullptr, 0);
}
