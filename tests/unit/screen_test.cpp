#include "presentation/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "fakes/fake_clock.h"
#include "platform/check.h"
#include "presentation/text_forms.h"
#include "support/recording_ui.h"

namespace {

const char kLimitText[] =
    "Przekroczono maksymalna liczbe zapisow w buforze ekranu. Bufor ekranu zostanie wyzerowany";

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ui_install();
    fake_clock_set(1000000, 0);  // one tick per microsecond
    capture_init();
    clock_elapsed_us(true);
    screen_init();
    time_line_run = {};
    settings_defaults(settings);  // hexadecimal, split 16, no labels, no time modes, no line-change byte
  }

  // One captured record, rendered at once as the renderer does while it keeps up.
  static void feed(int32_t value, int32_t kind, int64_t elapsed_us = 520) {
    fake_clock_advance(elapsed_us);
    capture_append(value, kind);
    screen_render_backlog();
  }
  static std::string text(int32_t line) { return screen_line(line).text; }
  static uint32_t colour(int32_t line) { return screen_line(line).colour; }
  static bool line_is_zero(int32_t line) {
    const ScreenLine& l = screen_line(line);
    for (char c : l.text) {
      if (c != 0) return false;
    }
    return l.colour == 0;
  }
  // A line of bytes: 255 spaces with `shown` written from position `at` on.
  static std::string byte_line(const std::string& shown, size_t at = 0) {
    std::string l(255, ' ');
    return l.replace(at, shown.size(), shown);
  }
  static int limit_messages() {
    int n = 0;
    for (const RecordedMessage& m : recorded_messages()) {
      if (m.caption == "Uwaga") {
        EXPECT_EQ(m.text, kLimitText);
        EXPECT_TRUE(m.owned);
        EXPECT_FALSE(m.wait) << "the rendering thread never waits for the box";
        ++n;
      }
    }
    return n;
  }
};

TEST_F(ScreenTest, HexLineOfSixteenWithCharacterColumn) {
  feed(0x41, KasaByte);
  EXPECT_TRUE(line_is_zero(0));
  EXPECT_EQ(text(1), byte_line("41 ").replace(50, 1, "A"));
  EXPECT_EQ(colour(1), kColourKasa);
  std::string pairs = "41 ", chars = "A";
  for (int b = 0x42; b <= 0x50; ++b) {  // bytes 2..16 stay on line 1
    feed(b, KasaByte);
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", b);
    pairs += pair;
    chars += static_cast<char>(b);
  }
  EXPECT_EQ(text(1), byte_line(pairs).replace(50, 16, chars));
  EXPECT_EQ(screen.current_line, 1);
  feed(0x0A, KasaByte);  // the 17th opens line 2, shown as '.'
  EXPECT_EQ(screen.current_line, 2);
  EXPECT_EQ(text(2), byte_line("0A ").replace(50, 1, "."));
  EXPECT_EQ(screen.next_record, 17);
}

TEST_F(ScreenTest, LabelsOnAChangeOfSource) {
  settings.show_labels = 1;
  feed(0x41, KasaByte);
  feed(0x42, KompByte);
  feed(0x43, KlawByte);
  feed(0x44, UdpByte);
  const struct {
    int32_t line;
    std::string text;
    uint32_t colour;
  } expected[] = {
      {0, "Kasa:     ", kColourLabel},  {1, byte_line("41 ").replace(50, 1, "A"), kColourKasa},
      {2, "Komputer: ", kColourLabel},  {3, byte_line("42 ").replace(50, 1, "B"), kColourKomp},
      {4, "Klawiatura:", kColourLabel}, {5, byte_line("43 ").replace(50, 1, "C"), kColourBlack},
      {6, "UDP:       ", kColourLabel}, {7, byte_line("44 ").replace(50, 1, "D"), kColourBlack},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(text(e.line), e.text) << e.line;
    EXPECT_EQ(colour(e.line), e.colour) << e.line;
  }
}

TEST_F(ScreenTest, AsciiLinesSplitAtTheSetting) {
  settings.ascii_mode = 1;
  settings.line_split = 4;
  for (int b = 0x41; b <= 0x45; ++b) feed(b, KompByte);
  EXPECT_EQ(text(1), byte_line("ABCD"));
  EXPECT_EQ(text(2), byte_line("E"));
  EXPECT_EQ(colour(2), kColourKomp);
}

TEST_F(ScreenTest, ModemRecordGetsItsOwnTimeLineInTheModemTimeMode) {
  settings.show_labels = 1;
  settings.modem_time_mode = 1;
  feed(0x41, KasaByte);
  feed(0x42, KasaByte);
  feed(0x30, KasaModem, 2500000);
  feed(0x43, KasaByte);
  EXPECT_EQ(text(0), "Kasa:     ");
  EXPECT_EQ(text(1), byte_line("41 42 ").replace(50, 2, "AB"));
  EXPECT_EQ(text(2), "           2.50 s    CTS  DSR  --  ----") << "no label of its own";
  EXPECT_EQ(screen.lines[2].text[40], ' ') << "the opened line's spaces stay behind the NUL";
  EXPECT_EQ(colour(2), kColourKasa);
  EXPECT_EQ(text(3), byte_line("43 ").replace(50, 1, "C"));
}

TEST_F(ScreenTest, ModemRecordOutsideTheModemTimeModeShowsNothing) {
  feed(0x41, KasaByte);
  feed(0x30, KasaModem);
  feed(0x42, KasaByte);  // the same run: continues line 1
  EXPECT_EQ(text(1), byte_line("41 42 ").replace(50, 2, "AB"));
  feed(0x30, KompModem);  // a new source: its opened line is given back
  EXPECT_EQ(screen.current_line, 1);
  feed(0x43, KompByte);  // same run as the modem record: opens line 2
  EXPECT_EQ(text(2), byte_line("43 ").replace(50, 1, "C"));
  EXPECT_EQ(colour(2), kColourKomp);
  EXPECT_EQ(screen.next_record, 5);
}

TEST_F(ScreenTest, LineChangeByteEndsItsLine) {
  const struct {
    uint8_t change;
    uint8_t byte;
    const char* pair;
    char shown;
  } cases[] = {{13, 0x0D, "0D ", '.'}, {200, 0xC8, "C8 ", '\xC8'}};
  for (const auto& c : cases) {
    screen_reset(true);
    settings.line_change_char = c.change;
    feed(0x41, KasaByte);
    feed(c.byte, KasaByte);
    feed(0x42, KasaByte);
    EXPECT_EQ(text(1), byte_line(std::string("41 ") + c.pair).replace(50, 2, std::string("A") + c.shown));
    EXPECT_EQ(text(2), byte_line("42 ").replace(50, 1, "B")) << int(c.change);
  }
}

TEST_F(ScreenTest, ByteTimeModeGivesPortBytesTimeLines) {
  settings.byte_time_mode = 1;
  feed(0x41, KasaByte);
  feed(0x42, KasaByte, 1500);
  feed(0x61, KlawByte);
  feed(0x62, KlawByte);
  feed(0x43, KasaByte);
  EXPECT_EQ(text(1), "41  A      0.52 ms   ---  ---  --  ----   1");
  EXPECT_EQ(text(2), "42  B      1.50 ms   ---  ---  --  ----   2");
  EXPECT_EQ(text(3), byte_line("61 62 ").replace(50, 2, "ab")) << "typed bytes stay bytes";
  EXPECT_EQ(colour(3), kColourBlack);
  // Only time-line records are handed to the run count, so the typed bytes do not interrupt the Kasa run.
  EXPECT_EQ(text(4), "43  C      0.52 ms   ---  ---  --  ----   3");
  EXPECT_EQ(colour(4), kColourKasa);
}

TEST_F(ScreenTest, RenderMarksRepaintAndScrollBarButNothingPendingChangesNothing) {
  feed(0x41, KasaByte);
  EXPECT_EQ(screen.repaint.load(), 1);
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(0, 100));
  screen.repaint.store(2);
  recording_ui_install();
  screen_render_backlog();
  EXPECT_EQ(screen.repaint.load(), 2);
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(-1, -1));
  EXPECT_EQ(screen.next_record, 1);
  EXPECT_EQ(screen.current_line, 1);
  EXPECT_EQ(screen.column, 1);
}

TEST_F(ScreenTest, ScrollClampKeepsTopWithinTheLines) {
  const struct {
    int32_t top, current, want_top, want_range;
  } cases[] = {{5, 3, 3, 100}, {-4, 0, 0, 100}, {50, 250, 50, 250}, {-1, -1, 0, 100}};
  for (const auto& c : cases) {
    screen.top_line = c.top;
    screen.current_line = c.current;
    {
      std::lock_guard<SpinLock> hold(screen_lock);
      scroll_clamp_and_update();
    }
    EXPECT_EQ(screen.top_line, c.want_top);
    EXPECT_EQ(recorded_scroll_bar(), std::make_pair(c.want_top, c.want_range));
  }
}

// Where the checks are compiled in, moving the view without the screen lock stops the program at once
// rather than racing the renderer.
TEST_F(ScreenTest, ScrollWithoutTheScreenLockIsStoppedByItsCheck) {
  if (!kChecksOn) GTEST_SKIP() << "checks are not compiled into this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(scroll_clamp_and_update(), "the view moved under the screen lock");
}

TEST(KindBreaksLine, PortModemRecordsJoinTheirPortsRun) {
  const struct {
    int32_t line_kind, kind;
    bool breaks;
  } cases[] = {
      {KasaByte, KasaByte, false}, {KasaByte, KasaModem, false}, {KasaModem, KasaByte, false},
      {KompByte, KompModem, false}, {KompModem, KompByte, false}, {RecordNone, KasaByte, true},
      {KasaByte, KompModem, true}, {KasaModem, KompModem, true}, {KlawByte, UdpByte, true},
      {KompByte, KasaByte, true},  {UdpByte, UdpByte, false},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_breaks_line(c.line_kind, c.kind), c.breaks) << c.line_kind << c.kind;
}

// Status writers: where each puts its line, and that a line of bytes never runs into a status line.
TEST_F(ScreenTest, StatusLinesAtStartUpAndAroundBytes) {
  screen_put_at_current("Port1 otwarty", kColourKasa);
  screen_put_at_current("Port2 otwarty", kColourKomp);
  EXPECT_EQ(screen.current_line, 2);
  feed(0x41, KasaByte);  // an empty line separates
  EXPECT_TRUE(line_is_zero(2));
  EXPECT_EQ(text(3), byte_line("41 ").replace(50, 1, "A"));

  screen_put_at_current("UDP", kColourUdpServer);  // a line in progress is neither covered nor continued
  EXPECT_EQ(text(3), byte_line("41 ").replace(50, 1, "A"));
  EXPECT_EQ(text(4), "UDP");
  EXPECT_EQ(colour(4), kColourUdpServer);
  EXPECT_EQ(screen.current_line, 5);
  feed(0x42, KasaByte);
  EXPECT_EQ(text(6), byte_line("42 ").replace(50, 1, "B"));

  screen_put_next("RTS", kColourControl);
  EXPECT_EQ(text(7), "RTS");
  EXPECT_EQ(screen.current_line, 7);
  feed(0x43, KasaByte);
  EXPECT_EQ(text(7), "RTS") << "a status line is never continued by bytes";
  EXPECT_EQ(text(8), byte_line("43 ").replace(50, 1, "C"));

  screen_put_after_current("Port zamkniety", kColourKasa);
  EXPECT_EQ(text(8), byte_line("43 ").replace(50, 1, "C"));
  EXPECT_EQ(text(9), "Port zamkniety");
  EXPECT_EQ(screen.current_line, 10);
  screen_put_at_current("Port1 otwarty", kColourKasa);  // a reopening follows the closing line directly
  EXPECT_EQ(text(10), "Port1 otwarty");
  EXPECT_EQ(screen.current_line, 11);
  screen_put_next("DTR", kColourControl);  // after a free line: one further
  EXPECT_TRUE(line_is_zero(11));
  EXPECT_EQ(text(12), "DTR");
  EXPECT_EQ(screen.line_kind, KasaByte) << "the run goes on";
  EXPECT_EQ(screen.next_record, 3);
}

TEST_F(ScreenTest, PutNextTakesAFreeLineZeroOnly) {
  screen_put_next("RTS", kColourControl);
  screen_put_next("DTR", kColourControl);
  EXPECT_EQ(text(0), "RTS");
  EXPECT_EQ(text(1), "DTR");
  settings.show_labels = 1;
  feed(0x41, KasaByte);
  EXPECT_EQ(text(2), "Kasa:     ");
  EXPECT_EQ(text(3), byte_line("41 ").replace(50, 1, "A"));
}

TEST_F(ScreenTest, StatusTextIsCutAt255Characters) {
  const std::string longer(300, 'x');
  screen_put_at_current(longer.c_str(), kColourKasa);
  EXPECT_EQ(text(0), longer.substr(0, 255));
  EXPECT_EQ(colour(0), kColourKasa);
}

TEST_F(ScreenTest, ScreenLimitRestartsAtOnceAndRenderingGoesOn) {
  settings.ascii_mode = 1;
  settings.line_split = 1;  // one record per line: lines 1.. in store order
  for (int i = 0; i < kScreenLines - 2; ++i) feed(0x41, KasaByte);
  EXPECT_EQ(screen.current_line, kScreenLines - 2);
  EXPECT_EQ(limit_messages(), 0);
  screen.top_line = 99000;
  feed(0x42, KasaByte);  // opens line 99,999, then the buffer restarts
  EXPECT_EQ(limit_messages(), 1);
  EXPECT_EQ(screen.current_line, 0);
  EXPECT_EQ(screen.top_line, 0);
  EXPECT_EQ(screen.column, 0);
  EXPECT_EQ(screen.next_record, kScreenLines - 1) << "the capture goes on";
  EXPECT_TRUE(line_is_zero(1));
  EXPECT_TRUE(line_is_zero(kScreenLines - 1));
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(0, 100));
  feed(0x43, KasaByte);
  EXPECT_EQ(text(1), byte_line("C"));
  EXPECT_TRUE(line_is_zero(0));
}

TEST_F(ScreenTest, LabelAtTheEndGoesToLineZeroOfTheRestartedBuffer) {
  settings.show_labels = 1;
  feed(0x41, KasaByte);
  screen.current_line = kScreenLines - 2;  // the last line a call may leave
  feed(0x42, KompByte);
  EXPECT_EQ(limit_messages(), 1);
  EXPECT_EQ(text(0), "Komputer: ");
  EXPECT_EQ(text(1), byte_line("42 ").replace(50, 1, "B"));
  EXPECT_EQ(screen.current_line, 1);
}

TEST_F(ScreenTest, StatusWriterAtTheEndRestartsTheBuffer) {
  const struct {
    const char* name;
    void (*write)(const char*, uint32_t);
    int32_t start;      // current_line before the write
    int32_t used;       // whether that line holds shown text
    int32_t line;       // where the text lands
    int32_t current;    // current_line after
    bool restarted;
  } cases[] = {
      {"at_current", screen_put_at_current, kScreenLines - 3, 0, kScreenLines - 3, kScreenLines - 2, false},
      {"at_current", screen_put_at_current, kScreenLines - 2, 0, 0, 1, true},
      {"at_current used", screen_put_at_current, kScreenLines - 3, 1, 0, 1, true},
      {"after_current", screen_put_after_current, kScreenLines - 4, 0, kScreenLines - 3, kScreenLines - 2, false},
      {"after_current", screen_put_after_current, kScreenLines - 3, 0, 1, 2, true},
      {"next", screen_put_next, kScreenLines - 3, 1, kScreenLines - 2, kScreenLines - 2, false},
      {"next", screen_put_next, kScreenLines - 2, 1, 0, 0, true},
  };
  for (const auto& c : cases) {
    screen_init();
    recording_ui_install();
    screen.current_line = c.start;
    screen.current_used = c.used;
    screen.lines[5].text[0] = 'z';
    c.write("Stan", kColourControl);
    EXPECT_EQ(text(c.line), "Stan") << c.name << " " << c.start;
    EXPECT_EQ(screen.current_line, c.current) << c.name << " " << c.start;
    EXPECT_EQ(limit_messages(), c.restarted ? 1 : 0) << c.name << " " << c.start;
    EXPECT_EQ(line_is_zero(5), c.restarted) << c.name << " " << c.start;
    EXPECT_EQ(screen.repaint.load(), 1) << c.name << " " << c.start;  // the window shows every status line
  }
}

// Splits that do not fit are laid out as the widest that fits: 63 bytes per line in hexadecimal (pairs at
// 0..188, characters at 191..253), 255 in ASCII. A write past 254 would show here as a missing NUL, a changed
// colour or characters on the next line.
TEST_F(ScreenTest, SplitsThatDoNotFitStayInsideTheLine) {
  const int32_t splits[] = {0, 64, 300, -1};
  for (int32_t ascii = 0; ascii <= 1; ++ascii) {
    for (int32_t split : splits) {
      screen_reset(true);
      settings.ascii_mode = ascii;
      settings.line_split = split;
      const int per_line = !ascii ? 63 : split == 64 ? 64 : 255;  // 64 fits an ASCII line
      std::string pairs, chars;
      for (int i = 0; i < per_line + 1; ++i) {
        const int b = 0x41 + i % 26;
        feed(b, KasaByte);
        if (i < per_line) {
          char pair[4];
          std::snprintf(pair, sizeof pair, "%02X ", b);
          pairs += pair;
          chars += static_cast<char>(b);
        }
      }
      const std::string want = ascii ? byte_line(chars) : byte_line(pairs).replace(191, 63, chars);
      EXPECT_EQ(text(1), want) << "ascii " << ascii << " split " << split;
      EXPECT_EQ(colour(1), kColourKasa);
      EXPECT_EQ(screen.current_line, 2) << "ascii " << ascii << " split " << split;
      const char last = static_cast<char>(0x41 + per_line % 26);  // the byte after a full line opens the next
      char pair[4];
      std::snprintf(pair, sizeof pair, "%02X ", last);
      EXPECT_EQ(text(2), ascii ? byte_line(std::string(1, last)) : byte_line(pair).replace(191, 1, 1, last));
    }
  }
}

TEST_F(ScreenTest, ModeChangeMidLineStartsANewLine) {
  settings.ascii_mode = 1;
  settings.line_split = 255;
  for (int i = 0; i < 200; ++i) feed('a', KasaByte);
  settings.ascii_mode = 0;  // column 200 does not fit a hexadecimal line of 63
  feed(0x41, KasaByte);
  EXPECT_EQ(screen.current_line, 2);
  EXPECT_EQ(text(2), byte_line("41 ").replace(191, 1, "A"));
  EXPECT_EQ(text(1), byte_line(std::string(200, 'a')));
}

// The store starts over when its last slot is filled: the screen starts afresh and renders the records
// appended after the restart from index 0; only the store's own message is shown.
TEST_F(ScreenTest, RenderingFollowsTheStoresRestart) {
  for (int i = 0; i < 10; ++i) feed(0x41, KasaByte);
  for (int i = 10; i < kCaptureCapacity; ++i) capture_append(0x42, KasaByte);  // unrendered, then start-over
  ASSERT_EQ(capture_store.count, 0);
  screen.top_line = 1;
  capture_append(0x31, KompByte);
  capture_append(0x32, KompByte);
  screen_render_backlog();
  EXPECT_EQ(screen.store_generation, capture_view().generation);
  EXPECT_EQ(text(1), byte_line("31 32 ").replace(50, 2, "12"));
  EXPECT_EQ(colour(1), kColourKomp);
  EXPECT_EQ(screen.top_line, 0);
  EXPECT_EQ(screen_render_backlog(), 0) << "nothing more pending";
  EXPECT_EQ(screen.next_record, 2);
  EXPECT_EQ(screen.current_line, 1);
  EXPECT_TRUE(line_is_zero(2));
  EXPECT_EQ(limit_messages(), 0);
  ASSERT_EQ(recorded_messages().size(), 1u);
  EXPECT_EQ(recorded_messages()[0].caption, "uwaga");
}

// A backlog of more records than fill the followed page is rendered from its last page's worth on, behind a
// line that says how many were passed over; a held page, a page not yet laid out and a backlog of one page are
// rendered whole. The page here: 3 rows of 16 bytes.
TEST_F(ScreenTest, ABacklogOfMoreThanTheFollowedPageIsPassedOverToItsLastPage) {
  const struct {
    const char* name;
    int32_t page_rows, follow, records;
    int32_t passed;  // 0 for none
  } cases[] = {{"following", 3, 1, 1000, 952},
               {"held", 3, 0, 1000, 0},
               {"no page laid out", 0, 1, 1000, 0},
               {"one page", 3, 1, 48, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_init();
    screen_init();
    time_line_run = {KasaByte, 7};
    screen.page_rows = c.page_rows;
    screen.follow = c.follow;
    for (int32_t i = 0; i < c.records; ++i) capture_append(i & 0xFF, KasaByte);
    screen_render_backlog();
    EXPECT_EQ(screen.next_record, c.records);
    const int32_t rendered = c.records - c.passed;
    constexpr int32_t first = 1;  // line 0 holds the note, or is free: the first record opens line 1
    if (c.passed > 0) {
      EXPECT_EQ(text(0), "Pominieto na ekranie: " + std::to_string(c.passed) + " zapisow");
      EXPECT_EQ(colour(0), kColourLabel);
      EXPECT_EQ(time_line_run.run_kind, RecordNone) << "the run count starts afresh";
    } else {
      EXPECT_TRUE(line_is_zero(0));
    }
    EXPECT_EQ(screen.current_line, first + (rendered + 15) / 16 - 1);
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", c.passed & 0xFF);
    EXPECT_EQ(text(first).substr(0, 3), pair) << "the first record rendered";
  }
}

// What rendering leaves on the screen: the lines near the start and the end of the buffer, the renderer's
// state, the scroll bar and the messages.
struct ScreenState {
  std::vector<std::string> lines;
  std::vector<uint32_t> colours;
  int32_t current_line, top_line, column, next_record, line_kind;
  std::pair<int, int> scroll_bar;
  size_t messages;
  bool operator==(const ScreenState&) const = default;
};

ScreenState screen_state() {
  ScreenState st;
  for (int32_t k = 0; k < kScreenLines; k = k == 600 ? kScreenLines - 100 : k + 1) {
    const ScreenLine& line = screen_line(k);
    st.lines.push_back(line.text);
    st.colours.push_back(line.colour);
  }
  st.current_line = screen.current_line;
  st.top_line = screen.top_line;
  st.column = screen.column;
  st.next_record = screen.next_record;
  st.line_kind = screen.line_kind;
  st.scroll_bar = recorded_scroll_bar();
  st.messages = recorded_messages().size();
  return st;
}

// A read's bytes appended in one step and rendered on one request leave the screen that appending and
// rendering them one by one leaves, also where the screen limit or the store's start-over falls inside it.
TEST_F(ScreenTest, ReadRenderedAtOnceLeavesWhatRecordsOneByOneLeave) {
  const struct Case {
    const char* name;
    int32_t ascii_mode, line_split, byte_time_mode, show_labels, line_change_char;
    int32_t current_line;  // where the screen stands before the read; 0 leaves it as the first records put it
    int32_t store_room;    // slots the store has left before the read; 0 leaves it as it is
    int32_t bytes;
    size_t messages;  // the screen limit's or the store's
  } cases[] = {
      {"hexadecimal rows across lines, a label first", 0, 16, 0, 1, 0x0D, 0, 0, 70, 0},
      {"time lines", 0, 16, 1, 1, 0, 0, 0, 20, 0},
      {"the screen limit inside the read", 1, 1, 0, 1, 0, kScreenLines - 6, 0, 12, 1},
      {"the store's start-over inside the read", 0, 4, 0, 0, 0, 0, 3, 9, 1},
  };
  for (const Case& c : cases) {
    ScreenState states[2];
    for (int at_once = 0; at_once < 2; ++at_once) {
      SetUp();
      settings.ascii_mode = c.ascii_mode;
      settings.line_split = c.line_split;
      settings.byte_time_mode = c.byte_time_mode;
      settings.show_labels = c.show_labels;
      settings.line_change_char = c.line_change_char;
      feed(0x41, KompByte);
      feed(0x0D, KompByte);
      if (c.current_line != 0) screen.current_line = c.current_line;
      if (c.store_room != 0) {
        while (capture_store.count < kCaptureCapacity - c.store_room) capture_append(0x20, KompByte);
        screen.next_record = capture_store.count;  // as if rendered
      }
      std::vector<uint8_t> bytes;
      for (int i = 0; i < c.bytes; ++i) bytes.push_back(static_cast<uint8_t>(0x0B + 3 * i));
      fake_clock_advance(1730);
      if (at_once) {
        capture_append_read(bytes.data(), c.bytes, KasaByte, 0x30);
        screen_render_backlog();
      } else {
        for (uint8_t b : bytes) {
          capture_append(b, KasaByte, 0x30);
          screen_render_backlog();
        }
      }
      states[at_once] = screen_state();
    }
    EXPECT_TRUE(states[0] == states[1]) << c.name;
    EXPECT_EQ(states[1].messages, c.messages) << c.name;
    EXPECT_GT(states[1].next_record, 0) << c.name;
  }
}

// Records of every source waiting together are rendered in runs of one take of the lock, each run with the
// settings read once as it begins; they leave the screen that rendering each record as it is appended
// leaves, for every layout, wherever a change of source, a line end, the screen limit or the store's
// start-over falls inside a run, and across runs (more records than one run takes).
TEST_F(ScreenTest, RecordsRenderedInRunsLeaveWhatRecordsOneByOneLeave) {
  struct Segment {
    int32_t kind, count;
  };
  // Bytes of both ports with their modem records among them, typed bytes and UDP data; 0x00, 0x0A, 0x0D and
  // the other bytes shown as '.' all come up.
  const std::vector<Segment> mixed = {{KasaByte, 20}, {KasaModem, 1}, {KasaByte, 5},  {KompByte, 40},
                                      {KompModem, 1}, {KlawByte, 3},  {UdpByte, 2},   {KasaByte, 300},
                                      {KasaModem, 2}, {KompByte, 1},  {KompModem, 1}, {KompByte, 70}};
  const std::vector<Segment> one_port = {{KompByte, 1500}};
  const struct Case {
    const char* name;
    int32_t ascii_mode, line_split, line_change_char, show_labels, byte_time_mode, modem_time_mode;
    const std::vector<Segment>* records;
    int32_t current_line;  // where the screen stands before the records; 0 leaves it at the start
    int32_t store_room;    // slots the store has left before the records; 0 leaves it empty
    size_t messages;       // the screen limit's or the store's
  } cases[] = {
      {"hexadecimal rows", 0, 16, 0, 0, 0, 0, &mixed, 0, 0, 0},
      {"hexadecimal rows, labels, a line-change byte", 0, 16, 0x0D, 1, 0, 0, &mixed, 0, 0, 0},
      {"hexadecimal rows of one byte", 0, 1, 0x0A, 1, 0, 0, &mixed, 0, 0, 0},
      {"a hexadecimal split too wide", 0, 64, 0, 1, 0, 0, &mixed, 0, 0, 0},
      {"ASCII lines", 1, 7, 0x00, 1, 0, 0, &mixed, 0, 0, 0},
      {"ASCII lines of the widest", 1, 0, 0x41, 0, 0, 0, &mixed, 0, 0, 0},
      {"time lines of port bytes", 0, 16, 0x0D, 1, 1, 0, &mixed, 0, 0, 0},
      {"time lines of modem records", 1, 16, 0, 1, 0, 1, &mixed, 0, 0, 0},
      {"both time modes", 0, 8, 0, 0, 1, 1, &mixed, 0, 0, 0},
      {"the screen limit inside a run of hexadecimal rows", 0, 16, 0, 1, 0, 0, &mixed, kScreenLines - 20, 0, 1},
      {"the screen limit inside a run of ASCII lines", 1, 3, 0, 0, 0, 0, &one_port, kScreenLines - 300, 0, 1},
      {"the screen limit at a time line", 0, 16, 0, 1, 1, 1, &mixed, kScreenLines - 100, 0, 1},
      // Records discarded by the start-over are never rendered in runs: without labels or time lines the
      // screen after the start-over does not show which source the renderer saw last.
      {"the store's start-over inside a run", 0, 16, 0x0D, 0, 0, 0, &mixed, 0, 100, 1},
      {"more than one run waiting", 0, 63, 0, 0, 0, 0, &one_port, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScreenState states[2];
    for (int in_runs = 0; in_runs < 2; ++in_runs) {
      SetUp();
      settings.ascii_mode = c.ascii_mode;
      settings.line_split = c.line_split;
      settings.line_change_char = static_cast<uint8_t>(c.line_change_char);
      settings.show_labels = c.show_labels;
      settings.byte_time_mode = c.byte_time_mode;
      settings.modem_time_mode = c.modem_time_mode;
      if (c.current_line != 0) screen.current_line = c.current_line;
      if (c.store_room != 0) {
        while (capture_store.count < kCaptureCapacity - c.store_room) capture_append(0x20, KlawByte);
        screen.next_record = capture_store.count;  // as if rendered
        screen.line_kind = KlawByte;
      }
      int32_t appended = 0;
      for (const Segment& segment : *c.records) {
        for (int32_t i = 0; i < segment.count; ++i, ++appended) {
          fake_clock_advance(appended % 3 == 0 ? 1730 : 0);
          const int32_t value = kind_is_modem(segment.kind) ? 0x10 << (appended % 4) : (appended * 37) % 256;
          capture_append(value, segment.kind, 0x30);
          if (!in_runs) screen_render_backlog();
        }
      }
      screen_render_backlog();
      states[in_runs] = screen_state();
    }
    EXPECT_TRUE(states[0] == states[1]) << c.name;
    for (size_t k = 0; k < states[0].lines.size(); ++k) {
      if (states[0].lines[k] != states[1].lines[k]) {
        ADD_FAILURE() << c.name << ": line " << k << "\n one by one: " << states[0].lines[k] << "\n in runs:    "
                      << states[1].lines[k];
        break;
      }
    }
    EXPECT_EQ(states[1].messages, c.messages) << c.name;
  }
}

TEST_F(ScreenTest, ResetClearsScreenAndStoreAndStaysInStep) {
  ASSERT_TRUE(capture_hold_start());  // the journal takes the store's records
  settings.show_labels = 1;
  feed(0x41, KasaByte);
  feed(0x42, KompByte);
  screen.top_line = 2;
  screen.follow = 0;
  screen.repaint.store(2);
  recording_ui_install();
  screen_reset(true);
  EXPECT_EQ(capture_store.count, 0);
  EXPECT_EQ(screen.current_line, 0);
  EXPECT_EQ(screen.top_line, 0);
  EXPECT_EQ(screen.follow, 1);
  EXPECT_EQ(screen.next_record, 0);
  EXPECT_EQ(screen.line_kind, RecordNone);
  EXPECT_EQ(screen.repaint.load(), 2) << "left alone";
  EXPECT_EQ(recorded_scroll_bar(), std::make_pair(-1, -1)) << "left alone";
  for (int32_t line : {0, 1, 2, 3, kScreenLines - 1}) EXPECT_TRUE(line_is_zero(line)) << line;
  feed(0x43, KompByte);  // a change of source again, from index 0 of the emptied store
  EXPECT_EQ(text(0), "Komputer: ");
  EXPECT_EQ(text(1), byte_line("43 ").replace(50, 1, "C"));
  EXPECT_EQ(screen.next_record, 1);
  capture_hold_stop();

  // Without the journal to hand them to, the store keeps its records for the close's listing: the screen is
  // emptied all the same, and the renderer goes on after them.
  screen_reset(true);
  EXPECT_EQ(capture_store.count, 1);
  EXPECT_EQ(screen.next_record, 1);
  EXPECT_TRUE(line_is_zero(0));
  feed(0x44, KasaByte);
  EXPECT_EQ(text(0), "Kasa:     ");
  EXPECT_EQ(text(1), byte_line("44 ").replace(50, 1, "D"));
}

}  // namespace
