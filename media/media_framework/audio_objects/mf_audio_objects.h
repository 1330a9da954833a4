// The framework's audio object types: audio_decoder, audio_encoder,
// audio_mixer, audio_file, audio_streamer. Each wraps an engine component of
// media/audio and is driven by control messages; register them once before
// the first "create" that names them. Also the codec table both the decoder
// and the encoder accept in "configure".
#pragma once

#include "media/audio/audio_connection/audio_codec.h"

// Once per process; any thread; returns when the types are registered.
void mf_audio_objects_register();

// The entry whose name matches byte for byte, in table order; none when no
// entry does. unused_count carries the codec's count parameter, unused_byte
// its VAD switch (0 in every entry).
const audio_codec_type* audio_codec_find(const char* name);
