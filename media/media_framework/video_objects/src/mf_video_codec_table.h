// The video codec table shared by the video_encoder and video_decoder
// objects: 14 codec names, each with its default bit rate, eight option
// bytes and two words. The encoder object hands a row (with the configure
// message's overrides) to its encoder stage; the decoder object takes the
// name and the refresh-byte flag. Constant data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Option bytes of a row (index into mf_video_codec::options). The bytes a
// configure message can override are named; the others (and the two words)
// are the encoder stage's: byte 3 allows frame skipping, byte 8 is the
// width granularity, word 1 the height granularity and word 2 the mask of
// accepted input pixel formats.
enum : size_t {
    MF_VIDEO_CODEC_OPTION_USE_CABAC = 0,
    MF_VIDEO_CODEC_OPTION_USE_DISCARDABLE_FRAMES = 1,
    MF_VIDEO_CODEC_OPTION_FRAME_SKIPPING = 2,
    MF_VIDEO_CODEC_OPTION_4 = 3,
    MF_VIDEO_CODEC_OPTION_RESTRICTED_MEDIA = 4,
    MF_VIDEO_CODEC_OPTION_REFRESH_BYTE = 5,
    MF_VIDEO_CODEC_OPTION_PACKETIZATION_MODE = 6,
    MF_VIDEO_CODEC_OPTION_WIDTH_GRANULARITY = 7,
    MF_VIDEO_CODEC_OPTION_COUNT = 8,
};

struct mf_video_codec {
    const char* name;
    uint32_t bit_rate;  // bit/s when a configure gives none
    uint8_t options[MF_VIDEO_CODEC_OPTION_COUNT];
    uint32_t height_granularity;  // word 1
    uint32_t accepted_formats;    // word 2: bit n is pixel format n
};

#define MF_VIDEO_CODEC_COUNT 14

// The row named exactly name (case-sensitive), or null (also for null).
const mf_video_codec* mf_video_codec_find(const char* name);
// Row index (0 .. MF_VIDEO_CODEC_COUNT - 1) in table order, or null past the end.
const mf_video_codec* mf_video_codec_at(size_t index);
