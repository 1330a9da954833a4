// The engine of the video_file object: plays a raw YUV 4:2:0 file (see
// media/video/videofile) as a live source. Each periodic run reads the frames
// that fell due, paints the frame counter into them, shrinks each to what its
// consumer asks for and hands it to every connected output.
//
// Owner: the caller of create. Every call runs on one thread at a time (the
// object's framework worker); the consumer callbacks run inside periodic.
#pragma once

#include <cstdint>

struct mf_video_output_connection;
typedef struct mf_video_file_player mf_video_file_player;

enum : uint32_t {
    MF_VIDEO_FILE_DEFAULT_LIMIT = 100000,
    MF_VIDEO_FILE_IDLE_INTERVAL = 3003,   // 90 kHz ticks between runs without a file
    MF_VIDEO_FILE_RESTART_AFTER = 10000,  // ticks late after which the schedule restarts
    MF_VIDEO_FILE_MAX_BURST = 3,          // frames one run produces at most
};

// Trace lines ("[name] size hint WxH"); null write: no tracing.
struct mf_video_file_trace {
    void (*write)(void* user, const char* text);
    void* user;
};

// name: the object's name for trace lines (copied, at most 63 characters).
mf_video_file_player* mf_video_file_player_create(const char* name);
// Every output must be disconnected. Null is fine.
void mf_video_file_player_destroy(mf_video_file_player* player);

// The output of the index, made on first use (new outputs go first in the
// delivery order).
mf_video_output_connection* mf_video_file_player_output(mf_video_file_player* player,
                                                        uint16_t index);
// Closes the open file, then opens path. False when it cannot be opened (the
// player then has no file). With a file the frame limit becomes the smaller of
// the limit and the file's frame count, or the frame count when it was 0.
bool mf_video_file_player_open(mf_video_file_player* player, const char* path);
bool mf_video_file_player_has_file(const mf_video_file_player* player);
// 0 stands for the open file's frame count.
void mf_video_file_player_set_limit(mf_video_file_player* player, uint32_t limit);
uint32_t mf_video_file_player_limit(const mf_video_file_player* player);
void mf_video_file_player_set_reflection(mf_video_file_player* player, bool on);
// Reads ahead through the bytes of the next min(frames, frame count) frames.
void mf_video_file_player_prefetch(mf_video_file_player* player, uint32_t frames);
void mf_video_file_player_set_trace(mf_video_file_player* player, mf_video_file_trace trace);
// Frames produced so far (also those whose read failed).
uint32_t mf_video_file_player_counter(const mf_video_file_player* player);

// One run at the due time (90 kHz); answers the ticks to the next run.
uint64_t mf_video_file_player_periodic(mf_video_file_player* player, uint64_t due_time);

// The steps of a run, exposed for tests.
// The file frame shown for the counter's frame: counter mod limit, or with
// reflection forwards then backwards (0, 1, .., limit-1, limit-2, .., 0).
uint32_t mf_video_file_frame_index(uint32_t counter, uint32_t limit, bool reflection);
// Moves the schedule for a run at due_time: answers how many frames are due
// now (at most MF_VIDEO_FILE_MAX_BURST) and advances next_frame_time past them.
// A run early, or more than MF_VIDEO_FILE_RESTART_AFTER ticks late, restarts
// the schedule with one frame instead of catching up.
uint32_t mf_video_file_schedule(uint64_t* next_frame_time, uint64_t due_time, uint64_t interval);
