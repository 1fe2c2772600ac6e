// A thread of this process as the scheduler sees it: whether it sleeps or keeps its processor.
#pragma once

#include <sys/types.h>

// The calling thread's id, as /proc/self/task names it.
pid_t thread_id();
// The scheduler's state of thread `tid`: 'R' running or runnable, 'S' asleep, '?' when it cannot be read.
char thread_state(pid_t tid);
