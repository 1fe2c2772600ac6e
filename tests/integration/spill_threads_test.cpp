// The store's spill between threads: two sources append while a writer takes the full stores, prepares spare
// arrays and gives the written ones back. Every record of every store reaches the writer or stays in the
// store, in order. Light enough for ThreadSanitizer (the listing's writing of a store is spill_test's).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "platform/word_wait.h"
#include "support/recording_ui.h"

namespace {

void take_records(const CaptureRecord* records, int32_t count, std::string& kasa, std::string& komp) {
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].kind == KasaByte) kasa.push_back(static_cast<char>(records[i].value));
    else if (records[i].kind == KompByte) komp.push_back(static_cast<char>(records[i].value));
  }
}

std::string pattern(int seed, int count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

TEST(SpillThreads, EveryRecordReachesTheWriterOrStaysInTheStoreInOrder) {
  recording_ui_install();
  capture_init();
  capture_spill_start();
  std::string kasa, komp;
  // Spare arrays made ready by the writer: each store may fill once the writer has prepared one for the
  // store after it, so that no start-over depends on how fast the writer is scheduled.
  std::atomic<int> ready{1};
  std::thread writer([&] {
    for (;;) {
      CaptureRecord* records = capture_spill_take();
      if (records == nullptr) return;
      capture_spill_prepare(1);
      ready.fetch_add(1);
      word_wake_all(ready);
      take_records(records, kCaptureCapacity, kasa, komp);
      capture_spill_done(records);
    }
  });
  auto feed = [](int32_t kind, int seed, int from, int to) {
    for (int i = from; i < to; ++i) capture_append((i * 7 + seed) & 0xFF, kind, 0);
  };
  constexpr int kStores = 3;
  constexpr int kHalf = kCaptureCapacity / 2;
  for (int store = 0; store <= kStores; ++store) {
    for (int seen = ready.load(); seen <= store; seen = ready.load()) word_wait(ready, seen);
    const int to = store < kStores ? (store + 1) * kHalf : store * kHalf + kHalf / 2;
    std::thread a(feed, KasaByte, 1, store * kHalf, to);
    std::thread b(feed, KompByte, 2, store * kHalf, to);
    a.join();
    b.join();
  }
  capture_spill_stop();
  writer.join();
  take_records(capture_store.records, capture_view().count, kasa, komp);
  const int each = kStores * kHalf + kHalf / 2;
  EXPECT_TRUE(kasa == pattern(1, each)) << kasa.size() << " Kasa bytes";
  EXPECT_TRUE(komp == pattern(2, each)) << komp.size() << " Komputer bytes";
  // Every start-over warns: the first in a box, those while it is open counted.
  EXPECT_EQ(recorded_messages().size(), 1u);
  EXPECT_EQ(ui_warnings_unshown(), static_cast<uint32_t>(kStores - 1));
}

}  // namespace
