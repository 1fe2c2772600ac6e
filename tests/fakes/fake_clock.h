// A platform clock whose counter and frequency the test sets.
#pragma once

#include <cstdint>

void fake_clock_set(int64_t frequency, int64_t counter);
void fake_clock_advance(int64_t ticks);
