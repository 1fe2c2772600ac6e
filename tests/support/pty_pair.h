// A pseudo-terminal pair for serial tests: the test holds the master side, the channel opens the slave path.
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct PtyPair {
  int master = -1;
  std::string path;  // the slave device, /dev/pts/N
};

// A fresh pair, the master opened read-write and non-blocking without becoming the controlling terminal;
// master -1 on failure.
PtyPair pty_pair_open();
void pty_pair_close(PtyPair& pair);
// Reads one byte from the master, waiting up to `deadline`; -1 when none came.
int pty_read_byte(const PtyPair& pair, std::chrono::milliseconds deadline);

// Polls `condition` every millisecond until it holds or `deadline` passes; its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(60));
