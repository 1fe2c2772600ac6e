// The hold: the full store held for the journal's writer, its takes and a follower's reads (capture.h's
// table of states).
#include <cstdio>
#include <cstring>
#include <new>

#include "capture/capture.h"
#include "capture/capture_internal.h"
#include "platform/check.h"
#include "platform/word_wait.h"
#include "services/ui_services.h"

namespace {

// The full store held for the journal's writer, and the spare array the store goes on in meanwhile (the
// states and words are capture.h's). Under the capture lock; the spare is allocated by capture_hold_start
// outside it.
struct CaptureHold {
  bool on;                          // the journal's writer takes full stores
  CaptureRecord* second;            // the spare: the array the next start-over goes on in; null while a store is held
  CaptureRecord* held;              // the held store until the writer has taken its last record
  uint32_t held_generation;         // the last full store's generation, start_us and records
  int64_t held_start_us;
  int32_t held_count;               // a store's capacity, fewer after a Reset
  // The last full store is still whole: in `held`, or once given back in `second`, until the next start-over
  // goes on in that array. A follower reads it there.
  bool last_full;
  uint32_t clears;                  // raised by each capture_clear that hands the store over
  std::atomic<uint32_t> writer_wakes;  // raised by capture_wake_writer; the writer waits on it
};
CaptureHold capture_hold;

CaptureRecord* new_records() {
  CaptureRecord* records = new (std::nothrow) CaptureRecord[kCaptureCapacity];
  // Every page touched now, so that appends into the array never wait for the system to supply one.
  if (records != nullptr) std::memset(records, 0, sizeof(CaptureRecord) * kCaptureCapacity);
  return records;
}

}  // namespace

void capture_hold_reset() {
  KASAMON_CHECK(capture_lock.locked(), "the hold reset under the capture lock");
  if (capture_hold.held != nullptr) {
    capture_hold.second = capture_hold.held;
    capture_hold.held = nullptr;
  }
  capture_hold.last_full = false;
  capture_hold.held_count = 0;
  capture_hold.clears = 0;
}

void capture_start_over() {
  CaptureHold& h = capture_hold;
  KASAMON_CHECK(capture_lock.locked(), "a start-over under the capture lock");
  if (h.on && h.second != nullptr) {
    KASAMON_CHECK(h.held == nullptr, "a spare only while no store is held");
    h.held = capture_store.records;
    h.held_generation = capture_store.generation;
    h.held_count = capture_store.count;
    h.held_start_us = capture_store.start_us;
    h.last_full = true;
    capture_store.records = h.second;
    h.second = nullptr;
  }
  capture_store.count = 0;
  capture_store.start_us = capture_store.time_us;
  ++capture_store.generation;
}

void capture_announce_start_over() {
  capture_wake_writer();
  char text[96];
  std::snprintf(text, sizeof text, "Przekroczono maksymalna liczbe zapisanych bajtow: %d\a\r", kCaptureCapacity);
  ui_warn(text, "uwaga");
}

bool capture_clear() {
  CaptureHold& h = capture_hold;
  capture_lock.lock();
  const bool empty = capture_store.count == 0;
  const bool handed = !empty && h.on && h.second != nullptr;
  if (handed) {
    capture_start_over();
    ++h.clears;
  }
  capture_lock.unlock();
  if (handed) capture_wake_writer();
  return empty || handed;
}

int32_t capture_take(CaptureCursor& at, CaptureRecord* out, int32_t max, CaptureTaken* taken) {
  CaptureHold& h = capture_hold;
  int32_t n = 0;
  *taken = CaptureTaken::Records;
  capture_lock.lock();
  if (h.held != nullptr && at.generation == h.held_generation) {
    // The held store is read to its end, then given back: the next start-over goes on in it.
    KASAMON_CHECK(h.second == nullptr, "no spare while a store is held");
    KASAMON_CHECK(at.index >= 0 && at.index <= h.held_count, "the writer's cursor within the held store");
    n = capture_copy_run(h.held, at.index, h.held_count, out, max);
    at.index += n;
    if (at.index == h.held_count) {
      h.second = h.held;
      h.held = nullptr;
      at = {at.generation + 1, 0, at.clears};
      *taken = CaptureTaken::StoreEnd;
    }
  } else if (at.generation == capture_store.generation) {
    n = capture_copy_run(capture_store.records, at.index, capture_store.count, out, max);
    at.index += n;
  } else {
    // The cursor's store is gone: discarded because it filled while the one before was still held.
    *taken = CaptureTaken::Lost;
    at = {capture_store.generation, 0, h.clears};
  }
  capture_lock.unlock();
  return n;
}

int32_t capture_follow(CaptureCursor& at, CaptureRecord* out, int32_t max, int64_t* missed, int64_t* resumed_us) {
  CaptureHold& h = capture_hold;
  *missed = 0;
  *resumed_us = -1;
  capture_lock.lock();
  const CaptureRecord* const last_full = !h.last_full ? nullptr : h.held != nullptr ? h.held : h.second;
  if (at.generation != capture_store.generation && !(last_full != nullptr && at.generation == h.held_generation)) {
    // Gone: on to the last full store when it came after the cursor's, else to the store in use. With no
    // Reset since the cursor was last in the store in use, every generation passed was a full store.
    const bool last_full_after = last_full != nullptr && static_cast<int32_t>(h.held_generation - at.generation) > 0;
    const uint32_t to = last_full_after ? h.held_generation : capture_store.generation;
    if (at.clears == h.clears) *missed = static_cast<int64_t>(to - at.generation) * kCaptureCapacity - at.index;
    at.generation = to;
    at.index = 0;
    *resumed_us = last_full_after ? h.held_start_us : capture_store.start_us;
  }
  int32_t n = 0;
  if (at.generation != capture_store.generation) {
    KASAMON_CHECK(at.index >= 0 && at.index <= h.held_count, "the follower's cursor within the last full store");
    n = capture_copy_run(last_full, at.index, h.held_count, out, max);
    at.index += n;
    if (at.index == h.held_count) at = {at.generation + 1, 0, at.clears};
  }
  // The store in use; also at once after the last full store's end where the follower had read that store to its
  // end already (one a Reset handed over where the follower stood), so that 0 means the count is reached.
  if (n == 0 && at.generation == capture_store.generation) {
    at.clears = h.clears;  // a Reset raises the generation: none has come since this store began
    n = capture_copy_run(capture_store.records, at.index, capture_store.count, out, max);
    at.index += n;
  }
  capture_lock.unlock();
  return n;
}

bool capture_hold_start() {
  capture_lock.lock();
  const bool has_second = capture_hold.second != nullptr || capture_hold.held != nullptr;
  capture_lock.unlock();
  CaptureRecord* second = has_second ? nullptr : new_records();
  capture_lock.lock();
  if (second != nullptr) capture_hold.second = second;
  capture_hold.on = capture_hold.second != nullptr || capture_hold.held != nullptr;
  const bool on = capture_hold.on;
  capture_lock.unlock();
  return on;
}

void capture_hold_stop() {
  capture_lock.lock();
  capture_hold.on = false;
  capture_lock.unlock();
  capture_wake_writer();
}

uint32_t capture_writer_wakes() { return capture_hold.writer_wakes.load(std::memory_order_acquire); }

void capture_wait_writer_wake(uint32_t seen, int32_t timeout_ms) {
  word_wait_for(capture_hold.writer_wakes, seen, timeout_ms);
}

void capture_wake_writer() {
  capture_hold.writer_wakes.fetch_add(1, std::memory_order_release);
  word_wake_all(capture_hold.writer_wakes);
}
