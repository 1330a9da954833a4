// The screen grab behind the video_screen_grab object: reads the 12-byte
// parameters of the "input" message, makes sure the window or monitor they
// name is there, and runs the grabber the screen-grab front end chooses
// (media/video/screen_grab/screen_grab.h): the helper program when the
// parameters ask for it and the media configuration does not force the
// in-process one ("force_fallback_sharing"), else the in-process grabber.
//
// Owner: the caller of start, until stop. start, stop and the set calls on
// one control thread (the object's worker); the frame callback runs on the
// grab's thread (the in-process grab thread or the helper's frame consumer)
// and must not stop the grab.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;

enum : size_t { MF_SCREEN_GRAB_PARAMS_LENGTH = 12 };

// The parameters as the client lays them out: four flag bytes, then the
// window handle (an X window id) and the monitor handle (as the desktop's
// monitor list gives it) in native byte order.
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
// SCREEN_X11_E_INVALID for a window or monitor that is not there, or the
// grabber's own failure code; no grab then.
int mf_screen_grab_source_start(const mf_screen_grab_params* params, int option,
                                mf_screen_grab_frame frame, void* user,
                                mf_screen_grab_source** out);
// Stops the grab (joins its thread; a helper program is asked to leave and
// waited for), then frees. Null is fine.
void mf_screen_grab_source_stop(mf_screen_grab_source* source);
// A helper grab gets the new parameters; an in-process grab keeps the
// rectangle it started with. SCREEN_X11_E_INVALID (and nothing changes)
// when they name a window or monitor that is not there.
int mf_screen_grab_source_set_params(mf_screen_grab_source* source,
                                     const mf_screen_grab_params* params);
void mf_screen_grab_source_set_option(mf_screen_grab_source* source, int option);
int mf_screen_grab_source_option(const mf_screen_grab_source* source);
// The grabber's diagnostics switch; its conditions ("shared window
// obscured", "screen grabbing failure") go under owner_handle.
void mf_screen_grab_source_set_output(mf_screen_grab_source* source, bool diagnostics,
                                      uint64_t owner_handle);
// Whether the helper program does the grabbing.
bool mf_screen_grab_source_uses_helper(const mf_screen_grab_source* source);
// The text of a failure code of start.
const char* mf_screen_grab_source_error_text(int code);
