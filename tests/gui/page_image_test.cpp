// The page's own image painted one paint after another, as the window paints it while lines arrive and the
// view moves: each paint shows what a paint of the whole area onto a fresh image shows, and changes only
// the strip and the rows whose text changed (with the rows their glyphs reach), or the page where the view
// moved. Fonts whose glyphs reach into the rows above and below, and two device pixels to one.
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "gui/qt_application.h"
#include "presentation/screen.h"
#include "ui/paint.h"
#include "ui/qt/page_image.h"
#include "ui/qt/qt_canvas.h"

namespace {

[[maybe_unused]] ::testing::Environment* const qt_application =
    ::testing::AddGlobalTestEnvironment(new QtApplication("page_image_test"));

// Line k: hexadecimal bytes, then characters that reach above and below their cells (accented capitals,
// descenders, stand-ins), in one of the lines' colours; from `version` on, other bytes.
void write_line(int32_t k, int version = 0) {
  const uint32_t colours[] = {kColourKasa, kColourKomp, kColourBlack, kColourLabel, kColourControl};
  std::string text;
  for (int b = 0; b < 8; ++b) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", (k * 7 + b + version * 3) & 0xFF);
    text += hex;
  }
  text += " \xC1\xC8\xD9 gjy_| \x81\x98 ";
  for (int i = 0; i < k % 20; ++i) text.push_back(static_cast<char>(0x21 + (k * 37 + i * 11 + version) % 0xDE));
  ScreenLine& line = screen.lines[k];
  std::memset(line.text, 0, sizeof line.text);
  std::memcpy(line.text, text.data(), text.size());
  line.colour = colours[(k + version) % 5];
}

// The client area painted in full onto a fresh image.
QImage fresh_paint(QSize size, qreal ratio) {
  QImage image(size * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::blue);
  QPainter painter(&image);
  QtCanvas canvas(painter, Qt::white);
  last_painted_top = -1;
  paint_window(canvas.table(), WindowRect{0, 0, size.width(), size.height()});
  return image;
}

class PageImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_init();
    screen_init();
    settings_defaults(settings);
    capture_append('x', KlawByte);
    for (int32_t k = 0; k < 400; ++k) write_line(k);
    screen.current_line = 399;
    screen.top_line = 100;
    screen.follow = 0;
    screen.repaint = 2;  // the page drawn at every paint, also where no line below the page changes
  }
};

TEST_F(PageImageTest, EachPaintShowsWhatAWholePaintShowsAndChangesOnlyWhatChanged) {
  struct Look {
    int32_t font_height;
    qreal ratio;
  };
  for (const Look look : {Look{11, 1}, Look{7, 1}, Look{16, 2}, Look{40, 1}}) {
    SetUp();
    settings.font_height = look.font_height;
    const int h = look.font_height;
    QSize size(420, 16 + 12 * h + h / 2);  // the last row cut off
    PageImage image;
    const auto painted = [&](const char* step) {
      SCOPED_TRACE(std::string(step) + ", font " + std::to_string(h) + ", ratio " + std::to_string(look.ratio));
      const QRegion changed = image.paint(size, look.ratio, Qt::white);
      const int32_t top = screen.top_line;
      EXPECT_TRUE(image.image() == fresh_paint(size, look.ratio));
      EXPECT_EQ(screen.top_line, top);
      return changed;
    };
    const QRect strip(0, 0, size.width(), kStatusStripHeight);
    const QRect page(0, kStatusStripHeight, size.width(), size.height() - kStatusStripHeight);
    const auto row_band = [&](int row) { return QRect(0, kStatusStripHeight + row * h, size.width(), h); };

    EXPECT_EQ(painted("first"), QRegion(strip) + page);
    EXPECT_EQ(painted("nothing new"), QRegion(strip));
    write_line(105, 1);
    const QRegion one_line = painted("one line changed");
    EXPECT_TRUE(one_line.contains(row_band(5)));
    EXPECT_FALSE(one_line.contains(row_band(0)));
    EXPECT_FALSE(one_line.contains(row_band(10)));
    screen.top_line += 1;
    EXPECT_EQ(painted("down a line"), QRegion(strip) + page);
    screen.top_line -= 3;
    painted("up three lines");
    screen.top_line += 2;
    write_line(screen.top_line + 11, 2);
    painted("down two lines and the last line changed");
    screen.top_line += 12;
    painted("down a page");
    screen.top_line += 200;
    painted("down more than a page");
    screen.top_line = 0;
    write_line(0, 3);
    painted("to the top with the first line changed");
    // With the current line below the page and the view held, the page is left as it was.
    screen.repaint = 0;
    EXPECT_EQ(painted("left as it was"), QRegion(strip));
    screen.repaint = 2;
    screen.current_line = kScreenLines - 1;
    screen.top_line = kScreenLines - 6;
    painted("at the buffer's end: rows past its last line are ground");
    size += QSize(30, h);
    screen.top_line = 150;
    painted("resized");
  }
}

}  // namespace
