// The window's paint and scroll operations over a recording canvas: what is drawn where, the follow and skip
// rules, and how each key, wheel step and scroll-bar code moves the view.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "support/recording_ui.h"
#include "ui/paint.h"

namespace {

struct Drawn {
  int32_t x, y;
  std::string text;
  uint32_t colour;      // text colour in force
  uint32_t background;  // background colour in force
  bool opaque;
  std::string face;
  int32_t height;
};

struct Fill {
  int32_t left, top, right, bottom;
  uint32_t colour;
};

struct RecordingCanvas {
  std::vector<Drawn> texts;
  std::vector<Fill> fills;
  uint32_t colour = 0xDEAD, background = 0xDEAD;
  bool opaque = true;
  std::string face;
  int32_t height = -1;
  Canvas table{};

  RecordingCanvas() {
    table = {this,
             0x00FFFFFF,
             [](void* c, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t colour) {
               static_cast<RecordingCanvas*>(c)->fills.push_back({l, t, r, b, colour});
             },
             [](void* c, const char* face, int32_t height, int32_t pitch) {
               EXPECT_EQ(pitch, kFontFixedModern);
               static_cast<RecordingCanvas*>(c)->face = face;
               static_cast<RecordingCanvas*>(c)->height = height;
             },
             [](void* c, uint32_t colour) { static_cast<RecordingCanvas*>(c)->colour = colour; },
             [](void* c, uint32_t colour) { static_cast<RecordingCanvas*>(c)->background = colour; },
             [](void* c, bool opaque) { static_cast<RecordingCanvas*>(c)->opaque = opaque; },
             [](void* c, int32_t x, int32_t y, const char* text, int32_t length) {
               auto* self = static_cast<RecordingCanvas*>(c);
               self->texts.push_back({x, y, std::string(text, static_cast<size_t>(length)), self->colour,
                                      self->background, self->opaque, self->face, self->height});
             }};
  }
  // The page's rows: texts drawn below the strip.
  std::vector<Drawn> rows() const {
    std::vector<Drawn> out;
    for (const Drawn& d : texts) {
      if (d.y >= kStatusStripHeight) out.push_back(d);
    }
    return out;
  }
  bool page_filled() const {
    for (const Fill& f : fills) {
      if (f.top == kStatusStripHeight && f.colour == kColourPageGround) return true;
    }
    return false;
  }
};

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_init();
    screen_init();
    settings_defaults(settings);
    settings.font_height = 10;
    recording_ui_install();
    last_painted_top = -1;
  }
  void TearDown() override { Port1.modem_status = 0; }

  // Lines 1..n hold "line k" in a colour of their own; current_line is n; one record in the store.
  void fill_lines(int32_t n) {
    for (int32_t k = 1; k <= n; ++k) {
      std::snprintf(screen.lines[k].text, kScreenLineChars, "line %d", k);
      screen.lines[k].colour = static_cast<uint32_t>(k);
    }
    screen.current_line = n;
    if (capture_view().count == 0) capture_append('x', KlawByte);
  }

  // A client area of `per_page` whole lines of 10 pixels below the strip, 5 pixels of a further row.
  static WindowRect client(int32_t per_page) { return {0, 0, 640, kStatusStripHeight + per_page * 10 + 5}; }

  RecordingCanvas paint(int32_t per_page) {
    RecordingCanvas canvas;
    paint_window(canvas.table, client(per_page));
    return canvas;
  }
};

TEST_F(PaintTest, StripShowsLampsOfEachPortAndTheCounters) {
  for (int i = 0; i < 42; ++i) capture_append(i, KasaByte);
  screen.current_line = 1234;
  Port1.modem_status = kModemDsr | kModemCd;  // as the port's reader published it
  Port2.modem_status = 0;                     // closed: its lamps are unlit

  RecordingCanvas canvas;
  paint_status_strip(canvas.table, {0, 0, 640, 300});

  ASSERT_FALSE(canvas.fills.empty());
  const Fill& ground = canvas.fills[0];
  EXPECT_EQ(ground.top, 0);
  EXPECT_EQ(ground.bottom, 16);
  EXPECT_EQ(ground.right, 640);
  EXPECT_EQ(ground.colour, 0x00FFFFFFu);
  struct Expected {
    int32_t x;
    const char* text;
    uint32_t background;
    bool opaque;
  };
  const Expected expected[] = {
      {0, " DSR ", kColourKasa, true},    {40, " CTS ", kColourKasa, false},  {80, " CD ", kColourKasa, true},
      {120, "RING", kColourKasa, false},  {180, " DSR ", kColourKomp, false}, {220, " CTS ", kColourKomp, false},
      {260, " CD ", kColourKomp, false},  {300, "RING", kColourKomp, false},
  };
  ASSERT_EQ(canvas.texts.size(), 9u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Drawn& d = canvas.texts[i];
    EXPECT_EQ(d.x, expected[i].x);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.text, expected[i].text);
    EXPECT_EQ(d.colour, kColourBlack);
    EXPECT_EQ(d.background, expected[i].background);
    EXPECT_EQ(d.opaque, expected[i].opaque);
    EXPECT_EQ(d.face, "Courier New");
    EXPECT_EQ(d.height, 16);
  }
  const Drawn& counters = canvas.texts[8];
  EXPECT_EQ(counters.x, 350);
  EXPECT_EQ(counters.text, "inx:000042 buff:1%");
  EXPECT_FALSE(counters.opaque);
}

TEST_F(PaintTest, StripShowsThePortsLossesAfterTheCountersWhileThereAreAny) {
  auto counters = [] {
    RecordingCanvas canvas;
    paint_status_strip(canvas.table, {0, 0, 640, 300});
    return canvas.texts.back().text;
  };
  EXPECT_EQ(counters(), "inx:000000 buff:0%");
  Port2.losses[SerialFrameError] = 4;
  EXPECT_EQ(counters(), "inx:000000 buff:0%  Port2 ramka:4");
  Port1.losses[SerialOverrun] = 3;
  Port1.losses[SerialBufferOverrun] = 120;
  Port1.losses[SerialParityError] = 4000000000u;
  EXPECT_EQ(counters(), "inx:000000 buff:0%  Port1 przepelnienie:3 bufor:120 parzystosc:4000000000  Port2 ramka:4");
  for (PortChannel* channel : {&Port1, &Port2}) {
    for (auto& count : channel->losses) count = 0;
  }
  EXPECT_EQ(counters(), "inx:000000 buff:0%");
}

TEST_F(PaintTest, PageDrawsEachRowInItsColourOnTheGround) {
  fill_lines(3);
  screen.follow = 0;
  RecordingCanvas canvas = paint(5);

  EXPECT_TRUE(canvas.page_filled());
  const std::vector<Drawn> rows = canvas.rows();
  ASSERT_EQ(rows.size(), 6u);  // rows 0 to 5, the last one cut off by the lower edge
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].x, 0);
    EXPECT_EQ(rows[i].y, 16 + i * 10);
    EXPECT_EQ(rows[i].face, "MS Sans Serif");
    EXPECT_EQ(rows[i].height, 10);
    EXPECT_FALSE(rows[i].opaque);
    EXPECT_EQ(rows[i].background, kColourBlack);
  }
  EXPECT_EQ(rows[0].text, "");
  EXPECT_EQ(rows[1].text, "line 1");
  EXPECT_EQ(rows[1].colour, 1u);
  EXPECT_EQ(rows[3].text, "line 3");
  EXPECT_EQ(last_painted_top, 0);
}

TEST_F(PaintTest, FollowingKeepsTheCurrentLineInTheLastWholeRow) {
  fill_lines(20);  // follow is on from the start
  RecordingCanvas canvas = paint(5);
  EXPECT_EQ(screen.top_line, 16);  // 20 - 5 + 1: line 20 in row 4
  EXPECT_EQ(canvas.rows()[4].text, "line 20");

  // The current line on the page below its first row turns following back on.
  screen.follow = 0;
  screen.top_line = 17;
  paint(5);
  EXPECT_EQ(screen.follow, 1);
  // In the first row it does not.
  screen.follow = 0;
  screen.top_line = 20;
  paint(5);
  EXPECT_EQ(screen.follow, 0);
  EXPECT_EQ(screen.top_line, 20);
}

// The renderer sets the scroll bar after every line, the paint moves a followed page once a frame: the bar
// shows the top line the next paint moves the page to, so that its thumb stays put while a busy line is
// followed.
TEST_F(PaintTest, FollowedPageIsShownOnTheScrollBarWhereTheNextPaintMovesIt) {
  const auto clamp = [] {
    std::lock_guard<SpinLock> hold(screen_lock);
    scroll_clamp_and_update();
  };
  fill_lines(20);
  clamp();
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(0, 100)) << "no page laid out yet";
  paint(5);
  fill_lines(130);
  clamp();
  EXPECT_EQ(screen.top_line, 16) << "the page moves only when painted";
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(126, 130));
  paint(5);
  EXPECT_EQ(screen.top_line, 126);
  // Scrolled back, the bar shows the top line itself.
  screen.follow = 0;
  fill_lines(140);
  clamp();
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(126, 140));
}

// A paint is due a frame after the last one; two frames after it while the followed page has moved on by a
// whole page since.
TEST_F(PaintTest, APaintIsDueAFrameAfterTheLastOrTwoWhileThePageIsReplacedWhole) {
  const struct {
    int32_t lines;  // the buffer's lines at the look; 20 at the paint, with 5 rows a page
    int64_t since_ms;
    bool due;
  } cases[] = {{24, 0, false}, {24, kPaintFrameMs - 1, false}, {24, kPaintFrameMs, true},
               {25, kPaintFrameMs, false}, {25, 2 * kPaintFrameMs - 1, false}, {25, 2 * kPaintFrameMs, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << " lines, " << c.since_ms << " ms");
    fill_lines(20);
    paint(5);
    fill_lines(c.lines);
    EXPECT_EQ(paint_due(c.since_ms), c.due);
  }
}

TEST_F(PaintTest, SkipsThePageWhenNothingVisibleCanHaveChanged) {
  fill_lines(40);
  screen.follow = 0;
  screen.top_line = 3;
  screen.repaint = 1;
  EXPECT_TRUE(paint(5).page_filled());

  // Same top line, current line below the page: the strip only.
  RecordingCanvas skipped = paint(5);
  EXPECT_FALSE(skipped.page_filled());
  EXPECT_TRUE(skipped.rows().empty());
  EXPECT_EQ(skipped.texts.size(), 9u);

  // A forced repaint draws it all the same.
  screen.repaint = 2;
  EXPECT_TRUE(paint(5).page_filled());
  screen.repaint = 0;
  // So does a store that was emptied (the first paint after a Reset).
  ASSERT_TRUE(capture_hold_start());
  capture_clear();
  EXPECT_TRUE(paint(5).page_filled());
  capture_hold_stop();
}

TEST_F(PaintTest, OddGeometryAndTheBufferEnd) {
  fill_lines(3);
  screen.follow = 0;
  // A font height of 0 or less paints lines one pixel high.
  settings.font_height = 0;
  RecordingCanvas flat;
  paint_window(flat.table, {0, 0, 100, 16 + 4});
  ASSERT_EQ(flat.rows().size(), 5u);
  EXPECT_EQ(flat.rows()[3].y, 19);
  settings.font_height = -7;
  EXPECT_EQ(paint(0).rows().size(), 6u);  // 5 pixels below the strip: rows 0 to 5

  // A client area no taller than the strip has no page rows and no page fill.
  settings.font_height = 10;
  RecordingCanvas none;
  paint_window(none.table, {0, 0, 100, 3});
  EXPECT_TRUE(none.rows().empty());
  EXPECT_FALSE(none.page_filled());

  // Lines from 99,999 on are never drawn.
  screen.current_line = kScreenLines - 2;
  screen.top_line = kScreenLines - 3;
  std::strcpy(screen.lines[kScreenLines - 3].text, "third last");
  std::strcpy(screen.lines[kScreenLines - 2].text, "second last");
  std::strcpy(screen.lines[kScreenLines - 1].text, "last");
  const std::vector<Drawn> rows = paint(5).rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].text, "second last");
}

TEST_F(PaintTest, KeysMoveTheView) {
  fill_lines(50);
  struct Case {
    int32_t key;
    int32_t top_after;
    int32_t follow_after;
  };
  const Case cases[] = {
      {kKeyPageUp, 10, 0}, {kKeyPageDown, 30, 0}, {kKeyEnd, 50, 1},  {kKeyHome, 0, 0},
      {kKeyUp, 19, 0},     {kKeyDown, 21, 0},     {kKeyLeft, 20, 1}, {kKeyRight, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    screen.top_line = 20;
    screen.follow = 1;
    scroll_by_key(c.key);
    EXPECT_EQ(screen.top_line, c.top_after);
    EXPECT_EQ(screen.follow, c.follow_after);
  }
  // Clamped to 0..current_line, and shown on the scroll bar with a range of at least 100.
  screen.top_line = 5;
  scroll_by_key(kKeyPageUp);
  EXPECT_EQ(screen.top_line, 0);
  screen.top_line = 45;
  scroll_by_key(kKeyPageDown);
  EXPECT_EQ(screen.top_line, 50);
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(50, 100));
}

TEST_F(PaintTest, WheelAndBarMoveTheViewAndStopFollowing) {
  fill_lines(300);
  struct Wheel {
    int32_t delta;
    int32_t top_after;
  };
  for (const Wheel& w : {Wheel{120, 95}, Wheel{-120, 105}, Wheel{240, 90}, Wheel{24, 99}, Wheel{-24, 101},
                         Wheel{23, 100}, Wheel{-23, 100}}) {
    SCOPED_TRACE(w.delta);
    screen.top_line = 100;
    screen.follow = 1;
    scroll_by_wheel(w.delta);
    EXPECT_EQ(screen.top_line, w.top_after);
    EXPECT_EQ(screen.follow, 0);
  }
  struct Bar {
    int32_t code;
    int32_t top_after;
  };
  for (const Bar& b : {Bar{kScrollLineUp, 99}, Bar{kScrollLineDown, 101}, Bar{kScrollPageUp, 90},
                       Bar{kScrollPageDown, 110}, Bar{kScrollThumbPosition, 100}, Bar{kScrollThumbTrack, 70000},
                       Bar{kScrollTop, 100}, Bar{kScrollBottom, 100}, Bar{kScrollEnd, 100}}) {
    SCOPED_TRACE(b.code);
    screen.top_line = 100;
    screen.follow = 1;
    scroll_by_bar(b.code, 70000);
    EXPECT_EQ(screen.top_line, b.top_after == 70000 ? 300 : b.top_after);  // a thumb past the end is clamped
    EXPECT_EQ(screen.follow, 0);
  }
  scroll_by_bar(kScrollThumbTrack, 250);
  EXPECT_EQ(screen.top_line, 250);
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(250, 300));
}

}  // namespace
