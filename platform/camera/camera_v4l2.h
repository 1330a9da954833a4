// The V4L2 capture backend: devices, modes and memory-mapped streaming of
// Video4Linux2 capture devices behind the camera backend ops table. Every
// device call goes through a system table: libv4l2 in the program (which
// also converts formats the device lacks), a scripted device in the tests.
//
// Ownership: the creator owns the backend (camera_v4l2_destroy after every
// stream is closed). Threads: list and stream calls on the caller's thread;
// each started stream has one thread of its own that dequeues buffers and
// calls the frame function; stop and close join it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/camera/camera_backend.h"

struct camera_v4l2_sys {
    void* self;
    int (*open)(void* self, const char* path, int flags);
    int (*close)(void* self, int fd);
    int (*ioctl)(void* self, int fd, unsigned long request, void* arg);  // -1 with errno
    void* (*mmap)(void* self, size_t length, int fd, int64_t offset);    // MAP_FAILED on failure
    int (*munmap)(void* self, void* start, size_t length);
    // > 0 when a buffer can be dequeued within timeout_ms, 0 on time-out.
    int (*poll)(void* self, int fd, int timeout_ms);
};

// The table over libv4l2 and poll(2).
camera_v4l2_sys camera_v4l2_libv4l2();

struct camera_v4l2;
// paths: the device nodes to look at; null: /dev/video0 .. /dev/video63.
camera_v4l2* camera_v4l2_create(const camera_v4l2_sys* sys, const char* const* paths, int count);
void camera_v4l2_destroy(camera_v4l2* backend);  // null is fine
camera_backend_ops camera_v4l2_ops(camera_v4l2* backend);
