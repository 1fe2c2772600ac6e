// The capture clock: the counter's time since the previous reading, under the capture lock (the guard).
#include "capture/capture.h"

#include "capture/capture_internal.h"
#include "platform/clock.h"

CaptureGuard capture_guard;

int64_t clock_elapsed_us(bool read_frequency) {
  if (read_frequency) {
    capture_guard.clock.frequency = platform_clock_frequency();
    capture_guard.clock.start_wall_us = platform_wall_clock_us();
  }
  return capture_clock_elapsed();
}

int64_t capture_clock_start_wall_us() { return capture_guard.clock.start_wall_us; }
