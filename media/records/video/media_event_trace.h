// The event-trace record an owner installs in a media stage: the stage writes
// its state changes through it, each line beginning with the stage's name.
// The owner keeps the user data alive while the record is installed; the
// stage calls the callback on its own threads, possibly under its lock (the
// callback must not call back into the stage).
#pragma once

#include <cstdint>

struct media_event_trace {
    void (*callback)(void* user, uint64_t handle, const char* format, ...);
    void* user;
    uint64_t handle;  // the owning framework object's handle
};
