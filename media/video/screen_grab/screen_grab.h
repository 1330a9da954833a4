// The screen-grab front end: makes the grabber the parameters ask for (the
// helper-process grabber, or the in-process one when they do not ask for
// the helper or the media configuration's "force_fallback_sharing" is true)
// and routes the later calls to it.
//
// Owner: the caller of create. create, destroy and the set_* calls on one
// control thread (a media framework worker); the callback runs on the
// grabber's own thread and must not destroy the grabber. Destroy joins
// that thread.
#pragma once

#include <cstdint>

struct videosurface;

// The capture parameters both grabbers take, 12 bytes as they travel.
struct screen_grab_params {
    uint8_t capture_window;   // 1: the window window_handle
    uint8_t capture_monitor;  // 1: the monitor monitor_handle
    uint8_t use_helper;       // 1: the helper program
    uint8_t show_cursor;
    uint32_t window_handle;   // an X11 window id
    uint32_t monitor_handle;  // an XRandR monitor index
};
static_assert(sizeof(screen_grab_params) == 12, "the parameters are 12 bytes");

// frame: one reference, dropped by the grabber when the call returns.
// x_moves, y_moves: the in-process grabber's four cursor displacements;
// null from the helper grabber.
typedef void (*screen_grab_callback)(void* context, videosurface* frame, const int* x_moves,
                                     const int* y_moves);

typedef struct screen_grab screen_grab;

// Answers 0, or the grabber's failure code (no grabber).
[[nodiscard]] int screen_grab_create(void* context, const screen_grab_params* params,
                                     screen_grab_callback callback, screen_grab** out);
void screen_grab_destroy(screen_grab* grab);  // null is fine
// The helper grabber passes them on to its helper; a running in-process
// grabber is re-targeted (window, monitor, cursor) from its next turn.
void screen_grab_set_params(screen_grab* grab, const screen_grab_params* params);
// The CPU trade-off: -1 low, 0 balanced, 1 high.
void screen_grab_set_option(screen_grab* grab, int option);
// The diagnostics switch and the object handle conditions go under.
void screen_grab_set_output(screen_grab* grab, bool diagnostics, uint64_t owner_handle);
// Whether the grabber is the helper-process one.
bool screen_grab_uses_helper(const screen_grab* grab);
