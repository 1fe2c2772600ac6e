// The high-resolution counter: CLOCK_MONOTONIC in nanoseconds on POSIX, QueryPerformanceCounter on Windows.
#pragma once

#include <cstdint>

// Ticks per second of the counter; 0 when the platform has none.
int64_t platform_clock_frequency();
// The counter now.
int64_t platform_clock_counter();

// `ticks` of a counter running at `frequency` ticks a second, in microseconds (rounded toward zero); 0 when
// `frequency` is 0. Exact for any gap the counter can hold: a product past 64 bits is taken in two parts.
inline int64_t platform_clock_ticks_to_us(int64_t ticks, int64_t frequency) {
  if (frequency <= 0) return 0;
  constexpr int64_t kTicksFor64Bits = INT64_MAX / 1000000;
  if (ticks <= kTicksFor64Bits && ticks >= -kTicksFor64Bits) return ticks * 1000000 / frequency;
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}
// The counter now, in microseconds: for intervals.
inline int64_t platform_clock_now_us() {
  return platform_clock_ticks_to_us(platform_clock_counter(), platform_clock_frequency());
}

// The wall clock: microseconds since 1970-01-01 00:00 UTC. For dating what was captured, never for intervals.
int64_t platform_wall_clock_us();
