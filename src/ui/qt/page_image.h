// The main window's client area kept in an image of its own from one paint to the next. Each paint draws
// the status strip afresh; of the page, it moves the pixels of the rows still shown by as many lines as the
// view moved, and draws only the rows whose text, colours or place changed and those their glyphs reach
// into. What the image shows is what a paint of the whole area onto a fresh image shows, and the window's
// paint copies it to the screen. Window thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <vector>

#include "presentation/screen.h"
#include "ui/canvas.h"

class PageImage {
 public:
  // Paints the client area of `size` (in the window's coordinates, at `pixel_ratio` device pixels to one)
  // with the window's paint; returns the part of the area whose pixels changed.
  QRegion paint(QSize size, qreal pixel_ratio, QColor window_colour);
  const QImage& image() const { return image_; }

  // One text the paint drew on the page, with the state it was drawn in; none where `drawn` is false.
  struct Row {
    bool drawn = false;
    int32_t x = 0;
    uint32_t colour = 0, background = 0;
    bool opaque = false;
    int32_t length = 0;
    char text[kScreenLineChars];
    bool operator==(const Row& other) const;
  };
  // The page as one paint asked for it: the fill of its ground, its font, and the text of each row.
  struct Page {
    bool filled = false;
    bool row_by_row = true;  // nothing but the fill first, then at most one text in each row's place
    QRect rect;
    uint32_t ground = 0;
    const char* face = nullptr;  // the window's paint's own, unchanging text
    int32_t line_height = 0;
    std::vector<Row> rows;  // from the page's top, every line_height pixels
    bool same_place(const Page& other) const;
  };

 private:
  // Rows [first, last] of page_ (those that exist), drawn within `clip`, after its part on the page is
  // filled with the page's ground where `fill`.
  void draw_rows(const Canvas& canvas, QPainter& painter, const QRect& clip, int first, int last, bool fill);
  // Moves the page's pixels up by `lines` rows (down where negative); false where they cannot move by
  // whole device pixels.
  bool move_rows(int lines);
  // Whether band `band` of the page (the pixels of row `band`'s place) holds pixels of the page after its
  // pixels moved up by `lines` rows.
  bool band_moved_in(int band, int lines) const;

  QImage image_;
  Page page_;   // as the last paint drew it
  Page asked_;  // as this paint asks for it
  std::vector<char> dirty_;  // by row of the page: its place is drawn afresh
  bool kept_ = false;  // the image shows page_ with line kept_top_ in its first row
  int32_t kept_top_ = 0;
  int up_ = 0, down_ = 0;  // how many rows above and below its own a row's glyphs may reach
  QColor window_colour_;
};
