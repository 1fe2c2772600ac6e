#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "capture/capture.h"
#include "support/recording_ui.h"

namespace {

// Several threads appending at once: nothing is lost, nothing torn, each thread's records keep their order.
TEST(CaptureThreads, ConcurrentAppendsLoseAndTearNothing) {
  recording_ui_install();
  capture_init();
  clock_elapsed_us(true);
  constexpr int kThreads = 4;
  constexpr int kEach = 50000;
  const int32_t kinds[kThreads] = {KasaByte, KompByte, KlawByte, UdpByte};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) capture_append(i & 0xFF, kinds[t]);
    });
  }
  // A reader snapshotting meanwhile never sees a count past what is written.
  for (int i = 0; i < 1000; ++i) {
    const CaptureView v = capture_view();
    CaptureRecord r;
    if (v.count > 0) {
      ASSERT_TRUE(capture_get(v.count - 1, v.generation, &r));
      ASSERT_NE(r.kind, RecordNone);
    }
  }
  for (auto& t : threads) t.join();

  ASSERT_EQ(capture_store.count, kThreads * kEach);
  EXPECT_EQ(capture_received_byte_count(), 2u * kEach);
  int next[7] = {};
  for (int i = 0; i < capture_store.count; ++i) {
    const CaptureRecord& r = capture_store.records[i];
    ASSERT_GE(r.kind, KasaByte);
    ASSERT_LE(r.kind, UdpByte);
    ASSERT_EQ(r.value, next[r.kind] & 0xFF) << "record " << i;
    ASSERT_GE(r.elapsed_us, 0);
    ++next[r.kind];
  }
}

}  // namespace
