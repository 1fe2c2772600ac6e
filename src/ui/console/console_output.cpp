#include "ui/console/console_parts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "presentation/screen.h"
#include "services/ui_requests.h"
#include "services/ui_services.h"

namespace {

// Once a stop signal has come, a reader of the output that takes nothing for this long is given up.
constexpr int kCloseOutputWaitMs = 2000;

}  // namespace

Console console = {{STDOUT_FILENO, "standard output", false, false, -1, false},
                   {STDERR_FILENO, "standard error", false, false, -1, false}, false, -1};

// Writes the lines of `text` as the reader takes them, at most PIPE_BUF bytes and whole lines a write, which
// a pipe with room for them takes at once. A reader that takes nothing is waited for (capture goes on
// meanwhile: no capturing thread writes here) until a stop signal comes; from then on for kCloseOutputWaitMs
// at most, so that a pipe nobody reads never holds back the close. Main thread.
void console_write(Output& out, const std::string& text) {
  for (size_t done = 0; !out.broken && done < text.size();) {
    pollfd ends[2] = {{out.fd, POLLOUT, 0}, {out.stop_fd, POLLIN, 0}};
    const int ready = poll(ends, out.closing ? 1 : 2, out.closing ? kCloseOutputWaitMs : -1);
    if (ready < 0) {
      if (errno != EINTR) out.broken = true;
      continue;
    }
    if ((ends[1].revents & POLLIN) != 0) out.closing = true;  // the main loop sees the signal as well
    if (ready == 0) {  // closing, and the reader took nothing for the whole wait
      out.broken = true;
      const std::string note = std::string(out.name) + " takes nothing: the rest is not printed (the listings hold it)";
      console_write_box(note.c_str(), "Uwaga");
      continue;
    }
    if ((ends[0].revents & POLLNVAL) != 0) out.broken = true;  // no such output (closed at the start)
    if ((ends[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
    size_t size = text.size() - done < PIPE_BUF ? text.size() - done : PIPE_BUF;
    if (done + size < text.size()) {
      const size_t line_end = text.rfind('\n', done + size - 1);
      if (line_end != std::string::npos && line_end >= done) size = line_end + 1 - done;
    }
    const ssize_t n = write(out.fd, text.data() + done, size);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) out.broken = true;
  }
}

// A box as a line on standard error: its caption and its text on one line, without the bell and the line
// breaks of a box's text. Main thread.
void console_write_box(const char* text, const char* caption) {
  std::string line = "kasamon: ";
  line += caption;
  line += ": ";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\a' || *c == '\r') continue;
    line.push_back(*c == '\n' ? ' ' : *c);
  }
  line += '\n';
  console_write(console.err, line);
}

// The console's services: no window, no dialogs; a box is a line on standard error, written by the main
// thread. One asked for on another thread goes through the request queue, so that no capturing thread ever
// waits on an output nobody reads.

void console_message_box(const char* text, const char* caption, bool owned, bool wait) {
  if (!ui_on_window_thread()) {
    ui_request_box(text, caption, owned, wait);
    return;
  }
  console_write_box(text, caption);
  // Nobody dismisses it: a warning is done once it is printed.
  if (!wait) ui_warning_dismissed();
}

// The wake-up of the sleeping main thread: from any thread, under the screen lock among others; never waits.
void console_wake() {
  const uint64_t one = 1;
  // A full counter (it never is) leaves the main thread woken all the same.
  [[maybe_unused]] const ssize_t written = write(console.wake_fd, &one, sizeof one);
}

// Shows what the other threads asked for, each answered at once: boxes, and lines for standard output
// (standard error while the JSON lines have standard output). Main thread.
void console_show_requests() {
  UiRequest request;
  uint64_t id = 0;
  while (ui_request_take(&request, &id)) {
    if (request.kind == UiRequestBox) {
      console_write_box(request.text, request.caption);
    } else if (request.kind == UiRequestOutput) {
      console_write(console.jsonl ? console.err : console.out, std::string(request.text) + "\n");
    }
    ui_request_answer(id, nullptr);
    if (request.kind == UiRequestBox && !request.waited) ui_warning_dismissed();
  }
}

// From the close on, standard error never holds the program: what the close sequence writes there itself (a
// listing kept elsewhere) is given up at once where a pipe nobody reads is full. A pipe is opened anew for
// that, non-blocking, so that the others who write to it keep it as it was.
void console_stderr_stop_blocking() {
  struct stat info;
  if (fstat(STDERR_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDERR_FILENO);
  close(fd);
}

bool console_has_work() { return screen.repaint.load(std::memory_order_acquire) != 0 || ui_request_waiting(); }
