// The H.263 and H.261 decoders' packet entries with packets from outside.
// Input: one mode byte (bit 0: H.261, bit 1: payload type 34 for H.263,
// bit 2: the rest is one whole coded frame), then packets, each a 2-byte
// big-endian length, a flag byte (bit 0: RTP marker) and the RTP payload.
// Any bytes must give reports (a count or a status), never a stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h261_h263/ipp_h261.h"
#include "media/video/h261_h263/ipp_h263.h"

namespace {

void checkReport(void*, const ipp_frame_report* report) {
    videosurface* s = report->surface;
    if (!s) return;
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || s->width < 16 || s->height < 16 ||
        s->width > 2048 || s->height > 1280)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    videosurface_ensure_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool h261 = mode & 1;
    const ipp_video_decoder_ops& ops = h261 ? ipp_h261_decoder_ops : ipp_h263_decoder_ops;
    const uint8_t payloadType = h261 ? 31 : (mode & 2 ? 34 : 96);
    ipp_decoder_create_record record{};
    record.callback = checkReport;
    record.timestamps_from_rtp = 1;
    void* decoder = ops.create(&record);
    if (mode & 4) {
        const std::vector<uint8_t> frame(data + 1, data + size);  // exact-size heap copy
        const ipp_decode_input input{frame.data(), static_cast<int>(frame.size()), {0, 0}, nullptr};
        ops.decode_packet(decoder, &input);
        ops.destroy(decoder);
        return 0;
    }
    size_t at = 1;
    uint16_t sequence = 0;
    while (at + 3 <= size) {
        size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        const bool marker = data[at + 2] & 1;
        at += 3;
        if (length > size - at) length = size - at;
        rtp_packet* p = rtp_packet_create(nullptr, payloadType, marker, sequence++,
                                          3003u * sequence, 0x1234, data + at, length);
        at += length;
        if (!p) continue;
        const ipp_decode_input input{nullptr, 0, {0, 0}, p};
        ops.decode_packet(decoder, &input);
        rtp_packet_release(p);
    }
    ops.destroy(decoder);
    return 0;
}
