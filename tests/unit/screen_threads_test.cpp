#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "presentation/text_forms.h"
#include "support/recording_ui.h"
#include "support/screen_drain.h"

namespace {

// Several capturing threads, each appending and then rendering, as the port readers (a read's bytes at once),
// the UDP server and the injectors (a byte at a time) do: every record is rendered exactly once, in store
// order.
TEST(ScreenThreads, EveryRecordRenderedOnceInStoreOrder) {
  recording_ui_install();
  capture_init();
  clock_elapsed_us(true);
  screen_init();
  settings_defaults(settings);
  settings.ascii_mode = 1;
  settings.line_split = 1;  // one record per line: line i + 1 shows record i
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
  screen_drain();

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

// Two busy lines whose records take longer to render than to capture (time lines): the screen never falls
// further behind the store than its bound, plus the record each thread is between appending and asking.
TEST(ScreenThreads, ScreenStaysWithinItsBoundOfTheStore) {
  recording_ui_install();
  capture_init();
  clock_elapsed_us(true);
  screen_init();
  settings_defaults(settings);
  settings.byte_time_mode = 1;
  constexpr int kThreads = 2;
  constexpr int kEach = 150000;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        capture_append(i & 0xFF, t == 0 ? KasaByte : KompByte);
        screen_render_pending();
      }
      ++finished;
    });
  }
  int64_t most_behind = 0;
  while (finished.load() < kThreads) {
    std::lock_guard<SpinLock> hold(screen_lock);
    const CaptureView v = capture_view();
    if (v.generation == screen.store_generation) most_behind = std::max<int64_t>(most_behind, v.count - screen.next_record);
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most_behind, kRenderBacklogMax + kThreads);
  screen_drain();
  EXPECT_EQ(screen.next_record, capture_store.count);
}

}  // namespace
