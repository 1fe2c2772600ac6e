// The GDI canvas draws the page's bytes as Windows-1250 characters whatever the system's code page (Wine's
// here is another), in fonts that have them: each Polish letter's byte draws the letter itself, neither a
// stand-in nor another character of the system's own code page. The page's pixels (96 dots an inch) are
// drawn at the device's scale: fills, texts' places and fonts' heights alike.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/win32/gdi_canvas.h"

namespace {

constexpr int kSide = 48;

// A memory context over pixels the test can read.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ before = nullptr;
  uint32_t* pixels = nullptr;

  Surface() {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kSide, -kSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels = static_cast<uint32_t*>(bits);
    before = SelectObject(dc, bitmap);
  }
  ~Surface() {
    SelectObject(dc, before);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  void clear() {
    const RECT whole = {0, 0, kSide, kSide};
    FillRect(dc, &whole, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  std::vector<uint32_t> image() const {
    GdiFlush();
    return std::vector<uint32_t>(pixels, pixels + kSide * kSide);
  }
};

struct Letter {
  unsigned char byte;
  wchar_t character;
};
constexpr Letter kLetters[] = {{0xB3, L'\u0142'}, {0xA3, L'\u0141'}, {0x9C, L'\u015B'}, {0xB9, L'\u0105'},
                               {0x8F, L'\u0179'}, {0xEA, L'\u0119'}, {0xF3, L'\u00F3'}, {0xBF, L'\u017C'}};

TEST(GdiCanvas, PolishLettersOfThePageAreTheirOwnCharacters) {
  for (const char* face : {"MS Sans Serif", "Courier New"}) {
    SCOPED_TRACE(face);
    Surface surface;
    ASSERT_NE(surface.pixels, nullptr);
    GdiCanvas canvas;
    gdi_canvas_begin(canvas, surface.dc, kPageDpi);
    canvas.table.select_font(&canvas, face, 16, kFontFixedModern);
    canvas.table.set_text_colour(&canvas, 0);
    canvas.table.set_background_mode(&canvas, false);
    // The same font draws the character itself, and two that a font without it would draw instead.
    const auto drawn_wide = [&](const wchar_t* text) {
      surface.clear();
      TextOutW(surface.dc, 2, 2, text, 1);
      return surface.image();
    };
    const std::vector<uint32_t> stand_in = drawn_wide(L"?");
    for (const Letter& letter : kLetters) {
      SCOPED_TRACE(static_cast<int>(letter.byte));
      surface.clear();
      const char byte = static_cast<char>(letter.byte);
      canvas.table.text_out(&canvas, 2, 2, &byte, 1);
      const std::vector<uint32_t> drawn = surface.image();
      const wchar_t character[] = {letter.character, 0};
      EXPECT_TRUE(drawn == drawn_wide(character)) << "the byte draws its own character";
      EXPECT_FALSE(drawn == stand_in) << "the font has the character";
    }
    gdi_canvas_end(canvas);
  }
}

// The rows and columns of `image` that hold a pixel other than white, as [first, last] of each.
struct Extent {
  int left = kSide, top = kSide, right = -1, bottom = -1;
};
Extent inked(const std::vector<uint32_t>& image) {
  Extent e;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if ((image[static_cast<size_t>(y * kSide + x)] & 0xFFFFFF) == 0xFFFFFF) continue;
      e = {std::min(e.left, x), std::min(e.top, y), std::max(e.right, x), std::max(e.bottom, y)};
    }
  }
  return e;
}

TEST(GdiCanvas, ThePagesPixelsAreDrawnAtTheDevicesScale) {
  Surface surface;
  ASSERT_NE(surface.pixels, nullptr);
  struct Case {
    int dpi;
    Extent fill;  // of the page's rectangle 2,4 to 10,12
  };
  for (const Case& c : {Case{96, {2, 4, 9, 11}}, Case{144, {3, 6, 14, 17}}, Case{192, {4, 8, 19, 23}}}) {
    SCOPED_TRACE(c.dpi);
    GdiCanvas canvas;
    gdi_canvas_begin(canvas, surface.dc, c.dpi);
    surface.clear();
    canvas.table.fill_rect(&canvas, 2, 4, 10, 12, 0x000000FF);
    const Extent fill = inked(surface.image());
    EXPECT_EQ(fill.left, c.fill.left);
    EXPECT_EQ(fill.top, c.fill.top);
    EXPECT_EQ(fill.right, c.fill.right);
    EXPECT_EQ(fill.bottom, c.fill.bottom);
    gdi_canvas_end(canvas);
  }
  // A text's cell 12 pixels high from the page's row 4: twice as high and twice as low at twice the scale.
  Extent text[2];
  for (int i = 0; i < 2; ++i) {
    GdiCanvas canvas;
    gdi_canvas_begin(canvas, surface.dc, kPageDpi * (i + 1));
    canvas.table.select_font(&canvas, "Courier New", 12, kFontFixedModern);
    canvas.table.set_text_colour(&canvas, 0);
    canvas.table.set_background_mode(&canvas, false);
    surface.clear();
    canvas.table.text_out(&canvas, 1, 4, "HH", 2);
    text[i] = inked(surface.image());
    gdi_canvas_end(canvas);
  }
  ASSERT_GE(text[0].bottom, text[0].top) << "the text is drawn";
  const int height = text[0].bottom - text[0].top + 1;
  const int scaled_height = text[1].bottom - text[1].top + 1;
  EXPECT_GE(scaled_height, 2 * height - 2);
  EXPECT_LE(scaled_height, 2 * height + 2);
  EXPECT_GE(text[1].top, 2 * text[0].top - 1) << "the text's place is scaled too";
  EXPECT_GE(text[1].right - text[1].left, 2 * (text[0].right - text[0].left) - 3);
}

}  // namespace
