// The codec-independent receive stage of one video stream: its RTP receiver,
// up to 16 payload types each bound to a codec (switched when the arriving
// payload type changes), whole-picture and pane outputs, and the receive half
// of the media-control protocol with the far encoder (hellos, refresh
// requests with back-off, retransmission maps, usage and pane usage).
//
// Owner: the framework object that called video_decoder_create; destroy
// after every output has been disconnected. Threads: packet_rx on the
// object's data handler; run, periodic, configuration and statistics on its
// worker. The stage lock guards the receiver and the hello state the two
// sides share; consumers' request and delivery entries, the codec and every
// callback run on the worker without it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/video/media_event_trace.h"
#include "media/records/video/video_codec_module.h"
#include "media/records/video/video_connection.h"
#include "media/records/video/video_snapshot.h"

typedef struct media_block_allocator media_block_allocator;
typedef struct video_decoder video_decoder;
struct rtp_packet;

#define DEC_MARKER 0xABCD0123u
#define DEC_MARKER_DEAD 0xDEAD1111u
#define VIDEO_DECODER_PAYLOAD_TYPES 16
#define VIDEO_DECODER_MAX_PANES 32

// Result codes, range -5350 .. -5359 (row "video decoder stage" of
// common/vn_error_codes/vn_error_ranges.h).
enum : int {
    VIDEO_DECODER_OK = 0,
    VIDEO_DECODER_E_INVALID = -5350,     // a missing stage or record
    VIDEO_DECODER_E_TABLE_FULL = -5351,  // all 16 payload types in use
    VIDEO_DECODER_E_BAD_LENGTH = -5352,  // a record of the wrong length
};

// Capability bits, as the media-control hello carries them.
enum : uint32_t {
    VIDEO_DECODER_CAP_SPR = 1u << 0,
    VIDEO_DECODER_CAP_HLLO = 1u << 1,
    VIDEO_DECODER_CAP_RPS = 1u << 2,
    VIDEO_DECODER_CAP_RETR = 1u << 8,
    VIDEO_DECODER_CAP_USGE = 1u << 10,
    VIDEO_DECODER_CAP_PANE = 1u << 12,
};

// A payload type's codec as configured (the 24-byte codec record).
struct video_decoder_codec_record {
    char codec_name[16];
    uint8_t refresh_byte;
    uint8_t options[7];
};

// (argument, payload type, SSRC, refresh-request id, id present)
typedef void (*video_decoder_refresh_fn)(void* arg, uint8_t payload_type, uint32_t ssrc,
                                         uint32_t request_id, bool id_present);
// A codec's layout information changed (a layout_info the callee references to keep).
typedef void (*video_decoder_layout_fn)(void* arg, const void* layout_info);
// Lip-sync records and the codec's kind-5 messages for the framework's client.
typedef int (*video_decoder_data_fn)(void* arg, const uint8_t* data, size_t length);

struct video_decoder_callbacks {
    video_decoder_refresh_fn refresh;
    void* refresh_arg;
    video_decoder_send_fn send;  // media-control messages to the far encoder
    void* send_arg;
    video_decoder_layout_fn layout;
    void* layout_arg;
};

// Null when the allocator is missing or out of blocks. name is copied.
video_decoder* video_decoder_create(media_block_allocator* allocator, void* framework_context,
                                    const video_decoder_callbacks* callbacks, const char* name);
void video_decoder_destroy(video_decoder* dec);  // null is fine

// With a record: registers the payload type (and FEC payload type) in the
// receiver and the table; without one: removes it.
[[nodiscard]] int video_decoder_set_payload_type(video_decoder* dec, uint8_t payload_type,
                                                 uint8_t fec_payload_type,
                                                 const video_decoder_codec_record* record);
void video_decoder_select_payload_type(video_decoder* dec, uint8_t payload_type);
int video_decoder_send_hint(video_decoder* dec, const video_decoder_control_record* record);
void video_decoder_set_error_behaviour(video_decoder* dec, uint32_t value);
void video_decoder_set_throttle_level(video_decoder* dec, int level);
void video_decoder_set_event_trace(video_decoder* dec, const media_event_trace* trace);
// A 32-byte lip-sync link (NTP 32.32 time, 90 kHz sample time, valid word,
// further word); other lengths are refused.
[[nodiscard]] int video_decoder_set_lipsync_link(video_decoder* dec, const uint8_t* data,
                                                 size_t length);
void video_decoder_request_snapshot(video_decoder* dec, const video_snapshot_request* request);
// 0 never decode, 1 always, 2 only while outputs are connected (the start).
void video_decoder_set_option(video_decoder* dec, int behaviour);
void video_decoder_set_diagnostics(video_decoder* dec, bool on, uint64_t handle);
void video_decoder_set_output_callbacks(video_decoder* dec, void* arg, video_decoder_data_fn fn);
void video_decoder_set_nack_callback(video_decoder* dec, void* arg,
                                     void (*fn)(void*, uint16_t, uint32_t));
// Receiver settings passed through (their results are the receiver's).
[[nodiscard]] int video_decoder_enable_srtp(video_decoder* dec, uint32_t ssrc, bool wildcard,
                                            int profile, const uint8_t* key, int key_length);
[[nodiscard]] bool video_decoder_set_srtp_roc(video_decoder* dec, uint32_t ssrc, uint32_t roc);
void video_decoder_disable_srtp(video_decoder* dec);
void video_decoder_enable_retransmission(video_decoder* dec, bool on, bool in_rtp);
void video_decoder_set_marker_callback(video_decoder* dec, void* arg,
                                       void (*fn)(void*, uint16_t, uint32_t));
void video_decoder_set_multistream(video_decoder* dec, bool on, uint32_t first_ssrc, uint32_t span);
void video_decoder_enable_bitrate_estimator(video_decoder* dec, bool on, int send_time_id);
void video_decoder_set_scaling_default(bool on);

// Receive side: puts the packet into the receiver (which takes its own
// reference); answers the receiver's result.
int video_decoder_packet_rx(video_decoder* dec, rtp_packet* packet);
// Worker: decodes what the receiver has ready.
void video_decoder_run(video_decoder* dec);
uint32_t video_decoder_periodic(video_decoder* dec);
bool video_decoder_has_output(video_decoder* dec);
// The far encoder's media-control messages that the codec passed on and the
// stage did not use: a wrong version or length, or a kind it has no use for.
uint32_t video_decoder_get_media_control_dropped(const video_decoder* dec);
bool video_decoder_needs_attention(video_decoder* dec);

// The output connection of that id, made on first use (null without memory).
mf_video_output_connection* video_decoder_get_output(video_decoder* dec, uint16_t id);
void video_decoder_set_output_pane(video_decoder* dec, uint16_t id, bool pane,
                                   uint32_t producer_index);

void video_decoder_take_frame_stats(video_decoder* dec, uint32_t* average, uint32_t* maximum);
int video_decoder_write_stats(video_decoder* dec, char* buffer, size_t length, bool clear);
int video_decoder_list_codecs(char* buffer, size_t length);
const char* video_decoder_error_text(int code);

// The elementary-stream error text of a codec error code ("unknown" for others).
const char* video_decoder_es_error_text(uint32_t code);
// Keeps the first non-zero code in *word; prints it while the process-wide
// "show_decoder_errors" switch is on.
void video_decoder_es_error(uint32_t* word, uint32_t code);
void video_decoder_set_show_errors(bool on);

// The RTP clock-rate fix-up: the smoothed measured rate and whether surfaces
// get local times. Updated from each statistics report.
struct video_decoder_clock_fixup {
    uint32_t rate;  // starts at 90000
    bool active;
    uint32_t source;
};
// One statistics report's step with the receiver's measured frequency.
void video_decoder_clock_fixup_update(video_decoder_clock_fixup* fixup, uint32_t measured);

// Codec modules by name; tests put a module of their own in a name's place
// (null restores the built-in one); not while stages run.
const video_decoder_module* video_decoder_find_module(const char* codec_name);
void video_decoder_override_module(const char* codec_name, const video_decoder_module* module);
