// The audio decoder of one received RTP audio stream. Packets are sorted
// into three RTP receivers (audio, comfort noise, telephone events) by
// payload type; a run decodes the audio in timestamp order through the
// codec registry, conceals gaps, plays comfort noise while the far end is
// quiet, reports telephone events and in-band DTMF digits, stamps lip-sync
// timing on its frames and pushes 16-bit mono frames to every connected
// output. Received packets and decoded audio may be recorded.
//
// Owner: the caller of create (the media framework). audio_decoder_put_packet
// runs on the receive path, everything else on the owner's worker; the
// receivers are serialised by the decoder's own lock between the two.
// Nothing a peer sends stops the program: bad packets are counted, logged
// once or dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"
#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_error.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audio_decoder audio_decoder;
struct rtp_context;
struct rtp_packet;
typedef struct media_block_allocator media_block_allocator;

#define AUDIO_DECODER_MAX_PAYLOAD_TYPES 32
#define AUDIO_DECODER_MAX_SAMPLES 2048  // decoded samples per packet refused from here
#define AUDIO_DECODER_LIPSYNC_LINK_BYTES 48

// This module's failure codes (row "audio decoder").
constexpr int audio_decoder_error(audio_error_kind kind) {
    return audio_error_code(audio_error_module::decoder, kind);
}

// (user, 6-byte rfc2833_event_record) once per event timestamp.
typedef void (*audio_decoder_rfc2833_callback)(void* user, const uint8_t record[6]);
// (user, RFC 4733 event code of an in-band digit).
typedef void (*audio_decoder_dtmf_callback)(void* user, int digit);
// (user, decoded samples, count, sample rate) before they go out.
typedef void (*audio_decoder_sample_callback)(void* user, const int16_t* samples, int count,
                                              int sample_rate);
// (user, output index, 32-byte lip-sync result).
typedef void (*audio_decoder_lipsync_callback)(void* user, int index, const uint8_t result[32]);
// (user, newest lost sequence number, mask of older losses).
typedef void (*audio_decoder_loss_callback)(void* user, uint16_t seq, uint32_t mask);

// allocator may be null; context and afc null: the process-wide ones. name
// may be null. Null when memory runs out.
audio_decoder* audio_decoder_create(media_block_allocator* allocator, rtp_context* context,
                                    audioframe_context* afc, const char* name);
// Null is fine; outputs are disconnected. Safe inside the decoder's own
// callbacks (it is freed when the run returns).
void audio_decoder_destroy(audio_decoder* decoder);
// The output of that index, made on first use. The caller sets its
// producer_context and request before connecting.
audio_output_connection* audio_decoder_get_output(audio_decoder* decoder, int index);

// Maps a payload type (0..127) to a codec; null clears it everywhere. 0, or
// the invalid code for a bad payload type or stream kind, the capacity code
// when all 32 table entries are taken (logged, nothing changed).
[[nodiscard]] int audio_decoder_configure(audio_decoder* decoder, int payload_type,
                                          const audio_codec_type* codec_type);
// Receive path. Takes no reference from the caller.
void audio_decoder_put_packet(audio_decoder* decoder, rtp_packet* packet);
// Worker: decodes what is ready and answers the consumers' request flags.
void audio_decoder_run(audio_decoder* decoder, uint32_t request_flags);
// Answers the characters written (at most size - 1; always terminated).
int audio_decoder_report(audio_decoder* decoder, char* buffer, size_t size, bool reset);
void audio_decoder_update_lipsync(audio_decoder* decoder);
int audio_decoder_print_lipsync(audio_decoder* decoder, char* buffer, size_t size);

void audio_decoder_set_rfc6464_id(audio_decoder* decoder, int id);  // 0: off
void audio_decoder_set_tip_activity_byte(audio_decoder* decoder, bool expected);
void audio_decoder_set_dtmf_detection(audio_decoder* decoder, audio_decoder_dtmf_callback callback,
                                      void* user, bool detect, bool suppress, bool unused);
void audio_decoder_set_rfc2833_callback(audio_decoder* decoder,
                                        audio_decoder_rfc2833_callback callback, void* user);
void audio_decoder_set_callback(audio_decoder* decoder, audio_decoder_sample_callback callback,
                                void* user);
void audio_decoder_set_lipsync_callback(audio_decoder* decoder, void* user,
                                        audio_decoder_lipsync_callback callback);
void audio_decoder_set_diagnostics(audio_decoder* decoder, bool enabled, uint64_t owner);
// Trace lines (besides the media trace) to a sink, on the thread that
// calls into the decoder. mask selects kinds of line: AUDIO_DECODER_TRACE_*;
// 0 selects all. A null sink stops them.
#define AUDIO_DECODER_TRACE_CONTROL 0x1u  // configuration, SRTP, outputs, life
#define AUDIO_DECODER_TRACE_PACKETS 0x2u  // each received packet
#define AUDIO_DECODER_TRACE_DECODE 0x4u   // decoding, comfort noise, DTMF, recording
typedef void (*audio_decoder_trace_sink)(void* user, const char* line);
void audio_decoder_set_trace(audio_decoder* decoder, audio_decoder_trace_sink sink, void* user,
                             uint32_t mask);
void audio_decoder_set_loss_mask_callback(audio_decoder* decoder,
                                          audio_decoder_loss_callback callback, void* user);

// SRTP on all three receivers alike; key material is never logged.
[[nodiscard]] int audio_decoder_srtp_configure(audio_decoder* decoder, uint32_t ssrc,
                                               bool ssrc_present, int profile, const uint8_t* key,
                                               int key_length);
[[nodiscard]] int audio_decoder_srtp_configure_default(audio_decoder* decoder, uint32_t roc,
                                                       int profile, const uint8_t* key,
                                                       int key_length);
// The rollover counter of one SSRC on every receiver that has a key;
// answers whether any took it.
[[nodiscard]] bool audio_decoder_set_srtp_roc(audio_decoder* decoder, uint32_t ssrc, uint32_t roc);
void audio_decoder_srtp_reset(audio_decoder* decoder);

// Recordings (files 0600). A non-empty path starts, null or "" stops. A path
// that cannot be written means no recording and one log line; answers
// whether a recording is on afterwards.
[[nodiscard]] bool audio_decoder_record_wav(audio_decoder* decoder, const char* path);
[[nodiscard]] bool audio_decoder_record_rtp(audio_decoder* decoder, const char* path,
                                            bool after_receive);

// Two 24-byte video mappings (each: NTP low, NTP high, RTP timestamp, clock
// rate as 32-bit words, local time as a 64-bit word, host order). Another
// length is refused with a log line: the invalid code.
[[nodiscard]] int audio_decoder_set_lipsync_link(audio_decoder* decoder, const void* data,
                                                 size_t length);
// A sender-report reference (stored once a codec is selected) and the
// stream's lip-sync switch (on at creation). While the switch is off the
// decoder computes no skew, stamps no frame and shares and hands out "no
// sync" (a result whose clock rate is 0).
void audio_decoder_rtcp_lipsync(audio_decoder* decoder, uint64_t ntp, uint32_t rtp_timestamp,
                                uint32_t shared_value, bool enabled, uint64_t local_time);
void audio_decoder_set_decoder_link(audio_decoder* decoder, bool master, uint64_t id);

// For tools and tests: the slot-0 payload type (255 none) and RTP clock.
int audio_decoder_payload_type(audio_decoder* decoder);
uint32_t audio_decoder_output_rtp_clock(audio_decoder* decoder);
bool audio_decoder_silence_mode(audio_decoder* decoder);
