/*
 * Time here stands still until a test sets or advances the counter.
 */
#include "fakes/fake_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace {
std::atomic<int64_t> frequency{1000000000};
std::atomic<int64_t> counter{0};
}  // namespace

void fake_clock_set(int64_t f, int64_t c) {
  frequency = f;
  counter = c;
}
void fake_clock_advance(int64_t ticks) { counter += ticks; }

int64_t platform_clock_frequency() { return frequency; }
int64_t platform_clock_counter() { return counter; }
// The wall clock moves with the counter, from 2026-01-01 00:00 UTC.
int64_t platform_wall_clock_us() {
  // At 1000000000 ticks a second this is 1000, so counter 5000 adds 5 µs; under 1000000 it is 0
  // and time stays put.
  const int64_t per_us = frequency / 1000000;
  return 1767225600LL * 1000000 + (per_us > 0 ? counter / per_us : 0);
}
