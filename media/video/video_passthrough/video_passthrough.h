// Passthrough: a process-wide table of received H.264 streams that an
// encoder may forward unchanged instead of decoding and coding them again.
// The decoding side allocates an id per stream, stamps it on its decoded
// surfaces, feeds the entry its RTP packets and per-frame measurements; an
// encoder that finds the id on its input asks to join and, while joined,
// takes the stream's frames as RTP-format surfaces holding the packets.
//
// Any thread: the table lock guards slots and reference counts, each entry's
// lock its packets, measurements and joined encoders. Every operation holds
// a reference on the entry for its duration; a sub-entry handed to an
// encoder keeps one until video_passthrough_deactivate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "media/records/video/media_event_trace.h"

struct rtp_packet;
struct videosurface;

// The switch the H.264 glue of both video stages reads before it feeds or
// joins the table (on by default; the media debug console and test benches
// set it). One word, read without a lock.
extern std::atomic<bool> h264_passthrough_enabled;

#define VIDEO_PASSTHROUGH_SLOTS 512
#define VIDEO_PASSTHROUGH_FIRST_ID 0xC0FFE000ull
#define VIDEO_PASSTHROUGH_MAX_SURFACES 64
#define VP_MAX_REF 2048
// mflags of an assembled frame: whole (last packet marked, nothing lost),
// and intra (copied from the decoded picture, which the decoding side marks
// when every slice was intra). A whole intra frame is a key frame: it
// answers a joined encoder's refresh wish.
#define VIDEO_PASSTHROUGH_FRAME_COMPLETE 0x4u
#define VIDEO_PASSTHROUGH_FRAME_REFRESH 0x8u

// Join failure reasons (the encoder stage prints them).
enum : uint32_t {
    VIDEO_PASSTHROUGH_BITRATE = 0x80,
    VIDEO_PASSTHROUGH_MBPS = 0x100,
    VIDEO_PASSTHROUGH_FRAME_SIZE = 0x200,
    VIDEO_PASSTHROUGH_PACKET_SIZE = 0x400,
    VIDEO_PASSTHROUGH_CABAC = 0x800,
    VIDEO_PASSTHROUGH_TX_LOSS = 0x400000,
    VIDEO_PASSTHROUGH_RX_LOSS = 0x800000,
    VIDEO_PASSTHROUGH_RX_FRAME_FLAGS = 0x1000000,
    VIDEO_PASSTHROUGH_FRAME_RATE = 0x4000000,
};

typedef struct video_passthrough_sub video_passthrough_sub;

// A new entry's id, or 0 when its slot holds another live id.
uint64_t video_passthrough_new_id(const char* name);
void video_passthrough_release(uint64_t id);  // 0 is fine

// False (nothing kept) while no encoder has joined.
[[nodiscard]] bool video_passthrough_add_packet(uint64_t id, rtp_packet* packet,
                                                bool track_continuity);
// codec_info: {uses CABAC, second word}. Measures, then assembles the held
// packets into a frame for the joined encoders.
void video_passthrough_update_stats(uint64_t id, videosurface* decoded,
                                    const uint32_t codec_info[2], uint32_t frame_flags);

struct video_passthrough_request {
    uint32_t bit_rate;
    uint32_t macroblocks_per_second;
    uint32_t frame_size;          // macroblocks
    uint32_t min_frame_interval;  // 90 kHz ticks
    uint32_t largest_packet;      // payload bytes
    const uint32_t* codec_info;   // two words, or null
    bool strict;
};
// Finds (create) or removes (!create) the encoder's sub-entry and decides
// the join; reasons gets the failure mask. Null after a removal or for an
// unknown id.
video_passthrough_sub* video_passthrough_check_join(uint64_t id, const void* encoder_key,
                                                    bool create,
                                                    const video_passthrough_request* request,
                                                    uint32_t* reasons, const char* name);
bool video_passthrough_can_join(const video_passthrough_sub* sub);
bool video_passthrough_is_exact(const video_passthrough_sub* sub);
// Up to count due frames (references for the caller) and their times.
[[nodiscard]] int video_passthrough_get_surfaces(video_passthrough_sub* sub, uint64_t stream_time,
                                                 uint64_t encoder_time, videosurface** surfaces,
                                                 int count, uint64_t* times);
void video_passthrough_deactivate(video_passthrough_sub* sub);
// The joined encoder wants a refresh of the stream (cleared by the next
// frame marked VIDEO_PASSTHROUGH_FRAME_REFRESH or a due refresh).
void video_passthrough_want_refresh(video_passthrough_sub* sub);
// The joined encoder met a key frame older than the last frame it forwarded
// (it will not join there); cleared by the next refresh frame.
void video_passthrough_mark_stale_key_frame(video_passthrough_sub* sub);

struct video_passthrough_info {
    uint8_t refresh_wanted;
    int joined;
    int exact;
};
// Untouched for an unknown id.
void video_passthrough_get_info(uint64_t id, video_passthrough_info* out);
void video_passthrough_reset(uint64_t id);
void video_passthrough_set_info(uint64_t id, const media_event_trace* trace);

// The stream's measures, for reports and tests.
struct video_passthrough_measures {
    uint32_t bit_rate;
    uint32_t macroblocks_per_second;
    uint32_t frame_size;
    uint32_t frame_interval;
    uint32_t largest_packet;
    uint32_t packets;
    uint32_t lost;
    uint32_t held_packets;
    bool loss_flag;
    bool stale_key_frame;
};
[[nodiscard]] bool video_passthrough_get_measures(uint64_t id, video_passthrough_measures* out);
