/*
 * Makes the pty pair that stands in for a serial line and moves bytes through its far end. That
 * descriptor is non-blocking, so writing and reading wait in short polls and not in the calls
 * themselves.
 */
#include "support/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

PtyLine pty_line_open() {
  PtyLine line;
  line.far = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  EXPECT_GE(line.far, 0);
  if (line.far < 0) return line;
  EXPECT_EQ(grantpt(line.far), 0);
  EXPECT_EQ(unlockpt(line.far), 0);
  char name[128];
  EXPECT_EQ(ptsname_r(line.far, name, sizeof name), 0);
  line.path = name;
  return line;
}

void pty_line_close(PtyLine& line) {
  if (line.far >= 0) close(line.far);
  line.far = -1;
}

void pty_line_write(const PtyLine& line, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(line.far, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      // A full line refuses the write, so this waits up to 100 ms for room and then tries the rest
      // again; the function returns only once every byte has been taken.
      pollfd p{line.far, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

std::string pty_line_read(const PtyLine& line, size_t count, double seconds) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{line.far, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    // One read may bring more than was asked for: with a count of 3 and 10 bytes waiting, all 10
    // are returned.
    const ssize_t n = read(line.far, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // device end not open: the far end hangs up
    }
  }
  return got;
}
