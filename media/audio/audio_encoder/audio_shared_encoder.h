// Shared encoding: listeners of one mixer output at one codec setting need
// only one encoding of each mix frame. A process-wide registry keeps one
// codec context per (codec settings, mixer output identity); the first
// encoder to ask for a given frame encodes it, the others copy the payload
// from a cache of the four latest encodings (which covers encoders up to
// three periods behind). The frame object itself is the identity: the mixer
// hands every such listener the same object, and the cache holds a
// reference so that it cannot be reused meanwhile.
//
// Any thread: the registry lock guards buckets and reference counts, each
// entry's own lock its codec context and cache (lock order: registry, then
// entry). Sharing is off until switched on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/audio_connection/audio_codec.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audio_shared_encoder audio_shared_encoder;

#define AUDIO_SHARED_ENCODER_BUCKETS 4096
#define AUDIO_SHARED_ENCODER_CACHE 4

// The framework's "audio" debug command (shared_encoders); off at start.
void audio_shared_encoder_set_enabled(bool on);
bool audio_shared_encoder_enabled();

// The entry for (codec_type, source_id), made on first use (its codec
// created with the name "shared"); null when its bucket holds another key
// or no codec accepts the settings: that encoder then encodes by itself.
audio_shared_encoder* audio_shared_encoder_acquire(const audio_codec_type* codec_type,
                                                   uint32_t source_id);
// Drops one reference; the last frees the entry and its codec. Null is fine.
void audio_shared_encoder_release(audio_shared_encoder* entry);

// The payload of frame (16-bit mono samples) for an encoder whose entry
// pointer is *handle (null until the first success): its length, or 0 when
// not served (sharing off, no entry, a frame of another mixer output: the
// handle is then released and cleared). *input_used is set to the frame's
// bytes when served.
[[nodiscard]] int audio_shared_encoder_encode(audio_shared_encoder** handle,
                                              const audio_codec_type* codec_type,
                                              uint32_t source_id, audioframe* frame,
                                              int* input_used, uint8_t* output,
                                              int output_capacity);

// Entries registered now, and process calls of the shared codecs since the
// start (for reports and tests).
int audio_shared_encoder_count();
uint64_t audio_shared_encoder_encodings();
