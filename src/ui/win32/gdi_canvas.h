// The Canvas of one paint drawn with GDI on a device context: the fonts made from LOGFONTs for the paint
// and deleted at its end, solid brushes for the fills, TextOutW for the texts (Windows-1250 bytes). Window
// thread only.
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
  HGDIOBJ font_before;  // the context's font when the paint began, selected back at its end
  GdiFont fonts[4];     // the page's font and the strip's; a third request replaces the oldest
  int font_count;
};

// Begins drawing on `dc`: the table's entries draw there until gdi_canvas_end.
void gdi_canvas_begin(GdiCanvas& canvas, HDC dc);
// Selects the context's font back and deletes the paint's fonts.
void gdi_canvas_end(GdiCanvas& canvas);
