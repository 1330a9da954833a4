// One pass of the consumer of the helper's shared block: heartbeats both
// ways, the frame hand-off through frame_ready, the hold of unchanged
// frames, the checked read and the pacing. The caller's thread loops over
// passes, sleeps as told, restarts the helper when told and hands the
// surface on. Times come from the caller (media clock), so tests drive it.
//
// Owner: the caller; one thread at a time per consumer.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;

struct screen_grab_consumer {
    uint32_t last_helper_heartbeat;
    uint64_t heartbeat_time_ms;  // helper heartbeat last moved, or helper last started
    uint64_t last_frame_time;    // 90 kHz time of the last delivered frame
    uint64_t last_delivery_ms;   // for the pacing
    uint32_t empty_polls;
    uint32_t source_id;
    uint32_t dropped;  // frames refused by the header check
};

enum screen_grab_step_kind {
    SCREEN_GRAB_STEP_EMPTY = 0,    // no frame waited
    SCREEN_GRAB_STEP_HOLD = 1,     // an unchanged frame held back; frame_ready stays set
    SCREEN_GRAB_STEP_DROPPED = 2,  // a frame with a bad header, released
    SCREEN_GRAB_STEP_FRAME = 3,    // surface holds the frame (one reference for the caller)
};

struct screen_grab_step {
    int kind;
    uint32_t sleep_ms;
    bool restart_helper;  // the helper fell silent: start a new one (the caller resets
                          // heartbeat_time_ms)
    bool raise_failure;   // helper_failed, or over 200 empty passes
    uint32_t changed_blocks;
    videosurface* surface;
    uint8_t hints[160 * 100];
};

void screen_grab_consumer_init(screen_grab_consumer* c, uint32_t source_id, uint64_t now_ms,
                               uint64_t now_90k);
// block: the mapped shared block of size bytes.
void screen_grab_consumer_pass(screen_grab_consumer* c, uint8_t* block, size_t size,
                               uint32_t process_id, uint64_t now_ms, uint64_t now_90k,
                               screen_grab_step* step);
