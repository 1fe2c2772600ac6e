// The word wait of a Windows without WaitOnAddress (Windows 7): the sleepers of a word sleep on a condition
// variable of one of a fixed table of places, chosen by the word's address, and look at the word under that
// place's lock; a waker takes the same lock before it wakes them. So a wake-up that follows a change of the
// word is never lost: either the sleeper looks after the change and does not sleep, or it sleeps before the
// waker takes the lock and is woken. Words that share a place wake each other now and then, which a caller of
// word_wait takes as the early return it allows. Any thread; the table needs no start-up (all zero is ready).
#pragma once

#include <cstdint>

// As word_wait_address and word_wake_address (platform/word_wait.h); a wake-up of one sleeper may wake every
// sleeper of the place.
void word_table_wait(const void* address, uint32_t value, int32_t timeout_ms);
void word_table_wake(const void* address);
