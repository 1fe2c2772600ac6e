#include "ui/qt/qt_canvas.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>

#include <map>

#include "ui/qt/cp1250.h"

namespace {

// Stand-ins for faces that are not installed, nearest first: Liberation Mono has the metrics of the
// typewriter face the strip asks for; DejaVu Sans Mono is on nearly every system.
const char* const kFixedStandIns[] = {"Liberation Mono", "DejaVu Sans Mono"};

constexpr int kSoftHyphen = 0xAD;

QFont base_font(const QString& face) {
  if (QFontDatabase::hasFamily(face)) return QFont(face);
  for (const char* stand_in : kFixedStandIns) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(stand_in))) return QFont(QString::fromLatin1(stand_in));
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

QtCanvas::QtCanvas(QPainter& painter, QColor window_colour)
    : painter_(painter), font_(&byte_glyphs(painter.font())) {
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
  static QHash<QPair<QString, int>, QFont> made;
  const QPair<QString, int> key(QString::fromLatin1(face), height);
  auto found = made.constFind(key);
  if (found != made.constEnd()) return *found;
  QFont font = base_font(key.first);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  int pixels = height;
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
    }
    glyphs.advance[b] = advances.horizontalAdvance(shown);
  }
  return glyphs;
}

void QtCanvas::fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t c) {
  if (right <= left || bottom <= top) return;
  static_cast<QtCanvas*>(context)->painter_.fillRect(QRect(left, top, right - left, bottom - top), colour(c));
}

void QtCanvas::select_font(void* context, const char* face, int32_t height, int32_t) {
  auto* self = static_cast<QtCanvas*>(context);
  self->font_ = &byte_glyphs(font_for(face, height));
  self->painter_.setFont(self->font_->font);
}

void QtCanvas::set_text_colour(void* context, uint32_t c) { static_cast<QtCanvas*>(context)->text_colour_ = colour(c); }

void QtCanvas::set_background_colour(void* context, uint32_t c) {
  static_cast<QtCanvas*>(context)->background_colour_ = colour(c);
}

void QtCanvas::set_background_mode(void* context, bool opaque) { static_cast<QtCanvas*>(context)->opaque_ = opaque; }

void QtCanvas::text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length) {
  auto* self = static_cast<QtCanvas*>(context);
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
  }
  int count = 0;
  bool stand_ins = false;
  qreal pen = x;
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (font.drawn[b] == ByteDrawn::Glyph) {
      self->glyphs_[count] = font.glyph[b];
      self->positions_[count] = QPointF(pen, baseline);
      ++count;
    }
    stand_ins = stand_ins || font.drawn[b] == ByteDrawn::StandIn;
    pen += font.advance[b];
  }
  if (self->opaque_) {
    self->painter_.fillRect(QRect(x, y, qRound(pen - x), font.height), self->background_colour_);
  }
  self->painter_.setPen(self->text_colour_);
  if (count > 0) {
    self->run_.setRawFont(font.raw);
    self->run_.setRawData(self->glyphs_.data(), self->positions_.data(), count);
    self->painter_.drawGlyphRun(QPointF(0, 0), self->run_);
  }
  if (!stand_ins) return;
  pen = x;
  for (int32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (font.drawn[b] == ByteDrawn::StandIn) self->painter_.drawText(QPointF(pen, baseline), cp1250_decode(text + i, 1));
    pen += font.advance[b];
  }
}
