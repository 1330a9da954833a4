// The poll thread: calls registered callbacks at fixed intervals, for media
// modules that need a slow periodic tick without a thread of their own.
// Started by the first registration; runs until the process ends. Callbacks
// run on the poll thread one after another (a pass every 5 ms); a callback
// must not remove its own entry. Any thread may add and remove.
#pragma once

#include <cstdint>

#define POLL_THREAD_MAX_ENTRIES 4096

typedef void (*poll_thread_callback)(void* user);

void poll_thread_init();
// Answers the entry index 1..4095; a full table is fatal ("j<MAX_ENTRIES").
// The first call comes once more than one interval has passed.
int poll_thread_add(void* user, poll_thread_callback callback, uint32_t interval_ms);
// Waits until the poll thread has let go of the entry; afterwards the
// callback is not called again.
void poll_thread_remove(int index);
