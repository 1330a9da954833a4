// The in-process screen grabber on X11: a thread of its own copies the
// target rectangle of the screen (the whole screen when its width is 0),
// draws the cursor in when asked, builds the frame through the frame engine
// and hands the delivered view to the callback, then waits the period the
// engine's rule gives for the measured capture time.
//
// Owner: the caller of create. create/destroy/set_* on one control thread;
// the callback runs on the grab thread and must not destroy the grabber.
#pragma once

#include <cstdint>

struct videosurface;

struct screen_grab_inproc_x11_params {
    const char* display;  // null: $DISPLAY (copied at create)
    int left;             // target rectangle in screen coordinates; width 0: whole screen; a
                          // width with no height: nothing (a monitor that is not there)
    int top;
    int width;
    int height;
    bool show_cursor;
    int option;  // CPU trade-off: -1 low, 0 balanced, 1 high
    // A window to follow (0: none): the capture takes its rectangle on every
    // turn (the rectangle above when it is gone), and other processes'
    // windows over it are painted as a grey checkerboard.
    uint32_t window;
    uint32_t own_pid;  // the process whose windows never cover it (0: ours)
};

// frame: the capture, cropped to the delivered size, with one reference that
// the grabber drops after the call; x_moves/y_moves: the four cursor
// displacements (before-before, after-after, before-after, after-before).
typedef void (*screen_grab_inproc_x11_callback)(void* context, videosurface* frame,
                                                const int x_moves[4], const int y_moves[4]);

typedef struct screen_grab_inproc_x11 screen_grab_inproc_x11;

// Answers 0 and starts the grab thread, or a SCREEN_X11_E_* code.
[[nodiscard]] int screen_grab_inproc_x11_create(const screen_grab_inproc_x11_params* params,
                                                void* context,
                                                screen_grab_inproc_x11_callback callback,
                                                screen_grab_inproc_x11** out);
// Stops and joins the grab thread, then frees. Null is fine. A grab thread
// waiting for the X server to end its period is woken at once.
void screen_grab_inproc_x11_destroy(screen_grab_inproc_x11* grab);
// New target, cursor switch and option for the running grabber (next turn).
void screen_grab_inproc_x11_retarget(screen_grab_inproc_x11* grab,
                                     const screen_grab_inproc_x11_params* params);
// Frames delivered so far.
uint32_t screen_grab_inproc_x11_frames(screen_grab_inproc_x11* grab);
// "shared window obscured" (kind 60) goes under owner_handle, every eighth
// capture; the switch is kept, the condition is raised whatever it says.
void screen_grab_inproc_x11_set_diagnostics(screen_grab_inproc_x11* grab, bool enabled,
                                            uint64_t owner_handle);
