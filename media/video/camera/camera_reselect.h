// Camera size policy and per-consumer scaling: picks, from the sizes the
// camera offers, the one that best fits the call's bit rate, the CPU, the
// frame rate and the owner's limits, holding upgrades off for a while; and
// scales each captured frame for every consumer (encoder, self view) to the
// size that consumer asks for.
//
// One process-wide state with a lock of its own (taken after the capture
// lock). Any thread; time is the media clock (media_time.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/camera/camera_capture.h"

struct videosurface;

#define CAMERA_CONSUMER_CHANNELS 4
#define CAMERA_RESELECT_TEXT 3840

struct camera_preferences {
    uint32_t min_width;
    uint32_t min_height;
    uint32_t max_width;
    uint32_t max_height;
    int32_t cpu_tradeoff;  // -1 low CPU, 0 balanced, 1 high CPU
    uint8_t prefer_16_9;
    uint8_t second_flag;  // the owner's
};

struct camera_consumer_request {
    uintptr_t consumer;  // identity; 0 = none
    uint32_t input_width;
    uint32_t input_height;
    uint32_t hint_width;  // 0: no hint
    uint32_t hint_height;
    float cpu;
    uint32_t bit_rate;
    uint32_t stage_value;
    uint8_t fit_exactly;
    uint32_t consumer_kind;
};

struct camera_choice {
    uint32_t width;
    uint32_t height;
    uint32_t source_width;
    uint32_t source_height;
    uint32_t flags;
    float frame_rate;
    uint32_t switch_count;
};

void camera_reselect_init();  // also resets the state (tests)
void camera_reselect_restart_timer();
void camera_reselect_set_preferences(const camera_preferences* preferences);
void camera_reselect_set_output(bool diagnostics, uint64_t owner_handle);
void camera_reselect_set_devices(const camera_device_info* devices, int count);
// False when no device is known.
bool camera_reselect_first_device_name(char name[128]);
void camera_reselect_choose(const char* device_name, uint32_t bit_rate, float cpu_measure,
                            bool must);
camera_choice camera_reselect_choice();
// The policy text, then the consumer text; answers the characters written.
int camera_reselect_text(char* buffer, size_t size);
// "I420 " "YUYV " "RGB " "MJPG " "16:9 " "MADEUP " for the bits set.
int camera_format_flags_text(char* buffer, size_t size, uint32_t flags);

// A new reference to the surface at the size chosen for the consumer; none
// for none.
videosurface* camera_windows_scale_for_consumer(videosurface* surface,
                                                const camera_consumer_request* request);
