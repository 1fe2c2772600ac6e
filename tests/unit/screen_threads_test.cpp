#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "presentation/text_forms.h"
#include "support/recording_ui.h"

namespace {

// Waits, 10 s at most, until the renderer has rendered every record the store holds; false when it has not.
bool renderer_caught_up() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<SpinLock> hold(screen_lock);
      const CaptureView view = capture_view();
      if (view.generation == screen.store_generation && screen.next_record >= view.count) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void screen_threads_setup() {
  recording_ui_install();
  capture_init();
  clock_elapsed_us(true);
  screen_init();
  settings_defaults(settings);
}

// Several capturing threads, each appending and then asking for rendering, as the port readers (a read's
// bytes at once), the UDP server and the injectors (a byte at a time) do, with the renderer running: every
// record is rendered exactly once, in store order, and the renderer catches up by itself.
TEST(ScreenThreads, EveryRecordRenderedOnceInStoreOrder) {
  screen_threads_setup();
  settings.ascii_mode = 1;
  settings.line_split = 1;  // one record per line: line i + 1 shows record i
  ASSERT_TRUE(screen_renderer_start());
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  const int32_t kinds[kThreads] = {KasaByte, KompByte, KlawByte, UdpByte};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach;) {
        if (t < 2) {
          uint8_t read[40];
          const int n = std::min(1 + i % 37, kEach - i);
          for (int k = 0; k < n; ++k) read[k] = static_cast<uint8_t>(0x30 + (i + k + t) % 64);
          capture_append_read(read, n, kinds[t], 0);
          screen_render_pending(n);
          i += n;
        } else {
          capture_append(0x30 + (i + t) % 64, kinds[t]);
          screen_render_pending();
          ++i;
        }
      }
      ++finished;
    });
  }
  // A painter reading the buffer meanwhile, under the screen lock.
  int32_t seen = 0;
  bool backwards = false;
  while (finished.load() < kThreads) {
    std::lock_guard<SpinLock> hold(screen_lock);
    backwards |= screen.current_line < seen;
    seen = screen.current_line;
  }
  EXPECT_FALSE(backwards);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(renderer_caught_up());
  screen_renderer_stop();

  const int32_t n = kThreads * kEach;
  ASSERT_EQ(capture_store.count, n);
  EXPECT_EQ(screen.next_record, n);
  EXPECT_EQ(screen.current_line, n);
  for (int32_t i = 0; i < n; ++i) {
    const CaptureRecord& r = capture_store.records[i];
    const ScreenLine& line = screen_line(i + 1);
    ASSERT_EQ(line.text[0], static_cast<char>(printable_char(r.value))) << "record " << i;
    ASSERT_EQ(line.colour, r.kind == KasaByte ? kColourKasa : r.kind == KompByte ? kColourKomp : kColourBlack)
        << "record " << i;
  }
  EXPECT_EQ(screen_line(n + 1).text[0], 0);
}

// Records that come one at a time on quiet lines, from two threads at once: each is rendered without a later
// record to wake the renderer, whether it finds the renderer dozing after the record before or asleep (every
// few records, after a pause longer than a doze).
TEST(ScreenThreads, EveryRecordIsRenderedWithoutALaterOne) {
  screen_threads_setup();
  ASSERT_TRUE(screen_renderer_start());
  std::atomic<int> late{0};
  auto line = [&](int32_t kind) {
    for (int i = 0; i < 200 && late.load() == 0; ++i) {
      if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      capture_append(i & 0xFF, kind);
      screen_render_pending();
      if (!renderer_caught_up()) ++late;
    }
  };
  std::thread komp(line, KompByte);
  line(KasaByte);
  komp.join();
  screen_renderer_stop();
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(screen.next_record, 400);
}

}  // namespace
