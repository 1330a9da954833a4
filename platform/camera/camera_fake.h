// The fake camera: scripted devices with modes in I420, YUY2, UYVY, RGB24
// and MJPG that deliver a moving pattern whose pixels code the frame
// number, with faults a test injects (short buffers, bad JPEG, a vanished
// device). Sample times come from the test, so time jumps are the test's.
//
// Ownership: the creator; destroy after every stream is closed. Threads:
// the script calls and camera_fake_deliver on one test thread at a time;
// the backend calls from any thread (one lock inside). Stop and close wait
// for a frame being handed over on another thread, so no frame function
// runs once they have returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/camera/camera_backend.h"

struct camera_fake;

camera_fake* camera_fake_create();
void camera_fake_destroy(camera_fake* fake);  // null is fine
// The ops table of this fake (its self is the fake).
camera_backend_ops camera_fake_ops(camera_fake* fake);

// Answers the new device index.
int camera_fake_add_device(camera_fake* fake, const char* name, const camera_backend_mode* modes,
                           int count);
// The device vanishes: open, set_mode and start fail, frames stop.
void camera_fake_remove_device(camera_fake* fake, int device);
// While set, stop fails on the device (the stream keeps delivering); close
// still ends it.
void camera_fake_fail_stop(camera_fake* fake, int device, bool fail);

enum camera_fake_fault {
    CAMERA_FAKE_FAULT_NONE = 0,
    CAMERA_FAKE_FAULT_SHORT = 1,     // half the buffer
    CAMERA_FAKE_FAULT_BAD_JPEG = 2,  // JPEG bytes overwritten after the header
};

// Delivers one frame of the open, started stream of device to its frame
// function on the calling thread. Answers 0 or CAMERA_BACKEND_E_STATE.
int camera_fake_deliver(camera_fake* fake, int device, double sample_time, camera_fake_fault fault);
// Waits until the device's stream is started, at most timeout_ms; answers
// whether it is. A feeding thread sleeps here while nobody watches.
bool camera_fake_wait_started(camera_fake* fake, int device, int timeout_ms);
// Frames delivered so far by the device (the next frame's number).
uint32_t camera_fake_frames(camera_fake* fake, int device);

// The pattern's luma at (x, y) of frame n, for checks.
uint8_t camera_fake_luma(uint32_t frame, int x, int y);

// Frame codes: while on, every frame of the device carries its number
// (n & 0xFFFF) in two blocks of 16 luma cells, 8 x 8 pixels each, 240 for a
// set bit and 16 for a clear one, at (16, 16) and (width - 96, height - 32):
// the layout the video utilities' frame code reader reads
// (videosurface_read_frame_code). Pictures narrower than 96 or lower than
// 32 pixels get no code. Off at first, so the pattern alone is delivered.
void camera_fake_set_frame_codes(camera_fake* fake, int device, bool on);
// The number of the device's next frame (its pattern's phase and code);
// frames count on from it.
void camera_fake_set_next_frame(camera_fake* fake, int device, uint32_t frame);
// The luma plane (width x height, rows stride bytes apart) of frame n as the
// device paints it: the pattern, with the code blocks when coded. The
// reference a receiver compares a coded frame with.
void camera_fake_paint_luma(uint32_t frame, int width, int height, bool coded, uint8_t* plane,
                            size_t stride);
