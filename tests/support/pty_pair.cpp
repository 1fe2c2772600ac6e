/*
 * Makes pty pairs, reads single bytes from a master under a deadline, and polls a condition until
 * it holds.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

PtyPair pty_pair_open() {
  PtyPair pair;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char name[128];
  // The checks stop at the first that fails; the descriptor is then closed and the pair goes back
  // with master -1 and an empty path.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    if (master >= 0) close(master);
    return pair;
  }
  pair.master = master;
  pair.path = name;
  return pair;
}

void pty_pair_close(PtyPair& pair) {
  if (pair.master >= 0) close(pair.master);
  pair.master = -1;
}

int pty_read_byte(const PtyPair& pair, std::chrono::milliseconds deadline) {
  struct pollfd watch = {pair.master, POLLIN, 0};
  // A hang-up can wake poll without POLLIN; that counts as no byte, even before the deadline.
  if (poll(&watch, 1, static_cast<int>(deadline.count())) <= 0 || (watch.revents & POLLIN) == 0) return -1;
  unsigned char byte = 0;
  return read(pair.master, &byte, 1) == 1 ? byte : -1;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // Asked once more past the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
