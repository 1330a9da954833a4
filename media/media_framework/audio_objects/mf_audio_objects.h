// The framework's audio object types: audio_decoder, audio_encoder,
// audio_mixer, audio_file, audio_streamer. Each wraps an engine component of
// media/audio and is driven by control messages; register them once before
// the first "create" that names them. Also the codec table both the decoder
// and the encoder accept in "configure".
#pragma once

#include "media/records/audio_connection/audio_codec.h"

struct mf_object_call_table;

// The types' call tables, for the client start-up's registration of every
// type (media/media_framework/registry).
extern const mf_object_call_table mf_audio_file_call_table;
extern const mf_object_call_table mf_audio_streamer_call_table;
extern const mf_object_call_table mf_audio_decoder_call_table;
extern const mf_object_call_table mf_audio_encoder_call_table;
extern const mf_object_call_table mf_audio_mixer_call_table;
extern const mf_object_call_table mf_audio_io_call_table;

// Once per process; any thread; returns when the types are registered.
void mf_audio_objects_register();

// The entry whose name matches byte for byte, in table order; none when no
// entry does. unused_count carries the codec's count parameter, unused_byte
// its VAD switch (0 in every entry).
const audio_codec_type* audio_codec_find(const char* name);
