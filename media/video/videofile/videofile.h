// Raw video files: headerless YUV 4:2:0 frames (Y rows, then U, then V),
// their size and frame rate in the file name ("name_640x360_25.yuv": the
// first underscore followed by WIDTHxHEIGHT_RATE). Reading loops over the
// file. Owner: the caller of videofile_open, until videofile_close. One
// thread at a time per file.
#pragma once

#include <cstdint>

#include "media/records/video/video_error.h"

struct videosurface;
typedef struct videofile videofile;

enum : uint32_t {
    VIDEOFILE_WRITE = 1,  // create or truncate for writing; else read
};

// None when the file cannot be opened ("ERROR: Could not open file %s" on
// standard output), when its name carries no size and rate, when the size or
// rate is 0 or the size is not a YUV420 picture, or, for reading, when the
// file holds no whole frame.
videofile* videofile_open(const char* path, uint32_t flags);
void videofile_close(videofile* f);  // null is fine

// Reading: the frame at the current index as a new YUV420 surface stamped
// with the file's next timestamp (90 kHz, + 90000 / rate each frame); the
// index then moves on, back to 0 after the last frame. None on a short read.
videosurface* videofile_read_next_frame(videofile* f);
// The frame at index modulo the frame count, as above.
videosurface* videofile_read_frame(videofile* f, uint32_t index);
// Reads and drops min(count, frame count) frames' bytes from the current
// file position (a short read stops it); the frame index stays.
void videofile_skip_frames(videofile* f, uint32_t count);

// This module's failure codes (row "video files").
constexpr int videofile_error(video_error_kind kind) {
    return video_error_code(video_error_module::files, kind);
}

// Writing: the surface taken as YUV420 and appended. VIDEO_OK, or the
// no_surface code for none, bad_size when its size is not the file's,
// unsupported when it cannot be converted, file when the write fails.
[[nodiscard]] int videofile_write_frame(videofile* f, videosurface* s);

uint32_t videofile_get_width(const videofile* f);
uint32_t videofile_get_height(const videofile* f);
uint32_t videofile_get_frame_rate(const videofile* f);
uint32_t videofile_get_frame_count(const videofile* f);  // whole frames; writing: written
