/*
 * Encodes YUV420 surfaces as H.263 and sends them as RTP packets, or hands whole frames to a
 * callback when there is no packet builder. For each surface ipp_h263_encode picks a coded size,
 * scales if needed, rebuilds the kit encoder when size or timing changed, and lets codeFrame
 * choose a QP, encode and send. Rate control is a bucket of bit credit: time fills it, coded
 * frames drain it, and the QP follows from its level. intraRequest links the steps: a rebuild, a
 * failure, an oversized frame or a control call sets it, and a picture within the size limit
 * clears it.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "common/vn_media_log/vn_media_log.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h261_h263/ipp_h263.h"
#include "media/video/h261_h263/src/ipp_video_internal.h"
#include "media/video/scale/scale.h"
#include "platform/codec_kit/video_kit.h"

namespace {

// Seconds assumed between frames when the timestamps give no usable difference.
constexpr double kFirstInterval = 0.07;
constexpr int kStaticContentFlag = 0x80;

}  // namespace

// State of one encoder. Size, source format and rateProduct describe the kit encoder last built,
// and ipp_h263_encode compares them with each surface.
struct ipp_h263_encoder {
    ipp_encoder_create_record record{};
    std::unique_ptr<video_kit_encoder, IppKitEncoderFree> kit;
    // Picture state.
    int width = 0;
    int height = 0;
    int sourceFormat = 0;
    // Stays set across dropped frames until a picture has been coded within its limit.
    bool intraRequest = false;
    uint32_t rateProduct = 3003;
    int framesCoded = 0;
    int framesDropped = 0;
    // Rate control.
    uint32_t bitRate = 384000;
    // Bits of credit in hand. The three levels match what ipp_h263_set_rate computes for 384000:
    // 384000 / 15 = 25600 and 384000 / 8 = 48000.
    double bufferLevel = 25600;
    double targetLevel = 25600;
    double maxLevel = 48000;
    // Smoothed time between frames in seconds.
    double interval = 0.04;
    // Running averages of QP times bits per pixel, kept apart because intra and inter pictures
    // differ in cost.
    double intraComplexity = 0.04;
    double interComplexity = 0.04;
    // 0 means rate control chooses the QP.
    int fixedQp = 0;
    int previousQp = 16;
    uint64_t previousTimestamp = 0;
    // Frames still to be coded at the size of the current fallback level.
    int fallbackCounter = 0;
    int fallbackLevel = 0;
};

namespace {

// Without a builder the result is -1, which selects the paths for free picture sizes and H.263+.
int payloadType(const ipp_h263_encoder* e) {
    return e->record.builder ? rtp_packet_builder_get_payload_type(e->record.builder) : -1;
}

// The picture size of this frame (fallback counting included).
ipp_h263_size choosePictureSize(ipp_h263_encoder* e, const videosurface* s) {
    // RFC 2190 headers carry a source format code, so only standard sizes will do and the fallback
    // is bypassed.
    if (payloadType(e) == IPP_H263_PAYLOAD_TYPE) return ipp_h263_standard_size(s->width, s->height);
    if (e->fallbackCounter > 0) {
        const ipp_h263_size size = ipp_h263_fallback_size(e->fallbackLevel);
        // Recovery goes one level at a time. From level 2, a full count runs at 704x576, then
        // another at 1024x768, and at level 0 the size follows the source again.
        if (--e->fallbackCounter == 0) {
            --e->fallbackLevel;
            if (e->fallbackLevel != 0) e->fallbackCounter = IPP_H263_FALLBACK_FRAMES;
        }
        return size;
    }
    return ipp_h263_dynamic_size(s->width, s->height);
}

uint32_t rateProductOf(const videosurface* s) {
    return s->frame_period * static_cast<uint32_t>(s->frame_period_divisor);
}

bool reinitialise(ipp_h263_encoder* e, const videosurface* s, const ipp_h263_size& size) {
    // If anything below fails, kit stays empty and the next frame tries the setup again.
    e->kit.reset();
    if (size.width <= 16 || size.height <= 16) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h263 encoder: picture %dx%d too small\n", size.width, size.height);
        return false;
    }
    const uint32_t product = rateProductOf(s);
    video_kit_encoder_config config{};
    config.codec = payloadType(e) == IPP_H263_PAYLOAD_TYPE ? VIDEO_KIT_H263 : VIDEO_KIT_H263P;
    config.width = size.width;
    config.height = size.height;
    config.par_num = static_cast<int>(s->par[0]);
    config.par_den = static_cast<int>(s->par[1]);
    // The lower bound keeps the numerator from becoming 0: a product below 1000 gives 1001, and
    // 3003 gives 3 * 1001.
    config.clock_num = 1001 * static_cast<int>(std::max<uint32_t>(1, product / 1000));
    config.clock_den = 30000;
    // GOB headers give sendSpans the places where RFC 2190 packets can start.
    config.gob_headers = config.codec == VIDEO_KIT_H263;
    config.motion_range = 15;
    video_kit_encoder* kit = nullptr;
    const int result = video_kit_encoder_create(&config, &kit);
    if (result != 0) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h263 encoder: kit refused %dx%d (%d)\n", size.width, size.height, result);
        return false;
    }
    e->kit.reset(kit);
    e->width = size.width;
    e->height = size.height;
    e->sourceFormat = size.source_format;
    e->rateProduct = product;
    // A new encoder has no reference picture, so its first picture must be intra.
    e->intraRequest = true;
    return true;
}

// The QP of this frame, or 0 when the frame is dropped.
int chooseQp(ipp_h263_encoder* e, const videosurface* s, bool intra) {
    double dt =
        (static_cast<double>(s->timestamp) - static_cast<double>(e->previousTimestamp)) / 90000.0;
    // Covers the first frame, gaps over a second and timestamps that run backwards; otherwise a
    // long pause would pour in a burst of credit.
    if (e->framesCoded == 0 || dt > 1 || dt < 0) dt = kFirstInterval;
    e->previousTimestamp = s->timestamp;
    e->interval += (dt - e->interval) * 0.1;
    // A fixed QP neither fills nor consults the bucket; ipp_h263_set_rate gives it a fresh level
    // when a bit rate is set again.
    if (e->fixedQp) return e->fixedQp;
    e->bufferLevel += e->bitRate * dt;
    // Overspent: the frame is dropped, but its time has been credited, so coding resumes once the
    // level is back at 0 or above.
    if (e->bufferLevel < 0) return 0;
    const double nominal = e->bitRate * e->interval;
    // Bits for this frame: the average share plus half of the credit above target, held between a
    // quarter and four times the share. A first frame at the defaults has interval 0.043, share
    // 16512 and level 52480, so the target is 13440 + 16512 = 29952.
    const double target =
        std::clamp((e->bufferLevel - e->targetLevel) * 0.5 + nominal, 0.25 * nominal, 4 * nominal);
    const double complexity = intra ? e->intraComplexity : e->interComplexity;
    // Complexity is QP * bits / pixels, so solving for QP gives pixels * complexity / bits.
    double qp = target > 0 ? e->width * e->height * complexity / target : 31;
    qp = std::clamp(qp, 2.0, 31.0);
    // QP may jump up at once but falls by only about an eighth plus one per frame: after 16 the
    // lowest is 16 - 2 - 1 = 13.
    qp = std::max(qp, static_cast<double>(e->previousQp - e->previousQp / 8 - 1));
    return static_cast<int>(qp);
}

void sendSpans(ipp_h263_encoder* e, const videosurface* s, const video_kit_coded& coded) {
    rtp_packet_builder* pb = e->record.builder;
    const bool rfc2190 = payloadType(e) == IPP_H263_PAYLOAD_TYPE;
    std::vector<uint32_t> gobs;
    // The list needs the picture start, any GOB starts and the end of the frame.
    // ipp_h263_find_gobs begins at byte 1, so 0 is not listed twice.
    gobs.push_back(0);
    if (rfc2190) {
        const std::vector<uint32_t> found =
            ipp_h263_find_gobs(coded.data, static_cast<size_t>(coded.bytes));
        gobs.insert(gobs.end(), found.begin(), found.end());
    }
    gobs.push_back(static_cast<uint32_t>(coded.bytes) * 8);
    const int maxPayload = rtp_packet_builder_max_payload(pb);
    const int limit = maxPayload - 8;
    for (const ipp_h263_span& span : ipp_h263_plan_spans(gobs, maxPayload)) {
        uint8_t header[8];
        int skip = 0;
        const int headerBytes = ipp_h263_write_payload_header(
            span, coded.data, rfc2190, e->sourceFormat, coded.intra, header, &skip);
        // skip is 2 when the header's P bit stands for the start code's two zero bytes, which are
        // then not sent.
        const int first = static_cast<int>(span.start_bit / 8) + skip;
        const int length = static_cast<int>((span.end_bit + 7) / 8) - first;
        // ipp_h263_plan_spans keeps spans to limit - 4 bytes, so planned spans pass this test.
        if (length <= 0 || length + 2 >= limit) continue;
        rtp_packet_builder_set_timestamp(pb, static_cast<uint32_t>(s->timestamp), s->ntp_time);
        uint8_t* out = rtp_packet_data(pb, headerBytes + length);
        if (!out) return;
        memcpy(out, header, static_cast<size_t>(headerBytes));
        memcpy(out + headerBytes, coded.data + first, static_cast<size_t>(length));
        rtp_packet_bytes_written(pb, headerBytes + length);
        rtp_packet_end(pb, span.marker, true, nullptr, 0);
    }
}

// Reacts to a coded picture above its byte limit. Below QP 31 the doubled complexities push the
// next QP up; at 31 no coarser QP is left, so the picture size steps down instead, to 352x288 at
// level 3.
void overflow(ipp_h263_encoder* e, int qp, bool intra, int limit) {
    vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                 "h263_encoder overflow: qp=%d, I=%d bufsize=%d sz %dx%d\n", qp, intra ? 1 : 0,
                 limit, e->width, e->height);
    if (qp == 31) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h263_encoder super overflow: qp=%d, I=%d\n", qp, intra ? 1 : 0);
        e->fallbackCounter = IPP_H263_FALLBACK_FRAMES;
        e->fallbackLevel = std::min(e->fallbackLevel + 1, 3);
    } else {
        e->intraComplexity *= 2;
        e->interComplexity *= 2;
    }
    // The library's reference now holds a picture nobody received.
    e->intraRequest = true;
}

void codeFrame(ipp_h263_encoder* e, const videosurface* s) {
    const bool intra = e->intraRequest;
    const int qp = chooseQp(e, s, intra);
    if (qp == 0) {
        // intraRequest is left alone, so a pending intra picture is still made by the next frame
        // that gets coded.
        ++e->framesDropped;
        return;
    }
    const int limit = ipp_h263_output_limit(e->width, e->height);
    const video_kit_picture picture{s->y, s->u, s->v, s->stride_y, s->stride_uv};
    video_kit_coded coded{};
    const int status = video_kit_encode(e->kit.get(), &picture, intra, qp, &coded);
    if (status != 0) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h263 encoder: kit status %d, frame dropped\n", status);
        ++e->framesDropped;
        e->intraRequest = true;
        return;
    }
    if (coded.bytes > limit) {
        overflow(e, qp, intra, limit);
        ++e->framesDropped;
        return;
    }
    // Goes by what the kit produced, which need not be what was asked for.
    double& complexity = coded.intra ? e->intraComplexity : e->interComplexity;
    // Moves a tenth of the way to the new value: QP 10 and 5000 bytes at 352x288 measure about
    // 3.95, taking 0.04 to about 0.43.
    complexity += (qp * 8.0 * coded.bytes / (e->width * e->height) - complexity) * 0.1;
    e->intraRequest = false;
    e->previousQp = qp;
    // The cap keeps quiet scenes from saving up credit for a later burst.
    e->bufferLevel = std::min(e->bufferLevel - 8.0 * coded.bytes, e->maxLevel);
    ++e->framesCoded;
    // An empty result still counts as coded, but there is nothing to send.
    if (coded.bytes <= 0) return;
    if (e->record.builder) {
        sendSpans(e, s, coded);
    } else if (e->record.callback) {
        ipp_encoded_frame frame{};
        frame.data = coded.data;
        frame.length = coded.bytes;
        e->record.callback(e->record.user, &frame);
    }
}

}  // namespace

// Largest coded picture in bytes by area; the steps are the areas of 176x144, 352x288 and 704x576.
int ipp_h263_output_limit(int width, int height) {
    const int area = width * height;
    if (area <= 25344) return 8192;
    if (area <= 101376) return 32768;
    if (area <= 405504) return 65536;
    return 131072;
}

// No kit encoder is made here, as the picture size is known only when the first surface arrives.
ipp_h263_encoder* ipp_h263_encoder_create(const ipp_encoder_create_record* record) {
    void* block = ipp_calloc(sizeof(ipp_h263_encoder), "ipp h263 enc");
    if (!block) return nullptr;
    auto* e = new (block) ipp_h263_encoder;
    if (record) e->record = *record;
    return e;
}

void ipp_h263_encoder_destroy(ipp_h263_encoder* encoder) {
    if (!encoder) return;
    encoder->~ipp_h263_encoder();
    ipp_free(encoder);
}

void ipp_h263_encode(ipp_h263_encoder* e, videosurface** surface) {
    if (!e || !surface || !*surface) return;
    videosurface* source = *surface;
    if (source->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h263 encoder: surface format %u refused\n", source->fmt);
        return;
    }
    videosurface_validate(source);
    const ipp_h263_size size = choosePictureSize(e, source);
    IppSurfacePtr scaled;
    if (size.width != source->width || size.height != source->height) {
        scaled.reset(videosurface_scale_to_fit(source, size.width, size.height, true, false));
        if (!scaled) return;
        // Timestamp, frame period and flags are read from the surface being coded, so the scaled
        // copy needs those of the source.
        videosurface_copy_metadata(source, scaled.get());
    }
    videosurface* s = scaled ? scaled.get() : source;
    videosurface_wait_rows(s, 7);
    if (e->record.builder)
        rtp_packet_builder_set_flag20(e->record.builder, (s->mflags & kStaticContentFlag) != 0);
    // With framesCoded still 0 the kit is rebuilt for each attempt, until a first picture
    // succeeds.
    if (!e->kit || e->framesCoded == 0 || e->width != s->width || e->height != s->height ||
        rateProductOf(s) != e->rateProduct || e->sourceFormat != size.source_format) {
        if (!reinitialise(e, s, size)) return;
    }
    codeFrame(e, s);
}

void ipp_h263_set_rate(ipp_h263_encoder* e, const ipp_rate_record* rate) {
    if (!e || !rate) return;
    // A bit rate takes precedence over a fixed QP and restarts the bucket at its target level.
    if (rate->bit_rate != 0) {
        e->fixedQp = 0;
        e->bitRate = rate->bit_rate;
        e->bufferLevel = e->targetLevel = static_cast<double>(rate->bit_rate / 15);
        e->maxLevel = static_cast<double>(rate->bit_rate / 8);
        return;
    }
    if (rate->fixed_qp < 1 || rate->fixed_qp > 31)
        vn_media_log(VN_MEDIA_LOG_VIDEO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "h263 encoder: fixed QP %d outside 1..31, clamped\n", rate->fixed_qp);
    e->fixedQp = std::clamp(rate->fixed_qp, 1, 31);
}

void ipp_h263_control(ipp_h263_encoder* e, const ipp_control_record* control) {
    // Requests are only ever added here; a record without one does not cancel an earlier request.
    if (e && control && control->intra_request) e->intraRequest = true;
}

void ipp_h263_encoder_get_state(const ipp_h263_encoder* e, ipp_h263_encoder_state* out) {
    if (!e || !out) return;
    out->width = e->width;
    out->height = e->height;
    out->source_format = e->sourceFormat;
    out->fallback_counter = e->fallbackCounter;
    out->fallback_level = e->fallbackLevel;
    out->frames_coded = e->framesCoded;
    out->frames_dropped = e->framesDropped;
    // The QP of the last picture coded within its limit, or the initial 16 before there is one.
    out->last_qp = e->previousQp;
    out->buffer_level = e->bufferLevel;
    out->target_level = e->targetLevel;
    out->max_level = e->maxLevel;
    out->bit_rate = e->bitRate;
    out->fixed_qp = e->fixedQp;
}
