// The GDI canvas draws the page's bytes as Windows-1250 characters whatever the system's code page (Wine's
// here is another), in fonts that have them: each Polish letter's byte draws the letter itself, neither a
// stand-in nor another character of the system's own code page.
#include <windows.h>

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
    gdi_canvas_begin(canvas, surface.dc);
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

}  // namespace
