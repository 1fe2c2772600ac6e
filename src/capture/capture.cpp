#include "capture/capture.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/word_wait.h"
#include "services/spin_lock.h"
#include "services/ui_services.h"

CaptureStore capture_store;

namespace {

struct Clock {
  int64_t frequency;
  int64_t last_counter;
};

// The capture lock and the clock it guards. Every append, clear and read of the count or of a record holds
// the lock for a few instructions; nothing under it allocates, waits or calls out. Every appender writes
// both, so they have a cache line of their own that no other state shares (the settings, which every
// renderer reads, once did).
struct alignas(64) CaptureGuard {
  SpinLock lock;
  Clock clock;
};
CaptureGuard capture_guard;
SpinLock& capture_lock = capture_guard.lock;
Clock& capture_clock = capture_guard.clock;

// [SECTION] spill
// Record arrays of a full store waiting for the spill's writer, oldest first, and spare arrays for the store
// to go on in. Under the capture lock; arrays are allocated and freed by the writer's thread outside it.
constexpr int32_t kSpillArrays = 8;  // arrays in use at most, the store's own included
constexpr int32_t kSpillIdleMs = 5000;  // no store filled for this long: the spares made for a busy line go back
// A store this full while the one before is still being written may fill before that is done: a second spare
// is then made ready. Its last quarter takes 25 ms at 10 million records a second, time enough to make one.
constexpr int32_t kSpillSecondSpareAt = kCaptureCapacity / 4 * 3;
struct CaptureSpill {
  bool on;                                // a writer takes full stores
  CaptureRecord* full[kSpillArrays];
  int32_t full_count;
  CaptureRecord* spare[kSpillArrays];
  int32_t spare_count;
  int32_t arrays;                         // allocated, the store's own included
  std::atomic<uint32_t> handed;           // raised at every start-over and at the stop; the writer waits on it
};
CaptureSpill capture_spill;

CaptureRecord* new_records() {
  CaptureRecord* records = new (std::nothrow) CaptureRecord[kCaptureCapacity];
  // Every page touched now, so that appends into the array never wait for the system to supply one.
  if (records != nullptr) std::memset(records, 0, sizeof(CaptureRecord) * kCaptureCapacity);
  return records;
}

// Gives back the spare arrays beyond `keep`. Caller holds capture_lock, which this releases.
void spares_give_back(int32_t keep) {
  CaptureSpill& s = capture_spill;
  CaptureRecord* freed[kSpillArrays];
  int32_t n = 0;
  while (s.spare_count > keep) {
    freed[n++] = s.spare[--s.spare_count];
    --s.arrays;
  }
  capture_lock.unlock();
  for (int32_t i = 0; i < n; ++i) delete[] freed[i];
}

// After a start-over, once the capture lock is released: the spill's writer is woken for the store handed to
// it, and the warning is shown by the window thread; the appender waits for neither.
void announce_start_over() {
  capture_spill.handed.fetch_add(1, std::memory_order_release);
  word_wake_one(capture_spill.handed);
  char text[96];
  std::snprintf(text, sizeof text, "Przekroczono maksymalna liczbe zapisanych bajtow: %d\a\r", kCaptureCapacity);
  ui_warn(text, "uwaga");
}

}  // namespace

void capture_init() {
  capture_lock.lock();
  if (capture_store.records == nullptr) {
    capture_store.records = new CaptureRecord[kCaptureCapacity];
    capture_spill.arrays = 1;
  }
  std::memset(capture_store.records, 0, sizeof(CaptureRecord) * kCaptureCapacity);
  capture_store.count = 0;
  capture_store.generation = 0;
  capture_store.received_byte_count.store(0);
  capture_lock.unlock();
}

int64_t clock_elapsed_us(bool read_frequency) {
  if (read_frequency) capture_clock.frequency = platform_clock_frequency();
  if (capture_clock.frequency == 0) return 0;
  const int64_t now = platform_clock_counter();
  const int64_t ticks = now - capture_clock.last_counter;
  capture_clock.last_counter = now;
  // (now - last) x 1,000,000 overflows 64 bits after a gap of about 2.5 hours at a nanosecond counter; such a
  // gap takes the 128-bit product.
  constexpr int64_t kTicksFor64Bits = INT64_MAX / 1000000;
  if (ticks <= kTicksFor64Bits && ticks >= -kTicksFor64Bits) return ticks * 1000000 / capture_clock.frequency;
  const __int128 us = static_cast<__int128>(ticks) * 1000000 / capture_clock.frequency;
  return us > INT64_MAX ? INT64_MAX : us < INT64_MIN ? INT64_MIN : static_cast<int64_t>(us);
}

namespace {

// The store fills: the record just placed in the last slot goes with the rest, and the store starts over
// empty. The records go to the spill's writer when a spare array can take their place (constant time: two
// pointers change hands); otherwise they are discarded. Caller holds capture_lock; it announces the
// start-over once the lock is released.
void store_start_over() {
  CaptureSpill& s = capture_spill;
  if (s.on && s.spare_count > 0) {
    s.full[s.full_count++] = capture_store.records;
    capture_store.records = s.spare[--s.spare_count];
  }
  capture_store.count = 0;
  ++capture_store.generation;
}

// The slot of the next record. True in `*started_over` when this record filled the store, which then
// started over; the slot is the full store's last, filled by the caller before it releases capture_lock
// (the spill's writer takes the store only under the lock). Caller holds capture_lock.
CaptureRecord& slot_take(bool* started_over) {
  const int32_t index = capture_store.count;
  CaptureRecord& slot = capture_store.records[index];
  capture_store.count = index + 1;
  if (capture_store.count >= kCaptureCapacity) {
    store_start_over();
    *started_over = true;
  }
  return slot;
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
    CaptureRecord& r = slot_take(&started_over);
    if (kind == KasaByte || kind == KompByte) {
      capture_store.received_byte_count.fetch_add(1, std::memory_order_release);
    }
    r.value = byte;
    r.modem_status = status;
    r.elapsed_us = clock_elapsed_us(false);
    r.kind = kind;
  }
  capture_lock.unlock();
  if (started_over) announce_start_over();
}

void capture_append_read(const uint8_t* bytes, int32_t n, int32_t kind, uint32_t port_status) {
  if (n <= 0) return;
  bool started_over = false;
  capture_lock.lock();
  {
    capture_store.received_byte_count.fetch_add(static_cast<uint32_t>(n), std::memory_order_release);
    const auto status = static_cast<uint8_t>(port_status);
    int64_t elapsed = clock_elapsed_us(false);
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
  if (started_over) announce_start_over();
}

void capture_clear() {
  capture_lock.lock();
  capture_store.count = 0;
  ++capture_store.generation;
  capture_lock.unlock();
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
  if (generation == capture_store.generation && max > 0 && first >= 0 && first < capture_store.count) {
    n = capture_store.count - first < max ? capture_store.count - first : max;
    std::memcpy(out, capture_store.records + first, sizeof(CaptureRecord) * static_cast<size_t>(n));
  }
  if (seen != nullptr) *seen = {capture_store.count, capture_store.generation};
  capture_lock.unlock();
  return n;
}

void capture_spill_start() {
  // A spare array from the start, so that the first start-over finds one whatever the writer is doing.
  capture_spill_prepare(1);
  capture_lock.lock();
  capture_spill.on = true;
  capture_lock.unlock();
}

void capture_spill_prepare_for_writing() {
  capture_lock.lock();
  const int32_t spares = capture_store.count >= kSpillSecondSpareAt ? 2 : 1;
  capture_lock.unlock();
  capture_spill_prepare(spares);
}

void capture_spill_prepare(int32_t spares) {
  for (;;) {
    capture_lock.lock();
    const bool wanted = capture_spill.spare_count < spares && capture_spill.arrays < kSpillArrays;
    if (wanted) ++capture_spill.arrays;
    capture_lock.unlock();
    if (!wanted) return;
    CaptureRecord* records = new_records();
    capture_lock.lock();
    if (records != nullptr) capture_spill.spare[capture_spill.spare_count++] = records;
    else --capture_spill.arrays;
    capture_lock.unlock();
    if (records == nullptr) return;
  }
}

CaptureRecord* capture_spill_take() {
  for (;;) {
    const uint32_t seen = capture_spill.handed.load(std::memory_order_acquire);
    capture_lock.lock();
    CaptureRecord* records = nullptr;
    if (capture_spill.full_count > 0) {
      records = capture_spill.full[0];
      --capture_spill.full_count;
      std::memmove(capture_spill.full, capture_spill.full + 1, sizeof(CaptureRecord*) * capture_spill.full_count);
    }
    const bool on = capture_spill.on;
    capture_lock.unlock();
    if (records != nullptr || !on) return records;
    word_wait_for(capture_spill.handed, seen, kSpillIdleMs);
    if (capture_spill.handed.load(std::memory_order_acquire) != seen) continue;
    // No store has filled for that long: the line is no longer busy, and one spare is enough.
    capture_lock.lock();
    spares_give_back(1);
  }
}

void capture_spill_done(CaptureRecord* records) {
  capture_lock.lock();
  CaptureSpill& s = capture_spill;
  s.spare[s.spare_count++] = records;
  // Two spares stay ready while the line is busy: the one its next store goes on in and the one the writer
  // keeps ready while it writes that store. A third, while the writer is behind (a full store waits) or the
  // store is three quarters full: the writer would make it again at once. Giving one back only to make it
  // again at the next store would cost the writer a fresh 16 MB of pages each time. The others, made ready
  // while the writer fell behind, go back to the system now; all but one once no store has filled for
  // kSpillIdleMs (capture_spill_take).
  spares_give_back(s.full_count > 0 || capture_store.count >= kSpillSecondSpareAt ? 3 : 2);
}

void capture_spill_stop() {
  capture_lock.lock();
  capture_spill.on = false;
  capture_lock.unlock();
  capture_spill.handed.fetch_add(1, std::memory_order_release);
  word_wake_all(capture_spill.handed);
}
