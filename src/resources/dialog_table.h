// A dialog described once, as a table, for every front-end to build its dialog from: the dialog's caption,
// font, place and size, then its controls, each with its id, kind, text, place and size. Constant data; read
// by any thread.
//
// Units: places and sizes are dialog units, as a dialog template gives them. A horizontal unit is a quarter
// of the dialog font's average character width, a vertical unit an eighth of its height; the front-end turns
// them into pixels with the metrics of the font it shows the dialog in.
//
// Order: the controls stand in the table in the order of the Tab key, which is also the order in which the
// front-end makes them (later controls above earlier ones, group boxes always below the rest).
//
// Groups: a control flagged DialogGroupStart (usually a group box) opens a group that runs to the next such
// control. The radio buttons of one group form one set: checking one unchecks the others, the arrow keys
// move within the set, and Tab never stops on a radio button.
//
// Texts are single-byte Windows-1250 text. A '&' marks the next character as the control's mnemonic (Alt
// with it); "&&" is a '&' shown. A label's mnemonic moves the focus to the next control of the table that
// takes the focus. Write a non-ASCII letter as a hex escape and end the string piece after it when a hex
// digit follows ("Wysy\xb3" "aj").
#pragma once

#include <cstdint>

// The id of a control nobody addresses (labels, frames).
constexpr int32_t kDialogNoId = -1;
// The ids of the two buttons that end a dialog.
constexpr int32_t kDialogOk = 1;
constexpr int32_t kDialogCancel = 2;

enum DialogControlKind : int32_t {
  DialogLabel,          // static text, left-aligned
  DialogEdit,           // a one-line edit field
  DialogComboBox,       // a one-line edit field with a list that drops down below it; choosing from the list
                        // puts the entry's text into the field, and any other text may be typed
  DialogCheckBox,       // an automatic check box
  DialogRadio,          // an automatic radio button of its group's set
  DialogGroupBox,       // a frame, titled by its text when it has one
  DialogSlider,         // a horizontal slider over range_low..range_high with page steps of `page`
  DialogButton,         // a push button; kDialogOk accepts the dialog, kDialogCancel cancels it
  DialogDefaultButton,  // the push button Enter presses
};

enum DialogControlFlag : uint32_t {
  DialogTabStop = 1u << 0,              // Tab stops on it
  DialogGroupStart = 1u << 1,           // opens a group (above)
  DialogDigitsOnly = 1u << 2,           // an edit that takes only the digits 0 to 9 when typed
  DialogScrollsHorizontally = 1u << 3,  // an edit whose text may be longer than the field shows
  DialogTicks = 1u << 4,                // a slider with a tick mark at every position, on both sides
};

struct DialogControl {
  int32_t id;  // kDialogNoId when nobody addresses it
  DialogControlKind kind;
  const char* text;  // "" for none
  int16_t x, y, width, height;  // dialog units from the top left corner of the dialog's client area
  uint32_t flags;               // DialogControlFlag bits
  // Sliders only: the range and the page size (PageUp and PageDown move by it).
  int16_t range_low = 0, range_high = 0, page = 0;
};

struct DialogTemplate {
  int32_t id;  // the resource number
  const char* caption;
  const char* font_face;  // where it is not installed, a sans-serif face of the same size stands in
  int32_t font_points;
  int16_t x, y;           // dialog units from the top left corner of the owner's client area
  int16_t width, height;  // dialog units: the client area
  bool close_box;         // a close box (system menu) in the caption bar; it cancels the dialog
  const DialogControl* controls;
  int32_t control_count;
};

// Makes a template from its controls' table.
template <int32_t N>
constexpr DialogTemplate dialog_template(int32_t id, const char* caption, const char* font_face,
                                         int32_t font_points, int16_t x, int16_t y, int16_t width,
                                         int16_t height, bool close_box, const DialogControl (&controls)[N]) {
  return {id, caption, font_face, font_points, x, y, width, height, close_box, controls, N};
}

// The control with `id`, or null.
constexpr const DialogControl* dialog_control(const DialogTemplate& dialog, int32_t id) {
  for (int32_t i = 0; i < dialog.control_count; ++i) {
    if (dialog.controls[i].id == id) return &dialog.controls[i];
  }
  return nullptr;
}
