// The usage a stream's sender announced in its usage information (codec
// control message type 10: the size and bit rate its own receiver uses the
// stream at), carried on by the pictures decoded from that stream: the H.264
// decoder stamps each new picture it shows with the values it last received,
// and an H.264 encoder that codes such a picture again announces the same
// usage to its receiver (with its own current target bit rate beside it).
//
// The values ride in two of the surface's decoder-stage words, which the
// metadata copies (crops, scaled copies) carry along: the first holds the
// width in its high half and the height in its low half, the second the
// usage bit rate. Zero is "none".
//
// Threads: stamp a surface only while no one else holds it (the decoder
// stamps a new picture before it leaves); reading is free.
#pragma once

#include <cstdint>

#include "media/records/videosurface/videosurface.h"

struct h264_usage_stamp {
    uint16_t width;
    uint16_t height;
    uint32_t bit_rate;
};

inline void h264_usage_stamp_surface(videosurface* s, const h264_usage_stamp& usage) {
    s->decoder_word0 = uint32_t(usage.width) << 16 | usage.height;
    s->decoder_word1 = usage.bit_rate;
}

inline h264_usage_stamp h264_usage_stamp_of(const videosurface* s) {
    return h264_usage_stamp{uint16_t(s->decoder_word0 >> 16), uint16_t(s->decoder_word0 & 0xFFFFu),
                            s->decoder_word1};
}
