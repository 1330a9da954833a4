// Camera capture backends: one ops table that the capture code drives to
// list devices and their modes, negotiate a mode and receive frames. The
// fake camera (camera_fake.h) is the backend of the tests.
//
// Ownership: a backend outlives every stream opened through it; a stream is
// ended with close. Threads: list calls and the stream calls run on the
// caller's thread; the frame function is called on the backend's streaming
// thread (the fake camera: the thread calling camera_fake_deliver) and never
// after stop or close have returned.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of this module: -5500 .. -5599.
enum {
    CAMERA_BACKEND_OK = 0,
    CAMERA_BACKEND_E_INVALID = -5500,    // bad argument
    CAMERA_BACKEND_E_NO_DEVICE = -5501,  // device index unknown or the device vanished
    CAMERA_BACKEND_E_FORMAT = -5502,     // mode not offered
    CAMERA_BACKEND_E_STATE = -5503,      // stream not in the state the call needs
    CAMERA_BACKEND_E_IO = -5504,         // the device failed the call
};
const char* camera_backend_error_text(int code);

#define CAMERA_FOURCC(a, b, c, d)                                                              \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))
#define CAMERA_FOURCC_I420 CAMERA_FOURCC('I', '4', '2', '0')
#define CAMERA_FOURCC_YUY2 CAMERA_FOURCC('Y', 'U', 'Y', '2')
#define CAMERA_FOURCC_UYVY CAMERA_FOURCC('U', 'Y', 'V', 'Y')
#define CAMERA_FOURCC_HDYC CAMERA_FOURCC('H', 'D', 'Y', 'C')
#define CAMERA_FOURCC_MJPG CAMERA_FOURCC('M', 'J', 'P', 'G')
#define CAMERA_FOURCC_RGB24 CAMERA_FOURCC(' ', 'R', 'G', 'B')  // bottom-up B, G, R rows

#define CAMERA_BACKEND_NAME_BYTES 128

// One mode of a device: interval in 100 ns units (0 = the device gave none).
struct camera_backend_mode {
    uint32_t fourcc;
    uint32_t width;
    uint32_t height;
    uint32_t interval;
};

struct camera_backend_device {
    char name[CAMERA_BACKEND_NAME_BYTES];  // raw name as the device gives it
    char path[CAMERA_BACKEND_NAME_BYTES];
};

struct camera_backend_stream;

// A frame as the device gave it: sample time in seconds (0 = none).
typedef void (*camera_backend_frame_fn)(void* context, double sample_time, const uint8_t* data,
                                        size_t length);

struct camera_backend_ops {
    void* self;  // owned by whoever built the table
    int (*device_count)(void* self);
    int (*device_info)(void* self, int device, camera_backend_device* out);
    int (*mode_count)(void* self, int device);
    int (*mode_info)(void* self, int device, int mode, camera_backend_mode* out);
    int (*open)(void* self, int device, camera_backend_stream** out);
    // Offers a mode; the device may keep a slower interval than asked for.
    int (*set_mode)(camera_backend_stream* stream, const camera_backend_mode* mode);
    // Reads back the mode in force.
    int (*get_mode)(camera_backend_stream* stream, camera_backend_mode* out);
    int (*start)(camera_backend_stream* stream, camera_backend_frame_fn frame, void* context);
    int (*stop)(camera_backend_stream* stream);
    void (*close)(camera_backend_stream* stream);  // null is fine
};
