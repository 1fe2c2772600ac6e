// The capture store: the records, the appends and the reads of the count and of records, and the threads
// waiting for received bytes.
#include "capture/capture.h"

#include <cstring>

#include "capture/capture_internal.h"
#include "platform/check.h"
#include "platform/word_wait.h"

CaptureStore capture_store;

namespace {

// Threads waiting for received bytes (the replays), and the word they sleep on: an appender of received
// bytes changes it and wakes them only while there are any, so a read costs one load more.
struct ReceivedWaiters {
  std::atomic<int32_t> count{0};
  std::atomic<uint32_t> signal{0};
};
ReceivedWaiters received_waiters;

void wake_received_waiters_if_any() {
  if (received_waiters.count.load(std::memory_order_seq_cst) != 0) capture_wake_received_waiters();
}

// The slot of the next record, `elapsed_us` after the one before. True in `*started_over` when this record
// filled the store, which then started over; the slot is the full store's last, filled by the caller before
// it releases capture_lock (the journal's writer takes the store only under the lock). Caller holds
// capture_lock.
CaptureRecord& slot_take(int64_t elapsed_us, bool* started_over) {
  KASAMON_CHECK(capture_lock.locked(), "an append under the capture lock");
  capture_store.time_us += elapsed_us;
  const int32_t index = capture_store.count;
  KASAMON_CHECK(index >= 0 && index < kCaptureCapacity, "the store's count within its capacity");
  CaptureRecord& slot = capture_store.records[index];
  capture_store.count = index + 1;
  if (capture_store.count >= kCaptureCapacity) {
    capture_start_over();
    *started_over = true;
  }
  return slot;
}

}  // namespace

void capture_init() {
  capture_lock.lock();
  if (capture_store.records == nullptr) {
    capture_store.records = new CaptureRecord[kCaptureCapacity];
  }
  // A store held from an earlier run of the journal goes back: nothing will take it.
  capture_hold_reset();
  std::memset(capture_store.records, 0, sizeof(CaptureRecord) * kCaptureCapacity);
  capture_store.count = 0;
  capture_store.generation = 0;
  capture_store.time_us = 0;
  capture_store.start_us = 0;
  capture_store.received_byte_count.store(0);
  capture_lock.unlock();
}

int32_t capture_copy_run(const CaptureRecord* from, int32_t first, int32_t end, CaptureRecord* out, int32_t max) {
  KASAMON_CHECK(capture_lock.locked(), "a copy of records under the capture lock");
  KASAMON_CHECK(end >= 0 && end <= kCaptureCapacity, "a run's end within the store");
  const int32_t n = end - first < max ? end - first : max;
  if (n <= 0) return 0;
  std::memcpy(out, from + first, sizeof(CaptureRecord) * static_cast<size_t>(n));
  return n;
}

void capture_append(int32_t value, int32_t kind, uint32_t port_status) {
  // A received byte carries its port's modem lines, as its reader read them with the byte.
  uint8_t status = 0;
  if (kind == KasaByte || kind == KompByte) status = static_cast<uint8_t>(port_status);
  else if (kind_is_modem(kind)) status = static_cast<uint8_t>(value);
  const uint8_t byte = kind_is_modem(kind) ? 0 : static_cast<uint8_t>(value);

  bool started_over = false;
  capture_lock.lock();
  {
    const int64_t elapsed = capture_clock_elapsed();
    CaptureRecord& r = slot_take(elapsed, &started_over);
    if (kind == KasaByte || kind == KompByte) {
      capture_store.received_byte_count.fetch_add(1, std::memory_order_seq_cst);
    }
    r.value = byte;
    r.modem_status = status;
    r.elapsed_us = elapsed;
    r.kind = kind;
  }
  capture_lock.unlock();
  if (kind == KasaByte || kind == KompByte) wake_received_waiters_if_any();
  if (started_over) capture_announce_start_over();
}

void capture_append_read(const uint8_t* bytes, int32_t n, int32_t kind, uint32_t port_status) {
  if (n <= 0) return;
  bool started_over = false;
  capture_lock.lock();
  {
    capture_store.received_byte_count.fetch_add(static_cast<uint32_t>(n), std::memory_order_seq_cst);
    const auto status = static_cast<uint8_t>(port_status);
    int64_t elapsed = capture_clock_elapsed();
    capture_store.time_us += elapsed;  // the first record's; the others came with it
    // The bytes go in as runs that end at the store's last slot: a run is written, counted and, when it
    // filled the store, the store starts over, as slot_take would have it after its last record.
    for (int32_t done = 0; done < n;) {
      const int32_t at = capture_store.count;
      const int32_t run = n - done < kCaptureCapacity - at ? n - done : kCaptureCapacity - at;
      CaptureRecord* const slots = capture_store.records + at;
      const uint8_t* const from = bytes + done;
      for (int32_t i = 0; i < run; ++i) {
        slots[i] = {kind, from[i], status, elapsed};
        elapsed = 0;
      }
      done += run;
      capture_store.count = at + run;
      if (capture_store.count >= kCaptureCapacity) {
        capture_start_over();
        started_over = true;
      }
    }
  }
  capture_lock.unlock();
  wake_received_waiters_if_any();
  if (started_over) capture_announce_start_over();
}

CaptureView capture_view() {
  capture_lock.lock();
  const CaptureView view = {capture_store.count, capture_store.generation};
  capture_lock.unlock();
  return view;
}

bool capture_get(int32_t index, uint32_t generation, CaptureRecord* out, CaptureView* seen) {
  return capture_get_run(index, generation, out, 1, seen) == 1;
}

int32_t capture_get_run(int32_t first, uint32_t generation, CaptureRecord* out, int32_t max, CaptureView* seen) {
  capture_lock.lock();
  int32_t n = 0;
  if (generation == capture_store.generation && first >= 0) {
    n = capture_copy_run(capture_store.records, first, capture_store.count, out, max);
  }
  if (seen != nullptr) *seen = {capture_store.count, capture_store.generation};
  capture_lock.unlock();
  return n;
}

void capture_wait_received(uint32_t seen, bool (*stopping)()) {
  // Counted before it looks, so that an append from here on wakes it; the signal is taken before the looks,
  // so that a wake-up after them ends the sleep at once.
  received_waiters.count.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const uint32_t signal = received_waiters.signal.load(std::memory_order_seq_cst);
    if (capture_received_byte_count() != seen || stopping()) break;
    word_wait(received_waiters.signal, signal);
  }
  received_waiters.count.fetch_sub(1, std::memory_order_relaxed);
}

void capture_wake_received_waiters() {
  received_waiters.signal.fetch_add(1, std::memory_order_seq_cst);
  word_wake_all(received_waiters.signal);
}
