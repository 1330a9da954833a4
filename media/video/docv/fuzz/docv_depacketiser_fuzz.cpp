// The docv depacketiser and JPEG decoder on received packets: the input is a
// run of datagrams, each a 16-bit big-endian length and that many bytes.
#include <cstddef>
#include <cstdint>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/docv.h"

namespace {
void report(void*, const video_decoder_codec_report* r) {
    if (r->surface && (r->surface->width <= 0 || r->surface->height <= 0)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    video_decoder_codec_create record{};
    record.report = report;
    docv_decoder* dec = docv_decoder_create(&record);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at) break;
        rtp_packet* p = rtp_packet_create_from_data(nullptr, data + at, length, "fuzz", false);
        at += length;
        if (!p) continue;
        const video_decoder_decode_record r{p};
        docv_decoder_decode(dec, &r);
        rtp_packet_release(p);
    }
    docv_decoder_destroy(dec);
    return 0;
}
