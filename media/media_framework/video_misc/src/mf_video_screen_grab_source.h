// The screen grab behind the video_screen_grab object: reads the 12-byte
// parameters of the "input" message and runs the in-process X11 grabber on
// the rectangle they name (the whole screen, one window or one monitor).
// This desktop has no separate grab program, so a request for it is served
// in process too.
//
// Owner: the caller of start, until stop. start, stop and the set calls on
// one control thread (the object's worker); the frame callback runs on the
// grab thread and must not stop the grab.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;

enum : size_t { MF_SCREEN_GRAB_PARAMS_LENGTH = 12 };

// The parameters as the client lays them out: four flag bytes, then the
// window and monitor handles in native byte order.
struct mf_screen_grab_params {
    uint8_t one_window;
    uint8_t one_monitor;
    uint8_t use_helper;
    uint8_t show_cursor;
    uint32_t window;
    uint32_t monitor;
};

// The whole desktop, grabbed in process, with the cursor.
mf_screen_grab_params mf_screen_grab_params_default();
mf_screen_grab_params mf_screen_grab_params_read(const uint8_t bytes[MF_SCREEN_GRAB_PARAMS_LENGTH]);

// frame: one reference that the grab drops after the call.
typedef void (*mf_screen_grab_frame)(void* user, videosurface* frame);

typedef struct mf_screen_grab_source mf_screen_grab_source;

// Starts the grab with the CPU trade-off (-1 low, 0 balanced, 1 high). 0, or
// a SCREEN_X11_E_* code (SCREEN_X11_E_INVALID for a window or monitor that
// does not exist) and no grab.
int mf_screen_grab_source_start(const mf_screen_grab_params* params, int option,
                                mf_screen_grab_frame frame, void* user,
                                mf_screen_grab_source** out);
// Stops and joins the grab thread, then frees. Null is fine.
void mf_screen_grab_source_stop(mf_screen_grab_source* source);
// A grab in process keeps the rectangle it started with.
void mf_screen_grab_source_set_params(mf_screen_grab_source* source,
                                      const mf_screen_grab_params* params);
void mf_screen_grab_source_set_option(mf_screen_grab_source* source, int option);
int mf_screen_grab_source_option(const mf_screen_grab_source* source);
