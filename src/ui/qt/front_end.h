// What the Qt front-end's files share: its own state beside the window, and the window thread's steps that
// show what the core and other threads have asked for and that turn a key press into the app's codes.
//
// A capturing thread must never wait for the window thread, and nothing on its per-byte path allocates: a
// repaint request or a scroll-bar setting is recorded in atomics of the request queue's (ui_request_repaint,
// ui_request_scroll_bar), and the window thread takes it up at a timer tick. A scroll-bar setting comes from
// under the core's screen lock, so it never touches the bar itself: the window thread shows it once the core
// has returned. The timer runs only while the window has something to show: a tick that finds nothing stops
// it (window_tick_done), and whatever another thread asks wakes the window, which starts it again
// (start_timer). While it runs it ticks at the pace a person reads, every 50 ms: a page that moves at every frame of the display is no easier to read at 60 paints a second than at
// 20, and each paint is drawn and sent to the display anew. A repaint request or a scroll-bar setting made by
// rendering, from any thread, is shown at the next tick; a tick that asks for a paint starts the frame
// afresh, so that paints are a frame apart also after a late tick. A page that a flood of lines replaces
// whole between two paints is painted at every other tick, 10 times a second. A setting made by the window's
// own handlers is shown as each returns.
#pragma once

#include <QAbstractEventDispatcher>
#include <QDialog>
#include <QPointer>
#include <QTranslator>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "services/ui_services.h"
#include "ui/qt/main_window.h"

class QKeyEvent;

// The front-end's own state beside its window.
struct QtFrontEnd {
  std::atomic<MainWindow*> window{nullptr};  // the window the services show things in, while there is one
  // The window thread's dispatcher, woken from any thread without posting anything (see start_timer).
  std::atomic<QAbstractEventDispatcher*> dispatcher{nullptr};
  std::mutex frame_lock;
  WindowRect frame_rect{};   // the window's frame as last seen on the window thread; under frame_lock
  bool frame_known = false;  // under frame_lock
  std::vector<QPointer<QDialog>> waited_dialogs;  // the dialogs open for waiting workers; window thread only
  // Qt's own texts in Polish, once installed; a child of the application: it ends with it. Window thread only.
  QPointer<QTranslator> translator;
};
extern QtFrontEnd qt_front_end;

// On the window thread, outside every core lock: the scroll-bar setting last recorded, if any is new.
void show_scroll_bar();
// On the window thread: shows every request other threads have queued.
void show_requests();

// The app's virtual-key code of a Qt key, 0 for a key the app has no code for.
int32_t virtual_key(int key);
// The single-byte characters a key press types, at most `room` of them into `out`; their count.
int typed_bytes(const QKeyEvent* event, uint8_t* out, int room);
