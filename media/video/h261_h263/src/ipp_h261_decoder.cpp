/*
 * Turns H.261 RTP payloads, or whole coded frames, into surfaces reported through the creator's
 * callback. Payload bits collect in one bitbuffer until a packet with the marker arrives; the
 * joined picture then goes through the header check, the codec kit and the report, all inside the
 * decode call. The kit is made on the first good header and again when the picture size changes.
 * Because the callback may destroy the decoder, freeing waits until the decode call has unwound.
 */
#include <memory>
#include <new>

#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/bitstream.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h261_h263/ipp_h261.h"
#include "media/video/h261_h263/src/ipp_video_internal.h"
#include "platform/codec_kit/video_kit.h"

namespace {

constexpr size_t kH261ReassemblyBytes = 0x28000;

}  // namespace

struct ipp_h261_decoder {
    ipp_decoder_create_record record{};
    std::unique_ptr<bitbuffer, IppBitbufferFree> bits;
    std::unique_ptr<video_kit_decoder, IppKitDecoderFree> kit;
    int width = 0;
    int height = 0;
    uint64_t timestamp = 0;
    uint64_t captureTime = 0;
    // Counts the frames handed to the kit, failed ones included; the first never delivers its
    // surface.
    int calls = 0;
    bool pictureSeen = false;
    // Set while a packet is decoded; a destroy from inside the frame
    // callback is then carried out when the decode returns.
    bool busy = false;
    bool destroyRequested = false;
};

namespace {

void reportH261(ipp_h261_decoder* d, const ipp_frame_report& r) {
    if (d->record.callback && !d->destroyRequested) d->record.callback(d->record.user, &r);
}

void decodeH261Frame(ipp_h261_decoder* d, const uint8_t* data, size_t length) {
    if (length < 4) return;
    ipp_frame_report r{};
    int width = 0, height = 0;
    if (!ipp_h261_read_picture_header(data, length, &width, &height)) {
        r.no_surface = 1;
        r.status = IPP_VIDEO_STATUS_BAD_HEADER;
        reportH261(d, r);
        return;
    }
    // Width and height are stored only after a successful create, and a failed one leaves kit
    // empty, so the next frame tries again.
    if (!d->kit || width != d->width || height != d->height) {
        d->kit.reset();
        video_kit_decoder* kit = nullptr;
        if (video_kit_decoder_create(VIDEO_KIT_H261, &kit) != 0) {
            r.no_surface = 1;
            r.status = IPP_VIDEO_STATUS_SETUP_FAILED;
            reportH261(d, r);
            return;
        }
        d->kit.reset(kit);
        d->width = width;
        d->height = height;
    }
    video_kit_decoded picture{};
    videosurface* s = nullptr;
    if (video_kit_decode(d->kit.get(), data, length, &picture) != 0 || picture.width != width ||
        picture.height != height) {
        r.status = IPP_VIDEO_STATUS_NOT_DECODED;
    } else {
        s = ipp_video_surface_from_planes(picture, d->timestamp, d->captureTime);
    }
    // Matters for whole-frame input, whose timestamps then run 0, 3003, 6006; a packet overwrites
    // the value before its frame is decoded.
    if (!d->record.timestamps_from_rtp) d->timestamp += 3003;
    // The library has no intra pictures for H.261: the first decoded picture
    // of the stream is its start.
    if (s && !d->pictureSeen) {
        s->mflags |= IPP_VIDEO_KEY_FRAME_FLAG;
        r.intra = 1;
        d->pictureSeen = true;
    } else if (s) {
        r.inter = 1;
    }
    // With two good pictures from the start, the first report has intra 1 and no_surface 1, the
    // second inter 1 and the surface.
    if (s && d->calls > 0) {
        r.surface = s;
    } else {
        r.no_surface = 1;
    }
    ++d->calls;
    reportH261(d, r);
    // Drops the decoder's own reference; a callback that keeps the surface has taken another.
    if (s) videosurface_destroy(s);
}

}  // namespace

ipp_h261_decoder* ipp_h261_decoder_create(const ipp_decoder_create_record* record) {
    void* block = ipp_calloc(sizeof(ipp_h261_decoder), "ipp_h261");
    if (!block) return nullptr;
    auto* d = new (block) ipp_h261_decoder;
    if (record) d->record = *record;
    d->bits.reset(bitbuffer_create(kH261ReassemblyBytes));
    return d;
}

namespace {

void freeH261Decoder(ipp_h261_decoder* d) {
    d->~ipp_h261_decoder();
    ipp_free(d);
}

void decodeH261Packet(ipp_h261_decoder* d, const ipp_decode_input* input) {
    rtp_packet* packet = input->packet;
    if (!packet) {
        if (input->data && input->length > 0)
            decodeH261Frame(d, input->data, static_cast<size_t>(input->length));
        return;
    }
    if (!packet->data || packet->header_length < 0 || packet->length < packet->header_length)
        return;
    const uint8_t* payload = packet->data + packet->header_length;
    const size_t length = static_cast<size_t>(packet->length - packet->header_length);
    uint32_t start = 0, end = 0;
    if (!ipp_h261_read_payload(payload, length, &start, &end)) return;
    d->timestamp = packet->timestamp;
    d->captureTime = packet->capture_time;
    if (end <= start) {
        ipp_frame_report r{};
        r.no_surface = 1;
        r.status = IPP_VIDEO_STATUS_NO_BITS;
        reportH261(d, r);
        return;
    }
    // Appending by bit and not by byte lets a GOB that starts inside a byte join the previous
    // payload without a gap.
    bitbuffer_append_bits(d->bits.get(), payload, start, end);
    if (!(packet->flags & RTP_PACKET_MARKER)) return;
    // Counted before the padding, so the 32 zero bits lie behind the picture without adding to its
    // length.
    const size_t bytes = bitbuffer_num_bytes(d->bits.get());
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    bitbuffer_append_bits(d->bits.get(), kZeros, 0, 32);
    // An overflowed picture is dropped without a report; the reset below runs either way, so the
    // next one starts empty.
    if (!bitbuffer_overflowed(d->bits.get()))
        decodeH261Frame(d, bitbuffer_get_data(d->bits.get()), bytes);
    bitbuffer_reset(d->bits.get());
}

}  // namespace

void ipp_h261_decoder_destroy(ipp_h261_decoder* d) {
    if (!d) return;
    if (d->busy) {
        d->destroyRequested = true;
        return;
    }
    freeH261Decoder(d);
}

void ipp_h261_decode_packet(ipp_h261_decoder* d, const ipp_decode_input* input) {
    // busy also turns away a decode call made from inside the callback, which would otherwise
    // change the bitbuffer in use.
    if (!d || !input || d->busy) return;
    d->busy = true;
    decodeH261Packet(d, input);
    d->busy = false;
    if (d->destroyRequested) freeH261Decoder(d);
}
