// Scaler core: queues the surfaces its video input receives (at most 8) and,
// in its run step, scales each to the configured size and hands it to its
// video output, optionally keeping surfaces at least a time spacing apart.
// Owner: the caller of video_scaler_create. video_scaler_receive runs on the
// producer's thread (through the input connection), everything else on the
// owning object's worker; the FIFO lock is never held while scaling or
// delivering.
#pragma once

#include <cstdint>

typedef struct media_block_allocator media_block_allocator;
struct mf_video_input_connection;
struct mf_video_output_connection;
struct videosurface;

enum : int {
    VIDEO_SCALER_FIFO = 8,
    VIDEO_SCALER_DEFAULT_WIDTH = 352,
    VIDEO_SCALER_DEFAULT_HEIGHT = 288
};

typedef struct video_scaler video_scaler;

// Null without an allocator (the core lives in one of its blocks).
video_scaler* video_scaler_create(media_block_allocator* allocator);
// Both connections must be disconnected; releases the queued surfaces. Null is fine.
void video_scaler_destroy(video_scaler* scaler);
mf_video_input_connection* video_scaler_input(video_scaler* scaler);
mf_video_output_connection* video_scaler_output(video_scaler* scaler);

// False (size kept) for a size the surfaces cannot have (1..4096, even).
[[nodiscard]] bool video_scaler_set_size(video_scaler* scaler, int width, int height);
void video_scaler_set_mode(video_scaler* scaler, bool keep_aspect, bool crop);
// Time-stamp ticks between two delivered surfaces; 0 delivers every one.
void video_scaler_set_interval(video_scaler* scaler, uint64_t spacing);

// Queues a reference of the surface; answers the number queued. A full FIFO
// drops the surface with a log line.
int video_scaler_receive(video_scaler* scaler, videosurface* surface);
// Scales and delivers queued surfaces while the output is connected.
void video_scaler_run(video_scaler* scaler);
