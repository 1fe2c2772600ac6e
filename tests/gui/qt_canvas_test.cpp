// The Qt canvas's text against Qt's own text drawing of the same characters in the same font: every glyph
// at its cell, the bytes the code page maps to characters the font lacks, the ones text drawing leaves
// blank, and the cell filled behind the text in opaque mode, on Qt's offscreen platform; drawn by the
// painter, and copied as glyph pixels where the canvas is given the image.
#include <QImage>
#include <QPainter>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/qt_application.h"
#include "ui/qt/cp1250.h"
#include "ui/qt/qt_canvas.h"

namespace {

[[maybe_unused]] ::testing::Environment* const qt_application =
    ::testing::AddGlobalTestEnvironment(new QtApplication("qt_canvas_test"));

constexpr int kX = 3;
constexpr int kY = 5;
const QColor kGround(0, 158, 158);

QImage blank_image() {
  QImage image(2400, 40, QImage::Format_RGB32);
  image.fill(kGround);
  return image;
}

// The text as the painter lays it out and draws it, with the canvas's rules for trailing spaces and the
// opaque cell.
QImage drawn_by_qt(const QFont& font, bool opaque, const std::string& text) {
  QImage image = blank_image();
  QPainter painter(&image);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  size_t length = text.size();
  if (!opaque) {
    while (length > 0 && text[length - 1] == ' ') --length;
  }
  const QString shown = cp1250_decode(text.data(), static_cast<int>(length));
  if (opaque) painter.fillRect(QRect(kX, kY, metrics.horizontalAdvance(shown), metrics.height()), Qt::yellow);
  painter.setPen(Qt::black);
  painter.drawText(kX, kY + metrics.ascent(), shown);
  return image;
}

QImage drawn_by_canvas(const char* face, int height, bool opaque, const std::string& text) {
  QImage image = blank_image();
  QPainter painter(&image);
  QtCanvas canvas(painter, Qt::white);
  const Canvas& c = canvas.table();
  c.select_font(c.context, face, height, kFontFixedModern);
  c.set_background_mode(c.context, opaque);
  c.set_background_colour(c.context, QtCanvas::colorref(Qt::yellow));
  c.set_text_colour(c.context, QtCanvas::colorref(Qt::black));
  c.text_out(c.context, kX, kY, text.data(), static_cast<int32_t>(text.size()));
  return image;
}

TEST(QtCanvasText, DrawsWhatQtTextDrawingDraws) {
  // Every byte but NUL (never in a text) and Tab (shown as '.'; text drawing would jump to a tab stop).
  std::string every_byte;
  for (int b = 1; b < 256; ++b) {
    if (b != '\t') every_byte.push_back(static_cast<char>(b));
  }
  const std::string hex_row = "4B 41 53 41 20 AD 0D 0A   KASA \xAD..   \x01\x7F\x81\xB9\xEA  ";
  const std::string spaces = "    ";
  struct Face {
    const char* name;
    int height;
  };
  for (const Face face : {Face{"MS Sans Serif", 11}, Face{"MS Sans Serif", 20}, Face{"Courier New", 16}}) {
    const QFont font = QtCanvas::font_for(face.name, face.height);
    for (const std::string& text : {every_byte, hex_row, spaces}) {
      for (const bool opaque : {false, true}) {
        SCOPED_TRACE(std::string(face.name) + " " + std::to_string(face.height) + (opaque ? " opaque " : " ") +
                     std::to_string(text.size()) + " bytes");
        EXPECT_TRUE(drawn_by_canvas(face.name, face.height, opaque, text) == drawn_by_qt(font, opaque, text));
      }
    }
  }
}

// Where texts cross each other and a second ground, the canvas draws what Qt's text drawing draws, in any
// colour: a glyph falls on pixels other drawing has changed as well as on plain ground.
TEST(QtCanvasText, DrawsWhatQtTextDrawingDrawsOverOtherDrawing) {
  const std::string text = "4B 41 53 41 W_|gjy@ \x01\x81\xB9\xEA\xA5\x8C\xBF\xD3 KASA";
  struct Draw {
    int x, y;
    QColor colour;
  };
  const Draw draws[] = {{kX, kY, Qt::black}, {kX + 1, kY + 2, Qt::red}, {kX + 5, kY - 4, Qt::white},
                        {kX + 2, kY + 1, QColor(230, 230, 230)}};
  for (const int height : {11, 16, 20}) {
    for (const bool copies : {false, true}) {
      const QFont font = QtCanvas::font_for("MS Sans Serif", height);
      QImage by_qt = blank_image();
      QImage by_canvas = blank_image();
      for (QImage* image : {&by_qt, &by_canvas}) {
        QPainter(image).fillRect(QRect(60, 0, 40, image->height()), QColor(100, 0, 100));
      }
      {
        QPainter painter(&by_qt);
        painter.setFont(font);
        const QString shown = cp1250_decode(text.data(), static_cast<int>(text.size()));
        for (const Draw& draw : draws) {
          painter.setPen(draw.colour);
          painter.drawText(draw.x, draw.y + QFontMetrics(font).ascent(), shown);
        }
      }
      {
        QPainter painter(&by_canvas);
        QtCanvas canvas(painter, Qt::white, copies ? &by_canvas : nullptr);
        const Canvas& c = canvas.table();
        c.select_font(c.context, "MS Sans Serif", height, kFontFixedModern);
        c.set_background_mode(c.context, false);
        for (const Draw& draw : draws) {
          c.set_text_colour(c.context, QtCanvas::colorref(draw.colour));
          c.text_out(c.context, draw.x, draw.y, text.data(), static_cast<int32_t>(text.size()));
        }
      }
      EXPECT_TRUE(by_canvas == by_qt) << "height " << height << (copies ? ", glyphs copied" : "");
    }
  }
}

// A page as the window draws one: a fill, then rows of text downwards, here also rows closer than a cell so
// that glyphs reach into the row above and below, texts whose glyphs reach into each other's cells, opaque
// cells among them, a second fill across some rows and rows reaching past the image's edges.
TEST(QtCanvasText, DrawsWhatQtDrawsOnAFilledPage) {
  const std::string texts[] = {"4B 41 53 41 20 0D 0A   KASA..", "W_|gjy@ \x01\x81\xB9\xEA\xA5\x8C\xBF\xD3 MWjf",
                               "\xC1\xC8\xD9 Qq ___ \x97\x97\xA5\xA5 ,;' ||| ggg", "  00 FF 7E  ~~~ \x80\xAD\x9F"};
  const QColor colours[] = {Qt::yellow, Qt::cyan, Qt::black, QColor(230, 230, 230)};
  const QColor second_ground(100, 0, 100);
  for (const int height : {11, 16, 20}) {
    const QFont font = QtCanvas::font_for("MS Sans Serif", height);
    const QFontMetrics metrics(font);
    for (const int spacing : {height, height - 4, height + 3}) {
      for (const bool copies : {false, true}) {
        SCOPED_TRACE("height " + std::to_string(height) + " spacing " + std::to_string(spacing) +
                     (copies ? ", glyphs copied" : ""));
        const int rows = 60 / spacing + 3;
        const auto row_y = [&](int i) { return i * spacing - 3; };
        QImage by_qt(300, 60, QImage::Format_RGB32);
        QImage by_canvas(300, 60, QImage::Format_RGB32);
        by_qt.fill(Qt::white);
        by_canvas.fill(Qt::white);
        {
          QPainter painter(&by_qt);
          painter.setFont(font);
          painter.fillRect(QRect(0, 2, 300, 60), kGround);
          for (int i = 0; i < rows; ++i) {
            if (i == rows / 2) painter.fillRect(QRect(40, row_y(i), 50, 40), second_ground);
            const std::string& text = texts[i % 4];
            const QString shown = cp1250_decode(text.data(), static_cast<int>(text.size()));
            const int x = kX - 9 * (i % 2);
            if (i % 5 == 3) {
              painter.fillRect(QRect(x, row_y(i), metrics.horizontalAdvance(shown), metrics.height()), Qt::red);
            }
            painter.setPen(colours[i % 4]);
            painter.drawText(x, row_y(i) + metrics.ascent(), shown);
          }
        }
        {
          QPainter painter(&by_canvas);
          QtCanvas canvas(painter, Qt::white, copies ? &by_canvas : nullptr);
          const Canvas& c = canvas.table();
          c.select_font(c.context, "MS Sans Serif", height, kFontFixedModern);
          c.set_background_colour(c.context, QtCanvas::colorref(Qt::red));
          c.fill_rect(c.context, 0, 2, 300, 62, QtCanvas::colorref(kGround));
          for (int i = 0; i < rows; ++i) {
            if (i == rows / 2) {
              c.fill_rect(c.context, 40, row_y(i), 90, row_y(i) + 40, QtCanvas::colorref(second_ground));
            }
            const std::string& text = texts[i % 4];
            c.set_background_mode(c.context, i % 5 == 3);
            c.set_text_colour(c.context, QtCanvas::colorref(colours[i % 4]));
            c.text_out(c.context, kX - 9 * (i % 2), row_y(i), text.data(), static_cast<int32_t>(text.size()));
          }
        }
        EXPECT_TRUE(by_canvas == by_qt);
      }
    }
  }
}

}  // namespace
