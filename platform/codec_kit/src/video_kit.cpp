/*
 * Encodes and decodes H.261 and H.263 pictures through libavcodec, one whole picture per call. The
 * create functions check the request, open a context set up to work without delay, and allocate a
 * frame and a packet that later calls reuse. Encoding copies the caller's planes into the frame
 * and takes one packet back; decoding copies the input into a padded buffer and takes one frame
 * back. Results are pointers into the handle's own packet or frame, so they last only until the
 * next call on that handle or its destruction.
 */
#include "platform/codec_kit/video_kit.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// The library's free functions take the address of a pointer and null it; here that is the
// parameter's own copy. The two deleters below work alike.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

AVCodecID codecId(video_kit_codec codec) {
    switch (codec) {
        case VIDEO_KIT_H263:
            return AV_CODEC_ID_H263;
        case VIDEO_KIT_H263P:
            return AV_CODEC_ID_H263P;
        case VIDEO_KIT_H261:
            return AV_CODEC_ID_H261;
    }
    // Met only for a value outside the enum; in encoder creation sizeAllowed has already refused
    // it.
    return AV_CODEC_ID_NONE;
}

bool sizeAllowed(video_kit_codec codec, int width, int height) {
    switch (codec) {
        case VIDEO_KIT_H263:
            // Baseline H.263 can name only these five sizes in its picture header.
            return (width == 128 && height == 96) || (width == 176 && height == 144) ||
                   (width == 352 && height == 288) || (width == 704 && height == 576) ||
                   (width == 1408 && height == 1152);
        case VIDEO_KIT_H263P:
            // The H.263+ custom format codes sizes in steps of 4 pixels, so 180x120 passes and
            // 182x120 does not.
            return width >= 16 && height >= 16 && width <= 2048 && height <= 1152 &&
                   width % 4 == 0 && height % 4 == 0;
        case VIDEO_KIT_H261:
            return (width == 176 && height == 144) || (width == 352 && height == 288);
    }
    return false;
}

// libavcodec prints a line to standard error for every damaged block it
// meets; a peer's bad packets must not flood the log. Its level is
// process-wide; the kit is its only user.
void quietLibrary() {
    // Encoder and decoder creation both come here, perhaps on several threads at once; call_once
    // sets the level a single time.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// The quantiser the library's lambda maps back to exactly (see its
// lambda-to-qscale rounding).
int lambdaOf(int qp) {
    // FF_QP2LAMBDA is 118, so qp 16 becomes 1888.
    return qp * FF_QP2LAMBDA;
}

}  // namespace

struct video_kit_encoder {
    ContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    int64_t pts = 0;
};

// padded keeps its storage between pictures, so after the largest one no further allocation is
// needed.
struct video_kit_decoder {
    ContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    std::vector<uint8_t> padded;
};

int video_kit_encoder_create(const video_kit_encoder_config* config, video_kit_encoder** out) {
    if (!config || !out) return CODEC_KIT_E_INVALID;
    *out = nullptr;
    // The clock becomes the time base as a fraction of seconds per tick, so both parts must be
    // positive.
    if (!sizeAllowed(config->codec, config->width, config->height) || config->clock_num <= 0 ||
        config->clock_den <= 0)
        return CODEC_KIT_E_INVALID;
    quietLibrary();
    const AVCodec* codec = avcodec_find_encoder(codecId(config->codec));
    if (!codec) return CODEC_KIT_E_NO_CODEC;
    // Held by a unique_ptr until the end, so each early return below frees whatever has been built
    // so far.
    std::unique_ptr<video_kit_encoder> encoder(new (std::nothrow) video_kit_encoder);
    if (!encoder) return CODEC_KIT_E_NO_MEMORY;
    encoder->context.reset(avcodec_alloc_context3(codec));
    encoder->frame.reset(av_frame_alloc());
    encoder->packet.reset(av_packet_alloc());
    if (!encoder->context || !encoder->frame || !encoder->packet) return CODEC_KIT_E_NO_MEMORY;
    AVCodecContext* c = encoder->context.get();
    c->width = config->width;
    c->height = config->height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{config->clock_num, config->clock_den};
    // An aspect ratio is set only when both parts are positive; otherwise the library's default,
    // unknown, stays.
    if (config->par_num > 0 && config->par_den > 0)
        c->sample_aspect_ratio = AVRational{config->par_num, config->par_den};
    if (config->bit_rate > 0) {
        // The peak rate equals the average, and the buffer, counted in bits, holds one second:
        // 384000 bit/s gives 384000 bits.
        c->bit_rate = config->bit_rate;
        c->rc_max_rate = config->bit_rate;
        c->rc_buffer_size = config->bit_rate;
    } else {
        // Without a bit rate the quantiser is fixed per picture. video_kit_encode reads this flag
        // to tell the modes apart, and the 16 here is just a starting value that each frame's
        // quality replaces.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = lambdaOf(16);
    }
    // 1 to 31 is the quantiser range the H.261 and H.263 bitstreams can carry.
    c->qmin = 1;
    c->qmax = 31;
    c->gop_size = 600;  // intra pictures come when the caller asks
    // B pictures would hold frames back for reordering, and video_kit_encode expects a packet for
    // each frame it sends.
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->me_range = config->motion_range;
    // A payload size of one byte makes every GOB row start a new GOB with
    // its header, byte-aligned.
    if (config->gob_headers && config->codec == VIDEO_KIT_H263)
        av_opt_set_int(c->priv_data, "ps", 1, 0);
    // Opening reads the settings above, so they must be in place before it.
    if (avcodec_open2(c, codec, nullptr) < 0) return CODEC_KIT_E_LIBRARY;
    AVFrame* f = encoder->frame.get();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = config->width;
    f->height = config->height;
    // Needs the format and size set just before. Alignment 0 lets the library choose, so a line
    // may be longer than the picture is wide.
    if (av_frame_get_buffer(f, 0) < 0) return CODEC_KIT_E_NO_MEMORY;
    *out = encoder.release();
    return 0;
}

void video_kit_encoder_destroy(video_kit_encoder* encoder) {
    delete encoder;
}

int video_kit_encode(video_kit_encoder* encoder, const video_kit_picture* picture, bool intra,
                     int qp, video_kit_coded* out) {
    if (!encoder || !picture || !out) return CODEC_KIT_E_INVALID;
    AVCodecContext* c = encoder->context.get();
    const bool fixedQuantiser = (c->flags & AV_CODEC_FLAG_QSCALE) != 0;
    // qp matters only in fixed-quantiser mode; with a bit rate set it is neither checked nor used.
    if (fixedQuantiser && (qp < 1 || qp > 31)) return CODEC_KIT_E_INVALID;
    AVFrame* f = encoder->frame.get();
    // The encoder may still hold a reference to the last picture's buffer; this swaps in a fresh
    // one if so, and the copy below cannot change it.
    if (av_frame_make_writable(f) < 0) return CODEC_KIT_E_NO_MEMORY;
    // Copied row by row because the caller's stride and the frame's line size can differ.
    for (int row = 0; row < c->height; ++row)
        memcpy(f->data[0] + row * f->linesize[0], picture->y + row * picture->y_stride,
               static_cast<size_t>(c->width));
    for (int row = 0; row < c->height / 2; ++row) {
        memcpy(f->data[1] + row * f->linesize[1], picture->u + row * picture->chroma_stride,
               static_cast<size_t>(c->width / 2));
        memcpy(f->data[2] + row * f->linesize[2], picture->v + row * picture->chroma_stride,
               static_cast<size_t>(c->width / 2));
    }
    // One tick of the time base per picture, so timestamps always rise, as the library requires.
    f->pts = encoder->pts++;
    f->quality = fixedQuantiser ? lambdaOf(qp) : 0;
    // NONE leaves the choice to the encoder, which still inserts an intra picture of its own when
    // gop_size runs out.
    f->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(c, f) < 0) return CODEC_KIT_E_LIBRARY;
    // Drops the previous packet, and with it the bytes the last call's out->data pointed to.
    av_packet_unref(encoder->packet.get());
    // A request for more input also comes back negative here, and counts as failure because one
    // picture must give one packet.
    if (avcodec_receive_packet(c, encoder->packet.get()) < 0) return CODEC_KIT_E_LIBRARY;
    out->data = encoder->packet->data;
    out->bytes = encoder->packet->size;
    out->intra = (encoder->packet->flags & AV_PKT_FLAG_KEY) != 0;
    return 0;
}

int video_kit_decoder_create(video_kit_codec codec, video_kit_decoder** out) {
    if (!out) return CODEC_KIT_E_INVALID;
    *out = nullptr;
    quietLibrary();
    // One decoder reads baseline and H.263+ headers alike.
    const AVCodec* decoder =
        avcodec_find_decoder(codec == VIDEO_KIT_H261 ? AV_CODEC_ID_H261 : AV_CODEC_ID_H263);
    if (!decoder) return CODEC_KIT_E_NO_CODEC;
    std::unique_ptr<video_kit_decoder> d(new (std::nothrow) video_kit_decoder);
    if (!d) return CODEC_KIT_E_NO_MEMORY;
    d->context.reset(avcodec_alloc_context3(decoder));
    d->frame.reset(av_frame_alloc());
    d->packet.reset(av_packet_alloc());
    if (!d->context || !d->frame || !d->packet) return CODEC_KIT_E_NO_MEMORY;
    d->context->thread_count = 1;
    // With a single thread and low delay, a picture comes out in the call that supplied its data.
    d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(d->context.get(), decoder, nullptr) < 0) return CODEC_KIT_E_LIBRARY;
    *out = d.release();
    return 0;
}

void video_kit_decoder_destroy(video_kit_decoder* decoder) {
    delete decoder;
}

int video_kit_decode(video_kit_decoder* decoder, const uint8_t* data, size_t length,
                     video_kit_decoded* out) {
    // The cap of 16777216 bytes also keeps the length well within the int that the packet's size
    // field uses.
    if (!decoder || !data || !out || length == 0 || length > (1u << 24)) return CODEC_KIT_E_INVALID;
    // The library reads up to its padding past the end.
    decoder->padded.assign(data, data + length);
    // The padding is zeroed so that a bit reader running past damaged data meets zeros; the packet
    // size below leaves it out.
    decoder->padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    AVPacket* p = decoder->packet.get();
    // Resets the packet's fields. It has no buffer reference of its own, so nothing here frees the
    // bytes in padded.
    av_packet_unref(p);
    p->data = decoder->padded.data();
    p->size = static_cast<int>(length);
    if (avcodec_send_packet(decoder->context.get(), p) < 0) return CODEC_KIT_E_BAD_FRAME;
    av_frame_unref(decoder->frame.get());
    // Input that yields no picture, even without a decoding error, is reported as a bad frame.
    if (avcodec_receive_frame(decoder->context.get(), decoder->frame.get()) < 0)
        return CODEC_KIT_E_BAD_FRAME;
    const AVFrame* f = decoder->frame.get();
    // The result carries a single stride for both chroma planes, so planes with different ones
    // cannot be described.
    if (f->format != AV_PIX_FMT_YUV420P || f->width <= 0 || f->height <= 0 ||
        f->linesize[1] != f->linesize[2])
        return CODEC_KIT_E_BAD_FRAME;
    // The size comes from the stream and not from creation, so it can change from one call to the
    // next.
    out->width = f->width;
    out->height = f->height;
    out->y = f->data[0];
    out->u = f->data[1];
    out->v = f->data[2];
    out->y_stride = f->linesize[0];
    out->chroma_stride = f->linesize[1];
    out->intra = f->pict_type == AV_PICTURE_TYPE_I;
    return 0;
}
