// What the capture's files share and no other layer uses: the capture lock with the clock it guards, the
// store's start-over (which hands a full store to the hold), and the copy of a run of records.
#pragma once

#include <cstdint>

#include "capture/capture.h"
#include "platform/clock.h"
#include "services/spin_lock.h"

struct CaptureClock {
  int64_t frequency;
  int64_t last_counter;
  int64_t start_wall_us;  // the wall clock when the clock was started
};

// The capture lock and the clock it guards (capture_clock.cpp). Every append, clear and read of the count or
// of a record holds the lock for a few instructions; nothing under it allocates, waits or calls out. Every
// appender writes both, so they have a cache line of their own: state that others read beside them (the
// settings, which every renderer reads) would pull the line from the appenders at each read.
struct alignas(64) CaptureGuard {
  SpinLock lock;
  CaptureClock clock;
};
extern CaptureGuard capture_guard;
inline SpinLock& capture_lock = capture_guard.lock;

// Microseconds since the clock's previous reading, as clock_elapsed_us(false) gives them; here so that every
// append reads the clock without a call of its own. Under capture_lock, or at start-up before any appender.
inline int64_t capture_clock_elapsed() {
  CaptureClock& c = capture_guard.clock;
  if (c.frequency == 0) return 0;
  const int64_t now = platform_clock_counter();
  const int64_t ticks = now - c.last_counter;
  c.last_counter = now;
  return platform_clock_ticks_to_us(ticks, c.frequency);
}

// capture_hold.cpp.
// The hold as capture_init leaves it: a store still held goes back as the spare, and no full store is
// readable. Caller holds capture_lock.
void capture_hold_reset();
// The store fills, or a Reset hands it over: it starts over empty, the full store held when the hold can
// take it (capture.h's table), its records discarded otherwise. Caller holds capture_lock; once it has
// released it, an appender announces the start-over of a full store, a Reset wakes the writer.
void capture_start_over();
// After a start-over, once the capture lock is released: the journal's writer is woken for the full store,
// and the warning is shown by the window thread; the appender waits for neither.
void capture_announce_start_over();

// capture.cpp.
// Copies the records of `from` from `first` up to `end`, `max` at most, into `out` and returns how many.
// Caller holds capture_lock.
int32_t capture_copy_run(const CaptureRecord* from, int32_t first, int32_t end, CaptureRecord* out, int32_t max);
