// Audio sample types: the seven layouts an audio frame's samples take, and
// the table queries over them. One "sample" is one instant across all the
// channels (an interleaved sample frame). Float samples are full scale at
// +-1.0; a 16-bit sample s stands for the float s x 2^-15. Pure functions,
// any thread.
#pragma once

#include <cstdint>

enum audio_sample_type {
    AS_INVALID = 0,
    AS_S16 = 1,           // signed 16-bit mono
    AS_FLOAT = 2,         // 32-bit float mono
    AS_S16_STEREO = 3,    // signed 16-bit, two channels interleaved
    AS_FLOAT_STEREO = 4,  // 32-bit float, two channels interleaved
    AS_S16_3CH = 5,       // signed 16-bit, three channels interleaved
    AS_FLOAT_3CH = 6,     // 32-bit float, three channels interleaved
    AS_BYTES = 7,         // coded data, one byte per "sample"
};

bool audio_sample_type_valid(int type);  // 1..7
bool audio_sample_is_float_type(int type);
bool audio_sample_is_s16_type(int type);
int audio_sample_num_channels(int type);  // 0 for an invalid type
int audio_sample_bytes(int type);         // all channels of one sample; 0 for an invalid type
// buffer + index x audio_sample_bytes(type).
void* audio_sample_pointer(void* buffer, int type, int index);
