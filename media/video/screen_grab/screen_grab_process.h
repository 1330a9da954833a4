// The screen grabber that runs the capture in a helper program: makes a
// private shared block for it (see platform/ipc/shared_block.h), starts
// "tavrinshare" beside our executable with "--block NAME ID", passes the
// capture parameters through the block, and runs a consumer thread that
// takes each frame the helper writes (screen_grab_consumer.h) and hands it
// to the owner's callback. A helper whose heartbeat stands still for over
// 5 s is replaced by a new one on a new block with a new identifier, which
// makes a surviving old helper leave.
//
// Owner: the caller of create. create, set_params, set_option,
// set_diagnostics and destroy on one control thread; the callback runs on
// the consumer thread and must not destroy the grabber.
#pragma once

#include <cstdint>

struct videosurface;

struct screen_grab_process_params {
    bool capture_window;
    bool capture_monitor;
    bool show_cursor;
    uint32_t window_handle;   // an X11 window id
    uint32_t monitor_handle;  // an XRandR monitor index
};

// frame: one reference, dropped by the consumer when the call returns.
typedef void (*screen_grab_process_callback)(void* context, videosurface* frame);

typedef struct screen_grab_process screen_grab_process;

// helper: the helper program's path; null for "tavrinshare" in the folder
// of our own executable. Never fails for a helper that does not start: the
// heartbeat rule keeps trying. Answers 0, or SCREEN_GRAB_E_BLOCK when no
// shared block could be made.
[[nodiscard]] int screen_grab_process_create(const char* helper,
                                             const screen_grab_process_params* params,
                                             void* context, screen_grab_process_callback callback,
                                             screen_grab_process** out);
// The stop sequence: joins the consumer thread, asks the helper to leave
// and waits for it at most 1500 polls of 1 ms, then unmaps. Null is fine.
void screen_grab_process_destroy(screen_grab_process* grab);
void screen_grab_process_set_params(screen_grab_process* grab,
                                    const screen_grab_process_params* params);
// The CPU trade-off (-1, 0, 1): kept; the helper's capture does not use it.
void screen_grab_process_set_option(screen_grab_process* grab, int option);
// Conditions ("screen grabbing failure", kind 61) go under owner_handle.
void screen_grab_process_set_diagnostics(screen_grab_process* grab, bool enabled,
                                         uint64_t owner_handle);

struct screen_grab_process_stats {
    uint32_t frames;         // handed to the callback
    uint32_t dropped;        // refused by the header check
    uint32_t helper_starts;  // successful starts of the helper
    uint32_t start_failures;
    uint32_t timeouts;  // helpers replaced for a silent heartbeat
    int helper_pid;     // the current helper's process id (0: none)
    bool destroy_timed_out;
};
screen_grab_process_stats screen_grab_process_get_stats(screen_grab_process* grab);
