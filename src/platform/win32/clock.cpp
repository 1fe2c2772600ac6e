/*
 * Reads the Windows performance counter; a counter difference divided by the frequency gives
 * seconds.
 */
#include "platform/clock.h"

#include <windows.h>

int64_t platform_clock_frequency() {
  LARGE_INTEGER frequency;
  // Zero means the query failed, so check before dividing.
  return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

int64_t platform_clock_counter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}
