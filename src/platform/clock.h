// The high-resolution counter: CLOCK_MONOTONIC in nanoseconds on POSIX, QueryPerformanceCounter on Windows.
#pragma once

#include <cstdint>

// Ticks per second of the counter; 0 when the platform has none.
int64_t platform_clock_frequency();
// The counter now.
int64_t platform_clock_counter();
// The wall clock: microseconds since 1970-01-01 00:00 UTC. For dating what was captured, never for intervals.
int64_t platform_wall_clock_us();
