// The Canvas of one paint drawn with a QPainter. Window thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPoint>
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
// The box of pixels one byte's drawing can change, from its pen position and the top of its cell; measured
// once for the font.
struct GlyphMark {
  int left = 0, top = 0, width = 0, height = 0;
  bool measured = false;  // false: larger than the box it was measured in, never copied
};
// What the painter draws for each byte of a font in one colour on a ground of one colour, in the byte's box;
// each byte's made when first needed. Where every pixel of a byte's box shows that ground, the painter's
// drawing of it there is these pixels, so they are copied instead: the same pixels, without the painter's
// work for each glyph.
struct MarkSet {
  QRgb colour = 0;
  QRgb ground = 0;
  std::vector<QRgb> pixels[256];  // the box's, rows from its top
  bool made[256] = {};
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
  bool whole_advances = false;  // every advance a whole number of pixels: a pen at a pixel stays at one
  GlyphMark mark[256] = {};
  // How far the measured marks reach: in rows from a cell's top, from marks_top (at most 0) to above
  // marks_bottom (at least the cell's height); in columns beyond a text's cells, ink_left before its pen's
  // start (at most 0) and ink_right past the end of its advances (at least 0).
  int marks_top = 0;
  int marks_bottom = 0;
  int ink_left = 0;
  int ink_right = 0;
  mutable std::vector<std::unique_ptr<MarkSet>> marks;  // window thread only
};

// What the drawing on a page left there beside its ground, kept from one paint of the page to the next
// where the page's pixels stay as the last paint left them: a rectangle of device pixels a fill gave one
// colour and, for each of its rows, the column from which the row still shows that colour only. A fill of
// the same rectangle in the same colour fills each row only as far as that: the rest already shows it.
struct PageInk {
  QRect rect;
  QRgb colour = 0;
  std::vector<int> ground_from;  // by row from the rectangle's top
};

class QtCanvas {
 public:
  // The painter must stay active for the canvas's life: the canvas may finish a fill as it ends. `ink`, when
  // given, tells what the painter's device shows from the paints before, and is kept up to date.
  explicit QtCanvas(QPainter& painter, QColor window_colour, PageInk* ink = nullptr);
  ~QtCanvas();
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
  // Whether text_out can copy marks onto the painter's image, with the painter's offset to device pixels.
  bool marks_usable(QPoint* offset) const;
  // text_out's drawing of the glyphs where marks_usable, copying marks where it can.
  void copy_marks(int32_t x, int32_t y, const char* text, int32_t length, QPoint offset);
  // text_out's drawing of the glyphs through the painter.
  void draw_glyphs(int32_t x, int32_t y, const char* text, int32_t length);
  // Fills the rows of the pending fill above `bottom`, in the painter's coordinates.
  void fill_down_to(int bottom);
  // The ink's record of a drawing within `box`, in the painter's coordinates; of one that may reach any
  // pixel where `known` is false.
  void ink_drawn(const QRect& box, bool known = true);
  struct Pixels {
    QRgb* bits;
    qsizetype stride;  // pixels from a row to the next
    QRect writable;    // the pixels the painter may change
  };
  // Copies byte `b`'s mark into `image` with its pen at device pixel `pen` and its cell's top at `top`;
  // false, copying nothing, unless every pixel of its box in the image shows one ground. `on_ground`: its box
  // is known to show ground_'s colour, and is not looked at.
  bool copy_mark(const Pixels& image, uint8_t b, int pen, int top, bool on_ground);
  MarkSet* marks_for(QRgb ground);
  // The painter's offset to device pixels, where it only moves by whole pixels; false where it does more.
  bool to_device(QPoint* offset) const;

  QPainter& painter_;
  // The image the painter's engine draws on, where marks can be copied onto it, and the part of it the
  // painter may change; else null.
  QImage* image_;
  QRect writable_;
  // The rectangle of device pixels the last fill left in one colour and, for each of its columns, the row
  // from which that column has not been drawn on since; an empty rectangle where none is known. A page is
  // filled, then drawn row by row downwards: its glyph marks fall on that ground.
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
  // The last fill where it is drawn as the drawing over it needs it, rows from filled_to down still to be
  // filled, in the painter's coordinates: each band of the page is then filled just before its row is drawn
  // on it, while its pixels are at hand, instead of all of the page first. An empty rectangle where none.
  struct PendingFill {
    QRect rect;
    QColor colour;
    int filled_to = 0;
    bool inked = false;  // ink_ is this fill's: each row is filled only as far as it does not show the colour
    QPoint offset;       // the painter's offset to device pixels
  };
  PendingFill pending_;
  PageInk* ink_;
  Canvas table_;
  const ByteGlyphs* font_;  // the font selected; null for the painter's, until the first text needs it
  MarkSet* last_marks_ = nullptr;
  QColor text_colour_{Qt::black};
  QColor background_colour_{Qt::white};
  bool opaque_ = true;
  // One text's glyphs and their baseline positions, kept from one text_out to the next.
  std::vector<quint32> glyphs_;
  std::vector<QPointF> positions_;
  QGlyphRun run_;
};
