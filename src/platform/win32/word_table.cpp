#include "platform/win32/word_table.h"

#include <windows.h>

namespace {

// A lock and the sleepers of the words whose addresses lead here, a cache line of its own. All zero is an
// unlocked SRWLOCK and a condition variable with nobody asleep.
struct alignas(64) WordPlace {
  SRWLOCK lock;
  CONDITION_VARIABLE sleepers;
};
constexpr uintptr_t kPlaces = 64;
WordPlace places[kPlaces];

WordPlace& place_of(const void* address) {
  // The words are 4-byte aligned: the address's low bits tell nothing, the next ones spread neighbours.
  const uintptr_t at = reinterpret_cast<uintptr_t>(address) >> 2;
  return places[(at ^ (at >> 6) ^ (at >> 12)) % kPlaces];
}

}  // namespace

void word_table_wait(const void* address, uint32_t value, int32_t timeout_ms) {
  WordPlace& place = place_of(address);
  AcquireSRWLockExclusive(&place.lock);
  if (__atomic_load_n(static_cast<const volatile uint32_t*>(address), __ATOMIC_SEQ_CST) == value) {
    // Any end of the sleep (a wake-up, the time-out, a spurious one) sends the caller back to look.
    SleepConditionVariableSRW(&place.sleepers, &place.lock, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms),
                              0);
  }
  ReleaseSRWLockExclusive(&place.lock);
}

void word_table_wake(const void* address) {
  WordPlace& place = place_of(address);
  AcquireSRWLockExclusive(&place.lock);
  WakeAllConditionVariable(&place.sleepers);
  ReleaseSRWLockExclusive(&place.lock);
}
