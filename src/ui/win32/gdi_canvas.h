// The Canvas of one paint drawn with GDI on a device context: the fonts made from LOGFONTs for the paint
// and deleted at its end, solid brushes for the fills, TextOutW for the texts (Windows-1250 bytes). The page
// is laid out in the pixels of a screen of 96 dots an inch, and each position and font height is drawn
// scaled to the dots an inch of the monitor the window is on (at 144, 150% of it). Window thread only.
#pragma once

#include <windows.h>

#include "ui/canvas.h"

struct GdiFont {
  const char* face;  // the paint's own constant texts: compared by address and content
  int32_t height;
  HFONT font;
};

struct GdiCanvas {
  Canvas table;
  HDC dc;
  int dpi;              // the device's dots an inch; 96 draws the page's pixels as they are
  HGDIOBJ font_before;  // the context's font when the paint began, selected back at its end
  GdiFont fonts[4];     // the page's font and the strip's; a third request replaces the oldest
  int font_count;
};

// The dots an inch the page's pixels are laid out in.
constexpr int kPageDpi = 96;

// Begins drawing on `dc` at `dpi` dots an inch: the table's entries draw there until gdi_canvas_end.
void gdi_canvas_begin(GdiCanvas& canvas, HDC dc, int dpi);
// A length of the page's pixels in the device's at `dpi`, rounded to the nearest; and back.
int gdi_to_device(int page_length, int dpi);
int gdi_to_page(int device_length, int dpi);
// Selects the context's font back and deletes the paint's fonts.
void gdi_canvas_end(GdiCanvas& canvas);
