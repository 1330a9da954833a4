// Decodes arbitrary bytes as CABAC slice data with every binarisation.
// Input: byte 0 slice kind (bit 0 I slice, bits 1-2 cabac_init_idc), byte 1
// QP, bytes 2-5 the seed of the element order, the rest the slice data
// (copied to a buffer of exactly its size, so any read past it is caught).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video/h264/h264_cabac.h"

namespace {

uint32_t next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

void decodeOne(h264_cabac_decoder* d, h264_cabac_context* ctx, uint32_t pick) {
    h264_cabac_context* c = ctx + (pick >> 4) % (H264_CABAC_CONTEXT_COUNT - 7);
    switch (pick & 7) {
        case 0:
            h264_cabac_decode_decision(d, c);
            break;
        case 1:
            h264_cabac_decode_bypass(d);
            break;
        case 2:
            h264_cabac_decode_terminate(d);
            break;
        case 3:
            h264_cabac_decode_eg_bypass(d, static_cast<int>((pick >> 3) & 3));
            break;
        case 4:
            h264_cabac_decode_unary(d, c, 1);
            break;
        case 5:
            h264_cabac_decode_truncated_unary(d, c, static_cast<int>((pick >> 3) & 1), 14);
            break;
        case 6:
            h264_cabac_decode_level_rest(d, c);
            break;
        default:
            h264_cabac_decode_mvd_rest(d, c);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    bool i_slice = data[0] & 1;
    int idc = (data[0] >> 1) & 3;
    int qp = data[1] % 52;
    uint32_t state = static_cast<uint32_t>(data[2]) << 24 | static_cast<uint32_t>(data[3]) << 16 |
                     static_cast<uint32_t>(data[4]) << 8 | data[5];
    std::vector<uint8_t> slice(data + 6, data + size);
    h264_cabac_context ctx[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_init_contexts(ctx, nullptr, i_slice, qp, idc);
    h264_cabac_decoder d;
    size_t position = 0;
    h264_cabac_decoder_init(&d, slice.data(), slice.size(), 0, &position);
    // Past the end the decoder goes on with 0x77 bytes; a little of that is
    // decoded too.
    for (int i = 0; i < 20000 && position <= slice.size() + 16; ++i) {
        decodeOne(&d, ctx, next(&state));
    }
    return 0;
}
