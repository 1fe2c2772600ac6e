#include "platform/priority.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/posix/priority_nice.h"

namespace {

struct ClassNice {
  uint32_t priority_class;
  int nice;
};
constexpr ClassNice kClassNice[] = {
    {kPriorityClassIdle, 4}, {kPriorityClassNormal, 0}, {kPriorityClassHigh, -5}, {kPriorityClassRealtime, -10}};

struct LevelOffset {
  int32_t level;
  int offset;
};
constexpr LevelOffset kLevelOffset[] = {
    {kThreadPriorityIdle, 3},        {kThreadPriorityLowest, 2},      {kThreadPriorityBelowNormal, 1},
    {kThreadPriorityNormal, 0},      {kThreadPriorityAboveNormal, -1}, {kThreadPriorityHighest, -2},
    {kThreadPriorityTimeCritical, -9}};

// The nice value of thread `tid` (the process's id names its main thread); 0 when it cannot be read.
int nice_of(pid_t tid) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? nice : 0;
}

int clamp_nice(int nice) { return nice < -20 ? -20 : nice > 19 ? 19 : nice; }

// The kernel's sched_attr, as far as a thread of the normal policy uses it.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // for the normal policy: the time slice asked for, in nanoseconds (0: the default)
  uint64_t deadline;
  uint64_t period;
};

// A Win32 thread whose wait completes is boosted and runs at once. A Linux thread woken at the same nice value
// can wait in the run queue until the running thread has used its slice (about 3 ms): a port reader woken by
// its bytes while the window thread paints on the same processor stamped them up to a paint late. A thread
// that takes a level therefore also asks for a slice of 100 us, which lets its wake-up preempt at once
// (Linux 6.12 on; earlier kernels take the call and ignore the slice). Only the capture threads take levels.
constexpr uint64_t kWakeSliceNs = 100000;

void ask_short_slice(int nice) {
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = nice;
  attr.runtime = kWakeSliceNs;
  syscall(SYS_sched_setattr, 0, &attr, 0);
}

// The calling thread takes `nice` and a short slice with it.
bool set_own_nice(int nice) {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0) return false;
  ask_short_slice(nice);
  return true;
}

}  // namespace

bool priority_nice_for_class(uint32_t priority_class, int* nice) {
  for (const ClassNice& c : kClassNice) {
    if (c.priority_class == priority_class) {
      *nice = c.nice;
      return true;
    }
  }
  return false;
}

uint32_t priority_class_for_nice(int nice) {
  // Ties go to the normal class, which the table lists second; the loop keeps the first nearest after it.
  uint32_t best = kPriorityClassNormal;
  int best_distance = std::abs(nice);
  for (const ClassNice& c : kClassNice) {
    const int distance = std::abs(nice - c.nice);
    if (distance < best_distance) {
      best = c.priority_class;
      best_distance = distance;
    }
  }
  return best;
}

bool priority_offset_for_level(int32_t level, int* offset) {
  for (const LevelOffset& l : kLevelOffset) {
    if (l.level == level) {
      *offset = l.offset;
      return true;
    }
  }
  return false;
}

int32_t priority_level_for_offset(int offset) {
  int32_t best = kThreadPriorityNormal;
  int best_distance = std::abs(offset);
  for (const LevelOffset& l : kLevelOffset) {
    const int distance = std::abs(offset - l.offset);
    if (distance < best_distance) {
      best = l.level;
      best_distance = distance;
    }
  }
  return best;
}

bool priority_set_process_class(uint32_t priority_class) {
  int nice = 0;
  if (!priority_nice_for_class(priority_class, &nice)) return false;
  const pid_t main_thread = getpid();
  const int step = nice - nice_of(main_thread);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(main_thread), nice) != 0) return false;
  // The process's other threads move by the same step, each keeping its level. One that the system does not
  // let move keeps its nice value, and reads back its level against the new class.
  if (step == 0) return true;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return true;
  while (const dirent* task = readdir(tasks)) {
    const auto tid = static_cast<pid_t>(std::atoi(task->d_name));
    if (tid <= 0 || tid == main_thread) continue;
    errno = 0;
    const int was = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) continue;  // ended meanwhile
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), clamp_nice(was + step));
  }
  closedir(tasks);
  return true;
}

uint32_t priority_process_class() { return priority_class_for_nice(nice_of(getpid())); }

bool priority_set_thread_level(int32_t level) {
  int offset = 0;
  if (!priority_offset_for_level(level, &offset)) return false;
  return set_own_nice(clamp_nice(nice_of(getpid()) + offset));
}

bool priority_set_capture_level(int32_t level) {
  int offset = 0;
  if (!priority_offset_for_level(level, &offset)) return false;
  return set_own_nice(std::min(clamp_nice(nice_of(getpid()) + offset), kCaptureWeakestNice));
}

int32_t priority_thread_level() { return priority_level_for_offset(nice_of(gettid()) - nice_of(getpid())); }

void priority_give_way() { sched_yield(); }
