// The services the front-end offers to the core: a table of function pointers, installed once at start-up by
// the front-end (tests install a recording table). Every entry is safe to call from any thread, and none that
// a capturing thread calls waits for the window thread. Before a front-end installs its table every entry is a
// no-op (no window).
#pragma once

#include <cstddef>
#include <cstdint>

struct DialogTemplate;   // resources/dialog_table.h
struct DialogProcedure;  // ui/dialog.h

struct WindowRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// One file type of an open-file dialog: the name shown and its pattern ("*.*" is every file).
struct FileFilter {
  const char* name;
  const char* pattern;
};

struct UiServices {
  // Asks for a repaint of the whole client area, without erasing.
  void (*request_repaint)();
  // Shows the vertical scroll bar at `position` within the range 0..`range_max`. Called under the screen lock
  // (from any thread), so it only records the setting: the front-end shows the latest one on the window
  // thread once the core has returned, never inside the call.
  void (*set_scroll_bar)(int32_t position, int32_t range_max);
  // Shows a message box with an OK button. `owned`: owned by the main window. `wait`: return only when the
  // box has been dismissed or waits have been released (never used by a capturing thread; a worker thread
  // waits on its own thread while the window goes on); otherwise the box is queued and the call returns.
  // A box that is not waited for is a warning, which the core shows through ui_warn only: the front-end calls
  // ui_warning_dismissed once the operator has dismissed it, or at once when it cannot be shown.
  void (*message_box)(const char* text, const char* caption, bool owned, bool wait);
  // The main window's rectangle, frame included, in screen coordinates; false when there is no window.
  bool (*window_rect)(WindowRect* out);
  // Sets the main window's title.
  void (*set_title)(const char* title);
  // Builds the dialog from its table and runs it modally, owned by the main window, with `procedure` as its
  // logic; returns when it has ended: kDialogOk (1) after OK, kDialogCancel (2) after Cancel. Capturing
  // threads never call it. Without a window it shows nothing, calls nothing and returns kDialogCancel.
  int32_t (*run_dialog)(const DialogTemplate& dialog, const DialogProcedure& procedure);
  // Asks the operator for an existing file in the open-file dialog, owned by the main window and shown on the
  // window thread: `title` its caption (null for the platform's own), `filters` the `filter_count` file types,
  // the first one selected, starting in a folder the platform chooses. The chosen path goes into `path`
  // (`size` characters, NUL included). False, with `path` empty, when the dialog is cancelled or fails, the
  // path does not fit, or waits have been released. Called by file sending and the replay on their own
  // threads, which wait for the answer; never by a capturing thread, nor by the window thread.
  bool (*choose_file_to_open)(const char* title, const FileFilter* filters, int32_t filter_count, char* path,
                              size_t size);
  // Releases every worker waiting in choose_file_to_open or in a waiting message_box, and makes every later
  // such call return at once, until the front-end starts again. The window thread, at close.
  void (*release_waits)();
};

// The table in force. Read by the core; written by ui_services_install only.
extern UiServices ui_services;

// Installs `table`; null entries fall back to the no-window behaviour.
void ui_services_install(const UiServices& table);

// A warning of the core (the capture store or the screen starting over, a spilled store's listing that
// failed), in a box the caller does not wait for; `owned`: owned by the main window. One box at a time: a
// warning that comes while a warning's box is open is shown once that box has been dismissed, in the order
// they came; one whose text is the open box's or one already waiting, or that finds kWarningsWaiting
// waiting, is counted, not shown, so that a store restarting again and again does not stack up boxes. Safe
// from any thread; never waits.
void ui_warn(const char* text, const char* caption, bool owned = true);
constexpr int32_t kWarningsWaiting = 4;
// The front-end's report that the operator has dismissed a warning's box (any thread): the next warning
// waiting, if any, is shown.
void ui_warning_dismissed();
// Warnings counted and not shown since the table was installed.
uint32_t ui_warnings_unshown();
