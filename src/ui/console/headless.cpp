// The capture without a window: the same start-up and close as the window's, the screen's lines (or the
// records as JSON lines) on standard output, boxes on standard error. The main thread is the window thread:
// it alone writes to standard output and standard error, showing what the other threads ask through the
// request queue, and sleeps until something is asked of it (a request, records rendered, a line turning
// quiet) or a stop signal comes.
#include "ui/console/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>

#include "capture/capture.h"
#include "platform/stop_signals.h"
#include "presentation/screen.h"
#include "services/ui_requests.h"
#include "services/ui_services.h"
#include "ui/app.h"
#include "ui/console/console_parts.h"
#include "ui/live_messages.h"

namespace {

// The looks after the close at most: enough for a whole store's lines.
constexpr int32_t kCloseLooks = 100000;
// After records were read, the main thread looks again within this long even when nothing wakes it, so that
// a message a quiet line ends is told (its idle gap is a few characters' time, well below this).
constexpr int kMessageLookMs = 100;

// The sooner of two sleeps in milliseconds, -1 being no end.
int soon(int a_ms, int b_ms) { return a_ms < 0 ? b_ms : b_ms < 0 ? a_ms : a_ms < b_ms ? a_ms : b_ms; }

}  // namespace

int headless_run(bool jsonl) {
  // A reader of the output that goes away (a closed pipe) must not end the capture.
  signal(SIGPIPE, SIG_IGN);
  Console& c = console;
  c.jsonl = jsonl;
  if (jsonl) {
    // Standard output carries the JSON lines alone: what else the program prints there (a port that cannot
    // be opened) goes to standard error.
    c.out.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (c.out.fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "kasamon: standard output cannot be set up for the JSON lines\n");
      return 1;
    }
  } else {
    c.out.colour = isatty(STDOUT_FILENO) != 0;
  }
  c.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // SIGINT, SIGTERM and SIGHUP run the close sequence, so the capture is kept.
  const intptr_t stop_fd = stop_signals_watch();
  if (c.wake_fd < 0 || stop_fd < 0) {
    std::fprintf(stderr, "kasamon: the stop signals cannot be watched\n");
    return 1;
  }
  c.out.stop_fd = static_cast<int>(stop_fd);
  c.err.stop_fd = static_cast<int>(stop_fd);
  // The main thread is the window thread: the other threads' requests wait for it, and wake it.
  ui_requests_start(console_wake);
  UiServices services = {};
  services.message_box = console_message_box;
  ui_services_install(services);
  if (!app_start()) {
    std::fprintf(stderr, "kasamon: %s\n", app_state.refusal);
    return 1;
  }

  ScreenFollower screen_follower = {};
  screen_follower.generation = UINT32_MAX;
  RecordFollower record_follower = {{capture_view().generation, 0, 0}, 0};
  for (;;) {
    // What is rendered from here on is seen at this look or wakes the next.
    screen.repaint.store(0, std::memory_order_release);
    screen_render_backlog();
    console_show_requests();
    int sleep_ms;
    if (jsonl) {
      const int32_t printed = console_follow_records(record_follower, c.out);
      sleep_ms = printed >= kRecordsALook ? 0 : printed > 0 ? kMessageLookMs : -1;
    } else {
      const int32_t read = live_messages_follow();
      sleep_ms = console_follow_screen(screen_follower, c.out, false);
      if (read > 0) sleep_ms = soon(sleep_ms, kMessageLookMs);
    }
    // Asleep until something is asked of the main thread or a stop signal comes; the sleep is announced
    // before the last look for work, so that no wake-up is lost.
    if (sleep_ms != 0 && !ui_window_sleep(console_has_work)) sleep_ms = 0;
    pollfd ends[2] = {{static_cast<int>(stop_fd), POLLIN, 0}, {c.wake_fd, POLLIN, 0}};
    const int ready = poll(ends, 2, sleep_ms);
    if (ready > 0 && (ends[1].revents & POLLIN) != 0) {
      uint64_t wakes;
      [[maybe_unused]] const ssize_t taken = read(c.wake_fd, &wakes, sizeof wakes);
    }
    ui_window_take_wake();
    if (ready > 0 && (ends[0].revents & POLLIN) != 0) break;
  }
  c.out.closing = true;
  c.err.closing = true;
  console_stderr_stop_blocking();
  stop_signals_drain();
  // A signal asked for the close: nobody waits at the boxes.
  app_state.unattended.store(1);
  window_on_close();
  // What came before the ports closed, and the close's own lines and boxes: looks until one finds nothing
  // more.
  for (int32_t look = 0; look < kCloseLooks; ++look) {
    screen_render_backlog();
    if (!jsonl) live_messages_follow();
    console_show_requests();
    bool more;
    if (jsonl) {
      more = console_follow_records(record_follower, c.out) > 0;
    } else {
      const int32_t before = screen_follower.next_line;
      console_follow_screen(screen_follower, c.out, true);
      more = screen_follower.next_line != before;
    }
    if (!more) break;
  }
  if (jsonl) {
    console_follow_records(record_follower, c.out, true);
    close(c.out.fd);
  }
  return 0;
}
