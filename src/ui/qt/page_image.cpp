/*
 * Keeps the window's picture in one image and, where it can, redraws just the parts of the page
 * that differ from the last paint, returning the region that changed. PageImage::paint runs
 * paint_window through a Recorder, which draws the strip at once but notes the page in asked_ as
 * one fill and rows of text. That record is compared with page_, the page the image shows;
 * scrolled pixels are shifted in memory, and draw_rows repaints the dirty bands. A page that
 * breaks the row pattern is painted again directly. While kept_ is false, image and page_ need not
 * agree, and nothing is reused.
 */
#include "ui/qt/page_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/paint.h"
#include "ui/qt/qt_canvas.h"

namespace {

// The canvas the window's paint draws through: the status strip goes straight onto the image (the painter
// keeps it within the strip); what it draws below the strip is written down as the page it asks for.
struct Recorder {
  Recorder(QPainter& painter, QColor window_colour, QImage* image, PageImage::Page& page)
      : inner(painter, window_colour, image), to(inner.table()), page(page) {
    // The table carries this object's address as its context, so a Recorder must stay where it was
    // built while the table is in use.
    table = {this, to.window_colour, fill_rect, select_font, set_text_colour, set_background_colour,
             set_background_mode, text_out};
  }

  static Recorder& of(void* context) { return *static_cast<Recorder*>(context); }

  static void fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
    Recorder& r = of(context);
    if (top < kStatusStripHeight) {
      r.to.fill_rect(r.to.context, left, top, right, bottom, colour);
      return;
    }
    PageImage::Page& page = r.page;
    // The record holds one fill lying under all the text, so a second fill, or one after text,
    // gives up following rows for this paint.
    if (page.filled || r.texts_below) {
      page.row_by_row = false;
      return;
    }
    page.filled = true;
    page.rect = QRect(left, top, right - left, bottom - top);
    page.ground = colour;
    page.face = r.face;
    page.line_height = r.height;
    // The extra row takes a partly visible last line: a page 100 high with lines of 16 gets 100 /
    // 16 + 1 = 7 rows, the last showing 4 pixels.
    page.rows.assign(r.height > 0 ? static_cast<size_t>(page.rect.height() / r.height) + 1 : 0, {});
  }
  static void select_font(void* context, const char* face, int32_t height, int32_t pitch_and_family) {
    Recorder& r = of(context);
    r.face = face;
    r.height = height;
    r.to.select_font(r.to.context, face, height, pitch_and_family);
  }
  static void set_text_colour(void* context, uint32_t colour) {
    Recorder& r = of(context);
    r.colour = colour;
    r.to.set_text_colour(r.to.context, colour);
  }
  static void set_background_colour(void* context, uint32_t colour) {
    Recorder& r = of(context);
    r.background = colour;
    r.to.set_background_colour(r.to.context, colour);
  }
  static void set_background_mode(void* context, bool opaque) {
    Recorder& r = of(context);
    r.opaque = opaque;
    r.to.set_background_mode(r.to.context, opaque);
  }
  static void text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length) {
    Recorder& r = of(context);
    if (y < kStatusStripHeight) {
      r.to.text_out(r.to.context, x, y, text, length);
      return;
    }
    r.texts_below = true;
    PageImage::Page& page = r.page;
    // With the page top at 20 and lines of 16, y = 52 gives offset 32 and row 2, while y = 50 lies
    // between rows and ends the row-by-row record.
    const int64_t offset = int64_t{y} - page.rect.top();
    const int64_t index = page.line_height > 0 ? offset / page.line_height : -1;
    if (!page.filled || r.face != page.face || r.height != page.line_height || offset % page.line_height != 0 ||
        index >= static_cast<int64_t>(page.rows.size()) || page.rows[static_cast<size_t>(index)].drawn ||
        length < 0 || length >= kScreenLineChars) {
      page.row_by_row = false;
      return;
    }
    PageImage::Row& row = page.rows[static_cast<size_t>(index)];
    row.drawn = true;
    row.x = x;
    row.colour = r.colour;
    row.background = r.background;
    row.opaque = r.opaque;
    row.length = length;
    std::memcpy(row.text, text, static_cast<size_t>(length));
  }

  // Declared before the reference to its table, because members are built in declaration order.
  QtCanvas inner;
  const Canvas& to;
  PageImage::Page& page;
  Canvas table{};
  const char* face = nullptr;
  int32_t height = 0;
  uint32_t colour = 0, background = 0;
  bool opaque = true;
  bool texts_below = false;
};

// Stands for a place off the page when rows are compared.
const PageImage::Row kNoRow{};

}  // namespace

// Undrawn rows are equal whatever their other fields hold, and text counts only up to its length.
bool PageImage::Row::operator==(const Row& other) const {
  if (drawn != other.drawn) return false;
  return !drawn || (x == other.x && colour == other.colour && background == other.background &&
                    opaque == other.opaque && length == other.length &&
                    std::memcmp(text, other.text, static_cast<size_t>(length)) == 0);
}

// Equal rectangles and line heights also give equal row counts, so paint can index the old rows
// with the new page's count.
bool PageImage::Page::same_place(const Page& other) const {
  return rect == other.rect && ground == other.ground && face == other.face && line_height == other.line_height;
}

QRegion PageImage::paint(QSize size, qreal pixel_ratio, QColor window_colour) {
  // The size is in device-independent pixels and the image in physical ones: 800 by 600 at a ratio
  // of 1.5 makes 1200 by 900.
  const QSize pixels(qRound(size.width() * pixel_ratio), qRound(size.height() * pixel_ratio));
  if (image_.size() != pixels || image_.devicePixelRatio() != pixel_ratio || window_colour != window_colour_) {
    image_ = QImage(pixels, QImage::Format_RGB32);
    image_.setDevicePixelRatio(pixel_ratio);
    image_.fill(window_colour);
    window_colour_ = window_colour;
    kept_ = false;
  }
  // Where the image does not show the last page, the window's paint draws it in full.
  if (!kept_) last_painted_top = -1;
  const WindowRect client{0, 0, size.width(), size.height()};
  const QRect strip(0, 0, size.width(), kStatusStripHeight);
  asked_.filled = false;
  asked_.row_by_row = true;
  {
    // The block ends this painter before move_rows writes to the image's memory and before another
    // painter is opened on the same image, as Qt allows one at a time.
    QPainter painter(&image_);
    painter.setClipRect(strip);
    Recorder recorder(painter, window_colour, &image_, asked_);
    paint_window(recorder.table, client);
  }
  QRegion changed(strip);
  if (!asked_.filled) {
    // The page is left as it was; its first rows' glyphs that reach above it are drawn over the strip.
    if (kept_) {
      QPainter painter(&image_);
      QtCanvas canvas(painter, window_colour, &image_);
      draw_rows(canvas.table(), painter, strip, 0, up_ - 1, false);
    }
    return changed;
  }
  if (!asked_.row_by_row) {
    // A page this image cannot follow row by row: painted again in full, straight onto the image.
    kept_ = false;
    last_painted_top = -1;
    QPainter painter(&image_);
    QtCanvas whole(painter, window_colour);
    paint_window(whole.table(), client);
    return QRegion(QRect(QPoint(0, 0), size));
  }

  const int32_t top = last_painted_top;
  const int rows = static_cast<int>(asked_.rows.size());
  dirty_.assign(static_cast<size_t>(rows), 0);
  const bool same = kept_ && asked_.same_place(page_);
  const int64_t lines = int64_t{top} - kept_top_;
  bool moved = same && lines == 0;
  if (same && lines != 0 && std::abs(lines) < rows) moved = move_rows(static_cast<int>(lines));
  if (!same) {
    const ByteGlyphs& font = QtCanvas::selected_glyphs(asked_.face, asked_.line_height);
    const int height = asked_.line_height;
    // How many rows a glyph's ink reaches above and below its own, rounded up. With a height of
    // 16, ink from -3 to 18 gives up_ = (3 + 15) / 16 = 1 and down_ = (18 + 15) / 16 - 1 = 1.
    up_ = (-font.ink_top + height - 1) / height;
    down_ = std::max((font.ink_bottom + height - 1) / height - 1, 0);
  }
  if (!moved) {
    std::fill(dirty_.begin(), dirty_.end(), 1);
  } else {
    const auto mark = [&](int row) {
      for (int band = std::max(row - up_, 0); band <= std::min(row + down_, rows - 1); ++band) dirty_[band] = 1;
    };
    // Bands the shift did not supply from inside the old page still hold stale pixels, even if
    // their text is unchanged.
    for (int band = 0; band < rows; ++band) {
      if (!band_moved_in(band, static_cast<int>(lines))) dirty_[band] = 1;
    }
    // A row whose place shows other text than before, and the rows its glyphs and the ones before reach.
    for (int row = -down_; row < rows + up_; ++row) {
      const int64_t before = row + lines;
      const Row& was = before >= 0 && before < rows ? page_.rows[static_cast<size_t>(before)] : kNoRow;
      const Row& now = row >= 0 && row < rows ? asked_.rows[static_cast<size_t>(row)] : kNoRow;
      if (!(was == now)) mark(row);
    }
  }
  // Comparing and shifting needed the old page; draw_rows reads page_, so the new one must be in
  // place before any band is drawn.
  std::swap(page_, asked_);
  kept_ = true;
  kept_top_ = top;
  // After a shift the whole page differs on the window, however few bands are redrawn.
  if (moved && lines != 0) changed += page_.rect;

  QPainter painter(&image_);
  QtCanvas canvas(painter, window_colour, &image_);
  const int height = page_.line_height;
  for (int first = 0; first < rows;) {
    if (!dirty_[first]) {
      ++first;
      continue;
    }
    int last = first;
    while (last + 1 < rows && dirty_[last + 1]) ++last;
    // A run of dirty bands is drawn as one, cut at the page's edge because the last row may be
    // partial or empty.
    const QRect band = QRect(page_.rect.left(), page_.rect.top() + first * height, page_.rect.width(),
                             (last - first + 1) * height) &
                       page_.rect;
    painter.setClipRect(band);
    // Rows beside the run are drawn too, since their ink may reach into it; the clip keeps them
    // off the clean bands.
    draw_rows(canvas.table(), painter, band, first - down_, last + up_, true);
    changed += band;
    first = last + 1;
  }
  // The first rows' glyphs that reach above the page, over the strip drawn afresh, as a whole paint draws
  // them.
  draw_rows(canvas.table(), painter, strip, 0, up_ - 1, false);
  return changed;
}

void PageImage::draw_rows(const Canvas& canvas, QPainter& painter, const QRect& clip, int first, int last,
                          bool fill) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(page_.rows.size()) - 1);
  if (clip.isEmpty()) return;
  painter.setClipRect(clip);
  void* c = canvas.context;
  canvas.select_font(c, page_.face, page_.line_height, kFontFixedModern);
  if (fill) {
    const QRect ground = clip & page_.rect;
    // QRect's right and bottom are inclusive, while the canvas takes exclusive edges.
    canvas.fill_rect(c, ground.left(), ground.top(), ground.right() + 1, ground.bottom() + 1, page_.ground);
  }
  for (int i = first; i <= last; ++i) {
    const Row& row = page_.rows[static_cast<size_t>(i)];
    if (!row.drawn) continue;
    canvas.set_text_colour(c, row.colour);
    canvas.set_background_colour(c, row.background);
    canvas.set_background_mode(c, row.opaque);
    canvas.text_out(c, row.x, page_.rect.top() + i * page_.line_height, row.text, row.length);
  }
}

bool PageImage::move_rows(int lines) {
  const qreal ratio = image_.devicePixelRatio();
  // At a fractional ratio a line need not be a whole number of physical pixels, so no shift is
  // tried and paint redraws every band.
  if (ratio != std::floor(ratio)) return false;
  const int scale = static_cast<int>(ratio);
  const QRect page = page_.rect & QRect(QPoint(0, 0), image_.deviceIndependentSize().toSize());
  const int from = page.top() * scale;
  const int to = (page.bottom() + 1) * scale;
  const int shift = std::abs(lines) * page_.line_height * scale;
  if (page.isEmpty() || shift >= to - from) return false;
  const auto line_bytes = static_cast<size_t>(image_.bytesPerLine());
  uchar* first = image_.bits() + static_cast<size_t>(from) * line_bytes;
  const size_t kept = static_cast<size_t>(to - from - shift) * line_bytes;
  // Source and target overlap, hence memmove. A shift of 3 lines of 16 at scale 2 moves the pixels
  // by 96 scan lines.
  if (lines > 0) {
    std::memmove(first, first + static_cast<size_t>(shift) * line_bytes, kept);
  } else {
    std::memmove(first + static_cast<size_t>(shift) * line_bytes, first, kept);
  }
  return true;
}

// Tells whether the band's pixels came from inside the page. With a page 100 high, lines of 16 and
// a shift of 1, band 4 ends at 80 and came from up to 96, which fits; band 5 would need 112 and
// must be redrawn.
bool PageImage::band_moved_in(int band, int lines) const {
  const int height = page_.line_height;
  const int top = page_.rect.top() + band * height;
  const int bottom = std::min(top + height, page_.rect.bottom() + 1);
  if (bottom <= top || lines == 0) return true;
  return lines > 0 ? bottom + lines * height <= page_.rect.bottom() + 1 : top + lines * height >= page_.rect.top();
}
