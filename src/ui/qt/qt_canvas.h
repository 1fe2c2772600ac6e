// The Canvas of one paint drawn with a QPainter. Window thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <vector>

#include "ui/canvas.h"

// A font as text_out draws it, made once per font: one byte is one character of the code page and one
// glyph, so a text is drawn as glyphs at their advances without laying it out.
enum class ByteDrawn : uint8_t {
  Glyph,    // the font's glyph
  Blank,    // nothing: the space, and the soft hyphen, which text shows only at a line break
  StandIn,  // no glyph in the font: drawn as a character through the painter, where another face stands in
};
struct ByteGlyphs {
  QFont font;
  QRawFont raw;
  int ascent = 0;
  int height = 0;
  quint32 glyph[256] = {};
  qreal advance[256] = {};
  ByteDrawn drawn[256] = {};
};

class QtCanvas {
 public:
  explicit QtCanvas(QPainter& painter, QColor window_colour);
  const Canvas& table() const { return table_; }

  static QColor colour(uint32_t colorref);
  static uint32_t colorref(QColor colour);
  // The font a request for `face` at `height` pixels gets: the face itself where installed, else the
  // nearest fixed-pitch face, sized so that its cell is at most `height` pixels tall.
  static QFont font_for(const char* face, int height);
  // The glyphs of `font` for the 256 byte values; kept for the program's life.
  static const ByteGlyphs& byte_glyphs(const QFont& font);

 private:
  static void fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
  static void select_font(void* context, const char* face, int32_t height, int32_t pitch_and_family);
  static void set_text_colour(void* context, uint32_t colour);
  static void set_background_colour(void* context, uint32_t colour);
  static void set_background_mode(void* context, bool opaque);
  static void text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length);

  QPainter& painter_;
  Canvas table_;
  const ByteGlyphs* font_;
  QColor text_colour_{Qt::black};
  QColor background_colour_{Qt::white};
  bool opaque_ = true;
  // One text's glyphs and their baseline positions, kept from one text_out to the next.
  std::vector<quint32> glyphs_;
  std::vector<QPointF> positions_;
  QGlyphRun run_;
};
