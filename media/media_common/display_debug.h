// Display-debug statistics for up to 8 video display windows: event rates
// and durations of each display pipeline stage, texture counts and memory,
// a throttle rate derived from them, and texts; printed as the "DPY" lines
// of media-debug slot 9. Process-wide, set up on first use; each display
// slot has its own lock, the display count is atomic. Any thread.
#pragma once

#include <cstdint>

#define DISPLAY_DEBUG_MAX_DISPLAYS 8

enum {
    DISPLAY_EVENT_NONE = 0,
    DISPLAY_EVENT_MAIN_SOURCE = 1,
    DISPLAY_EVENT_MAIN_UPLOAD = 2,
    DISPLAY_EVENT_RENDER = 3,
    DISPLAY_EVENT_PRESENT = 4,
    DISPLAY_EVENT_TEXTURE_CREATED = 5,
    DISPLAY_EVENT_TEXTURE_RELEASED = 6,
    DISPLAY_EVENT_RUNNING_ON = 7,
    DISPLAY_EVENT_RUNNING_OFF = 8,
    DISPLAY_EVENT_SELF_SOURCE = 9,
    DISPLAY_EVENT_SELF_UPLOAD = 16,
};

// A display id 0..7, or -1 when all are in use (the count still rises).
[[nodiscard]] int display_debug_create(const char* description);
// The textures must all be released (fatal otherwise); sets *id to -1.
void display_debug_destroy(int* id);
// id -1 is ignored; another id outside 0..7 or unused is fatal.
void display_debug_record(int id, int event, uint32_t first, uint32_t second, uint64_t duration_us);
// Frames per second to aim at, 10..100 (100 for id -1).
int display_debug_get_rate(int id);
void display_debug_set_flags(int id, uint32_t bits);
void display_debug_set_csc(int id, const char* text);   // 8191 characters at most
void display_debug_set_name(int id, const char* text);  // 1023 characters at most
// Builds the report into media-debug slot 9.
void display_debug_report();
void display_debug_periodic();
int display_debug_count();
