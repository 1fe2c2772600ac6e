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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/analysis.h"
#include "capture/capture.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "presentation/code_page.h"
#include "presentation/screen.h"
#include "presentation/text_forms.h"
#include "services/ui_requests.h"
#include "services/ui_services.h"
#include "ui/app.h"
#include "ui/live_messages.h"

namespace {

// A line of bytes that has had nothing added for this long is ended and printed; later bytes open another.
constexpr int64_t kQuietLineUs = 100000;
// Lines and records printed at most per look, so that a stop signal is seen in time on a busy line.
constexpr int32_t kLinesALook = 4096;
// Lines copied in one hold of the screen lock, which the capturing threads' rendering waits for.
constexpr int32_t kLinesAHold = 64;
constexpr int32_t kRecordsALook = 65536;
// The looks after the close at most: enough for a whole store's lines.
constexpr int32_t kCloseLooks = 100000;
// After records were read, the main thread looks again within this long even when nothing wakes it, so that
// a message a quiet line ends is told (its idle gap is a few characters' time, well below this).
constexpr int kMessageLookMs = 100;
// Once a stop signal has come, a reader of the output that takes nothing for this long is given up.
constexpr int kCloseOutputWaitMs = 2000;

// [SECTION] output

struct Output {
  int fd;
  const char* name;  // "standard output", "standard error"
  bool colour;       // ANSI colours: the output is a terminal
  // A write failed (the reader went away), or the reader took nothing while the program closed: capture
  // goes on, nothing more is printed.
  bool broken;
  int stop_fd;       // readable while a stop signal waits to be seen
  bool closing;      // a stop signal has come: the reader is waited for kCloseOutputWaitMs at most
};

// The console's one record, the main thread's alone: its two outputs (standard output, or the JSON lines'
// own descriptor; standard error), whether it prints JSON lines, and the descriptor its wake-up makes
// readable.
struct Console {
  Output out;
  Output err;
  bool jsonl;
  int wake_fd;
};
Console console = {{STDOUT_FILENO, "standard output", false, false, -1, false},
                   {STDERR_FILENO, "standard error", false, false, -1, false}, false, -1};

void write_box(const char* text, const char* caption);

// Writes the lines of `text` as the reader takes them, at most PIPE_BUF bytes and whole lines a write, which
// a pipe with room for them takes at once. A reader that takes nothing is waited for (capture goes on
// meanwhile: no capturing thread writes here) until a stop signal comes; from then on for kCloseOutputWaitMs
// at most, so that a pipe nobody reads never holds back the close. Main thread.
void output_write(Output& out, const std::string& text) {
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
      write_box(note.c_str(), "Uwaga");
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
void write_box(const char* text, const char* caption) {
  std::string line = "kasamon: ";
  line += caption;
  line += ": ";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\a' || *c == '\r') continue;
    line.push_back(*c == '\n' ? ' ' : *c);
  }
  line += '\n';
  output_write(console.err, line);
}

// [SECTION] the console's services: no window, no dialogs; a box is a line on standard error, written by the
// main thread. One asked for on another thread goes through the request queue, so that no capturing thread
// ever waits on an output nobody reads.

void console_message_box(const char* text, const char* caption, bool owned, bool wait) {
  if (!ui_on_window_thread()) {
    ui_request_box(text, caption, owned, wait);
    return;
  }
  write_box(text, caption);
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
void show_requests() {
  UiRequest request;
  uint64_t id = 0;
  while (ui_request_take(&request, &id)) {
    if (request.kind == UiRequestBox) {
      write_box(request.text, request.caption);
    } else if (request.kind == UiRequestOutput) {
      output_write(console.jsonl ? console.err : console.out, std::string(request.text) + "\n");
    }
    ui_request_answer(id, nullptr);
    if (request.kind == UiRequestBox && !request.waited) ui_warning_dismissed();
  }
}

// From the close on, standard error never holds the program: what the close sequence writes there itself (a
// listing kept elsewhere) is given up at once where a pipe nobody reads is full. A pipe is opened anew for
// that, non-blocking, so that the others who write to it keep it as it was.
void stderr_stop_blocking() {
  struct stat info;
  if (fstat(STDERR_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDERR_FILENO);
  close(fd);
}

// The sooner of two sleeps in milliseconds, -1 being no end.
int soon(int a_ms, int b_ms) { return a_ms < 0 ? b_ms : b_ms < 0 ? a_ms : a_ms < b_ms ? a_ms : b_ms; }

bool console_has_work() { return screen.repaint.load(std::memory_order_acquire) != 0 || ui_request_waiting(); }

// [SECTION] the screen's lines as text

struct ScreenFollower {
  uint32_t generation;
  int32_t next_line;       // the first line not yet printed
  // The line in progress as seen at the last look, and since when it is so.
  int32_t seen_line;
  int32_t seen_record;
  int64_t seen_since_us;  // the counter in microseconds
};

// The width of the source's name before a line of records: the longest name, "Klawiatura", and a space.
constexpr int kSourceWidth = 11;

// A line as text for a terminal or a UTF-8 file: a line of records headed by its source's name, padded to
// kSourceWidth; its characters from the code page to UTF-8, each control byte (which would steer a terminal:
// ESC of a control sequence, BEL, NUL) shown as '.', as the screen shows an unprintable byte; coloured with
// the line's colour 0x00BBGGRR as an ANSI 24-bit foreground on the page's ground when `colour`.
void put_line(std::string& text, const ScreenLine& line, bool colour) {
  size_t length = std::strlen(line.text);
  while (length > 0 && line.text[length - 1] == ' ') --length;  // byte lines are laid out in 255 spaces
  if (colour && length > 0) {
    char escape[64];
    const uint32_t c = line.colour, g = kColourPageGround;
    std::snprintf(escape, sizeof escape, "\x1b[48;2;%u;%u;%um\x1b[38;2;%u;%u;%um", g & 0xFF, (g >> 8) & 0xFF,
                  (g >> 16) & 0xFF, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    text += escape;
  }
  if (line.kind != RecordNone) {
    char name[kSourceWidth + 1];
    std::snprintf(name, sizeof name, "%-*s", kSourceWidth, analysis_source_name(line.kind));
    text += name;
  }
  for (size_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(line.text[i]);
    if (cp1250_is_control(b)) {
      text += '.';
      continue;
    }
    char utf8[3];
    text.append(utf8, static_cast<size_t>(put_cp1250_utf8(utf8, b) - utf8));
  }
  if (colour && length > 0) text += "\x1b[0m";
  text += '\n';
}

// Prints the lines that are whole: those above the current line, and the current line once nothing more can
// be added to it. A line of bytes quiet for kQuietLineUs is ended first. Returns how long the main thread may
// sleep before it looks again unless woken: 0 while lines wait to be printed, the time until the line in
// progress turns quiet, or -1 (until woken).
int follow_screen(ScreenFollower& f, Output& out, bool closing) {
  bool end_line = false;
  int sleep_ms = -1;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    const bool in_progress = screen.current_used != 0 && screen.column != 0;
    const int64_t now_us = platform_clock_now_us();
    if (closing) {
      end_line = in_progress;
    } else if (in_progress && f.seen_line == screen.current_line && f.seen_record == screen.next_record) {
      end_line = now_us - f.seen_since_us >= kQuietLineUs;
    } else {
      f.seen_line = screen.current_line;
      f.seen_record = screen.next_record;
      f.seen_since_us = now_us;
    }
    if (in_progress && !end_line) {
      const int64_t left_us = f.seen_since_us + kQuietLineUs - now_us;
      sleep_ms = left_us > 0 ? static_cast<int>((left_us + 999) / 1000) : 0;
    }
  }
  if (end_line) screen_end_line();
  std::string text;
  for (int32_t taken = 0;; taken += kLinesAHold) {
    std::lock_guard<SpinLock> hold(screen_lock);
    // A restart of the buffer (its limit, the store's start-over) begins again at its line 0; lines of the
    // old buffer not yet printed are gone with it.
    if (screen.generation != f.generation) {
      f.generation = screen.generation;
      f.next_line = 0;
    }
    const bool current_whole = screen.current_used != 0 && screen.column == 0;
    const int32_t whole = screen.current_line + (current_whole ? 1 : 0);
    if (f.next_line >= whole) break;
    if (taken >= kLinesALook) {
      sleep_ms = 0;
      break;
    }
    for (int32_t n = 0; f.next_line < whole && n < kLinesAHold; ++n) {
      put_line(text, screen_line(f.next_line++), out.colour);
    }
  }
  output_write(out, text);
  return sleep_ms;
}

// [SECTION] the records as JSON lines, and the messages among them

void put_message(const Message& m, void* context) { analysis_put_json(*static_cast<std::string*>(context), m, 0); }

struct RecordFollower {
  CaptureCursor at;  // the next record to print
  int64_t t_us;      // the time of the last record printed, since the start
};

void put_json(std::string& text, const CaptureRecord& r, int64_t t_us) {
  char line[160];
  if (kind_is_modem(r.kind)) {
    const uint8_t s = r.modem_status;
    std::snprintf(line, sizeof line,
                  "{\"t_us\": %lld, \"source\": \"%s\", "
                  "\"modem\": {\"cts\": %d, \"dsr\": %d, \"cd\": %d, \"ring\": %d}}\n",
                  static_cast<long long>(t_us), analysis_source_name(r.kind), (s & kModemCts) != 0,
                  (s & kModemDsr) != 0, (s & kModemCd) != 0, (s & kModemRing) != 0);
  } else {
    std::snprintf(line, sizeof line, "{\"t_us\": %lld, \"source\": \"%s\", \"byte\": %u}\n",
                  static_cast<long long>(t_us), analysis_source_name(r.kind), static_cast<unsigned>(r.value));
  }
  text += line;
}

// Prints the records that came since the last look, up to kRecordsALook, and returns how many. A full store
// is read to its end while its array is still whole; only what the follower had not reached when it was
// overwritten or discarded is missed, and standard error says how much. The times stay exact across them:
// the store gives the time the follower resumes at. What a quiet line has ended among the messages follows,
// and with `finish` what is in progress.
int32_t follow_records(RecordFollower& f, Output& out, bool finish = false) {
  CaptureRecord run[1024];
  std::string text;
  int32_t printed = 0;
  while (printed < kRecordsALook) {
    const uint32_t clears = f.at.clears;
    int64_t missed, resumed_us;
    const int32_t n = capture_follow(f.at, run, 1024, &missed, &resumed_us);
    if (missed > 0) {
      char note[128];
      std::snprintf(note, sizeof note, "%lld records of a full store are not printed here (the listings hold them)",
                    static_cast<long long>(missed));
      write_box(note, "Uwaga");
    }
    if (resumed_us >= 0) {
      f.t_us = resumed_us;
      live_messages_resume(resumed_us);
    }
    if (n == 0) break;
    // Each message right after the record that ended it.
    for (int32_t i = 0; i < n; ++i) {
      f.t_us += run[i].elapsed_us;
      put_json(text, run[i], f.t_us);
      live_messages_read(&run[i], 1, i == 0 && (missed > 0 || f.at.clears != clears), put_message, &text);
    }
    printed += n;
  }
  live_messages_look(put_message, &text, finish);
  output_write(out, text);
  return printed;
}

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
    std::fprintf(stderr, "kasamon: %s\n", main_window.refusal);
    return 1;
  }

  ScreenFollower screen_follower = {};
  screen_follower.generation = UINT32_MAX;
  RecordFollower record_follower = {{capture_view().generation, 0, 0}, 0};
  for (;;) {
    // What is rendered from here on is seen at this look or wakes the next.
    screen.repaint.store(0, std::memory_order_release);
    screen_render_backlog();
    show_requests();
    int sleep_ms;
    if (jsonl) {
      const int32_t printed = follow_records(record_follower, c.out);
      sleep_ms = printed >= kRecordsALook ? 0 : printed > 0 ? kMessageLookMs : -1;
    } else {
      const int32_t read = live_messages_follow();
      sleep_ms = follow_screen(screen_follower, c.out, false);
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
  stderr_stop_blocking();
  stop_signals_drain();
  // A signal asked for the close: nobody waits at the boxes.
  main_window.unattended.store(1);
  window_on_close();
  // What came before the ports closed, and the close's own lines and boxes: looks until one finds nothing
  // more.
  for (int32_t look = 0; look < kCloseLooks; ++look) {
    screen_render_backlog();
    if (!jsonl) live_messages_follow();
    show_requests();
    bool more;
    if (jsonl) {
      more = follow_records(record_follower, c.out) > 0;
    } else {
      const int32_t before = screen_follower.next_line;
      follow_screen(screen_follower, c.out, true);
      more = screen_follower.next_line != before;
    }
    if (!more) break;
  }
  if (jsonl) {
    follow_records(record_follower, c.out, true);
    close(c.out.fd);
  }
  return 0;
}
