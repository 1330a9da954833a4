// The audio encoder turns the audio that reaches its input into RTP packets
// of one codec: input -> resampling stage ("enc") -> 120 ms FIFO of 16-bit
// mono -> codec module -> packet builder. Each packet carries the RTP
// timestamp, optionally the one-byte audio-level header extension (RFC 6464,
// the level in -dBov without the voice bit) and, for the "aac_tip" codec,
// an activity byte as its trailer. Digit strings go out as in-band tones or
// as RFC 4733 telephone events of their own payload type. Frames a mixer
// marks shareable are offered to the shared encoder first
// (audio_shared_encoder.h); after ten served in a row the own codec rests
// until the first miss.
//
// Owner: the caller of create. Every function runs on the owner's thread
// (the framework worker of the encoder); producers push into the input on
// theirs, and the FIFO carries the locking between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"
#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audio_util/audio_clock.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audio_encoder audio_encoder;
struct rtp_packet_builder;
typedef struct media_block_allocator media_block_allocator;

#define AUDIO_ENCODER_MAX_PAYLOAD 512
#define AUDIO_ENCODER_MAX_PACKETS_PER_CALL 16
#define AUDIO_ENCODER_SHARED_LIMIT 10  // shared successes that rest the own codec

// builder: outlives the encoder. allocator and afc may be null (defaults);
// name may be null. Null when memory runs out.
audio_encoder* audio_encoder_create(media_block_allocator* allocator, rtp_packet_builder* builder,
                                    audioframe_context* afc, const char* name);
void audio_encoder_destroy(audio_encoder* encoder);  // null is fine; the input disconnected
// Before the first configure; the clock outlives the encoder.
void audio_encoder_set_clock(audio_encoder* encoder, const audio_clock* clock);
audio_input_connection* audio_encoder_get_input(audio_encoder* encoder);

// Recreates the codec (no module for it: no codec, nothing is sent). The
// builder's payload type is the caller's.
void audio_encoder_configure(audio_encoder* encoder, const audio_codec_type* codec_type);
// Whether the last configure made a codec: false before the first, and
// when no module took the codec type (a name without a module, or settings
// the module refuses, such as Opus at any rate but 48000 Hz).
bool audio_encoder_has_codec(const audio_encoder* encoder);
// Payload type 255: no telephone events.
void audio_encoder_set_rfc2833(audio_encoder* encoder, uint8_t payload_type, uint32_t rtp_clock);
void audio_encoder_set_activity_byte(audio_encoder* encoder, bool enabled, bool override_set,
                                     uint8_t override_value);
void audio_encoder_set_rfc6464_id(audio_encoder* encoder, int id);  // 0: off
void audio_encoder_set_timestamp(audio_encoder* encoder, uint32_t timestamp);
// loss in 1/256 (above 255 counts as 255); smoothed, then told to the codec.
void audio_encoder_set_packet_loss_hint(audio_encoder* encoder, uint32_t loss);
uint32_t audio_encoder_packet_loss_hint(audio_encoder* encoder);
void audio_encoder_set_throttle(audio_encoder* encoder, uint16_t level);
// count cut to 64. in_band chooses the queue (tones added into the audio,
// or telephone events with repeats packets per digit); the RFC 2833 flag
// does not change what is queued.
void audio_encoder_send_dtmf_string(audio_encoder* encoder, const char* digits, int count,
                                    int character_duration_ms, int character_gap_ms, bool in_band,
                                    bool rfc2833, int repeats, int frequency_modifier);

// Encodes up to 16 packets of what the FIFO holds.
void audio_encoder_process(audio_encoder* encoder);
// The report lines; answers the characters written (at most size - 1).
int audio_encoder_report(audio_encoder* encoder, char* buffer, size_t size, bool reset);

// The TIP activity byte of a frame difference above the noise floor.
uint8_t audio_encoder_activity_byte(float difference);
// Consecutive frames the shared encoder served (0 after a miss).
uint32_t audio_encoder_shared_success_count(audio_encoder* encoder);
