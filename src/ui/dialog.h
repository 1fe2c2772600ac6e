// A dialog's logic, kept apart from the toolkit: the front-end builds the dialog from its table
// (resources/dialog_table.h) and runs it modally with ui_services.run_dialog; the logic reaches the controls
// only through a DialogControls table, which the front-end fills for the life of one dialog (tests fill it
// with fakes).
//
// Everything here runs on the window thread while the dialog is open. Capture, rendering and painting go on
// behind it: the readers never wait for a dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resources/dialog_table.h"

// One entry of a combo box's list: what the list shows, and the text that choosing it puts into the edit part.
struct DialogListEntry {
  const char* text;
  const char* shown;
};

// The controls of one open dialog, by id. Each entry takes `context` first.
struct DialogControls {
  void* context;
  // An edit's (a combo box's edit part's), a label's or a button's text (single-byte Windows-1250 text).
  void (*set_text)(void* context, int32_t id, const char* text);
  // The control's text, cut to `size` - 1 bytes and ended with a NUL; a character the code page does not
  // hold reads as '?'.
  void (*get_text)(void* context, int32_t id, char* dest, size_t size);
  // Checks or unchecks a check box or radio button; checking a radio button unchecks the others of its set.
  void (*set_check)(void* context, int32_t id, bool checked);
  bool (*is_checked)(void* context, int32_t id);
  // Sets up a slider: its range, its page size and the thumb's position.
  void (*set_slider)(void* context, int32_t id, int32_t low, int32_t high, int32_t page, int32_t position);
  int32_t (*slider_position)(void* context, int32_t id);
  // Gives a combo box the `count` entries of its list in place of any it had; the edit part keeps its text.
  void (*set_list)(void* context, int32_t id, const DialogListEntry* entries, int32_t count);
  // Refuses the control's value: shows `reason` (single-byte Windows-1250 text) at the control, puts the
  // focus on it and selects its text, so that the operator corrects it; the dialog stays open.
  void (*refuse)(void* context, int32_t id, const char* reason);
};

// What a dialog does. `on_open` fills the controls before the dialog shows; `on_ok` reads them back and
// applies them when OK (or Enter) is pressed: true ends the dialog, false (a value refused, with `refuse`)
// leaves it open as it is. Cancel, Escape and the close box end the dialog without calling anything.
struct DialogProcedure {
  void (*on_open)(const DialogControls& controls);
  bool (*on_ok)(const DialogControls& controls);
};

// An edit's text as an unsigned decimal number into `value`: spaces around the digits are allowed; false for
// any other text (no digits, anything else among them, a number beyond 32 bits), `value` then untouched.
bool dialog_get_number(const DialogControls& controls, int32_t id, uint32_t* value);
// Puts `value` into the control as an unsigned decimal number.
void dialog_set_number(const DialogControls& controls, int32_t id, uint32_t value);
