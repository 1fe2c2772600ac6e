// The Canvas of one paint drawn with a QPainter. Window thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "ui/canvas.h"

class QtCanvas {
 public:
  explicit QtCanvas(QPainter& painter, QColor window_colour);
  const Canvas& table() const { return table_; }

  static QColor colour(uint32_t colorref);
  static uint32_t colorref(QColor colour);
  // The font a request for `face` at `height` pixels gets: the face itself where installed, else the
  // nearest fixed-pitch face, sized so that its cell is at most `height` pixels tall.
  static QFont font_for(const char* face, int height);

 private:
  static void fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
  static void select_font(void* context, const char* face, int32_t height, int32_t pitch_and_family);
  static void set_text_colour(void* context, uint32_t colour);
  static void set_background_colour(void* context, uint32_t colour);
  static void set_background_mode(void* context, bool opaque);
  static void text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length);

  QPainter& painter_;
  Canvas table_;
  QFontMetrics metrics_;
  QColor text_colour_{Qt::black};
  QColor background_colour_{Qt::white};
  bool opaque_ = true;
};
