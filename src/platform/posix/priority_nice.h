// How the Win32-scale priorities sit on Linux nice values (-20 strongest .. 19 weakest).
//
// Linux has no priority of a whole process: every thread has its own nice value, and a new thread starts
// with its creator's. The process's class is therefore the nice value of its main thread (what the system
// tools show for the process), and a thread's level is its nice value's distance from that. Setting a class
// moves every thread of the process by the same step, so that each keeps its level, as a class change moves
// a whole process on Windows:
//
//   class      0x40 idle  0x20 normal  0x80 high  0x100 real time
//   nice             4          0          -5          -10
//
//   level      -15 idle  -2 lowest  -1 below  0 normal  1 above  2 highest  15 time critical
//   nice offset    +3        +2        +1         0        -1       -2          -9
//
// The weak end is kept close to the normal one, each step of the order one nice value: a nice value is a
// thread's share of a busy processor. A capture thread (a port's reader and watcher, the journal's writer)
// never takes a nice value above 0, whatever the class and level: the sliders' defaults (the idle class, the
// idle level) lower the window and the work beside the capture, while a reader at nice 7 beside a CPU-bound
// program on its processors stamped single bytes up to 1.5 ms late (at nice 0: 51 us; bench_priority
// measures both). The policy for idle work (SCHED_IDLE) is not used: on a kernel that does not preempt a
// thread inside a system call the scheduler counts a processor that runs only such a thread as idle, and a
// reader woken there waits for the thread's call to end.
//
// The class and level nice values add up to -19..7, so every combination is a nice value of its own and
// reads back as what was set; a capture thread held at nice 0 reads back as its distance from the class (in
// the idle class, nice 4, the highest level, 2). Read back, a nice value gives the nearest class (ties to
// normal) and an offset the nearest level. No real-time scheduling policy is used, even where it would be granted: a reader
// spinning under it on a flooded line could lock up the machine. Raising a priority (lowering a nice value)
// needs privilege; without it the request is refused and what is in force stays, as it reads back. A level
// is meant for the port threads: set on the main thread it would move the class as well.
#pragma once

#include <cstdint>

// The weakest nice value a capture thread takes.
constexpr int kCaptureWeakestNice = 0;

// The nice value for a class; false for a value that is no class.
bool priority_nice_for_class(uint32_t priority_class, int* nice);
// The class a nice value of the main thread stands for.
uint32_t priority_class_for_nice(int nice);
// The nice offset for a level; false for a value that is no level.
bool priority_offset_for_level(int32_t level, int* offset);
// The level a thread's nice offset from the main thread stands for.
int32_t priority_level_for_offset(int offset);
