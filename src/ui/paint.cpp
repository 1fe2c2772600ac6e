#include "ui/paint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "capture/capture.h"
#include "config/settings.h"
#include "platform/priority.h"
#include "presentation/screen.h"
#include "serial/channel.h"

int32_t last_painted_top = -1;

namespace {

constexpr const char* kPageFace = "MS Sans Serif";
constexpr const char* kStripFace = "Courier New";
constexpr int32_t kStripFontHeight = 16;
constexpr int32_t kCountersX = 350;
// Rows beyond the last line the buffer keeps are never drawn.
constexpr int32_t kLastDrawableLine = kScreenLines - 1;
// The page is drawn in bands of this many rows, the window thread letting a thread that waits for its
// processor run first after each: a port reader woken behind a paint on the same processor (where the
// system does not preempt the paint for it at once) waits for a band, a few hundred microseconds, not for the
// whole page.
constexpr int32_t kRowsABand = 8;

struct Lamp {
  const char* label;
  int32_t offset;
  uint32_t bit;
};
constexpr Lamp kLamps[] = {
    {" DSR ", 0, kModemDsr}, {" CTS ", 40, kModemCts}, {" CD ", 80, kModemCd}, {"RING", 120, kModemRing}};

struct PortLamps {
  PortChannel* channel;
  int32_t x;
  uint32_t colour;
};

// The page as copied out of the screen buffer for one paint. The copy is bounded by the rows of the tallest
// client area this serves; rows past it are left as ground.
constexpr int32_t kPageRowsMax = 8192;
struct PageRow {
  char text[kScreenLineChars];
  int32_t length;  // -1: the row is ground only
  uint32_t colour;
};
PageRow page_rows[kPageRowsMax];  // window thread only

// The line height of font_height as it stands in the settings (which setup.dat's load and the settings
// dialog keep within 1..kFontHeightMax; a font of some hundred pixels and more would cost the font's making,
// and each paint, far more than a frame's work): anything else paints as the nearest of the two, so a page
// always has a line height.
int32_t line_height() { return std::clamp(static_cast<int32_t>(settings.font_height), int32_t{1}, kFontHeightMax); }

// After the counters, the losses the driver counted on the channel's port since it opened, while there are
// any: " Port1 przepelnienie:3 bufor:120", the kinds that are not zero.
int append_losses(char* text, size_t size, int length, const PortChannel& channel) {
  uint32_t counts[kSerialLossKinds];
  bool any = false;
  for (int32_t kind = 0; kind < kSerialLossKinds; ++kind) {
    counts[kind] = channel.losses[kind].load(std::memory_order_relaxed);
    any = any || counts[kind] != 0;
  }
  if (!any) return length;
  length += std::snprintf(text + length, size - static_cast<size_t>(length), "  %s", port_side(channel).name);
  for (int32_t kind = 0; kind < kSerialLossKinds && length < static_cast<int>(size); ++kind) {
    if (counts[kind] == 0) continue;
    length += std::snprintf(text + length, size - static_cast<size_t>(length), " %s:%lu", kLossWords[kind],
                            static_cast<unsigned long>(counts[kind]));
  }
  return std::min(length, static_cast<int>(size) - 1);
}

}  // namespace

void paint_status_strip(const Canvas& canvas, const WindowRect& client) {
  void* c = canvas.context;
  canvas.select_font(c, kStripFace, kStripFontHeight, kFontFixedModern);
  canvas.fill_rect(c, client.left, client.top, client.right, client.top + kStatusStripHeight,
                   canvas.window_colour);
  const PortLamps ports[] = {{&Port1, 0, kColourKasa}, {&Port2, 180, kColourKomp}};
  for (const PortLamps& port : ports) {
    uint32_t status = channel_modem_status(*port.channel);
    canvas.set_text_colour(c, kColourBlack);
    canvas.set_background_colour(c, port.colour);
    for (const Lamp& lamp : kLamps) {
      canvas.set_background_mode(c, (status & lamp.bit) != 0);
      canvas.text_out(c, port.x + lamp.offset, client.top, lamp.label,
                      static_cast<int32_t>(std::strlen(lamp.label)));
    }
  }
  int32_t current_line;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    current_line = screen.current_line;
  }
  char counters[256];
  int length = std::snprintf(counters, sizeof counters, "inx:%06ld buff:%ld%%",
                             static_cast<long>(capture_view().count),
                             static_cast<long>(int64_t{current_line} * 100 / kScreenLines));
  for (const PortLamps& port : ports) length = append_losses(counters, sizeof counters, length, *port.channel);
  canvas.set_background_mode(c, false);
  canvas.text_out(c, kCountersX, client.top, counters, length);
}

bool page_replaced_since_paint() {
  std::lock_guard<SpinLock> hold(screen_lock);
  const int32_t rows = screen.page_rows;
  if (last_painted_top < 0 || rows <= 0 || screen.follow == 0) return false;
  return followed_top(screen.top_line, screen.current_line, rows, screen.follow) - last_painted_top >= rows;
}

bool paint_due(int64_t since_paint_ms) {
  return since_paint_ms >= 2 * kPaintFrameMs || (since_paint_ms >= kPaintFrameMs && !page_replaced_since_paint());
}

void paint_window(const Canvas& canvas, const WindowRect& client) {
  paint_status_strip(canvas, client);
  const int32_t height = line_height();
  const int32_t per_page = (client.bottom - kStatusStripHeight) / height;
  int32_t rows = per_page + 1;
  if (rows < 0) rows = 0;
  if (rows > kPageRowsMax) rows = kPageRowsMax;
  int32_t top;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    if (capture_view().count == 0) last_painted_top = -1;
    top = screen.top_line;
    const int32_t current = screen.current_line;
    // Follow rule: the current line on the page below its first row turns following on; while following,
    // a current line at or below row per_page brings it up to the last wholly visible row.
    if (top + per_page > current && top < current) screen.follow = 1;
    top = followed_top(top, current, per_page, screen.follow);
    screen.top_line = top;
    screen.page_rows = per_page;
    // Skip rule: the same top line as the last full paint with the current line below the page cannot
    // show anything new.
    if (top == last_painted_top && current > top + per_page &&
        screen.repaint.load(std::memory_order_acquire) != 2) {
      return;
    }
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t k = top + i;
      PageRow& row = page_rows[i];
      if (k < 0 || k >= kLastDrawableLine) {
        row.length = -1;
        continue;
      }
      const ScreenLine& line = screen_line(k);
      row.length = static_cast<int32_t>(strnlen(line.text, kScreenLineChars - 1));
      std::memcpy(row.text, line.text, static_cast<size_t>(row.length));
      row.colour = line.colour;
    }
  }
  void* c = canvas.context;
  canvas.select_font(c, kPageFace, height, kFontFixedModern);
  canvas.set_background_colour(c, kColourBlack);
  canvas.set_background_mode(c, false);
  if (client.bottom > kStatusStripHeight) {
    canvas.fill_rect(c, client.left, kStatusStripHeight, client.right, client.bottom, kColourPageGround);
  }
  for (int32_t i = 0; i < rows; ++i) {
    const PageRow& row = page_rows[i];
    if (row.length < 0) continue;
    canvas.set_text_colour(c, row.colour);
    canvas.text_out(c, 0, kStatusStripHeight + i * height, row.text, row.length);
    if (i % kRowsABand == kRowsABand - 1) priority_give_way();
  }
  last_painted_top = top;
}

void scroll_by_key(int32_t key) {
  std::lock_guard<SpinLock> hold(screen_lock);
  switch (key) {
    case kKeyPageUp: screen.top_line -= 10; screen.follow = 0; break;
    case kKeyPageDown: screen.top_line += 10; screen.follow = 0; break;
    case kKeyEnd: screen.top_line = screen.current_line; screen.follow = 1; break;
    case kKeyHome: screen.top_line = 0; screen.follow = 0; break;
    case kKeyUp: screen.top_line -= 1; screen.follow = 0; break;
    case kKeyDown: screen.top_line += 1; screen.follow = 0; break;
    default: return;
  }
  scroll_clamp_and_update();
}

void scroll_by_wheel(int32_t delta) {
  std::lock_guard<SpinLock> hold(screen_lock);
  screen.follow = 0;
  screen.top_line += (-5 * delta) / 120;
  scroll_clamp_and_update();
}

void scroll_by_bar(int32_t code, int32_t position) {
  std::lock_guard<SpinLock> hold(screen_lock);
  screen.follow = 0;
  switch (code) {
    case kScrollLineUp: screen.top_line -= 1; break;
    case kScrollLineDown: screen.top_line += 1; break;
    case kScrollPageUp: screen.top_line -= 10; break;
    case kScrollPageDown: screen.top_line += 10; break;
    case kScrollThumbTrack: screen.top_line = position; break;
    default: break;
  }
  scroll_clamp_and_update();
}
