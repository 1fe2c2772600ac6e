// Thread and process priorities in the Win32 scale: thread levels -15 (idle), -2..2, 15 (time critical);
// process classes 0x40 (idle), 0x20 (normal), 0x80 (high), 0x100 (real time). Each platform maps them onto
// what it offers and reads back what is in force, in the same scale. Any thread may call these.
#pragma once

#include <cstdint>

constexpr uint32_t kPriorityClassIdle = 0x40;
constexpr uint32_t kPriorityClassNormal = 0x20;
constexpr uint32_t kPriorityClassHigh = 0x80;
constexpr uint32_t kPriorityClassRealtime = 0x100;

constexpr int32_t kThreadPriorityIdle = -15;
constexpr int32_t kThreadPriorityLowest = -2;
constexpr int32_t kThreadPriorityBelowNormal = -1;
constexpr int32_t kThreadPriorityNormal = 0;
constexpr int32_t kThreadPriorityAboveNormal = 1;
constexpr int32_t kThreadPriorityHighest = 2;
constexpr int32_t kThreadPriorityTimeCritical = 15;

// Sets the priority class of the whole process. False, with the class in force left as it was, for a value
// that is no class or a priority the platform refuses.
bool priority_set_process_class(uint32_t priority_class);
// The process's priority class in force.
uint32_t priority_process_class();

// Sets the calling thread's level within the process's class. False, with the level in force left as it was,
// for a refused priority.
bool priority_set_thread_level(int32_t level);
// The calling thread's level in force.
int32_t priority_thread_level();

// Sets the calling capture thread's level (a port's reader and modem watcher, the journal's writer) as
// priority_set_thread_level does, except that on Linux a capture thread never runs weaker than a thread of
// the normal class at the normal level: a class or a level below normal lowers the window and the work
// beside the capture, not the capture. Its level then reads back as its distance from the class in force.
bool priority_set_capture_level(int32_t level);

// Lets a thread that waits for the calling thread's processor run first, if one does; returns at once
// otherwise. For long work at a low level, between its steps.
void priority_give_way();
