// A pty pair standing in for a serial line: the program under test opens `path` (the device end), the test
// writes and reads the far end `far`.
#pragma once

#include <cstddef>
#include <string>

struct PtyLine {
  int far = -1;
  std::string path;
};

// A fresh pair; the test fails when none can be made.
PtyLine pty_line_open();
void pty_line_close(PtyLine& line);
void pty_line_write(const PtyLine& line, const std::string& bytes);
// What reaches the far end until `count` bytes have come or `seconds` have passed.
std::string pty_line_read(const PtyLine& line, size_t count, double seconds);
