// The capture without a window: the same start-up and close as the window's, the screen's lines (or the
// records as JSON lines) on standard output, boxes on standard error. The main thread runs the loop that the
// window's timer runs otherwise, and waits for a stop signal between its looks.
#include "ui/console/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "analysis/analysis.h"
#include "capture/capture.h"
#include "presentation/code_page.h"
#include "platform/stop_signals.h"
#include "presentation/screen.h"
#include "presentation/text_forms.h"
#include "services/ui_services.h"
#include "ui/app.h"
#include "ui/live_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two looks at the screen and the store: what comes is printed within about this long.
constexpr int kLookMs = 2;
// A line of bytes that has had nothing added for this long is ended and printed; later bytes open another.
constexpr auto kQuietLine = std::chrono::milliseconds(100);
// Lines and records printed at most per look, so that a stop signal is seen in time on a busy line.
constexpr int32_t kLinesALook = 4096;
// Lines copied in one hold of the screen lock, which the capturing threads' rendering waits for.
constexpr int32_t kLinesAHold = 64;
constexpr int32_t kRecordsALook = 65536;
// The looks after the close at most: enough for a whole store's lines.
constexpr int32_t kCloseLooks = 100000;
// Once a stop signal has come, a reader of the output that takes nothing for this long is given up.
constexpr int kCloseOutputWaitMs = 2000;

// [SECTION] the console's services: no window, no dialogs; a box is a line on standard error.

std::mutex stderr_lock;

void console_message_box(const char* text, const char* caption, bool, bool wait) {
  std::string shown;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\a' || *c == '\r') continue;
    shown.push_back(*c == '\n' ? ' ' : *c);
  }
  {
    std::lock_guard<std::mutex> hold(stderr_lock);
    std::fprintf(stderr, "kasamon: %s: %s\n", caption, shown.c_str());
    std::fflush(stderr);
  }
  // Nobody dismisses it: a warning is done once it is printed.
  if (!wait) ui_warning_dismissed();
}

// [SECTION] output

struct Output {
  int fd;
  bool colour;   // ANSI colours: the output is a terminal
  // A write failed (the reader went away), or the reader took nothing while the program closed: capture
  // goes on, nothing more is printed.
  bool broken;
  int stop_fd;   // readable while a stop signal waits to be seen
  bool closing;  // a stop signal has come: the reader is waited for kCloseOutputWaitMs at most
};

// Writes the lines of `text` as the reader takes them, at most PIPE_BUF bytes and whole lines a write, which
// a pipe with room for them takes at once. A reader that takes nothing is waited for (capture goes on
// meanwhile) until a stop signal comes; from then on for kCloseOutputWaitMs at most, so that a pipe nobody
// reads never holds back the close.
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
      console_message_box("standard output takes nothing: the rest is not printed (the listings hold it)", "Uwaga",
                          true, true);
      continue;
    }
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

// [SECTION] the screen's lines as text

struct ScreenFollower {
  uint32_t generation;
  int32_t next_line;       // the first line not yet printed
  // The line in progress as seen at the last look, and since when it is so.
  int32_t seen_line;
  int32_t seen_record;
  Clock::time_point seen_since;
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
// be added to it. A line of bytes quiet for kQuietLine is ended first.
void follow_screen(ScreenFollower& f, Output& out, bool closing) {
  bool end_line = false;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    const bool in_progress = screen.current_used != 0 && screen.column != 0;
    if (closing) {
      end_line = in_progress;
    } else if (in_progress && f.seen_line == screen.current_line && f.seen_record == screen.next_record) {
      end_line = Clock::now() - f.seen_since >= kQuietLine;
    } else {
      f.seen_line = screen.current_line;
      f.seen_record = screen.next_record;
      f.seen_since = Clock::now();
    }
  }
  if (end_line) screen_end_line();
  std::string text;
  for (int32_t taken = 0; taken < kLinesALook; taken += kLinesAHold) {
    std::lock_guard<SpinLock> hold(screen_lock);
    // A restart of the buffer (its limit, the store's start-over) begins again at its line 0; lines of the
    // old buffer not yet printed are gone with it.
    if (screen.generation != f.generation) {
      f.generation = screen.generation;
      f.next_line = 0;
    }
    const bool current_whole = screen.current_used != 0 && screen.column == 0;
    const int32_t whole = screen.current_line + (current_whole ? 1 : 0);
    for (int32_t n = 0; f.next_line < whole && n < kLinesAHold; ++n) {
      put_line(text, screen_line(f.next_line++), out.colour);
    }
    if (f.next_line >= whole) break;
  }
  output_write(out, text);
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
// overwritten or discarded is missed, and standard error says how much.
// What a quiet line has ended among the messages follows, and with `finish` what is in progress.
int32_t follow_records(RecordFollower& f, Output& out, bool finish = false) {
  CaptureRecord run[1024];
  std::string text;
  int32_t printed = 0;
  while (printed < kRecordsALook) {
    const uint32_t clears = f.at.clears;
    int64_t missed;
    const int32_t n = capture_follow(f.at, run, 1024, &missed);
    if (missed > 0) {
      char note[128];
      std::snprintf(note, sizeof note, "%lld records of a full store are not printed here (the listings hold them)",
                    static_cast<long long>(missed));
      console_message_box(note, "Uwaga", true, true);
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
  Output out = {STDOUT_FILENO, false, false, -1, false};
  if (jsonl) {
    // Standard output carries the JSON lines alone: what else the program prints there (a port that cannot
    // be opened) goes to standard error.
    out.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out.fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "kasamon: standard output cannot be set up for the JSON lines\n");
      return 1;
    }
  } else {
    out.colour = isatty(STDOUT_FILENO) != 0;
  }

  UiServices console = {};
  console.message_box = console_message_box;
  ui_services_install(console);
  // SIGINT, SIGTERM and SIGHUP run the close sequence, so the capture is kept.
  const intptr_t stop_fd = stop_signals_watch();
  if (stop_fd < 0) {
    std::fprintf(stderr, "kasamon: the stop signals cannot be watched\n");
    return 1;
  }
  out.stop_fd = static_cast<int>(stop_fd);
  if (!app_start()) {
    std::fprintf(stderr, "kasamon: %s\n", main_window.refusal);
    return 1;
  }

  ScreenFollower screen_follower = {};
  screen_follower.generation = UINT32_MAX;
  RecordFollower record_follower = {{capture_view().generation, 0, 0}, 0};
  for (;;) {
    pollfd stop = {static_cast<int>(stop_fd), POLLIN, 0};
    const bool stopping = poll(&stop, 1, kLookMs) > 0;
    screen_render_backlog();
    if (jsonl) {
      follow_records(record_follower, out);
    } else {
      live_messages_follow();
      follow_screen(screen_follower, out, false);
    }
    if (stopping) break;
  }
  out.closing = true;
  stop_signals_drain();
  // A signal asked for the close: nobody waits at the boxes.
  main_window.unattended.store(1);
  window_on_close();
  // What came before the ports closed, and the close's own lines: looks until one finds nothing more.
  for (int32_t look = 0; look < kCloseLooks; ++look) {
    screen_render_backlog();
    if (!jsonl) live_messages_follow();
    bool more;
    if (jsonl) {
      more = follow_records(record_follower, out) > 0;
    } else {
      const int32_t before = screen_follower.next_line;
      follow_screen(screen_follower, out, true);
      more = screen_follower.next_line != before;
    }
    if (!more) break;
  }
  if (jsonl) {
    follow_records(record_follower, out, true);
    close(out.fd);
  }
  return 0;
}
