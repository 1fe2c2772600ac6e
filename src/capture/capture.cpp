#include "capture/capture.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/check.h"
#include "platform/clock.h"
#include "platform/word_wait.h"
#include "services/spin_lock.h"
#include "services/ui_services.h"

CaptureStore capture_store;

namespace {

struct Clock {
  int64_t frequency;
  int64_t last_counter;
  int64_t start_wall_us;  // the wall clock when the clock was started
};

// The capture lock and the clock it guards. Every append, clear and read of the count or of a record holds
// the lock for a few instructions; nothing under it allocates, waits or calls out. Every appender writes
// both, so they have a cache line of their own: state that others read beside them (the settings, which
// every renderer reads) would pull the line from the appenders at each read.
struct alignas(64) CaptureGuard {
  SpinLock lock;
  Clock clock;
};
CaptureGuard capture_guard;
SpinLock& capture_lock = capture_guard.lock;
Clock& capture_clock = capture_guard.clock;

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

// [SECTION] hold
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

// After a start-over, once the capture lock is released: the journal's writer is woken for the full store,
// and the warning is shown by the window thread; the appender waits for neither.
void announce_start_over() {
  capture_wake_writer();
  char text[96];
  std::snprintf(text, sizeof text, "Przekroczono maksymalna liczbe zapisanych bajtow: %d\a\r", kCaptureCapacity);
  ui_warn(text, "uwaga");
}

}  // namespace

void capture_init() {
  capture_lock.lock();
  if (capture_store.records == nullptr) {
    capture_store.records = new CaptureRecord[kCaptureCapacity];
  }
  // A store held from an earlier run of the journal goes back: nothing will take it.
  if (capture_hold.held != nullptr) {
    capture_hold.second = capture_hold.held;
    capture_hold.held = nullptr;
  }
  capture_hold.last_full = false;
  capture_hold.held_count = 0;
  capture_hold.clears = 0;
  std::memset(capture_store.records, 0, sizeof(CaptureRecord) * kCaptureCapacity);
  capture_store.count = 0;
  capture_store.generation = 0;
  capture_store.time_us = 0;
  capture_store.start_us = 0;
  capture_store.received_byte_count.store(0);
  capture_lock.unlock();
}

int64_t clock_elapsed_us(bool read_frequency) {
  if (read_frequency) {
    capture_clock.frequency = platform_clock_frequency();
    capture_clock.start_wall_us = platform_wall_clock_us();
  }
  if (capture_clock.frequency == 0) return 0;
  const int64_t now = platform_clock_counter();
  const int64_t ticks = now - capture_clock.last_counter;
  capture_clock.last_counter = now;
  return platform_clock_ticks_to_us(ticks, capture_clock.frequency);
}

namespace {

// The store fills: the record just placed in the last slot goes with the rest, and the store starts over
// empty. While the journal runs and the second array is free, the full store is held for its writer and the
// store goes on in the second array (constant time: two pointers change hands); otherwise the records are
// discarded. Caller holds capture_lock; it announces the start-over once the lock is released.
void store_start_over() {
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
    store_start_over();
    *started_over = true;
  }
  return slot;
}

// Copies the records of `from` from `first` up to `end`, `max` at most, into `out` and returns how many.
// Caller holds capture_lock.
int32_t copy_run(const CaptureRecord* from, int32_t first, int32_t end, CaptureRecord* out, int32_t max) {
  KASAMON_CHECK(capture_lock.locked(), "a copy of records under the capture lock");
  KASAMON_CHECK(end >= 0 && end <= kCaptureCapacity, "a run's end within the store");
  const int32_t n = end - first < max ? end - first : max;
  if (n <= 0) return 0;
  std::memcpy(out, from + first, sizeof(CaptureRecord) * static_cast<size_t>(n));
  return n;
}

}  // namespace

void capture_append(int32_t value, int32_t kind, uint32_t port_status) {
  // A received byte carries its port's modem lines, as its reader read them with the byte.
  uint8_t status = 0;
  if (kind == KasaByte || kind == KompByte) status = static_cast<uint8_t>(port_status);
  else if (kind_is_modem(kind)) status = static_cast<uint8_t>(value);
  const uint8_t byte = kind_is_modem(kind) ? 0 : static_cast<uint8_t>(value);

  bool started_over = false;
  capture_lock.lock();
  {
    const int64_t elapsed = clock_elapsed_us(false);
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
  if (started_over) announce_start_over();
}

void capture_append_read(const uint8_t* bytes, int32_t n, int32_t kind, uint32_t port_status) {
  if (n <= 0) return;
  bool started_over = false;
  capture_lock.lock();
  {
    capture_store.received_byte_count.fetch_add(static_cast<uint32_t>(n), std::memory_order_seq_cst);
    const auto status = static_cast<uint8_t>(port_status);
    int64_t elapsed = clock_elapsed_us(false);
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
        store_start_over();
        started_over = true;
      }
    }
  }
  capture_lock.unlock();
  wake_received_waiters_if_any();
  if (started_over) announce_start_over();
}

bool capture_clear() {
  CaptureHold& h = capture_hold;
  capture_lock.lock();
  const bool empty = capture_store.count == 0;
  const bool handed = !empty && h.on && h.second != nullptr;
  if (handed) {
    store_start_over();
    ++h.clears;
  }
  capture_lock.unlock();
  if (handed) capture_wake_writer();
  return empty || handed;
}

int64_t capture_clock_start_wall_us() { return capture_clock.start_wall_us; }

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
    n = copy_run(capture_store.records, first, capture_store.count, out, max);
  }
  if (seen != nullptr) *seen = {capture_store.count, capture_store.generation};
  capture_lock.unlock();
  return n;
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
    n = copy_run(h.held, at.index, h.held_count, out, max);
    at.index += n;
    if (at.index == h.held_count) {
      h.second = h.held;
      h.held = nullptr;
      at = {at.generation + 1, 0, at.clears};
      *taken = CaptureTaken::StoreEnd;
    }
  } else if (at.generation == capture_store.generation) {
    n = copy_run(capture_store.records, at.index, capture_store.count, out, max);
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
    n = copy_run(last_full, at.index, h.held_count, out, max);
    at.index += n;
    if (at.index == h.held_count) at = {at.generation + 1, 0, at.clears};
  }
  // The store in use; also at once after the last full store's end where the follower had read that store to its
  // end already (one a Reset handed over where the follower stood), so that 0 means the count is reached.
  if (n == 0 && at.generation == capture_store.generation) {
    at.clears = h.clears;  // a Reset raises the generation: none has come since this store began
    n = copy_run(capture_store.records, at.index, capture_store.count, out, max);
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
