// A one-shot snapshot request an owner hands to a video stage: the stage
// gives the next surface it handles to the callback (a borrowed surface; the
// callback references it to keep it), or null when the stage ends or a newer
// request replaces this one first. The callback runs on the stage's worker.
#pragma once

#include <cstdint>

struct videosurface;

struct video_snapshot_request {
    void (*callback)(void* user, videosurface* surface, const uint32_t values[4]);
    void* user;
    uint32_t values[4];  // handed back unchanged
};
