#include "platform/stop_signals.h"

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The self-pipe: the handler writes one byte per signal; the window thread reads them.
int pipe_fds[2] = {-1, -1};

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a pending request; the byte may be dropped.
  [[maybe_unused]] ssize_t ignored = write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

intptr_t stop_signals_watch() {
  if (pipe_fds[0] >= 0) return pipe_fds[0];
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  return pipe_fds[0];
}

void stop_signals_drain() {
  char bytes[64];
  while (read(pipe_fds[0], bytes, sizeof bytes) > 0) {
  }
}
