// Camera capture over a capture backend (platform/camera): lists devices
// with their sizes, rates and pixel formats, negotiates a mode in a fixed
// order of preference, and turns each device frame into a YUV420 surface,
// time-stamped and centre-cropped to the target size, for the one owner that
// created the capture.
//
// Ownership: the creator owns the record (camera_windows_destroy). The
// backend (camera_windows_set_backend) outlives every capture.
// Threads: the operations run on the owner's worker threads, serialised by
// one process-wide lock; the frame callback runs on the backend's streaming
// thread without it and hands each surface to the owner's frame callback
// (one reference lent for the call; none for a frame dropped while muted).
#pragma once

#include <cstdint>

#include "platform/camera/camera_backend.h"

struct videosurface;
struct camera_windows;

#define CAMERA_MAX_RESOLUTIONS 32

// Format bits of resolution entries and of the preference mask.
enum : uint32_t {
    CAMERA_FORMAT_I420 = 0x01,
    CAMERA_FORMAT_YUY2 = 0x02,
    CAMERA_FORMAT_RGB24 = 0x04,
    CAMERA_FORMAT_MJPG = 0x08,
    CAMERA_FORMAT_WIDE = 0x10,     // 1.6 < width / height < 1.9
    CAMERA_FORMAT_DERIVED = 0x20,  // a crop of a larger captured size
    CAMERA_FORMAT_UYVY = 0x40,
    CAMERA_FORMAT_HDYC = 0x80,
    CAMERA_FORMAT_ALL = 0xCF,
};

struct camera_resolution_entry {
    uint16_t width;
    uint16_t height;
    uint16_t source_width;
    uint16_t source_height;
    uint32_t format_flags;
    float cpu_cost;
    uint32_t min_bit_rate;
    float frame_rate;
};

struct camera_device_info {
    char name[128];
    char friendly_name[128];
    uint32_t resolution_count;
    camera_resolution_entry resolutions[CAMERA_MAX_RESOLUTIONS];
};

typedef void (*camera_frame_callback)(void* context, videosurface* surface);

// Process-wide: the backend every capture uses (null: no cameras).
void camera_windows_set_backend(const camera_backend_ops* ops);
// Process-wide preference mask (initially CAMERA_FORMAT_ALL).
void camera_windows_set_format_mask(uint32_t mask);

camera_windows* camera_windows_create(void* frame_context, camera_frame_callback frame_callback,
                                      bool muted);
void camera_windows_destroy(camera_windows* c);  // null is fine
void camera_windows_set_output(camera_windows* c, bool diagnostics, uint64_t owner_handle);
// "default" names the first device of the last enumeration.
void camera_windows_set_device(camera_windows* c, const char* name);
struct camera_preferences;
void camera_windows_set_preferences(camera_windows* c, const camera_preferences* preferences);
// Runs the size policy (camera_reselect.h) and applies its choice: opens the
// device or renegotiates its mode. force: apply even an unchanged choice.
void camera_windows_reselect(camera_windows* c, uint32_t bit_rate, float cpu_measure, bool force);
void camera_windows_mute(camera_windows* c, bool muted);
// Applies a size: renegotiates the open device, or opens the named device.
void camera_windows_set_resolution(camera_windows* c, int target_width, int target_height,
                                   int capture_width, int capture_height);
void camera_windows_close_device(camera_windows* c);

// Counts the devices with a usable format; fills at most capacity entries.
[[nodiscard]] int camera_windows_enumerate_devices(camera_device_info* devices, int capacity);
// Converts a device name: at most 127 characters, every one that is not
// alphanumeric a blank; empty gives "Unnamed Device".
void camera_windows_convert_name(const char* raw, char out[128]);

// State for the owner and tests (read under the lock).
struct camera_windows_state {
    int capture_width;
    int capture_height;
    int target_width;
    int target_height;
    uint32_t format;  // VIDEOSURFACE_PIXEL_FORMAT_* or 0
    bool open;
    bool running;
    uint64_t capture_time;
    uint32_t stream_id;
    uint32_t dropped_limit;  // frames closer than the rate limit
    uint32_t dropped_bad;    // short or undecodable frames
};
camera_windows_state camera_windows_get_state(camera_windows* c);
// The "windows_cam" log lines, oldest first (for reports and tests).
int camera_windows_print_log(char* buffer, size_t size);
