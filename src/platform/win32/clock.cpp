/*
 * Reads the performance counter and its rate, for measuring intervals, and the system time as Unix
 * microseconds.
 */
#include "platform/clock.h"

#include <windows.h>

int64_t platform_clock_frequency() {
  LARGE_INTEGER frequency;
  return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

int64_t platform_clock_counter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

int64_t platform_wall_clock_us() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // 100 ns units since 1601-01-01; 1970-01-01 is 11,644,473,600 s later.
  const int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
  // Ten ticks make a microsecond and the remainder is dropped: 116444736000000019 ticks give 1.
  return ticks / 10 - 11644473600LL * 1000000;
}
