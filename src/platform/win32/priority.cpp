// Priorities on Windows are the scale itself: the values pass through, after a check that they are of it.
#include "platform/priority.h"

#include <windows.h>

namespace {

constexpr uint32_t kClasses[] = {kPriorityClassIdle, kPriorityClassNormal, kPriorityClassHigh,
                                 kPriorityClassRealtime};
constexpr int32_t kLevels[] = {kThreadPriorityIdle,        kThreadPriorityLowest, kThreadPriorityBelowNormal,
                               kThreadPriorityNormal,      kThreadPriorityAboveNormal, kThreadPriorityHighest,
                               kThreadPriorityTimeCritical};

template <typename T, size_t N>
bool is_one_of(T value, const T (&values)[N]) {
  for (T v : values) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

// Without the privilege for it, a request for the real-time class is granted as the high class; the
// read-back says so.
bool priority_set_process_class(uint32_t priority_class) {
  return is_one_of(priority_class, kClasses) && SetPriorityClass(GetCurrentProcess(), priority_class) != 0;
}

uint32_t priority_process_class() { return GetPriorityClass(GetCurrentProcess()); }

bool priority_set_thread_level(int32_t level) {
  return is_one_of(level, kLevels) && SetThreadPriority(GetCurrentThread(), level) != 0;
}

// Windows runs a thread whose wait completes at once, boosted, whatever its level: the capture threads take
// the level asked for.
bool priority_set_capture_level(int32_t level) { return priority_set_thread_level(level); }

int32_t priority_thread_level() {
  const int level = GetThreadPriority(GetCurrentThread());
  return level == THREAD_PRIORITY_ERROR_RETURN ? kThreadPriorityNormal : level;
}

void priority_give_way() { SwitchToThread(); }
