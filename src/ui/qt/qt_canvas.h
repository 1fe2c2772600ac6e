// The Canvas of one paint drawn with a QPainter. Window thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QRawFont>
#include <QString>

#include <memory>
#include <vector>

#include "ui/canvas.h"

// A font as text_out draws it, made once per font: one byte is one character of the code page and one
// glyph, so a text is drawn as glyphs at their advances without laying it out.
enum class ByteDrawn : uint8_t {
  Glyph,    // the font's glyph
  Blank,    // nothing: the space, and the soft hyphen, which text shows only at a line break
  StandIn,  // no glyph in the font: drawn as the painter draws the character, where another face stands in
};
// How the painter draws a stand-in character: the glyph runs its text layout gives the character (in the
// faces that stand in), laid out once for the font, and the baseline of their positions.
struct StandInRuns {
  QList<QGlyphRun> runs;
  qreal baseline = 0;
};
// The pixels of a font's glyph drawn in one colour on a ground of one colour, in the glyph's box: where
// every pixel of a glyph's box shows that ground, the painter's drawing of it there is these pixels.
struct GlyphPixels {
  QRgb colour = 0;
  QRgb ground = 0;
  std::vector<QRgb> pixels[256];  // each byte's box, rows from its top; made when first needed
  bool made[256] = {};
};
// The box of pixels a glyph's drawing changes, from its pen position and the top of its cell, measured once
// for the font.
struct GlyphBox {
  int left = 0, top = 0, width = 0, height = 0;
  bool measured = false;  // false: it reached beyond the probe it was measured in, and is never copied
};
struct ByteGlyphs {
  QFont font;
  QRawFont raw;
  int ascent = 0;
  int height = 0;
  quint32 glyph[256] = {};
  qreal advance[256] = {};
  ByteDrawn drawn[256] = {};
  StandInRuns stand_in[256];  // the stand-ins' only
  // The rows of pixels a text's drawing may change, from ink_top (at most 0) to above ink_bottom (at least
  // the cell's height), counted from the top of its cell: glyphs that reach beyond their cell (an accented
  // capital above it, a descender below it) and the pixel antialiasing may add around an outline.
  int ink_top = 0;
  int ink_bottom = 0;
  GlyphBox box[256] = {};         // the glyphs' only
  bool whole_advances = false;    // every advance a whole number of pixels: a pen at a pixel stays at one
  mutable std::vector<std::unique_ptr<GlyphPixels>> pixels;  // by colour and ground; window thread only
};

class QtCanvas {
 public:
  // `image`, where given, is the image `painter` draws on, its pixels the caller's: text_out then copies a
  // glyph's pixels straight into it where every pixel of the glyph's box shows one colour, the same pixels
  // the painter would draw there without its work for each glyph.
  explicit QtCanvas(QPainter& painter, QColor window_colour, QImage* image = nullptr);
  const Canvas& table() const { return table_; }

  static QColor colour(uint32_t colorref);
  static uint32_t colorref(QColor colour);
  // The font a request for `face` at `height` pixels gets: the face itself where installed, else the
  // nearest fixed-pitch face, sized so that its cell is at most `height` pixels tall.
  static QFont font_for(const char* face, int height);
  // The glyphs of `font` for the 256 byte values; kept for the program's life.
  static const ByteGlyphs& byte_glyphs(const QFont& font);
  // The glyphs of the font select_font selects for `face` at `height`.
  static const ByteGlyphs& selected_glyphs(const char* face, int32_t height);

 private:
  static void fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
  static void select_font(void* context, const char* face, int32_t height, int32_t pitch_and_family);
  static void set_text_colour(void* context, uint32_t colour);
  static void set_background_colour(void* context, uint32_t colour);
  static void set_background_mode(void* context, bool opaque);
  static void text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length);
  // The part of image_ text_out may copy glyph pixels into; empty where it may not.
  QRect copy_area() const;
  // Copies byte `b`'s glyph with its pen at `pen` and its cell's top at `top` (device pixels) into image_
  // within `area`; false, copying nothing, unless every pixel of its box there shows one colour.
  bool copy_glyph(uint8_t b, int pen, int top, const QRect& area);
  const GlyphPixels* pixels_for(uint8_t b, QRgb ground);

  QPainter& painter_;
  QImage* image_;
  Canvas table_;
  const ByteGlyphs* font_;  // the font selected; null for the painter's, until the first text needs it
  GlyphPixels* last_pixels_ = nullptr;  // the set pixels_for found last, of last_font_
  const ByteGlyphs* last_font_ = nullptr;
  // The rectangle of image_'s pixels the last fill gave one colour and, for each of its columns, the row
  // from which that column has not been drawn on since; an empty rectangle where none is known. A page's
  // band is filled, then drawn row by row downwards: its glyphs fall on that ground, unlooked at.
  struct Ground {
    QRect rect;
    QRgb colour = 0;
    std::vector<int> clean_top;  // by column from the rectangle's left
    // Every pixel of `box` shows the ground.
    bool holds(const QRect& box) const;
    // The pixels of `box` may have been drawn on.
    void drawn(const QRect& box);
  };
  Ground ground_;
  QColor text_colour_{Qt::black};
  QColor background_colour_{Qt::white};
  bool opaque_ = true;
  // One text's glyphs and their baseline positions, kept from one text_out to the next.
  std::vector<quint32> glyphs_;
  std::vector<QPointF> positions_;
  std::vector<uint8_t> bytes_;
  QGlyphRun run_;
};
