#include "presentation/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "capture/capture.h"
#include "config/settings.h"
#include "platform/check.h"
#include "platform/thread_start.h"
#include "platform/word_wait.h"
#include "presentation/text_forms.h"
#include "services/ui_requests.h"
#include "services/ui_services.h"

ScreenBuffer screen;
alignas(64) SpinLock screen_lock;

namespace {

constexpr int32_t kLastLine = kScreenLines - 1;  // 99,999: the last line that exists
const ScreenLine kEmptyLine{};  // what a line written before the last restart reads as
constexpr int kLineTextChars = kScreenLineChars - 1;  // 255 characters before the final NUL

// The widest splits that fit a line: hexadecimal takes 3 characters per byte for its pair and 1 for its
// character, behind a gap of two (3 x 63 + 2 + 63 = 254 characters); ASCII takes one character per byte.
constexpr int32_t kHexSplitMax = 63;
constexpr int32_t kAsciiSplitMax = kLineTextChars;

// Empties the view in constant time: a new generation, in which every line written before reads as empty,
// cursor and view back to line 0, the line in progress ended. The renderer's place in the store and the
// current run's kind stay. Caller holds screen_lock.
void screen_restart() {
  KASAMON_CHECK(screen_lock.locked(), "a restart under the screen lock");
  ++screen.generation;
  screen.top_line = 0;
  screen.current_line = 0;
  screen.column = 0;
  screen.current_used = 0;
}

// The screen limit's message, shown by the window thread; the caller goes on at once. Called without
// screen_lock.
void warn_screen_limit() {
  ui_warn("Przekroczono maksymalna liczbe zapisow w buforze ekranu. Bufor ekranu zostanie wyzerowany", "Uwaga");
}

// Line `index` made part of the view: a line of an earlier generation is cleared first, so that what it
// held is never shown again. Caller holds screen_lock and has made sure the line exists.
ScreenLine& line_take(int32_t index) {
  KASAMON_CHECK(screen_lock.locked(), "a line written under the screen lock");
  KASAMON_CHECK(index >= 0 && index < kScreenLines, "a line that exists");
  ScreenLine& line = screen.lines[index];
  if (line.generation != screen.generation) {
    std::memset(&line, 0, sizeof line);
    line.generation = screen.generation;
  }
  return line;
}

// Writes `text` (cut at 255 characters) and `colour` into line `index`. Caller holds screen_lock and has made
// sure the line exists.
void line_write(int32_t index, const char* text, uint32_t colour) {
  ScreenLine& line = line_take(index);
  size_t n = 0;
  while (n < kLineTextChars && text[n] != '\0') ++n;
  std::memcpy(line.text, text, n);
  line.text[n] = '\0';
  line.colour = colour;
  line.kind = RecordNone;
}

// Restarts the buffer when a status write would leave current_line past 99,998, so that every write lands on
// an existing line and the next record still finds a line to open; the write then goes to the fresh buffer.
// True when it restarted. Caller holds screen_lock.
bool status_make_room(int32_t final_line) {
  if (final_line <= kLastLine - 1) return false;
  screen_restart();
  return true;
}

// screen_put_next under the lock. Line 0 is taken only while it is free (start-up, after a reset or restart).
bool put_next_locked(const char* text, uint32_t colour) {
  const bool advance = screen.current_line != 0 || screen.current_used != 0;
  const bool restarted = status_make_room(screen.current_line + (advance ? 1 : 0));
  if (!restarted && advance) ++screen.current_line;
  line_write(screen.current_line, text, colour);
  screen.current_used = 1;
  screen.column = 0;
  return restarted;
}

// After a status write: the window shows the line; a write that restarted the buffer moved the view to line 0.
void status_finish(bool restarted) {
  if (restarted) scroll_clamp_and_update();
  screen.repaint.store(1, std::memory_order_release);
  ui_window_wake();
}

}  // namespace

void screen_init() {
  std::lock_guard<SpinLock> hold(screen_lock);
  if (screen.lines == nullptr) screen.lines = new ScreenLine[kScreenLines];
  std::memset(screen.lines, 0, sizeof(ScreenLine) * kScreenLines);
  screen.generation = 0;
  screen.top_line = 0;
  screen.current_line = 0;
  screen.column = 0;
  screen.current_used = 0;
  screen.follow = 1;
  screen.page_rows = 0;
  screen.renders_held = 0;
  screen.repaint.store(0);
  screen.next_record = 0;
  screen.line_kind = RecordNone;
  screen.store_generation = capture_view().generation;
}

const ScreenLine& screen_line(int32_t index) {
  KASAMON_CHECK(index >= 0 && index < kScreenLines, "a line that exists");
  const ScreenLine& line = screen.lines[index];
  return line.generation == screen.generation ? line : kEmptyLine;
}

bool kind_breaks_line(int32_t line_kind, int32_t kind) {
  if (line_kind == kind) return false;
  const int32_t source = kind_forms(line_kind).source;
  return source == RecordNone || source != kind_forms(kind).source;
}

namespace {

// [SECTION] rendering records. Each step below runs under screen_lock.

// Copies up to `max` records from next_record on into `out` and returns how many. A generation this renderer
// did not follow means the store started over (its count passed the last slot) or was emptied beneath it:
// the screen starts afresh and rendering resumes at the store's index 0; the store shows its own message.
// 0 when nothing is pending.
int32_t take_pending_run(CaptureRecord* out, int32_t max) {
  CaptureView v;
  for (;;) {
    const int32_t n = capture_get_run(screen.next_record, screen.store_generation, out, max, &v);
    if (n > 0 || v.generation == screen.store_generation) return n;
    screen_restart();
    screen.next_record = 0;
    screen.store_generation = v.generation;
    scroll_clamp_and_update();
    screen.repaint.store(1, std::memory_order_release);
  }
}

// The settings a run of records is rendered with, each read once as the run begins: a change made while a
// run is rendered shows from the next run on.
struct RunLayout {
  bool ascii;           // a character a byte; otherwise hexadecimal pairs and a column of characters
  int32_t split;        // bytes a line
  int32_t line_change;  // the line-change byte; -1 for none, which no byte equals
  bool byte_time;       // port bytes as time lines
  bool modem_time;      // modem records as time lines
  bool labels;
};

// A split outside what fits the line is laid out as the widest that fits: 63 bytes per line in hexadecimal,
// 255 in ASCII (this covers 0, negative values and anything too wide). No position past 254 is ever written.
RunLayout run_layout() {
  RunLayout layout;
  layout.ascii = settings.ascii_mode != 0;
  const int32_t split = settings.line_split;
  const int32_t widest = layout.ascii ? kAsciiSplitMax : kHexSplitMax;
  layout.split = split >= 1 && split <= widest ? split : widest;
  const uint8_t line_change = settings.line_change_char;
  layout.line_change = line_change != 0 ? line_change : -1;
  layout.byte_time = settings.byte_time_mode != 0;
  layout.modem_time = settings.modem_time_mode != 0;
  layout.labels = settings.show_labels != 0;
  return layout;
}

// A change of source ends the line and, with labels shown, puts the label on a line of its own. True when
// the label's line restarted the buffer (the label then takes line 0 of the fresh one).
bool begin_source(int32_t kind, bool labels) {
  if (!kind_breaks_line(screen.line_kind, kind)) return false;
  const char* label = kind_forms(kind).label;
  const bool restarted = labels && label != nullptr && put_next_locked(label, kColourLabel);
  screen.line_kind = kind;
  screen.column = 0;
  return restarted;
}

// Opens the line below the current one for the current run: 255 spaces and the run's colour.
char* open_line() {
  ScreenLine& line = screen.lines[++screen.current_line];
  std::memset(line.text, ' ', kLineTextChars);
  line.text[kLineTextChars] = '\0';
  line.colour = kind_forms(screen.line_kind).colour;
  line.kind = screen.line_kind;
  line.generation = screen.generation;
  screen.current_used = 1;
  return line.text;
}

// Lays out the records from `r` on, as long as they are bytes of r[0]'s kind (the current run's), at most
// `n`, and returns how many; the screen limits they hit are added to `limits`. Line by line: the bytes that
// go on the current line are written with only the character tables and two stores each, and the line's
// end (the split, the line-change byte, the screen limit) is looked at once a line. In hexadecimal a byte's
// pair goes at 3 x column (its trailing space is the opened line's) and its character behind the pairs and
// a gap of two; with a split of at most 63 the column never reaches 82, where a wider one would wrap.
template <bool kAscii>
int32_t lay_out_bytes(const CaptureRecord* r, int32_t n, const RunLayout& layout, int32_t* limits) {
  const int32_t kind = r[0].kind;
  const int32_t split = layout.split;
  const int32_t line_change = layout.line_change;
  // A line of bytes from a split wider than the one now in force (the settings changed mid-line) ends here.
  int32_t column = screen.column < split ? screen.column : 0;
  char* text = screen.lines[screen.current_line].text;
  int32_t i = 0;
  while (i < n && r[i].kind == kind) {
    bool opened_last = false;
    if (column == 0) {
      text = open_line();
      opened_last = screen.current_line > kLastLine - 1;
    }
    // The screen limit, as for a time line: the byte that opened the last line is the only one on it.
    const int32_t room = opened_last ? 1 : std::min(split - column, n - i);
    char* const pairs = text + 3 * column;
    char* const chars = kAscii ? text + column : text + 3 * split + 2 + column;
    int32_t k = 0;
    bool line_ended = false;
    while (k < room && r[i + k].kind == kind) {
      const uint8_t byte = r[i + k].value;
      if (!kAscii) put_hex_pair(pairs + 3 * k, byte);
      chars[k] = static_cast<char>(printable_char(byte));
      ++k;
      // The line-change byte stays at the end of its line; the next byte opens a new one.
      if (byte == line_change) {
        line_ended = true;
        break;
      }
    }
    i += k;
    column = line_ended || column + k == split ? 0 : column + k;
    if (opened_last) {
      screen_restart();
      column = 0;
      ++*limits;
    }
  }
  screen.column = column;
  screen.next_record += i;
  return i;
}

// Renders `r`, the record at next_record, when it is not laid out as bytes: its time line, or nothing (a
// modem record outside the modem-line time mode). True when it hit the screen limit.
bool render_line_record(const CaptureRecord& r, bool time_line) {
  if (time_line) {
    // A time line always has a line of its own.
    format_time_line(open_line(), screen.next_record, r);
    screen.column = 0;
  }
  ++screen.next_record;
  // Screen limit: a record that opened the last line restarts the buffer at once; the window thread shows
  // the message while rendering goes on.
  if (screen.current_line <= kLastLine - 1) return false;
  screen_restart();
  return true;
}

// Renders the `n` records of `run`, the records from next_record on, in store order. Returns how many screen
// limits they hit, whose messages the caller shows once the lock is released.
int32_t render_run(const CaptureRecord* run, int32_t n, const RunLayout& layout) {
  int32_t limits = 0;
  for (int32_t i = 0; i < n;) {
    const CaptureRecord& r = run[i];
    if (begin_source(r.kind, layout.labels)) ++limits;
    const bool modem = kind_is_modem(r.kind);
    if (modem || (layout.byte_time && (r.kind == KasaByte || r.kind == KompByte))) {
      if (render_line_record(r, !modem || layout.modem_time)) ++limits;
      ++i;
    } else if (layout.ascii) {
      i += lay_out_bytes<true>(run + i, n - i, layout, &limits);
    } else {
      i += lay_out_bytes<false>(run + i, n - i, layout, &limits);
    }
  }
  return limits;
}

// [SECTION] the renderer
// The records appended since the renderer last looked are rendered by the renderer's thread, in store order,
// in runs of at most kRunMax records under one take of the screen lock each: a paint or a status write waits
// for one run at most. Appenders only publish: the store's count under the capture lock (capture_append),
// then a look at the renderer's state, and a wake-up when it sleeps. A capturing thread thus never renders
// and never waits for the renderer or the window.
//
// Once it has rendered something, the renderer dozes for about a frame of the window before it looks again,
// so that a line's bytes are rendered some tens at a time rather than each at a wake-up of its own (the page
// shows them at the next frame all the same); an appender wakes a dozing renderer only after kWakeRecords
// records of its own, which keeps the screen that close to the store on busy lines. A look that finds
// nothing puts the renderer to sleep until the next record. No wake-up from sleep is lost: the renderer
// announces it before its last look at the store's count, an appender looks at the state after publishing
// its count, and both looks go through the capture lock, so either the renderer sees the record or the
// appender sees the renderer asleep.
enum RendererState : int32_t { kRendering = 0, kDozing = 1, kAsleep = 2 };
constexpr int32_t kDozeMs = 16;
constexpr int32_t kWakeRecords = 16384;
struct alignas(64) Renderer {
  std::atomic<int32_t> state{kRendering};
  std::atomic<int32_t> wake{0};  // raised at each wake-up; the renderer waits on it
  std::atomic<int32_t> run{0};   // 0: the renderer ends once nothing is left to render
};
Renderer renderer;
std::thread renderer_thread;  // screen_renderer_start's and _stop's (the window thread's)
// Records the calling thread appended since it last woke the renderer.
thread_local int32_t records_unannounced = 0;

void renderer_wake() {
  renderer.wake.fetch_add(1);
  word_wake_one(renderer.wake);
}

// The most records one take of the screen lock renders: a few microseconds of hexadecimal rows, some tens of
// microseconds of time lines.
constexpr int32_t kRunMax = 256;

// While the page follows the newest line, a backlog of more records than fill the page is not rendered
// whole: the page shows only its last page of lines, and nobody reads lines that go by at more than a page
// between two paints. The renderer passes over the records before the last page's worth and says so on a
// line of its own ("Pominieto na ekranie: N zapisow"); the capture and its listing hold every one. Without a
// page laid out (before the first paint, and where no window paints, as the console's text follows every
// line) and while the page is held elsewhere, every record is rendered. True when the line restarted the
// buffer. Caller holds screen_lock.
bool pass_over_unseen(const RunLayout& layout) {
  KASAMON_CHECK(screen_lock.locked(), "records passed over under the screen lock");
  if (screen.follow == 0 || screen.page_rows <= 0) return false;
  const CaptureView v = capture_view();
  if (v.generation != screen.store_generation) return false;  // the store started over: rendered afresh
  const int32_t page = screen.page_rows * (layout.byte_time ? 1 : layout.split);
  const int32_t passed = v.count - screen.next_record - page;
  if (passed <= 0) return false;
  screen.next_record += passed;
  char text[kScreenLineChars];
  std::snprintf(text, sizeof text, "Pominieto na ekranie: %d zapisow", passed);
  const bool restarted = put_next_locked(text, kColourLabel);
  // The records after it begin a line, a label and a run count of their own.
  screen.line_kind = RecordNone;
  time_line_run = {};
  return restarted;
}

// Under one take of the screen lock: renders up to kRunMax records from next_record on, copied from the store
// in one take of the capture lock (more only where the store started over). Returns how many; the screen
// limits they hit are then shown.
int32_t render_one_run() {
  int32_t limits = 0;
  int32_t rendered;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    const RunLayout layout = run_layout();
    const bool held = screen.renders_held > 0;
    if (!held && pass_over_unseen(layout)) ++limits;
    CaptureRecord run[kRunMax];
    rendered = held ? 0 : take_pending_run(run, kRunMax);
    if (rendered > 0) {
      limits += render_run(run, rendered, layout);
      scroll_clamp_and_update();
      screen.repaint.store(1, std::memory_order_release);
    }
  }
  ui_window_wake();  // the repaint asked for above, or by a start-over found on the way
  for (; limits > 0; --limits) warn_screen_limit();
  return rendered;
}

void renderer_body() {
  for (;;) {
    if (screen_render_backlog() > 0) {
      const int32_t seen = renderer.wake.load();
      renderer.state.store(kDozing);
      // A stop asked for before this look has raised `wake` after it, and ends the doze at once.
      if (renderer.run.load() != 0) word_wait_for(renderer.wake, seen, kDozeMs);
      renderer.state.store(kRendering);
      continue;
    }
    if (renderer.run.load() == 0) break;
    const int32_t seen = renderer.wake.load();
    renderer.state.store(kAsleep);
    // A record appended after the last look, by an appender that found the renderer awake.
    if (screen_render_backlog() == 0 && renderer.run.load() != 0) word_wait(renderer.wake, seen);
    renderer.state.store(kRendering);
  }
}

}  // namespace

int64_t screen_render_backlog() {
  int64_t rendered = 0;
  for (int32_t n; (n = render_one_run()) > 0;) rendered += n;
  return rendered;
}

void screen_render_pending(int32_t records) {
  const int32_t state = renderer.state.load();
  if (state == kRendering) {
    records_unannounced = 0;  // the renderer is looking
    return;
  }
  records_unannounced += records;
  if (state == kDozing && records_unannounced < kWakeRecords) return;
  records_unannounced = 0;
  if (renderer.state.exchange(kRendering) != kRendering) renderer_wake();
}

void screen_hold_renders() {
  std::lock_guard<SpinLock> hold(screen_lock);
  ++screen.renders_held;
}

void screen_release_renders() {
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    --screen.renders_held;
  }
  // The renderer went to sleep, or will look again, finding nothing it could render meanwhile.
  if (renderer.state.exchange(kRendering) != kRendering) renderer_wake();
}

bool screen_renderer_start() {
  if (renderer_thread.joinable()) return true;
  renderer.run.store(1);
  return thread_start(renderer_thread, renderer_body);
}

void screen_renderer_stop() {
  if (!renderer_thread.joinable()) return;
  renderer.run.store(0);
  renderer_wake();
  renderer_thread.join();
}

void screen_put_at_current(const char* text, uint32_t colour) {
  bool restarted;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    // A used current line (a line of bytes, finished or in progress, or a line of screen_put_next) is left as
    // it is: the status line goes on the line after it.
    const int32_t skip = screen.current_used ? 1 : 0;
    restarted = status_make_room(screen.current_line + skip + 1);
    if (!restarted) screen.current_line += skip;
    line_write(screen.current_line, text, colour);
    ++screen.current_line;
    screen.current_used = 0;
    screen.column = 0;
    status_finish(restarted);
  }
  if (restarted) warn_screen_limit();
}

void screen_put_after_current(const char* text, uint32_t colour) {
  bool restarted;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    restarted = status_make_room(screen.current_line + 2);
    line_write(++screen.current_line, text, colour);
    ++screen.current_line;
    screen.current_used = 0;
    screen.column = 0;
    status_finish(restarted);
  }
  if (restarted) warn_screen_limit();
}

void screen_put_next(const char* text, uint32_t colour) {
  bool restarted;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    restarted = put_next_locked(text, colour);
    status_finish(restarted);
  }
  if (restarted) warn_screen_limit();
}

void screen_end_line() {
  std::lock_guard<SpinLock> hold(screen_lock);
  screen.column = 0;
}

void screen_reset(bool empty_store) {
  std::lock_guard<SpinLock> hold(screen_lock);
  screen_restart();
  screen.line_kind = RecordNone;
  screen.follow = 1;
  // Emptying the store raises its generation; the renderer counts in the new one from index 0. A store
  // that keeps its records is rendered on from its end: what the screen showed is gone all the same.
  const bool emptied = empty_store && capture_clear();
  const CaptureView view = capture_view();
  screen.next_record = emptied ? 0 : view.count;
  screen.store_generation = view.generation;
}

void scroll_clamp_and_update() {
  KASAMON_CHECK(screen_lock.locked(), "the view moved under the screen lock");
  if (screen.top_line >= screen.current_line) screen.top_line = screen.current_line;
  if (screen.top_line < 0) screen.top_line = 0;
  // The renderer calls this after every line, the paint moves the followed page once a frame: a top line
  // left where the last paint put it would move the thumb back and forth with every frame of a busy line.
  const int32_t shown = screen.page_rows > 0 ? followed_top(screen.top_line, screen.current_line, screen.page_rows,
                                                            screen.follow)
                                             : screen.top_line;
  ui_services.set_scroll_bar(shown, screen.current_line > 100 ? screen.current_line : 100);
}
