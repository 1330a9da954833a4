// Media-control messages from the far end: any bytes are walked in bounded
// time without harm, and a backchannel message that comes back out is one
// that was sent whole (version 18, type 6, at most 56 payload bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/video/h264/encoder/h264_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static h264_encoder* enc = [] {
        h264_encoder_create_params p{};
        p.codec_name = "h264";
        return h264_encoder_ops.create(&p);
    }();
    h264_encoder_ops.media_control(enc, data, size);
    uint8_t out[64];
    if (h264_encoder_ops.get_backchannel(enc, out, sizeof(out))) {
        if (out[0] != 18 || out[1] != 6 || out[2] != 0 || out[3] > 56) abort();
    }
    return 0;
}
