// A full paint of the main window's client area (status strip and a page of full hexadecimal lines) drawn
// through the Qt canvas into an image, its glyphs copied as the page's own image has them copied, and the
// page's repaint as the window makes it (the paint event and the window system's flush), on Qt's offscreen
// platform.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "presentation/text_forms.h"
#include "ui/paint.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_canvas.h"

namespace {

// Lines of 16 bytes in hexadecimal; their characters the letters A to P, or, with `every_byte`, the bytes'
// own characters as rendering shows them, every byte value among them (accented capitals reach into the row
// above).
void fill_page_lines(bool every_byte) {
  for (int32_t k = 0; k < 2000; ++k) {
    ScreenLine& line = screen.lines[k];
    std::memset(line.text, ' ', kScreenLineChars - 1);
    line.text[kScreenLineChars - 1] = '\0';
    for (int b = 0; b < 16; ++b) {
      std::snprintf(line.text + 3 * b, 4, "%02X ", (k + b) & 0xFF);
      const auto shown = static_cast<uint8_t>(every_byte ? printable_char(static_cast<uint8_t>((k * 16 + b) * 37)) : 'A' + b);
      line.text[3 * 16 + 2 + b] = static_cast<char>(shown);
    }
    line.text[3 * 16 + 2 + 16] = ' ';
    line.colour = k % 2 ? kColourKasa : kColourKomp;
  }
  screen.current_line = 1999;
  screen.top_line = 1000;
  screen.follow = 0;
}

void start_page(bool every_byte = false) {
  capture_init();
  screen_init();
  settings_defaults(settings);
  capture_append('x', KlawByte);
  fill_page_lines(every_byte);
}

void BM_FullPagePaint(benchmark::State& state) {
  start_page();
  const int width = 1280, height = static_cast<int>(state.range(0));
  QImage surface(width, height, QImage::Format_RGB32);
  for (auto _ : state) {
    screen.repaint = 2;  // no skipping: every row drawn
    {
      QPainter painter(&surface);
      QtCanvas canvas(painter, Qt::white, &surface);
      paint_window(canvas.table(), WindowRect{0, 0, width, height});
    }
    benchmark::DoNotOptimize(surface.constBits());
  }
  state.SetLabel(std::to_string((height - kStatusStripHeight) / settings.font_height + 1) + " rows");
}
BENCHMARK(BM_FullPagePaint)->Arg(720)->Arg(1440)->Unit(benchmark::kMillisecond);

// The page area at the window's default size (900 x 640 less the menu bar), repainted as the window
// repaints it: the first argument 1 for every byte's character; the second how the page changes from one
// paint to the next: 0 every row new (the view jumps between two pages), 1 a line down (a page that follows
// its lines), 2 nothing but the strip (a page held while lines arrive on it, or a repaint asked for again).
void BM_PageRepaint(benchmark::State& state) {
  start_page(state.range(0) != 0);
  const int64_t motion = state.range(1);
  PageArea area(nullptr);
  area.resize(900, 620);
  area.show();
  QApplication::processEvents();
  int64_t paints = 0;
  for (auto _ : state) {
    if (motion == 0) screen.top_line = 1000 + static_cast<int32_t>(paints % 2) * 100;
    if (motion == 1) screen.top_line = 1000 + static_cast<int32_t>(paints % 900);
    ++paints;
    screen.repaint = 2;
    area.viewport()->repaint();
  }
  const char* motions[] = {"every row new", "a line down", "the strip"};
  state.SetLabel(std::to_string(area.viewport()->width()) + " x " + std::to_string(area.viewport()->height()) +
                 ", " + motions[motion]);
}
BENCHMARK(BM_PageRepaint)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
