// The services the front-end offers to the core: a table of function pointers, installed once at start-up by
// the front-end (tests install a recording table). Every entry is safe to call from any thread, and none that
// a capturing thread calls waits for the window thread. Before a front-end installs its table every entry is a
// no-op (no window).
#pragma once

#include <cstdint>

struct DialogTemplate;   // resources/dialog_table.h
struct DialogProcedure;  // ui/dialog.h

struct WindowRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct UiServices {
  // Asks for a repaint of the whole client area, without erasing.
  void (*request_repaint)();
  // Shows the vertical scroll bar at `position` within the range 0..`range_max`. Called under the screen lock
  // (from any thread), so it only records the setting: the front-end shows the latest one on the window
  // thread once the core has returned, never inside the call.
  void (*set_scroll_bar)(int32_t position, int32_t range_max);
  // Shows a message box with an OK button. `owned`: owned by the main window. `wait`: return only when the
  // box has been dismissed (never used by a capturing thread); otherwise the box is queued and the call returns.
  // An owned box that is not waited for is a warning (ui_warn): the front-end calls ui_warning_dismissed once
  // the operator has dismissed it.
  void (*message_box)(const char* text, const char* caption, bool owned, bool wait);
  // The main window's rectangle, frame included, in screen coordinates; false when there is no window.
  bool (*window_rect)(WindowRect* out);
  // Sets the main window's title.
  void (*set_title)(const char* title);
  // Builds the dialog from its table and runs it modally, owned by the main window, with `procedure` as its
  // logic; returns when it has ended: kDialogOk (1) after OK, kDialogCancel (2) after Cancel. Capturing
  // threads never call it. Without a window it shows nothing, calls nothing and returns kDialogCancel.
  int32_t (*run_dialog)(const DialogTemplate& dialog, const DialogProcedure& procedure);
};

// The table in force. Read by the core; written by ui_services_install only.
extern UiServices ui_services;

// Installs `table`; null entries fall back to the no-window behaviour.
void ui_services_install(const UiServices& table);

// A warning of the core (the capture store or the screen starting over), in a box owned by the main window
// that the caller does not wait for. One box at a time: a warning that comes while the box of one is still
// open is counted, not shown, so that a store restarting again and again does not stack up boxes. Safe from
// any thread; never waits.
void ui_warn(const char* text, const char* caption);
// The front-end's report that the operator has dismissed a warning's box; any thread.
void ui_warning_dismissed();
// Warnings counted and not shown since the table was installed.
uint32_t ui_warnings_unshown();
