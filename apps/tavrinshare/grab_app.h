// The helper's steering through the shared grab block: its identifier from
// the command line, the block's own checks, and the 20 ms tick that decides
// whether the helper leaves, waits or captures. Pure over the block and a
// clock the caller passes, so that tests drive it with a block of their own
// and a moved clock.
//
// One thread (the helper's). The block is shared with the main program,
// which writes the stop request, the parameters and its heartbeat; every
// value read from it is outside input.
#pragma once

#include <cstdint>
#include <cstdio>

// The identifier as the helper reads its last argument: hexadecimal digit
// by digit into 32 bits (only the last eight count); any other character
// shifts in a 0.
uint32_t grab_app_parse_id(const char* text);

// The block's byte offsets beyond the frame header.
enum : unsigned {
    GRAB_APP_CAPTURE_WINDOW = 33,
    GRAB_APP_CAPTURE_MONITOR = 34,
    GRAB_APP_WINDOW_HANDLE = 36,
    GRAB_APP_MONITOR_HANDLE = 40,
    GRAB_APP_SHOW_CURSOR = 44,
    GRAB_APP_STOP_REQUEST = 45,
    GRAB_APP_HELPER_EXITED = 46,
};

struct grab_app_state {
    uint32_t own_id = 0;
    uint32_t main_pid = 0;
    uint32_t main_heartbeat = 0;       // as seen at the previous tick
    int64_t heartbeat_changed_ns = 0;  // when it last moved
    // The capture parameters last taken from the block.
    bool capture_window = false;
    bool capture_monitor = false;
    uint32_t window = 0;
    uint32_t monitor = 0;
};

enum grab_app_step {
    GRAB_APP_EXIT = 0,     // helper_exited is set: leave now
    GRAB_APP_WAIT = 1,     // the previous frame is not taken yet
    GRAB_APP_CAPTURE = 2,  // make a frame
};

// Start-up: clears frame_ready and starts the heartbeat's silence clock.
void grab_app_start(grab_app_state* state, uint8_t* block, uint32_t own_id, int64_t now_ns);

// One tick: stop request, identifier, own heartbeat, main heartbeat (more
// than 5 s still: leave), parameters, frame_ready. Lines go to `log`.
grab_app_step grab_app_tick(grab_app_state* state, uint8_t* block, int64_t now_ns, FILE* log);

// Sets helper_exited (release order).
void grab_app_mark_exited(uint8_t* block);
// Sets helper_failed.
void grab_app_mark_failed(uint8_t* block);

// Whether the main program's current parameters ask for one window
// (read from the block itself at capture time).
bool grab_app_block_wants_window(const uint8_t* block);
