// The capture clock: the counter's time since the previous reading, under the capture lock (the guard).
#include "capture/capture.h"

#include "capture/capture_internal.h"
#include "platform/clock.h"

CaptureGuard capture_guard;

int64_t clock_elapsed_us(bool read_frequency) {
  CaptureClock& c = capture_guard.clock;
  if (read_frequency) {
    c.frequency = platform_clock_frequency();
    c.start_wall_us = platform_wall_clock_us();
  }
  if (c.frequency == 0) return 0;
  const int64_t now = platform_clock_counter();
  const int64_t ticks = now - c.last_counter;
  c.last_counter = now;
  return platform_clock_ticks_to_us(ticks, c.frequency);
}

int64_t capture_clock_start_wall_us() { return capture_guard.clock.start_wall_us; }
