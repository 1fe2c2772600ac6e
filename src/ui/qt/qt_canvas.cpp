#include "ui/qt/qt_canvas.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QRegion>
#include <QTransform>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ui/qt/cp1250.h"

namespace {

// Stand-ins for faces that are not installed, nearest first: Liberation Mono has the metrics of the
// typewriter face the strip asks for; DejaVu Sans Mono is on nearly every system.
const char* const kFixedStandIns[] = {"Liberation Mono", "DejaVu Sans Mono"};

constexpr int kSoftHyphen = 0xAD;

// The fonts the paints have asked for, made once each and kept for the run. Window thread only.
struct QtFonts {
  QHash<QPair<QString, int>, QFont> made;  // font_for's, by face and cell height
  // byte_glyphs', by the font's key. Never destroyed: the raw fonts must not outlive the application's font
  // database at exit.
  std::map<QString, ByteGlyphs>* glyphs = nullptr;
  // Every paint selects the same few fonts: each request is looked up by its face and height, without
  // forming the font's key.
  struct Selected {
    std::string face;
    int32_t height;
    const ByteGlyphs* glyphs;
  };
  std::vector<Selected> selected;
};
QtFonts qt_fonts;

// Pixels beyond a glyph's outline that its drawing may change: hinting moves an outline by up to a pixel,
// and antialiasing touches the pixels an outline crosses.
constexpr int kInkSpare = 2;

// The most sets of glyph pixels a font keeps, one for each colour and ground met: past these, glyphs are
// drawn by the painter.
constexpr size_t kGlyphPixelSetsMax = 64;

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

// The rows of pixels from the top of a cell that `runs`, drawn with their baseline at `baseline`, may
// change: [*top, *bottom), widened to take them in.
void take_in_ink(const QList<QGlyphRun>& runs, qreal baseline, int* top, int* bottom) {
  for (const QGlyphRun& run : runs) {
    const QRawFont raw = run.rawFont();
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
      const QRectF box = raw.boundingRect(indexes[i]);
      if (box.isEmpty()) continue;
      *top = std::min(*top, static_cast<int>(std::floor(baseline + positions[i].y() + box.top())) - kInkSpare);
      *bottom = std::max(*bottom, static_cast<int>(std::ceil(baseline + positions[i].y() + box.bottom())) + kInkSpare);
    }
  }
}

// The box of every pixel byte `b`'s glyph changes, drawn black on white and white on black in a probe a
// little larger than its outline.
GlyphBox measure_box(const ByteGlyphs& font, uint8_t b) {
  const QRectF outline = font.raw.boundingRect(font.glyph[b]);
  if (outline.isEmpty()) return {0, 0, 0, 0, true};
  constexpr int kRoom = 2 * kInkSpare;
  const int left = static_cast<int>(std::floor(outline.left())) - kRoom;
  const int top = static_cast<int>(std::floor(font.ascent + outline.top())) - kRoom;
  QImage probe(static_cast<int>(std::ceil(outline.right())) + kRoom - left,
               static_cast<int>(std::ceil(font.ascent + outline.bottom())) + kRoom - top, QImage::Format_RGB32);
  QRect changed;
  for (const bool dark : {false, true}) {
    const QColor ground = dark ? Qt::black : Qt::white;
    probe.fill(ground);
    {
      QPainter painter(&probe);
      painter.setPen(dark ? Qt::white : Qt::black);
      draw_byte(painter, font, b, -left, -top + font.ascent);
    }
    const QRgb plain = ground.rgb();
    for (int y = 0; y < probe.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(probe.constScanLine(y));
      for (int x = 0; x < probe.width(); ++x) {
        if (row[x] != plain) changed |= QRect(x, y, 1, 1);
      }
    }
  }
  if (changed.isEmpty()) return {0, 0, 0, 0, true};
  const bool inside = changed.left() > 0 && changed.top() > 0 && changed.right() < probe.width() - 1 &&
                      changed.bottom() < probe.height() - 1;
  return {left + changed.left(), top + changed.top(), changed.width(), changed.height(), inside};
}

QFont base_font(const QString& face) {
  if (QFontDatabase::hasFamily(face)) return QFont(face);
  for (const char* stand_in : kFixedStandIns) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(stand_in))) return QFont(QString::fromLatin1(stand_in));
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

QtCanvas::QtCanvas(QPainter& painter, QColor window_colour, QImage* image)
    : painter_(painter), image_(image != nullptr && image->format() == QImage::Format_RGB32 ? image : nullptr),
      font_(nullptr) {
  table_ = {this,          colorref(window_colour), fill_rect,  select_font,
            set_text_colour, set_background_colour, set_background_mode, text_out};
}

QColor QtCanvas::colour(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

uint32_t QtCanvas::colorref(QColor c) {
  return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
         static_cast<uint32_t>(c.blue()) << 16;
}

QFont QtCanvas::font_for(const char* face, int height) {
  QHash<QPair<QString, int>, QFont>& made = qt_fonts.made;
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
  if (qt_fonts.glyphs == nullptr) qt_fonts.glyphs = new std::map<QString, ByteGlyphs>;
  std::map<QString, ByteGlyphs>& made = *qt_fonts.glyphs;
  const QString key = font.key();
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  ByteGlyphs& glyphs = made[key];
  glyphs.font = font;
  glyphs.raw = QRawFont::fromFont(font);
  const QFontMetrics metrics(font);
  const QFontMetricsF advances(font);
  glyphs.ascent = metrics.ascent();
  glyphs.height = metrics.height();
  glyphs.ink_top = 0;
  glyphs.ink_bottom = glyphs.height;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const QString shown = cp1250_decode(&byte, 1);
    const QList<quint32> index = glyphs.raw.glyphIndexesForString(shown);
    glyphs.glyph[b] = index.size() == 1 ? index[0] : 0;
    if (b == ' ' || b == kSoftHyphen) {
      glyphs.drawn[b] = ByteDrawn::Blank;
    } else if (glyphs.glyph[b] != 0) {
      glyphs.drawn[b] = ByteDrawn::Glyph;
      QGlyphRun run;
      run.setRawFont(glyphs.raw);
      run.setGlyphIndexes({glyphs.glyph[b]});
      run.setPositions({QPointF(0, 0)});
      take_in_ink({run}, glyphs.ascent, &glyphs.ink_top, &glyphs.ink_bottom);
      glyphs.box[b] = measure_box(glyphs, static_cast<uint8_t>(b));
    } else {
      glyphs.drawn[b] = ByteDrawn::StandIn;
      glyphs.stand_in[b] = stand_in_runs(font, shown);
      take_in_ink(glyphs.stand_in[b].runs, glyphs.ascent - glyphs.stand_in[b].baseline, &glyphs.ink_top,
                  &glyphs.ink_bottom);
    }
    glyphs.advance[b] = advances.horizontalAdvance(shown);
  }
  glyphs.whole_advances = std::all_of(std::begin(glyphs.advance), std::end(glyphs.advance),
                                      [](qreal a) { return a == std::floor(a); });
  return glyphs;
}

const ByteGlyphs& QtCanvas::selected_glyphs(const char* face, int32_t height) {
  std::vector<QtFonts::Selected>& selected = qt_fonts.selected;
  auto found = std::find_if(selected.begin(), selected.end(),
                            [&](const QtFonts::Selected& s) { return s.height == height && s.face == face; });
  if (found == selected.end()) {
    found = selected.insert(selected.end(), {face, height, &byte_glyphs(font_for(face, height))});
  }
  return *found->glyphs;
}

void QtCanvas::fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t c) {
  if (right <= left || bottom <= top) return;
  auto* self = static_cast<QtCanvas*>(context);
  const QRect rect(left, top, right - left, bottom - top);
  self->painter_.fillRect(rect, colour(c));
  // The pixels the fill changed, all alike: a ground for the glyphs drawn over it.
  Ground& ground = self->ground_;
  ground.rect = QRect();
  if (self->image_ == nullptr || self->font_ == nullptr) return;
  const QRect area = self->copy_area();
  if (area.isEmpty()) return;
  ground.rect = self->painter_.deviceTransform().mapRect(rect) & area;
  ground.colour = colour(c).rgb();
  ground.clean_top.assign(static_cast<size_t>(std::max(ground.rect.width(), 0)), ground.rect.top());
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

void QtCanvas::select_font(void* context, const char* face, int32_t height, int32_t) {
  auto* self = static_cast<QtCanvas*>(context);
  self->font_ = &selected_glyphs(face, height);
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
  const qreal baseline = y + font.ascent;
  const auto room = static_cast<size_t>(length);
  if (self->glyphs_.size() < room) {
    self->glyphs_.resize(room);
    self->positions_.resize(room);
    self->bytes_.resize(room);
  }
  int count = 0;
  bool stand_ins = false;
  qreal pen = x;
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (font.drawn[b] == ByteDrawn::Glyph) {
      self->glyphs_[count] = font.glyph[b];
      self->positions_[count] = QPointF(pen, baseline);
      self->bytes_[count] = b;
      ++count;
    }
    stand_ins = stand_ins || font.drawn[b] == ByteDrawn::StandIn;
    pen += font.advance[b];
  }
  QPainter& painter = self->painter_;
  const QRect area = self->copy_area();
  const QPoint offset = area.isEmpty() ? QPoint() : painter.deviceTransform().map(QPoint(0, 0));
  if (self->opaque_) {
    const QRect cell(x, y, qRound(pen - x), font.height);
    painter.fillRect(cell, self->background_colour_);
    self->ground_.drawn(cell.translated(offset));
  }
  painter.setPen(self->text_colour_);
  if (!area.isEmpty()) {
    // Glyph by glyph in the text's order, as the painter draws a run: copied where its box shows one
    // colour, else drawn over what is there.
    self->run_.setRawFont(font.raw);
    for (int i = 0; i < count; ++i) {
      const QPoint at = self->positions_[i].toPoint() + offset;
      const uint8_t b = self->bytes_[i];
      if (!self->copy_glyph(b, at.x(), at.y() - font.ascent, area)) {
        self->run_.setRawData(&self->glyphs_[i], &self->positions_[i], 1);
        painter.drawGlyphRun(QPointF(0, 0), self->run_);
      }
      const GlyphBox& box = font.box[b];
      if (box.measured) {
        self->ground_.drawn(QRect(at.x() + box.left, at.y() - font.ascent + box.top, box.width, box.height));
      } else {
        self->ground_.rect = QRect();  // drawn where it is not known
      }
    }
    count = 0;
  } else {
    self->ground_.rect = QRect();
  }
  if (count > 0) {
    self->run_.setRawFont(font.raw);
    self->run_.setRawData(self->glyphs_.data(), self->positions_.data(), count);
    painter.drawGlyphRun(QPointF(0, 0), self->run_);
  }
  if (!stand_ins) return;
  self->ground_.rect = QRect();  // a stand-in's drawing is not measured
  pen = x;
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (font.drawn[b] == ByteDrawn::StandIn) draw_byte(painter, font, b, pen, baseline);
    pen += font.advance[b];
  }
}

QRect QtCanvas::copy_area() const {
  const ByteGlyphs& font = *font_;
  if (image_ == nullptr || !font.whole_advances || painter_.renderHints() != QPainter::TextAntialiasing ||
      painter_.opacity() != 1.0 || painter_.compositionMode() != QPainter::CompositionMode_SourceOver) {
    return {};
  }
  // Pens at whole device pixels only: the painter draws a glyph between pixels otherwise.
  const QTransform& transform = painter_.deviceTransform();
  if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx()) ||
      transform.dy() != std::floor(transform.dy())) {
    return {};
  }
  QRect area = image_->rect();
  if (painter_.hasClipping()) {
    const QRegion clip = painter_.clipRegion();
    if (clip.rectCount() != 1) return {};
    area &= transform.mapRect(clip.boundingRect());
  }
  return area;
}

const GlyphPixels* QtCanvas::pixels_for(uint8_t b, QRgb ground) {
  const ByteGlyphs& font = *font_;
  const QRgb colour = text_colour_.rgb();
  GlyphPixels* set = last_pixels_;
  if (set == nullptr || set->colour != colour || set->ground != ground || last_font_ != &font) {
    set = nullptr;
    for (const std::unique_ptr<GlyphPixels>& each : font.pixels) {
      if (each->colour == colour && each->ground == ground) set = each.get();
    }
  }
  if (set == nullptr) {
    if (font.pixels.size() >= kGlyphPixelSetsMax) return nullptr;
    font.pixels.push_back(std::make_unique<GlyphPixels>());
    set = font.pixels.back().get();
    set->colour = colour;
    set->ground = ground;
  }
  if (!set->made[b]) {
    // The glyph drawn by the painter on the ground, its pen and cell's top at whole pixels.
    const GlyphBox& box = font.box[b];
    QImage probe(box.width, box.height, QImage::Format_RGB32);
    probe.fill(QColor::fromRgb(ground));
    {
      QPainter painter(&probe);
      painter.setPen(text_colour_);
      draw_byte(painter, font, b, -box.left, -box.top + font.ascent);
    }
    std::vector<QRgb>& pixels = set->pixels[b];
    pixels.resize(static_cast<size_t>(box.width) * static_cast<size_t>(box.height));
    for (int y = 0; y < box.height; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(probe.constScanLine(y));
      std::copy_n(row, box.width, pixels.begin() + y * box.width);
    }
    set->made[b] = true;
  }
  last_pixels_ = set;
  last_font_ = &font;
  return set;
}

bool QtCanvas::copy_glyph(uint8_t b, int pen, int top, const QRect& area) {
  const GlyphBox& box = font_->box[b];
  if (!box.measured) return false;
  const int box_left = pen + box.left, box_top = top + box.top;
  const int left = std::max(box_left, area.left()), right = std::min(box_left + box.width, area.right() + 1);
  const int upper = std::max(box_top, area.top()), lower = std::min(box_top + box.height, area.bottom() + 1);
  if (left >= right || upper >= lower) return true;  // nothing of it shows
  const qsizetype stride = image_->bytesPerLine() / qsizetype{sizeof(QRgb)};
  // The caller's own image: no other holds its pixels, so bits() copies nothing.
  QRgb* first = reinterpret_cast<QRgb*>(image_->bits()) + upper * stride + left;
  const int width = right - left;
  const bool on_ground = ground_.holds(QRect(left, upper, width, lower - upper));
  const QRgb ground = on_ground ? ground_.colour : first[0];
  for (int y = 0; !on_ground && y < lower - upper; ++y) {
    const QRgb* row = first + y * stride;
    for (int x = 0; x < width; ++x) {
      if (row[x] != ground) return false;
    }
  }
  const GlyphPixels* set = pixels_for(b, ground);
  if (set == nullptr) return false;
  const QRgb* from = set->pixels[b].data() + (upper - box_top) * box.width + (left - box_left);
  // A glyph's rows are a few pixels wide: copied in pieces of fixed size, without a call for each row.
  for (int y = 0; y < lower - upper; ++y) {
    const QRgb* source = from + y * box.width;
    QRgb* target = first + y * stride;
    int x = 0;
    for (; x + 4 <= width; x += 4) std::memcpy(target + x, source + x, 4 * sizeof(QRgb));
    for (; x < width; ++x) target[x] = source[x];
  }
  return true;
}
