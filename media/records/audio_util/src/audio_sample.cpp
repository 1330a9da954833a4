/*
 * Answers questions about sample types from one constant table, where an invalid type reads as a
 * row of zeros.
 */
#include "media/records/audio_util/audio_sample.h"

namespace {

struct SampleTypeRow {
    int bytes;
    int channels;
    bool is_float;
    bool is_s16;
};

// Indexed by the enum value, so the rows must keep its order.
const SampleTypeRow SAMPLE_TYPES[8] = {
    {0, 0, false, false},  // invalid
    {2, 1, false, true},  {4, 1, true, false},  {4, 2, false, true},  {8, 2, true, false},
    {6, 3, false, true},  {12, 3, true, false}, {1, 1, false, false},
};

const SampleTypeRow& sampleTypeRow(int type) {
    return SAMPLE_TYPES[audio_sample_type_valid(type) ? type : 0];
}

}  // namespace

bool audio_sample_type_valid(int type) {
    return type >= AS_S16 && type <= AS_BYTES;
}
bool audio_sample_is_float_type(int type) {
    return sampleTypeRow(type).is_float;
}
bool audio_sample_is_s16_type(int type) {
    return sampleTypeRow(type).is_s16;
}
int audio_sample_num_channels(int type) {
    return sampleTypeRow(type).channels;
}
int audio_sample_bytes(int type) {
    return sampleTypeRow(type).bytes;
}

// The index is widened before multiplying, so large offsets do not overflow int. Index 3 of 16-bit
// stereo lies 12 bytes in.
void* audio_sample_pointer(void* buffer, int type, int index) {
    return static_cast<uint8_t*>(buffer) + static_cast<intptr_t>(index) * audio_sample_bytes(type);
}
