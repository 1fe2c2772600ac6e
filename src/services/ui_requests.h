// The one queue of requests from other threads to the window: message boxes, the open-file dialog, the
// title, lines for standard output, repaints and the scroll bar's setting. Any thread posts; the front-end drains the queue on the
// window thread, shows each request and answers it. A worker that waits for its request (a box it waits on,
// the file it asks for) sleeps until the window thread answers it or the close releases every wait; from
// then on no worker waits at all. A request whose worker was released stays the front-end's until it
// answers it (its dialog may still be open).
//
// The records live in a fixed table: posting never allocates, and the lock is held for a few copies only,
// never across a dialog or a wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/ui_services.h"

enum UiRequestKind : int32_t {
  UiRequestBox = 1,         // a message box with an OK button
  UiRequestChooseFile = 2,  // the open-file dialog, for an existing file
  UiRequestTitle = 3,       // the main window's title
  UiRequestOutput = 4,      // a line for the program's standard output, written by the window thread
};

constexpr int32_t kUiRequestFilters = 4;
constexpr size_t kUiRequestAnswerSize = 4096;

struct UiRequest {
  int32_t kind;
  bool owned;         // a box owned by the main window
  bool waited;        // a worker waits for the answer
  char text[1024];    // a box's text; the title
  char caption[256];  // a box's caption; the dialog's title, empty for the platform's own
  FileFilter filters[kUiRequestFilters];  // the dialog's file types (their texts are the caller's constants)
  int32_t filter_count;
};

// The window thread's start: the calling thread is the window thread, the queue is emptied, waits are
// admitted again and the window is awake. `wake_window` is the front-end's wake-up of its sleeping window
// (below): called from any thread, under the screen lock among others, it neither waits nor allocates (null:
// the window is never put to sleep). Called by the front-end before any other thread starts.
void ui_requests_start(void (*wake_window)() = nullptr);
// True on the window thread.
bool ui_on_window_thread();

// Posts `request`. One not waited for returns at once: false when the queue is full. One waited for (never
// on the window thread) returns once answered: true with the answer in `answer` (`size` characters, NUL
// included; a chosen file's name) when the front-end gave one that fits, false when it gave none, the
// waits were released or the queue is full.
bool ui_request_post(const UiRequest& request, char* answer = nullptr, size_t size = 0);

// The requests the front-ends' services post from other threads, each as ui_request_post does: a box (one not
// waited for is a warning, dismissed at once when it cannot be queued); the open-file dialog with `title`
// (null for the platform's own) and the first kUiRequestFilters of the `filter_count` types, the chosen name
// into `path` (`size` characters), never from the window thread; the main window's title; a line (its text
// without the line end) for standard output, which no capturing thread writes itself.
bool ui_request_box(const char* text, const char* caption, bool owned, bool wait);
bool ui_request_file(const char* title, const FileFilter* filters, int32_t filter_count, char* path, size_t size);
void ui_request_title(const char* title);
void ui_request_output(const char* line);

// A repaint of the whole client area and a scroll-bar setting, asked for from any thread (the setting from
// under the screen lock): recorded here without waiting or allocating, the latest setting replacing the
// one before, and shown by the front-end on the window thread.
void ui_request_repaint();
void ui_request_scroll_bar(int32_t position, int32_t range_max);

// The front-end's side, on the window thread. Whether a repaint or a scroll-bar setting is asked for, and
// taking it (false when none is).
bool ui_repaint_asked();
bool ui_take_repaint();
bool ui_scroll_bar_asked();
bool ui_take_scroll_bar(int32_t* position, int32_t* range_max);
// The oldest request not yet taken, copied into `out`, with `id` to answer it by (no two requests of a run
// share one); false when none waits.
bool ui_request_take(UiRequest* out, uint64_t* id);
// Ends the taken request `id`, once: `answer` is the file chosen (null or empty for none, and for a box or
// title). An id already answered is passed over.
void ui_request_answer(uint64_t id, const char* answer);
// True while a request waits to be taken.
bool ui_request_waiting();
// Releases every worker waiting for a request, and makes every later waited request return at once, until
// ui_requests_start. Requests taken stay the front-end's to answer.
void ui_requests_release();

// [SECTION] the window's sleep
// The front-end's timer ticks once a display frame only while the window has something to show. A tick that
// finds nothing puts the window to sleep and stops the timer; whatever is asked of the window after that (a
// request, a repaint, a scroll-bar setting, records rendered onto the screen) wakes it once, through the
// front-end's wake-up, and the window thread starts its timer again. No wake-up is lost: the window announces
// its sleep before it looks for work a last time, and whoever asks something of it looks at the announcement
// after publishing what it asks, both through one atomic word.

// Window thread, at a tick that found nothing to show: true when the window now sleeps, `work_waits` having
// found nothing either after the announcement; false when it stays awake.
bool ui_window_sleep(bool (*work_waits)());
// Any thread, after publishing something the window's tick shows: wakes the window when it sleeps.
void ui_window_wake();
// Window thread, at the front-end's wake-up: true once for each sleep that a wake ended.
bool ui_window_take_wake();
