#include "ui/qt/qt_canvas.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QPaintEngine>
#include <QRegion>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ui/qt/cp1250.h"

namespace {

// Stand-ins for faces that are not installed, nearest first: Liberation Mono has the metrics of the
// typewriter face the strip asks for; DejaVu Sans Mono is on nearly every system.
const char* const kFixedStandIns[] = {"Liberation Mono", "DejaVu Sans Mono"};

constexpr int kSoftHyphen = 0xAD;

constexpr int kAllRows = std::numeric_limits<int>::max();

// The most mark sets a font keeps, one for each colour and ground met: text drawn over other drawing could
// meet any number of grounds, and past these it is drawn by the painter.
constexpr size_t kMarkSetsMax = 64;

// Draws byte `b` as text_out draws it, the pen at x and the baseline at `baseline`: the font's glyph, or the
// character through the painter's font, where another face stands in.
void draw_byte(QPainter& painter, const ByteGlyphs& font, uint8_t b, qreal x, qreal baseline) {
  if (font.drawn[b] == ByteDrawn::Glyph) {
    const quint32 glyph = font.glyph[b];
    const QPointF at(x, baseline);
    QGlyphRun run;
    run.setRawFont(font.raw);
    run.setRawData(&glyph, &at, 1);
    painter.drawGlyphRun(QPointF(0, 0), run);
  } else if (font.drawn[b] == ByteDrawn::StandIn) {
    const StandInRuns& stand_in = font.stand_in[b];
    for (const QGlyphRun& run : stand_in.runs) painter.drawGlyphRun(QPointF(x, baseline - stand_in.baseline), run);
  }
}

// The glyph runs of `shown` in `font` as the painter's text drawing lays it out: a line of no width limit,
// the glyphs positioned from the line's top left corner.
StandInRuns stand_in_runs(const QFont& font, const QString& shown) {
  QTextLayout layout(shown, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return {};
  return {layout.glyphRuns(), line.ascent()};
}

// A cell of `font` with room all round, and where in it the pen and the cell's top are.
struct Probe {
  QImage image;
  int pen;
  int top;
};
Probe probe_for(const ByteGlyphs& font, uint8_t b) {
  const int room = 2 * font.height + 8;
  return {QImage(static_cast<int>(font.advance[b]) + 2 * room, font.height + 2 * room, QImage::Format_RGB32), room,
          room};
}

// Byte `b` drawn in `colour` on `ground` in its probe.
void draw_in_probe(Probe& probe, const ByteGlyphs& font, uint8_t b, QColor colour, QColor ground) {
  probe.image.fill(ground);
  QPainter painter(&probe.image);
  painter.setFont(font.font);
  painter.setPen(colour);
  draw_byte(painter, font, b, probe.pen, probe.top + font.ascent);
}

// The box of every pixel the byte's drawing changes, black on white and white on black.
GlyphMark measure_mark(const ByteGlyphs& font, uint8_t b) {
  Probe probe = probe_for(font, b);
  QRect changed;
  for (const bool dark : {false, true}) {
    const QColor ground = dark ? Qt::black : Qt::white;
    draw_in_probe(probe, font, b, dark ? Qt::white : Qt::black, ground);
    const QRgb plain = ground.rgb();
    for (int y = 0; y < probe.image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(probe.image.constScanLine(y));
      for (int x = 0; x < probe.image.width(); ++x) {
        if (row[x] != plain) changed |= QRect(x, y, 1, 1);
      }
    }
  }
  GlyphMark mark;
  if (changed.isEmpty()) {
    mark.measured = true;
    return mark;
  }
  mark.measured = changed.left() > 0 && changed.top() > 0 && changed.right() < probe.image.width() - 1 &&
                  changed.bottom() < probe.image.height() - 1;
  mark.left = changed.left() - probe.pen;
  mark.top = changed.top() - probe.top;
  mark.width = changed.width();
  mark.height = changed.height();
  return mark;
}

QFont base_font(const QString& face) {
  if (QFontDatabase::hasFamily(face)) return QFont(face);
  for (const char* stand_in : kFixedStandIns) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(stand_in))) return QFont(QString::fromLatin1(stand_in));
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

QtCanvas::QtCanvas(QPainter& painter, QColor window_colour, PageInk* ink)
    : painter_(painter), image_(nullptr), ink_(ink), font_(nullptr) {
  // A widget's painter draws on the window's backing store, an image where the raster engine paints, within
  // the system clip: the region being repainted, in the image's pixels.
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
  if (engine != nullptr && engine->type() == QPaintEngine::Raster && device != nullptr &&
      device->devType() == QInternal::Image) {
    auto* image = static_cast<QImage*>(device);
    const QRegion clip = engine->systemClip();
    if (image->format() == QImage::Format_RGB32 && clip.rectCount() <= 1) {
      image_ = image;
      writable_ = image->rect();
      if (!clip.isEmpty()) writable_ &= clip.boundingRect();
    }
  }
  table_ = {this,          colorref(window_colour), fill_rect,  select_font,
            set_text_colour, set_background_colour, set_background_mode, text_out};
}

QtCanvas::~QtCanvas() { fill_down_to(kAllRows); }

QColor QtCanvas::colour(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

uint32_t QtCanvas::colorref(QColor c) {
  return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
         static_cast<uint32_t>(c.blue()) << 16;
}

QFont QtCanvas::font_for(const char* face, int height) {
  static QHash<QPair<QString, int>, QFont> made;
  const QPair<QString, int> key(QString::fromLatin1(face), height);
  auto found = made.constFind(key);
  if (found != made.constEnd()) return *found;
  QFont font = base_font(key.first);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  // The size whose cell is `height` tall where cells grow with the size, then down a pixel at a time.
  font.setPixelSize(std::max(height, 1));
  int pixels = std::clamp(static_cast<int>(int64_t{height} * height / std::max(QFontMetrics(font).height(), 1)), 1,
                          std::max(height, 1));
  font.setPixelSize(pixels);
  while (pixels > 1 && QFontMetrics(font).height() > height) font.setPixelSize(--pixels);
  made.insert(key, font);
  return font;
}

const ByteGlyphs& QtCanvas::byte_glyphs(const QFont& font) {
  // Never destroyed: the raw fonts must not outlive the application's font database at exit.
  static auto* made = new std::map<QString, ByteGlyphs>;
  const QString key = font.key();
  auto found = made->find(key);
  if (found != made->end()) return found->second;
  ByteGlyphs& glyphs = (*made)[key];
  glyphs.font = font;
  glyphs.raw = QRawFont::fromFont(font);
  const QFontMetrics metrics(font);
  const QFontMetricsF advances(font);
  glyphs.ascent = metrics.ascent();
  glyphs.height = metrics.height();
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const QString shown = cp1250_decode(&byte, 1);
    const QList<quint32> index = glyphs.raw.glyphIndexesForString(shown);
    glyphs.glyph[b] = index.size() == 1 ? index[0] : 0;
    if (b == ' ' || b == kSoftHyphen) {
      glyphs.drawn[b] = ByteDrawn::Blank;
    } else {
      glyphs.drawn[b] = glyphs.glyph[b] == 0 ? ByteDrawn::StandIn : ByteDrawn::Glyph;
      if (glyphs.drawn[b] == ByteDrawn::StandIn) glyphs.stand_in[b] = stand_in_runs(font, shown);
    }
    glyphs.advance[b] = advances.horizontalAdvance(shown);
  }
  glyphs.whole_advances = std::all_of(std::begin(glyphs.advance), std::end(glyphs.advance),
                                      [](qreal a) { return a == std::floor(a); });
  glyphs.marks_bottom = glyphs.height;
  for (int b = 0; b < 256; ++b) {
    const GlyphMark& mark = glyphs.mark[b] = measure_mark(glyphs, static_cast<uint8_t>(b));
    if (!mark.measured || mark.width == 0) continue;
    glyphs.marks_top = std::min(glyphs.marks_top, mark.top);
    glyphs.marks_bottom = std::max(glyphs.marks_bottom, mark.top + mark.height);
    glyphs.ink_left = std::min(glyphs.ink_left, mark.left);
    const int past_advance = mark.left + mark.width - static_cast<int>(std::floor(glyphs.advance[b]));
    glyphs.ink_right = std::max(glyphs.ink_right, past_advance);
  }
  return glyphs;
}

MarkSet* QtCanvas::marks_for(QRgb ground) {
  const QRgb colour = text_colour_.rgb();
  if (last_marks_ != nullptr && last_marks_->colour == colour && last_marks_->ground == ground) return last_marks_;
  for (const std::unique_ptr<MarkSet>& set : font_->marks) {
    if (set->colour == colour && set->ground == ground) return last_marks_ = set.get();
  }
  if (font_->marks.size() >= kMarkSetsMax) return nullptr;
  auto set = std::make_unique<MarkSet>();
  set->colour = colour;
  set->ground = ground;
  last_marks_ = set.get();
  font_->marks.push_back(std::move(set));
  return last_marks_;
}

bool QtCanvas::copy_mark(const Pixels& image, uint8_t b, int pen, int top, bool on_ground) {
  const GlyphMark& mark = font_->mark[b];
  if (!mark.measured) return false;
  // The part of the box the painter may change; nothing outside it is drawn.
  const int left = std::max(pen + mark.left, image.writable.left());
  const int right = std::min(pen + mark.left + mark.width, image.writable.right() + 1);
  const int upper = std::max(top + mark.top, image.writable.top());
  const int lower = std::min(top + mark.top + mark.height, image.writable.bottom() + 1);
  if (left >= right || upper >= lower) return true;  // nothing of it shows
  QRgb* first = image.bits + upper * image.stride;
  const QRgb ground = on_ground ? ground_.colour : first[left];
  if (!on_ground) {
    for (int y = 0; y < lower - upper; ++y) {
      const QRgb* row = first + y * image.stride;
      for (int x = left; x < right; ++x) {
        if (row[x] != ground) return false;
      }
    }
  }
  MarkSet* set = marks_for(ground);
  if (set == nullptr) return false;
  if (!set->made[b]) {
    Probe probe = probe_for(*font_, b);
    draw_in_probe(probe, *font_, b, text_colour_, QColor::fromRgb(ground));
    std::vector<QRgb>& pixels = set->pixels[b];
    pixels.resize(static_cast<size_t>(mark.width) * static_cast<size_t>(mark.height));
    for (int y = 0; y < mark.height; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(probe.image.constScanLine(probe.top + mark.top + y));
      std::copy_n(row + probe.pen + mark.left, mark.width, pixels.begin() + y * mark.width);
    }
    set->made[b] = true;
  }
  const QRgb* from = set->pixels[b].data() + (upper - top - mark.top) * mark.width + (left - pen - mark.left);
  // A mark's rows are a few pixels wide: copied in fixed-size pieces, without a call for each row.
  const int width = right - left;
  for (int y = 0; y < lower - upper; ++y) {
    const QRgb* source = from + y * mark.width;
    QRgb* target = first + y * image.stride + left;
    int x = 0;
    for (; x + 4 <= width; x += 4) std::memcpy(target + x, source + x, 4 * sizeof(QRgb));
    if (x + 2 <= width) {
      std::memcpy(target + x, source + x, 2 * sizeof(QRgb));
      x += 2;
    }
    if (x < width) target[x] = source[x];
  }
  return true;
}

bool QtCanvas::to_device(QPoint* offset) const {
  const QTransform& transform = painter_.deviceTransform();
  if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx()) ||
      transform.dy() != std::floor(transform.dy())) {
    return false;
  }
  *offset = QPoint(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
  return true;
}

bool QtCanvas::Ground::holds(const QRect& box) const {
  if (!rect.contains(box)) return false;
  const int* column = clean_top.data() + (box.left() - rect.left());
  for (int x = 0; x < box.width(); ++x) {
    if (column[x] > box.top()) return false;
  }
  return true;
}

void QtCanvas::Ground::drawn(const QRect& box) {
  const QRect on = box & rect;
  if (on.isEmpty()) return;
  int* column = clean_top.data() + (on.left() - rect.left());
  for (int x = 0; x < on.width(); ++x) column[x] = std::max(column[x], box.bottom() + 1);
}

bool QtCanvas::marks_usable(QPoint* offset) const {
  return image_ != nullptr && font_->whole_advances && !painter_.hasClipping() &&
         painter_.renderHints() == QPainter::TextAntialiasing && painter_.opacity() == 1.0 &&
         painter_.compositionMode() == QPainter::CompositionMode_SourceOver && to_device(offset);
}

void QtCanvas::fill_down_to(int bottom) {
  if (pending_.rect.isEmpty()) return;
  const int end = std::min(bottom, pending_.rect.bottom() + 1);
  if (end <= pending_.filled_to) return;
  int right = pending_.rect.right() + 1;
  if (pending_.inked) {
    // The rows show the colour from the furthest column any of them may not; after the fill, all of them do.
    const int first = std::max(pending_.filled_to + pending_.offset.y() - ink_->rect.top(), 0);
    const int last = std::min(end + pending_.offset.y() - ink_->rect.top(), ink_->rect.height());
    int from = ink_->rect.left();
    for (int row = first; row < last; ++row) {
      from = std::max(from, ink_->ground_from[row]);
      ink_->ground_from[row] = ink_->rect.left();
    }
    right = std::min(right, from - pending_.offset.x());
  }
  if (right > pending_.rect.left()) {
    painter_.fillRect(QRect(pending_.rect.left(), pending_.filled_to, right - pending_.rect.left(),
                            end - pending_.filled_to),
                      pending_.colour);
  }
  pending_.filled_to = end;
  if (end > pending_.rect.bottom()) pending_.rect = QRect();
}

void QtCanvas::ink_drawn(const QRect& box, bool known) {
  if (ink_ == nullptr || ink_->rect.isEmpty()) return;
  PageInk& ink = *ink_;
  QPoint offset;
  if (!known || !to_device(&offset)) {
    std::fill(ink.ground_from.begin(), ink.ground_from.end(), ink.rect.right() + 1);
    return;
  }
  const QRect on = box.translated(offset) & ink.rect;
  if (on.isEmpty()) return;
  for (int row = on.top() - ink.rect.top(); row <= on.bottom() - ink.rect.top(); ++row) {
    ink.ground_from[row] = std::max(ink.ground_from[row], on.right() + 1);
  }
}

void QtCanvas::copy_marks(int32_t x, int32_t y, const char* text, int32_t length, QPoint offset) {
  const ByteGlyphs& font = *font_;
  const int top = y + offset.y();
  // The pixels the engine draws on: bits() would detach an image shared with another, and the marks would go
  // to a copy the engine does not draw on.
  const Pixels image{reinterpret_cast<QRgb*>(const_cast<uchar*>(image_->constBits())),
                     image_->bytesPerLine() / qsizetype{sizeof(QRgb)}, writable_};
  bool pen_set = false;
  // The glyphs first, then the stand-ins, each in the order of the text, as the painter draws them.
  for (const ByteDrawn pass : {ByteDrawn::Glyph, ByteDrawn::StandIn}) {
    int pen = x + offset.x();
    for (int32_t i = 0; i < length; ++i) {
      const auto b = static_cast<uint8_t>(text[i]);
      const int advance = static_cast<int>(font.advance[b]);
      if (font.drawn[b] != pass) {
        pen += advance;
        continue;
      }
      const GlyphMark& mark = font.mark[b];
      const QRect box(pen + mark.left, top + mark.top, mark.width, mark.height);
      if (!copy_mark(image, b, pen, top, mark.measured && ground_.holds(box))) {
        if (!mark.measured) fill_down_to(kAllRows);  // its drawing may reach any row
        if (!pen_set) painter_.setPen(text_colour_);
        pen_set = true;
        draw_byte(painter_, font, b, pen - offset.x(), y + font.ascent);
      }
      if (mark.measured) {
        ground_.drawn(box);
      } else {
        ground_.rect = QRect();  // drawn where it is not known
      }
      pen += advance;
    }
  }
}

void QtCanvas::fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t c) {
  if (right <= left || bottom <= top) return;
  auto* self = static_cast<QtCanvas*>(context);
  self->fill_down_to(kAllRows);
  const QRect rect(left, top, right - left, bottom - top);
  const QColor shown = colour(c);
  QPoint offset;
  if (self->image_ == nullptr || self->painter_.hasClipping() || !self->to_device(&offset) ||
      self->painter_.compositionMode() != QPainter::CompositionMode_SourceOver) {
    self->painter_.fillRect(rect, shown);
    self->ink_drawn(rect);
    self->ground_.rect = QRect();
    return;
  }
  // The painter fills the device pixels of the rectangle that it may change, all alike: a ground for the
  // marks, filled as the drawing over it goes down.
  self->pending_ = {rect, shown, rect.top(), false, offset};
  self->ground_.rect = rect.translated(offset) & self->writable_;
  self->ground_.colour = shown.rgb();
  if (PageInk* ink = self->ink_; ink != nullptr && !self->ground_.rect.isEmpty()) {
    // The ink follows the largest fill met: a page's, not a strip's above it. A fill of its rectangle in
    // its colour fills only what may not show the colour; another fill of it, anywhere at first.
    const QRect& filled = self->ground_.rect;
    const bool same = ink->rect == filled && ink->colour == self->ground_.colour;
    if (!same && (ink->rect.isEmpty() || int64_t{filled.width()} * filled.height() >=
                                             int64_t{ink->rect.width()} * ink->rect.height())) {
      ink->rect = filled;
      ink->colour = self->ground_.colour;
      ink->ground_from.assign(static_cast<size_t>(filled.height()), filled.right() + 1);
    }
    if (ink->rect == filled && ink->colour == self->ground_.colour) {
      self->pending_.inked = true;
    } else {
      self->ink_drawn(rect);  // a fill in the ink's rectangle is a drawing on its ground
    }
  }
  self->ground_.clean_top.assign(static_cast<size_t>(std::max(self->ground_.rect.width(), 0)),
                                 self->ground_.rect.top());
}

void QtCanvas::select_font(void* context, const char* face, int32_t height, int32_t) {
  auto* self = static_cast<QtCanvas*>(context);
  // Every paint selects the same few fonts: each request is looked up by its face and height, without
  // forming the font's key.
  struct Selected {
    std::string face;
    int32_t height;
    const ByteGlyphs* glyphs;
  };
  static std::vector<Selected> selected;  // window thread only
  auto found = std::find_if(selected.begin(), selected.end(),
                            [&](const Selected& s) { return s.height == height && s.face == face; });
  if (found == selected.end()) {
    found = selected.insert(selected.end(), {face, height, &byte_glyphs(font_for(face, height))});
  }
  self->font_ = found->glyphs;
  self->painter_.setFont(self->font_->font);
}

void QtCanvas::set_text_colour(void* context, uint32_t c) { static_cast<QtCanvas*>(context)->text_colour_ = colour(c); }

void QtCanvas::set_background_colour(void* context, uint32_t c) {
  static_cast<QtCanvas*>(context)->background_colour_ = colour(c);
}

void QtCanvas::set_background_mode(void* context, bool opaque) { static_cast<QtCanvas*>(context)->opaque_ = opaque; }

void QtCanvas::text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length) {
  auto* self = static_cast<QtCanvas*>(context);
  if (self->font_ == nullptr) self->font_ = &byte_glyphs(self->painter_.font());  // none selected: the painter's
  const ByteGlyphs& font = *self->font_;
  // Spaces drawn transparent leave no mark: a line of bytes is 255 characters wide, mostly spaces.
  if (!self->opaque_) {
    while (length > 0 && text[length - 1] == ' ') --length;
  }
  if (length <= 0) return;
  qreal end = x;  // the pen past the text
  bool known = true;  // every byte's mark measured: the text's reach is known
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    end += font.advance[b];
    known = known && font.mark[b].measured;
  }
  QPoint offset;
  const bool marks = self->marks_usable(&offset);
  // A mark reaches no lower than the font's lowest; drawn through the painter, a text may reach any row.
  self->fill_down_to(marks ? y + font.marks_bottom : kAllRows);
  if (self->opaque_) {
    const QRect cell(x, y, qRound(end - x), font.height);
    self->painter_.fillRect(cell, self->background_colour_);
    if (marks) self->ground_.drawn(cell.translated(offset));
  }
  if (marks) {
    self->copy_marks(x, y, text, length, offset);
  } else {
    self->ground_.rect = QRect();
    self->draw_glyphs(x, y, text, length);
  }
  // The text's cells and how far its glyphs reach beyond them, a pixel more on either side where its pens
  // fall between pixels (a glyph drawn there may be rasterised a pixel wider than at a whole pixel).
  const int spare = font.whole_advances ? 0 : 1;
  const int ink_end = static_cast<int>(std::ceil(end)) + font.ink_right + spare;
  const QRect reach(QPoint(x + font.ink_left - spare, y + font.marks_top),
                    QPoint(ink_end - 1, y + font.marks_bottom - 1));
  self->ink_drawn(reach, known);
}

void QtCanvas::draw_glyphs(int32_t x, int32_t y, const char* text, int32_t length) {
  const ByteGlyphs& font = *font_;
  const qreal baseline = y + font.ascent;
  const auto room = static_cast<size_t>(length);
  if (glyphs_.size() < room) {
    glyphs_.resize(room);
    positions_.resize(room);
  }
  int count = 0;
  bool stand_ins = false;
  qreal pen = x;
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (font.drawn[b] == ByteDrawn::Glyph) {
      glyphs_[count] = font.glyph[b];
      positions_[count] = QPointF(pen, baseline);
      ++count;
    }
    stand_ins = stand_ins || font.drawn[b] == ByteDrawn::StandIn;
    pen += font.advance[b];
  }
  painter_.setPen(text_colour_);
  if (count > 0) {
    run_.setRawFont(font.raw);
    run_.setRawData(glyphs_.data(), positions_.data(), count);
    painter_.drawGlyphRun(QPointF(0, 0), run_);
  }
  if (!stand_ins) return;
  pen = x;
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (font.drawn[b] == ByteDrawn::StandIn) draw_byte(painter_, font, b, pen, baseline);
    pen += font.advance[b];
  }
}
