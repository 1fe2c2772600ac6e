/*
 * Answers the platform's clock queries from two atomics, so time stands still until a test sets or
 * advances the counter, from whichever thread.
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
