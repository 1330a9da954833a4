// Media-control messages from the far end: any bytes are walked in bounded
// time without harm, and a backchannel message that comes back out is one
// that was sent whole (version 18, type 6, at most 56 payload bytes).
//
// The peer has said hello with the repair protocol, and the input is cut
// into chunks (a length byte, then that many bytes) with a small picture
// coded after each, so that repair reports meet a repair buffer holding
// announced pictures and the next picture's repair choice follows them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/media_common/include/vn_media_control.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"

namespace {

constexpr int kMaxPictures = 8;
uint64_t g_clock = 0;

uint64_t clockNow(void*) {
    return g_clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static videosurface* picture = [] {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, 0);
        std::memset(s->y, 90, size_t(s->stride_y) * 32);
        std::memset(s->u, 128, size_t(s->stride_uv) * 16);
        std::memset(s->v, 128, size_t(s->stride_uv) * 16);
        return s;
    }();
    g_clock = 900000;
    h264_encoder_create_params p{};
    p.codec_name = "h264";
    p.clock = clockNow;
    h264_encoder* enc = h264_encoder_ops.create(&p);
    h264_encoder_rc_params rc{40, 0};
    h264_encoder_ops.ratecontrol(enc, &rc);
    vn_media_control_hello hello{1, 0, 0x1FF7, 0x1FF7};
    uint8_t m[24];
    size_t n = vn_media_control_build_hello(m, sizeof m, VN_MEDIA_CONTROL_HELLO, &hello);
    h264_encoder_ops.media_control(enc, m, n);
    size_t at = 0;
    for (int i = 0; i < kMaxPictures && at < size; ++i) {
        size_t chunk = std::min<size_t>(data[at], size - at - 1);
        h264_encoder_ops.media_control(enc, data + at + 1, chunk);
        at += 1 + chunk;
        g_clock += 3000;
        picture->timestamp = 90000 + 3000 * uint64_t(i);
        picture->source_id = 1;
        h264_encoder_input in{picture, 0};
        h264_encoder_ops.encode(enc, &in);
    }
    if (at < size) h264_encoder_ops.media_control(enc, data + at, size - at);
    uint8_t out[64];
    if (h264_encoder_ops.get_backchannel(enc, out, sizeof(out))) {
        if (out[0] != 18 || out[1] != 6 || out[2] != 0 || out[3] > 56) abort();
    }
    h264_encoder_ops.destroy(enc);
    return 0;
}
