// H.263 (baseline at the standard sizes, H.263+ custom sizes) and H.261
// over libavcodec. The encoder codes one picture at a quantiser the caller
// chooses (the rate control is the caller's); the decoder turns one coded
// picture into planes. Objects are used by one thread at a time; library
// failures come back as codes, never end the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codec_kit/codec_kit_error.h"

enum video_kit_codec {
    VIDEO_KIT_H263 = 1,   // baseline: 128x96, 176x144, 352x288, 704x576, 1408x1152
    VIDEO_KIT_H263P = 2,  // H.263+ picture headers: any size, sides multiples of 4
    VIDEO_KIT_H261 = 3,   // 176x144 and 352x288
};

struct video_kit_encoder_config {
    video_kit_codec codec;
    int width;
    int height;
    int par_num;  // sample aspect ratio; 0 = square
    int par_den;
    int clock_num;  // picture clock: clock_den / clock_num seconds per tick
    int clock_den;
    // Every GOB after the first begins byte-aligned with a GOB header.
    bool gob_headers;
    int motion_range;  // samples, both directions
    // Non-zero: the library's own rate control aims at this many bit/s and
    // the quantiser handed to video_kit_encode is not used.
    int bit_rate;
};

struct video_kit_picture {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int y_stride;
    int chroma_stride;
};

struct video_kit_coded {
    const uint8_t* data;  // valid until the next call on the encoder
    int bytes;
    bool intra;
};

struct video_kit_encoder;
// CODEC_KIT_E_INVALID for a size the codec does not take, CODEC_KIT_E_LIBRARY.
int video_kit_encoder_create(const video_kit_encoder_config* config, video_kit_encoder** out);
void video_kit_encoder_destroy(video_kit_encoder* encoder);  // null is fine
// Codes the next picture at quantiser qp (1..31, or any value under the
// library's rate control); intra forces an intra
// picture (the encoder never chooses one of its own after the first).
int video_kit_encode(video_kit_encoder* encoder, const video_kit_picture* picture, bool intra,
                     int qp, video_kit_coded* out);

struct video_kit_decoded {
    int width;
    int height;
    const uint8_t* y;  // valid until the next call on the decoder
    const uint8_t* u;
    const uint8_t* v;
    int y_stride;
    int chroma_stride;
    bool intra;
};

struct video_kit_decoder;
int video_kit_decoder_create(video_kit_codec codec, video_kit_decoder** out);
void video_kit_decoder_destroy(video_kit_decoder* decoder);  // null is fine
// One coded picture. 0 with *out filled, or CODEC_KIT_E_BAD_FRAME when the
// library gives no picture for the bytes.
int video_kit_decode(video_kit_decoder* decoder, const uint8_t* data, size_t length,
                     video_kit_decoded* out);
