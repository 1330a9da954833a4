/*
 * Codes surfaces as H.261 and sends each frame as RTP packets cut at GOB starts, or hands it whole
 * to the callback when there is no packet builder. A surface is scaled to CIF or QCIF if needed,
 * coded by the kit, copied behind the carried bits into the output area and split into spans. Rate
 * and control calls do not touch the kit; they leave flags that the next encode call acts on by
 * rebuilding the kit or asking for an intra picture.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h261_h263/ipp_h261.h"
#include "media/video/h261_h263/src/ipp_video_internal.h"
#include "media/video/scale/scale.h"
#include "platform/codec_kit/video_kit.h"

struct ipp_h261_encoder {
    ipp_encoder_create_record record{};
    std::unique_ptr<video_kit_encoder, IppKitEncoderFree> kit;
    int width = 352;
    int height = 288;
    // Both entries are set together; the kit is given the first, even under rate control.
    int qp[2] = {7, 7};
    bool rateControl = true;
    uint32_t bitRate = 320000;
    uint32_t rateProduct = 1;
    bool reinitRequest = false;
    bool intraRequest = false;
    // The last, partly filled byte of the previous frame and its used bits.
    uint8_t carriedByte = 0;
    int carriedBits = 0;
    int framesDropped = 0;
    // The output area: byte 0 is the carried byte.
    std::vector<uint8_t> output;
};

namespace {

uint32_t h261RateProduct(const videosurface* s) {
    // With divisor 1, periods of 3003 and 6006 give 1 and 2; a period under 3000 gives 0 and is
    // raised to 1, so clock_num cannot become 0.
    return std::max<uint32_t>(1, s->frame_period_divisor * (s->frame_period / 3000));
}

bool reinitialiseH261(ipp_h261_encoder* e, const videosurface* s) {
    // Dropped first: if the create below fails, kit stays empty and the next encode call tries
    // again, although reinitRequest is already cleared.
    e->kit.reset();
    e->width = s->width;
    e->height = s->height;
    e->rateProduct = h261RateProduct(s);
    e->reinitRequest = false;
    video_kit_encoder_config config{};
    config.codec = VIDEO_KIT_H261;
    config.width = s->width;
    config.height = s->height;
    // Product 2 gives 2002/30000 of a second per picture, just under 15 a second.
    config.clock_num = 1001 * static_cast<int>(e->rateProduct);
    config.clock_den = 30000;
    config.motion_range = 15;
    config.bit_rate = e->rateControl ? static_cast<int>(e->bitRate) : 0;
    video_kit_encoder* kit = nullptr;
    if (video_kit_encoder_create(&config, &kit) != 0) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h261 encoder: kit refused %dx%d\n", s->width, s->height);
        return false;
    }
    e->kit.reset(kit);
    e->intraRequest = true;
    return true;
}

// The output area: the carried byte, then the frame's bits from bit
// carriedBits on. Answers the end bit.
uint32_t fillH261Output(ipp_h261_encoder* e, const uint8_t* frame, int bytes) {
    const int shift = e->carriedBits;
    e->output.assign(static_cast<size_t>(bytes) + 2, 0);
    // With 3 carried bits the mask keeps the top three, 0xE0, so stale low bits cannot mix with
    // the new frame.
    e->output[0] = static_cast<uint8_t>(shift ? e->carriedByte & (0xFF << (8 - shift)) : 0);
    if (shift == 0) {
        memcpy(&e->output[0], frame, static_cast<size_t>(bytes));
    } else {
        for (int i = 0; i < bytes; ++i) {
            // With shift 3 a frame byte 0xFF adds 0x1F here and leaves 0xE0 in the next byte,
            // which the following round completes by OR.
            e->output[static_cast<size_t>(i)] |= static_cast<uint8_t>(frame[i] >> shift);
            e->output[static_cast<size_t>(i) + 1] = static_cast<uint8_t>(frame[i] << (8 - shift));
        }
    }
    return static_cast<uint32_t>(shift + bytes * 8);
}

void sendH261Frame(ipp_h261_encoder* e, const videosurface* s, uint32_t endBit) {
    rtp_packet_builder* pb = e->record.builder;
    // 352 x 288 gives 12 GOBs and 176 x 144 gives 3, as a GOB covers 8448 luma samples.
    const int gobCount = e->width * e->height / 8448;
    std::vector<uint32_t> gobs = ipp_h261_find_gobs(e->output.data(), (endBit + 7) / 8,
                                                    static_cast<uint32_t>(e->carriedBits));
    if (gobs.size() > static_cast<size_t>(gobCount)) gobs.resize(static_cast<size_t>(gobCount));
    if (gobs.empty()) gobs.push_back(0);
    // The picture header lies ahead of the first GOB start code, so the first packet begins at the
    // carried bit count to include it.
    gobs[0] = static_cast<uint32_t>(e->carriedBits);
    gobs.push_back(endBit);
    const int maxPayload = rtp_packet_builder_max_payload(pb);
    for (const ipp_h261_span& span : ipp_h261_plan_spans(gobs, maxPayload)) {
        // Rounded outwards to whole bytes: bits 803 to 1605 take bytes 100 to 200, 101 in all. A
        // byte shared by two spans travels in both packets.
        const uint32_t first = span.start_bit / 8;
        const int length = static_cast<int>((span.end_bit + 7) / 8 - first);
        rtp_packet_builder_set_timestamp(pb, static_cast<uint32_t>(s->timestamp), s->ntp_time);
        uint8_t* out = rtp_packet_data(pb, length + 4);
        if (!out) return;
        ipp_h261_write_payload_header(span, out);
        memcpy(out + 4, &e->output[first], static_cast<size_t>(length));
        rtp_packet_bytes_written(pb, length + 4);
        rtp_packet_end(pb, span.marker, true, nullptr, 0);
    }
    e->carriedByte = e->output[endBit / 8];
    e->carriedBits = static_cast<int>(endBit % 8);
}

void codeH261Frame(ipp_h261_encoder* e, const videosurface* s) {
    const video_kit_picture picture{s->y, s->u, s->v, s->stride_y, s->stride_uv};
    video_kit_coded coded{};
    const bool intra = e->intraRequest;
    // A failed call and an oversized frame take the same path; 163,839 bytes is the largest frame
    // accepted.
    if (video_kit_encode(e->kit.get(), &picture, intra, e->qp[0], &coded) != 0 ||
        coded.bytes > H261_ENC_MAX_FRAME_SIZE_BYTES - 1) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h261 encoder: frame of %d bytes dropped\n", coded.bytes);
        ++e->framesDropped;
        e->intraRequest = true;  // the library's reference holds the dropped frame
        return;
    }
    e->intraRequest = false;
    if (coded.bytes <= 0) return;
    if (!e->record.builder) {
        if (!e->record.callback) return;
        ipp_encoded_frame frame{};
        frame.data = coded.data;
        frame.length = coded.bytes;
        e->record.callback(e->record.user, &frame);
        return;
    }
    const uint32_t endBit = fillH261Output(e, coded.data, coded.bytes);
    sendH261Frame(e, s, endBit);
}

}  // namespace

ipp_h261_encoder* ipp_h261_encoder_create(const ipp_encoder_create_record* record) {
    void* block = ipp_calloc(sizeof(ipp_h261_encoder), "ipp h261");
    if (!block) return nullptr;
    auto* e = new (block) ipp_h261_encoder;
    if (record) e->record = *record;
    return e;
}

void ipp_h261_encoder_destroy(ipp_h261_encoder* e) {
    if (!e) return;
    e->~ipp_h261_encoder();
    ipp_free(e);
}

void ipp_h261_encode(ipp_h261_encoder* e, videosurface** surface) {
    if (!e || !surface || !*surface) return;
    videosurface* source = *surface;
    if (source->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h261 encoder: surface format %u refused\n", source->fmt);
        return;
    }
    videosurface_validate(source);
    IppSurfacePtr scaled;
    const bool standard = (source->width == 352 && source->height == 288) ||
                          (source->width == 176 && source->height == 144);
    if (!standard) {
        int width = 0, height = 0;
        ipp_h261_picture_size(source->width, source->height, &width, &height);
        scaled.reset(videosurface_scale_to_fit(source, width, height, true, false));
        if (!scaled) return;
        // The frame period and timestamps are read from whichever surface is coded, so the scaled
        // one needs the source's.
        videosurface_copy_metadata(source, scaled.get());
    }
    videosurface* s = scaled ? scaled.get() : source;
    videosurface_wait_rows(s, 7);
    // The kit's settings are fixed when it is created, so a change in size, frame period product
    // or rate means a new kit, which starts with an intra picture.
    if (!e->kit || e->reinitRequest || s->width != e->width || s->height != e->height ||
        h261RateProduct(s) != e->rateProduct) {
        if (!reinitialiseH261(e, s)) return;
    }
    codeH261Frame(e, s);
}

void ipp_h261_set_rate(ipp_h261_encoder* e, const ipp_rate_record* rate) {
    if (!e || !rate) return;
    if (rate->bit_rate != 0) {
        // Repeating the current rate sets no flag, so a caller may send it often without forcing
        // rebuilds.
        if (!e->rateControl || e->bitRate != rate->bit_rate) e->reinitRequest = true;
        e->rateControl = true;
        e->bitRate = rate->bit_rate;
        return;
    }
    // A value of 0 becomes 1 and 40 becomes 31.
    const int qp = std::clamp(rate->fixed_qp, 1, 31);
    if (e->rateControl || qp != e->qp[0] || qp != e->qp[1]) e->reinitRequest = true;
    e->qp[0] = e->qp[1] = qp;
    // A fixed quantiser means no rate control: the library cannot do both.
    e->rateControl = false;
}

void ipp_h261_control(ipp_h261_encoder* e, const ipp_control_record* control) {
    // Only raises the flag; codeH261Frame clears it after a frame the kit has coded.
    if (e && control && control->intra_request) e->intraRequest = true;
}

// Before the first surface this answers the default size, 352 x 288. bit_rate keeps its last value
// under a fixed quantiser, so read it together with rate_control.
void ipp_h261_encoder_get_state(const ipp_h261_encoder* e, ipp_h261_encoder_state* out) {
    if (!e || !out) return;
    out->width = e->width;
    out->height = e->height;
    out->rate_control = e->rateControl;
    out->bit_rate = e->bitRate;
    out->qp = e->qp[0];
    out->reinit_request = e->reinitRequest;
    out->carried_byte = e->carriedByte;
    out->carried_bits = e->carriedBits;
    out->frames_dropped = e->framesDropped;
}
