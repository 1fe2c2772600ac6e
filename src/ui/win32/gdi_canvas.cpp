#include "ui/win32/gdi_canvas.h"

#include <cstring>
#include <iterator>
#include <string>

#include "ui/win32/cp1250.h"

namespace {

GdiCanvas& of(void* context) { return *static_cast<GdiCanvas*>(context); }

// A position or height of the page on the device. Shared edges of neighbouring fills meet on one pixel.
int device(const GdiCanvas& canvas, int32_t page) { return gdi_to_device(page, canvas.dpi); }

void fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
  if (right <= left || bottom <= top) return;
  const GdiCanvas& canvas = of(context);
  const RECT rect = {device(canvas, left), device(canvas, top), device(canvas, right), device(canvas, bottom)};
  const HBRUSH brush = CreateSolidBrush(colour);
  if (brush == nullptr) return;
  FillRect(canvas.dc, &rect, brush);
  DeleteObject(brush);
}

// A font of `height` pixels from the top of its cell to the bottom (a positive LOGFONT height), with the
// characters of Windows-1250 (a face's Central European version where it has several, as the raster faces
// do); GDI puts the nearest face of `pitch_and_family` in place of one that is not installed.
HFONT make_font(const char* face, int32_t height, int32_t pitch_and_family) {
  LOGFONTA request;
  std::memset(&request, 0, sizeof request);
  request.lfHeight = height;
  request.lfWeight = FW_DONTCARE;
  request.lfCharSet = EASTEUROPE_CHARSET;
  request.lfOutPrecision = OUT_DEFAULT_PRECIS;
  request.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  request.lfQuality = DEFAULT_QUALITY;
  request.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  std::strncpy(request.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&request);
}

void select_font(void* context, const char* face, int32_t height, int32_t pitch_and_family) {
  GdiCanvas& canvas = of(context);
  for (int i = 0; i < canvas.font_count; ++i) {
    const GdiFont& made = canvas.fonts[i];
    if (made.height == height && std::strcmp(made.face, face) == 0) {
      SelectObject(canvas.dc, made.font);
      return;
    }
  }
  const HFONT font = make_font(face, device(canvas, height), pitch_and_family);
  if (font == nullptr) return;
  SelectObject(canvas.dc, font);
  constexpr int kRoom = sizeof canvas.fonts / sizeof canvas.fonts[0];
  if (canvas.font_count == kRoom) {
    DeleteObject(canvas.fonts[0].font);
    std::memmove(&canvas.fonts[0], &canvas.fonts[1], sizeof(GdiFont) * (kRoom - 1));
    --canvas.font_count;
  }
  canvas.fonts[canvas.font_count++] = {face, height, font};
}

void set_text_colour(void* context, uint32_t colour) { SetTextColor(of(context).dc, colour); }

void set_background_colour(void* context, uint32_t colour) { SetBkColor(of(context).dc, colour); }

void set_background_mode(void* context, bool opaque) { SetBkMode(of(context).dc, opaque ? OPAQUE : TRANSPARENT); }

// The bytes as Windows-1250 characters, whatever the system's code page.
void text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length) {
  if (length <= 0) return;
  WCHAR row[512];  // a screen line's characters and more
  std::wstring longer;
  WCHAR* wide = row;
  if (length > static_cast<int32_t>(std::size(row))) {
    longer.resize(static_cast<size_t>(length));
    wide = longer.data();
  }
  cp1250_widen(text, length, wide);
  const GdiCanvas& canvas = of(context);
  TextOutW(canvas.dc, device(canvas, x), device(canvas, y), wide, length);
}

}  // namespace

int gdi_to_device(int page_length, int dpi) { return MulDiv(page_length, dpi, kPageDpi); }

int gdi_to_page(int device_length, int dpi) { return MulDiv(device_length, kPageDpi, dpi); }

void gdi_canvas_begin(GdiCanvas& canvas, HDC dc, int dpi) {
  canvas.table = {&canvas,   GetSysColor(COLOR_WINDOW), fill_rect, select_font, set_text_colour,
                  set_background_colour, set_background_mode, text_out};
  canvas.dc = dc;
  canvas.dpi = dpi > 0 ? dpi : kPageDpi;
  canvas.font_before = GetCurrentObject(dc, OBJ_FONT);
  canvas.font_count = 0;
}

void gdi_canvas_end(GdiCanvas& canvas) {
  SelectObject(canvas.dc, canvas.font_before);
  for (int i = 0; i < canvas.font_count; ++i) DeleteObject(canvas.fonts[i].font);
  canvas.font_count = 0;
}
