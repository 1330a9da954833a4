// The codec-independent video encoder stage between a producer (through the
// input connection) and a codec module chosen by name. It keeps a small
// input queue, converts each surface into a pixel format the codec takes,
// hands it to the codec with the throttle level, stamps the absolute send
// time, measures latency and dropped frames, and records the codec's feature
// flags and passthrough state for the statistics.
//
// Owner: the framework object that called video_encoder_create; destroy
// after the input has been disconnected. Threads: the producer calls the
// input connection (add surface, query) on its own thread; configure,
// process, the control operations and the statistics come from the owner's
// worker and are not concurrent with each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/video/media_event_trace.h"
#include "media/records/video/video_codec_module.h"
#include "media/records/video/video_connection.h"
#include "media/records/video/video_snapshot.h"

typedef struct media_block_allocator media_block_allocator;
typedef struct video_encoder video_encoder;

#define ENCODER_MARKER 0xBEEF123Au
#define ENCODER_MARKER_DEAD 0xDEADDEADu
#define VIDEO_ENCODER_QUEUE_LENGTH 3

// Result codes, range -5340 .. -5349 (row "video encoder stage" of
// common/vn_error_codes/vn_error_ranges.h).
enum : int {
    VIDEO_ENCODER_OK = 0,
    VIDEO_ENCODER_E_INVALID = -5340,        // a missing stage or record
    VIDEO_ENCODER_E_UNKNOWN_CODEC = -5341,  // a name without a module here
    VIDEO_ENCODER_E_CODEC_CREATE = -5342,   // the module could not make an instance
    VIDEO_ENCODER_E_BAD_EXTENSION = -5343,  // an extension id above 14
};
const char* video_encoder_error_text(int code);

struct video_encoder_configure_record {
    const char* codec_name;
    uint32_t bit_rate;
    uint8_t use_cabac;
    uint8_t use_discardable_frames;
    uint8_t restricted_media;
    uint8_t refresh_byte;
    uint8_t packetization_mode;
    uint8_t width_granularity;
    uint8_t height_granularity;
    uint32_t accepted_formats;  // bit n: pixel format n
};

// The defaults of a codec name, or false for a name the table lacks.
struct video_encoder_descriptor {
    uint32_t bit_rate;
    uint8_t width_granularity;
    uint8_t height_granularity;
    uint32_t accepted_formats;
    uint8_t use_cabac;
    uint8_t use_discardable_frames;
    uint8_t frame_skipping_allowed;
    uint8_t restricted_media;
};
bool video_encoder_descriptor_of(const char* codec_name, video_encoder_descriptor* out);
// A configure record of a name's defaults (codec_name points at the argument).
bool video_encoder_default_configuration(const char* codec_name,
                                         video_encoder_configure_record* out);

// Null when the allocator is missing or has no block left. The packet
// builder (the owner's) outlives the stage; name is copied (63 characters).
video_encoder* video_encoder_create(media_block_allocator* allocator, rtp_packet_builder* pb,
                                    const char* name);
void video_encoder_destroy(video_encoder* enc);  // null is fine

// Chooses the codec by name and makes a new instance; an unknown name keeps
// the previous codec and prints "video encoder could not find codec %s\n".
[[nodiscard]] int video_encoder_configure(video_encoder* enc, uint8_t payload_type,
                                          const video_encoder_configure_record* record);
void video_encoder_send_control(video_encoder* enc, const video_encoder_control_record* record);
int video_encoder_send_hint(video_encoder* enc, const video_encoder_hint_record* record);
// The far end's media-control messages for the codec: the codec's feedback
// result when any message of the buffer may be used and there is a codec,
// else length. Messages of a wrong version or length, unlisted types and
// backchannel messages with a wrong check value are dropped and counted
// (video_encoder_get_feedback_dropped); the usable ones go on together.
int video_encoder_receive_feedback(video_encoder* enc, const uint8_t* data, size_t length);
uint32_t video_encoder_get_feedback_dropped(const video_encoder* enc);
int video_encoder_write_codec_data(video_encoder* enc, const uint8_t* data, size_t length);
// Keeps the record (its user data must outlive the stage or the next call).
int video_encoder_set_trace(video_encoder* enc, const media_event_trace* trace);
void video_encoder_request_snapshot(video_encoder* enc, const video_snapshot_request* request);
// Closes the current recording; a non-empty path starts one. 1 when opened.
[[nodiscard]] int video_encoder_record_to_file(video_encoder* enc, const char* path);
void video_encoder_set_option(video_encoder* enc, uint8_t good_lipsync);
// 0 switches the absolute send time off; ids above 14 are refused.
[[nodiscard]] int video_encoder_set_extension_id(video_encoder* enc, int id);
mf_video_input_connection* video_encoder_get_input(video_encoder* enc);

// Encodes at most one surface; always true.
bool video_encoder_process(video_encoder* enc, int throttle_level);

// Input connection entries (the producer's thread). add answers the queue
// count; a null surface only answers it.
int video_encoder_add_surface(video_encoder* enc, videosurface* surface);
// What the stage tells its producer, in the connection's requirements
// record: its status (granularity, lip-sync and option bytes), the codec's
// pending 64-byte request as the media-control message, and the
// pass-through mode in the rate-bypass byte. It asks for no size or rate.
void video_encoder_query(video_encoder* enc, video_backchannel* out);

void video_encoder_take_frame_stats(video_encoder* enc, uint32_t* average, uint32_t* maximum);
void video_encoder_get_sizes(video_encoder* enc, uint32_t* local, uint32_t* remote);
int video_encoder_get_drop_percentage(video_encoder* enc);
int video_encoder_write_stats(video_encoder* enc, char* buffer, size_t length, bool clear);
int video_encoder_list_codecs(char* buffer, size_t length);
void video_encoder_set_frame_skipping_default(bool on);

// The pixel format a surface of format fmt goes to a codec accepting the
// mask in: its own when accepted (never the GPU form), else YUV420 when
// accepted, else the lowest accepted; NONE for an empty mask.
uint32_t video_encoder_input_format(uint32_t accepted, uint32_t fmt);

// The module behind a codec name (null: absent here). Tests put a module of
// their own in a name's place with video_encoder_override_module (null
// restores the built-in one); not for use while stages configure.
const video_encoder_module* video_encoder_find_module(const char* codec_name);
void video_encoder_override_module(const char* codec_name, const video_encoder_module* module);

// The wall clock for the absolute send time (NTP 32.32); null restores the
// system's. For tests.
typedef uint64_t (*video_encoder_ntp_clock)(void* user);
void video_encoder_set_ntp_clock(video_encoder* enc, video_encoder_ntp_clock clock, void* user);
