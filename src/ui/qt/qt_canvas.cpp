#include "ui/qt/qt_canvas.h"

#include <QFontDatabase>
#include <QHash>
#include <QString>

#include "ui/qt/cp1250.h"

namespace {

// Stand-ins for faces that are not installed, nearest first: Liberation Mono has the metrics of the
// typewriter face the strip asks for; DejaVu Sans Mono is on nearly every system.
const char* const kFixedStandIns[] = {"Liberation Mono", "DejaVu Sans Mono"};

QFont base_font(const QString& face) {
  if (QFontDatabase::hasFamily(face)) return QFont(face);
  for (const char* stand_in : kFixedStandIns) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(stand_in))) return QFont(QString::fromLatin1(stand_in));
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

QtCanvas::QtCanvas(QPainter& painter, QColor window_colour)
    : painter_(painter), metrics_(painter.font()) {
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

void QtCanvas::fill_rect(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t c) {
  if (right <= left || bottom <= top) return;
  static_cast<QtCanvas*>(context)->painter_.fillRect(QRect(left, top, right - left, bottom - top), colour(c));
}

void QtCanvas::select_font(void* context, const char* face, int32_t height, int32_t) {
  auto* self = static_cast<QtCanvas*>(context);
  const QFont font = font_for(face, height);
  self->painter_.setFont(font);
  self->metrics_ = QFontMetrics(font);
}

void QtCanvas::set_text_colour(void* context, uint32_t c) { static_cast<QtCanvas*>(context)->text_colour_ = colour(c); }

void QtCanvas::set_background_colour(void* context, uint32_t c) {
  static_cast<QtCanvas*>(context)->background_colour_ = colour(c);
}

void QtCanvas::set_background_mode(void* context, bool opaque) { static_cast<QtCanvas*>(context)->opaque_ = opaque; }

void QtCanvas::text_out(void* context, int32_t x, int32_t y, const char* text, int32_t length) {
  auto* self = static_cast<QtCanvas*>(context);
  // Spaces drawn transparent leave no mark: a line of bytes is 255 characters wide, mostly spaces.
  if (!self->opaque_) {
    while (length > 0 && text[length - 1] == ' ') --length;
  }
  const QString shown = cp1250_decode(text, length);
  if (self->opaque_) {
    self->painter_.fillRect(QRect(x, y, self->metrics_.horizontalAdvance(shown), self->metrics_.height()),
                            self->background_colour_);
  }
  self->painter_.setPen(self->text_colour_);
  self->painter_.drawText(x, y + self->metrics_.ascent(), shown);
}
