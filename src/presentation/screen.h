// The screen line buffer and the live renderer that turns captured records into coloured lines.
//
// Every entry point below takes the screen lock itself, except scroll_clamp_and_update, which its callers
// (the renderer and the scroll operations of the window) call with the lock held. The lock serialises every
// render, every status-line write, every scroll operation and the paint's reading of the buffer, and is held
// for constant time only: never across a dialog, a wait for another thread, or I/O. Lock order: the channel
// sequence lock, then the screen lock, then the capture lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "presentation/text_forms.h"
#include "services/spin_lock.h"

constexpr int32_t kScreenLines = 100000;
constexpr int kScreenLineChars = 256;  // 255 characters and a NUL

// Colours, 0x00BBGGRR, besides those of records' lines (text_forms.h).
constexpr uint32_t kColourLabel = 0x00E6E6E6;      // label lines
constexpr uint32_t kColourControl = 0x00640064;    // RTS and DTR lines
constexpr uint32_t kColourUdpServer = 0x0000FF00;  // UDP server lines
constexpr uint32_t kColourPageGround = 0x009E9E00;

struct ScreenLine {
  char text[kScreenLineChars];  // NUL-terminated; only the characters before the first NUL are shown
  uint32_t colour;
  int32_t kind;         // the kind of the run whose records it shows (bytes, time lines); RecordNone for a
                        // status or label line
  uint32_t generation;  // the buffer's generation the line was written in; a line of an earlier one is empty
};

// The one screen buffer. Written by the renderer, the status writers, screen_reset and the scroll operations;
// read by the paint; all of them under screen_lock. `repaint` alone is also read and cleared by the window's
// timer without the lock.
// A cache line of its own, apart from the lock and from the renderer's flag that every capturing thread
// reads.
struct alignas(64) ScreenBuffer {
  ScreenLine* lines;            // kScreenLines lines, allocated once by screen_init
  int32_t top_line;             // first line shown
  int32_t current_line;         // the line being filled; cursor of the status writers; at most 99,998 between calls
  int32_t follow;               // 1 = painting keeps the newest line in view
  std::atomic<int32_t> repaint; // 0 nothing new, 1 new content, 2 full repaint forced
  int32_t next_record;          // store index of the next record to render
  int32_t line_kind;            // kind that began the current run; 0 = none
  int32_t column;               // byte position in the current line; 0 = the next record opens a line
  uint32_t store_generation;    // the capture store's restart generation that next_record counts in
  int32_t current_used;         // 1 = line current_line holds shown text (the renderer's last line, or a line
                                // of screen_put_next) that a status line must not cover; 0 = it is a free line
  uint32_t generation;          // raised at every restart of the buffer (Reset, the screen limit, the store's
                                // restart), which empties every line at once without touching it
  int32_t page_rows;            // wholly visible rows of the page the last paint laid out; 0 before the first
  int32_t renders_held;         // holds of screen_hold_renders not yet released; while any, nothing is rendered
};

extern ScreenBuffer screen;
extern SpinLock screen_lock;

// Allocates the lines (once) and sets the whole buffer to zero with follow 1, in step with the capture
// store's generation. Start-up, after capture_init and before any thread.
void screen_init();

// Line `index` as it is shown: an empty line (zero text and colour) when it was written before the buffer's
// last restart. Caller holds screen_lock.
const ScreenLine& screen_line(int32_t index);

// Rendering. The renderer, a thread of its own, renders every record appended, in store order and in short
// runs, each under one take of the screen lock; on busy lines it looks about once a frame of the window, and
// is woken sooner once thousands of records wait. When the store has started over beneath it, the screen
// starts afresh and rendering goes on from the store's index 0. Every path that appends records then calls
// screen_render_pending with their number, which wakes the renderer when it must and otherwise costs one look
// at a flag: no capturing thread renders, or waits for the renderer or the window thread.
//
// Starts the renderer (start-up, on the window thread, before any port opens); false when the system cannot
// start a thread, and nothing is rendered but by screen_render_backlog.
bool screen_renderer_start();
// Renders what is left, then ends the renderer (the close, once nothing appends any more).
void screen_renderer_stop();
// `records` records were appended by the calling thread. Safe from any thread; never waits.
void screen_render_pending(int32_t records = 1);
// Renders every record not yet rendered, in runs of at most 256 under one take of the screen lock each, on
// the calling thread; returns how many. The renderer's work; callable from any thread.
int64_t screen_render_backlog();

// Holds rendering back, and lets it go on: the status lines written between the two calls come together, and
// the records captured meanwhile are rendered after them. For a few steps that never wait for the renderer
// or the window (a port's opening, between its open line and its "Priority" line); capture goes on. Holds
// may nest. Any thread.
void screen_hold_renders();
void screen_release_renders();

// False when the kinds are equal or are a port's bytes and its modem records; true otherwise.
bool kind_breaks_line(int32_t line_kind, int32_t kind);

// Status writers; text of at most 255 characters (longer text is cut). Each ends a line of bytes in
// progress (the next record opens a new line), never covers shown text, and restarts the buffer first (with
// the screen limit's message) when the line would not fit.
void screen_put_at_current(const char* text, uint32_t colour);     // write at current, then move down one
void screen_put_after_current(const char* text, uint32_t colour);  // move down, write, move down again
void screen_put_next(const char* text, uint32_t colour);           // move down unless at a free line 0, write, stay

// Ends the line of bytes in progress, as a status line does: the next record opens a new line. For a view
// that shows a line only once it is whole (the console), once the line has been quiet for a while.
void screen_end_line();

// The Reset command's clearing: view and renderer state to 0, follow 1, every line emptied, and, with
// `empty_store` (the journal can keep what the store holds), the store emptied through capture_clear, which
// hands its records to the journal. Where it cannot (no journal, or a full store still held), or without
// `empty_store`, the store keeps them for the close's listing and the renderer goes on from its end. repaint,
// the time-line run state and the scroll bar are left alone.
void screen_reset(bool empty_store);

// The top line of a page of `page_rows` wholly visible rows whose top line is `top`, with `current` the
// current line, once the follow rule has moved it (while following, a current line at or below row
// page_rows brings it up to the last wholly visible row).
inline int32_t followed_top(int32_t top, int32_t current, int32_t page_rows, int32_t follow) {
  return follow != 0 && top + page_rows <= current ? current - page_rows + 1 : top;
}

// Keeps top_line within 0..current_line and shows it on the scroll bar: while following, as the top line
// the next paint moves the page to (the page's rows as the last paint laid them out).
// Caller holds screen_lock.
void scroll_clamp_and_update();
