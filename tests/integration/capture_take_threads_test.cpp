// The store's records taken by a writer thread while two sources append faster than anything real: every
// record reaches the writer, in order, across the stores that fill, each full store held until it is taken.
// Light enough for ThreadSanitizer (the journal's files are journal_test's).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "support/recording_ui.h"

namespace {

std::string pattern(int seed, int count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

TEST(CaptureTakeThreads, EveryRecordReachesTheWriterInOrderAcrossFullStores) {
  recording_ui_install();
  capture_init();
  ASSERT_TRUE(capture_hold_start());
  std::string kasa, komp;
  std::atomic<int> stop{0};
  std::atomic<int64_t> taken_total{0};
  int stores_ended = 0;
  int missed = 0;
  std::thread writer([&] {
    static CaptureRecord taken[4096];
    CaptureCursor at = {capture_view().generation, 0, 0};
    for (;;) {
      const bool stopping = stop.load() != 0;
      const uint32_t seen = capture_writer_wakes();
      for (;;) {
        CaptureTaken what;
        const int32_t n = capture_take(at, taken, 4096, &what);
        for (int32_t i = 0; i < n; ++i) {
          if (taken[i].kind == KasaByte) kasa.push_back(static_cast<char>(taken[i].value));
          else if (taken[i].kind == KompByte) komp.push_back(static_cast<char>(taken[i].value));
        }
        taken_total.fetch_add(n);
        if (what == CaptureTaken::StoreEnd) ++stores_ended;
        if (what == CaptureTaken::Lost) ++missed;
        if (n == 0 && what == CaptureTaken::Records) break;
      }
      if (stopping) return;
      capture_wait_writer_wake(seen, 5);
    }
  });
  auto feed = [](int32_t kind, int seed, int from, int to) {
    for (int i = from; i < to; ++i) capture_append((i * 7 + seed) & 0xFF, kind, 0);
  };
  // Three and a half stores from two sources, half a store at a time: the next half starts once the writer
  // has taken what came before (a store fills at most once while the one before is held), so that no
  // start-over depends on how fast the writer is scheduled.
  constexpr int kHalf = kCaptureCapacity / 4;  // each source's share of half a store
  constexpr int kEach = 7 * kHalf;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int part = 0; part < 7; ++part) {
    std::thread a(feed, KasaByte, 1, part * kHalf, (part + 1) * kHalf);
    std::thread b(feed, KompByte, 2, part * kHalf, (part + 1) * kHalf);
    a.join();
    b.join();
    while (taken_total.load() < 2 * (part + 1) * kHalf && std::chrono::steady_clock::now() < until) {
      capture_wake_writer();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  stop.store(1);
  capture_wake_writer();
  writer.join();
  capture_hold_stop();
  EXPECT_EQ(missed, 0) << "a store filled while the one before was still held";
  EXPECT_EQ(stores_ended, 3);
  EXPECT_TRUE(kasa == pattern(1, kEach)) << kasa.size() << " Kasa bytes";
  EXPECT_TRUE(komp == pattern(2, kEach)) << komp.size() << " Komputer bytes";
}

}  // namespace
