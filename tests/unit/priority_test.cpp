// The slider tables and how the Win32-scale priorities sit on nice values. Nothing here raises a priority
// outside a child process of its own.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/settings.h"
#include "platform/posix/priority_nice.h"
#include "platform/priority.h"
#include "serial/channel.h"

namespace {

TEST(Priority, SliderPositionsGiveClassesAndLevels) {
  const struct {
    int32_t position;
    uint32_t priority_class;
  } classes[] = {{0, 0x40}, {1, 0x20}, {2, 0x80}, {3, 0x100}, {4, 0}, {-1, 0}};
  for (const auto& c : classes) {
    settings.base_priority_level = c.position;
    EXPECT_EQ(priority_class_for(), c.priority_class) << c.position;
  }
  const struct {
    int32_t position;
    int32_t level;
  } levels[] = {{0, -15}, {1, -2}, {2, -1}, {3, 0}, {4, 1}, {5, 2}, {6, 15}, {7, 0}, {-1, 0}};
  for (const auto& l : levels) {
    settings.priority_level = l.position;
    EXPECT_EQ(thread_priority_for(), l.level) << l.position;
  }
}

// Every class and level combination is a nice value of its own, within range, and reads back as itself.
TEST(Priority, EveryCombinationReadsBackAsSet) {
  const uint32_t classes[] = {0x40, 0x20, 0x80, 0x100};
  const int32_t levels[] = {-15, -2, -1, 0, 1, 2, 15};
  for (const uint32_t c : classes) {
    int base = 0;
    ASSERT_TRUE(priority_nice_for_class(c, &base));
    EXPECT_EQ(priority_class_for_nice(base), c);
    for (const int32_t l : levels) {
      int offset = 0;
      ASSERT_TRUE(priority_offset_for_level(l, &offset));
      EXPECT_GE(base + offset, -20);
      EXPECT_LE(base + offset, 19);
      EXPECT_EQ(priority_level_for_offset(offset), l);
    }
  }
  int ignored = 0;
  EXPECT_FALSE(priority_nice_for_class(0, &ignored));
  EXPECT_FALSE(priority_offset_for_level(3, &ignored));
  // A nice value set from outside reads back as the nearest class, a tie as normal.
  EXPECT_EQ(priority_class_for_nice(2), 0x20u);
  EXPECT_EQ(priority_class_for_nice(19), 0x40u);
  EXPECT_EQ(priority_class_for_nice(-20), 0x100u);
}

// The classes and the levels keep their order on the nice scale, each step weaker by at least one, and the
// weakest combination (the sliders' defaults) stays within reach of the normal one: a reader at nice 10 or
// above lost bytes of fast lines beside a CPU-bound program on every processor.
TEST(Priority, OrderIsKeptAndTheWeakestStaysNearNormal) {
  const uint32_t classes[] = {0x40, 0x20, 0x80, 0x100};  // weakest first
  const int32_t levels[] = {-15, -2, -1, 0, 1, 2, 15};
  int previous = 20;
  for (const uint32_t c : classes) {
    int nice = 0;
    ASSERT_TRUE(priority_nice_for_class(c, &nice));
    EXPECT_LT(nice, previous) << std::hex << c;
    previous = nice;
  }
  previous = 40;
  for (const int32_t l : levels) {
    int offset = 0;
    ASSERT_TRUE(priority_offset_for_level(l, &offset));
    EXPECT_LT(offset, previous) << l;
    previous = offset;
  }
  int idle_class = 0, idle_level = 0;
  priority_nice_for_class(kPriorityClassIdle, &idle_class);
  priority_offset_for_level(kThreadPriorityIdle, &idle_level);
  EXPECT_LT(idle_class + idle_level, 10);
}

TEST(Priority, RefusedValuesLeaveWhatIsInForce) {
  const uint32_t before = priority_process_class();
  EXPECT_FALSE(priority_set_process_class(0));
  EXPECT_EQ(priority_process_class(), before);
}

// Changes the class to idle with two threads running, one at the lowest level and one at none, and ends the
// process, reporting what each thread then reads back.
[[noreturn]] void change_class_beside_two_threads() {
  std::atomic<int> stage{0};
  int32_t lowest = 99, normal = 99;
  auto at_stage = [&stage](int n) {
    while (stage.load() < n) std::this_thread::yield();
  };
  std::thread took_lowest([&] {
    priority_set_thread_level(kThreadPriorityLowest);
    stage.fetch_add(1);
    at_stage(3);
    lowest = priority_thread_level();
  });
  std::thread took_none([&] {
    stage.fetch_add(1);
    at_stage(3);
    normal = priority_thread_level();
  });
  at_stage(2);
  const bool set = priority_set_process_class(kPriorityClassIdle);
  stage.store(3);
  took_lowest.join();
  took_none.join();
  std::fprintf(stderr, "set %d class 0x%x lowest %d normal %d\n", set, priority_process_class(), lowest, normal);
  std::_Exit(0);
}

// A class moves every thread of the process, and each keeps its level: one that took a level before the class
// changed reads it back after, one that took none reads the normal level. The idle class is the weakest, so
// the change is made in a child process of its own: without privilege nothing could undo it.
TEST(PriorityDeathTest, ClassMovesEveryThreadEachKeepingItsLevel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(change_class_beside_two_threads(), testing::ExitedWithCode(0),
              "set 1 class 0x40 lowest -2 normal 0");
}

// Sets the idle class and ends the process, reporting the nice value a capture thread takes for each level
// and that of a thread taking the idle level.
[[noreturn]] void capture_levels_in_the_idle_class() {
  const bool set = priority_set_process_class(kPriorityClassIdle);
  std::string capture;
  for (const int32_t level : {-15, -2, -1, 0, 1, 2, 15}) {
    std::thread([&capture, level] {
      priority_set_capture_level(level);
      capture += " " + std::to_string(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    }).join();
  }
  int idle_level = 99;
  std::thread([&] {
    priority_set_thread_level(kThreadPriorityIdle);
    idle_level = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  }).join();
  std::fprintf(stderr, "set %d capture%s idle level %d\n", set, capture.c_str(), idle_level);
  std::_Exit(0);
}

// The capture threads never run weaker than nice 0: in the idle class (nice 4) every level up to the highest
// is held at 0, time critical still raises (4 - 9); a thread of another kind at the idle level is at 4 + 3.
// A thread starts with its creator's nice value, 4 here, so the capture threads raise theirs: without the
// privilege for it they keep the 4.
TEST(PriorityDeathTest, CaptureThreadsRunAtTheNormalLevelAtLeast) {
  if (geteuid() != 0) GTEST_SKIP() << "raising a nice value needs privilege";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(capture_levels_in_the_idle_class(), testing::ExitedWithCode(0),
              "set 1 capture 0 0 0 0 0 0 -5 idle level 7");
}

// The time slice the calling thread runs with, in nanoseconds; 0 where the kernel does not report one.
uint64_t own_slice_ns() {
  struct {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
  } attr{};
  return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0 ? attr.runtime : 0;
}

// A thread that takes a level (the capture threads do) asks for a short slice, so that its wake-ups preempt.
TEST(Priority, ThreadLevelAsksForAShortSlice) {
  std::thread([] {
    const uint64_t before = own_slice_ns();
    if (before == 0) GTEST_SKIP() << "this kernel reports no time slices";
    ASSERT_TRUE(priority_set_thread_level(-2));  // lowest: lowers this thread only
    EXPECT_EQ(priority_thread_level(), -2);
    EXPECT_EQ(own_slice_ns(), 100000u) << "the default was " << before;
  }).join();
}

}  // namespace
