// G.723.1 over libavcodec: 30 ms frames of 240 samples at 8000 Hz; 24 bytes
// at 6300 bit/s, 20 at 5300 (the decoder reads the rate from each frame's
// first two bits; the encoder codes 6300 only).
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "platform/codec_kit/src/speech_kit_internal.h"

namespace CodecKit {
namespace {

constexpr int kG7231FrameSamples = 240;
constexpr int kG7231MaxBytes = 24;

struct CodecContextFree {
    // The libavcodec free functions take the address of a pointer and null it; here that is only
    // the local copy.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// A mono 8000 Hz context of the codec, opened; null on any failure.
std::unique_ptr<AVCodecContext, CodecContextFree> openContext(const AVCodec* codec, int bitRate) {
    // A find function answers null when the linked libavcodec was built without this codec.
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->sample_rate = 8000;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->bit_rate = bitRate;
    // The rate, sample format and channel layout must be in place before avcodec_open2, which
    // checks them and sets the codec up.
    av_channel_layout_default(&context->ch_layout, 1);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

class G7231Encoder final : public SpeechEncoder {
public:
    // Must succeed before encode is called. On false some members may already be set;
    // createG7231Encoder then drops the whole object and they free themselves.
    bool open(int bitRate) {
        m_context = openContext(avcodec_find_encoder(AV_CODEC_ID_G723_1), bitRate);
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_context || !m_frame || !m_packet) return false;
        m_frame->nb_samples = kG7231FrameSamples;
        m_frame->format = AV_SAMPLE_FMT_S16;
        m_frame->sample_rate = 8000;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout) < 0) return false;
        // Allocates the sample buffer from the count, format and layout set above, so those come
        // first.
        return av_frame_get_buffer(m_frame.get(), 0) >= 0;
    }
    int frameSamples() const override { return kG7231FrameSamples; }
    int maxBytes() const override { return kG7231MaxBytes; }
    int encode(const int16_t* samples, int count, uint8_t* payload, int capacity, int* used,
               int* produced) override {
        if (count < kG7231FrameSamples) return CODEC_KIT_E_SHORT_INPUT;
        if (capacity < kG7231MaxBytes) return CODEC_KIT_E_CAPACITY;
        // The codec may still hold a reference to the buffer of the previous frame; this gives the
        // frame a buffer of its own before it is overwritten.
        if (av_frame_make_writable(m_frame.get()) < 0) return CODEC_KIT_E_NO_MEMORY;
        memcpy(m_frame->data[0], samples, kG7231FrameSamples * sizeof(int16_t));
        m_frame->pts = m_pts;
        // Timestamps count samples, so frames are stamped 0, 240, 480 and so on.
        m_pts += kG7231FrameSamples;
        if (avcodec_send_frame(m_context.get(), m_frame.get()) < 0) return CODEC_KIT_E_LIBRARY;
        *used = kG7231FrameSamples;
        *produced = 0;
        const int status = avcodec_receive_packet(m_context.get(), m_packet.get());
        // The codec took the frame but has no packet yet: a success with all 240 samples used and
        // 0 bytes produced.
        if (status == AVERROR(EAGAIN)) return 0;
        if (status < 0) return CODEC_KIT_E_LIBRARY;
        const int size = m_packet->size;
        // Guards the copy below against a packet larger than the room in payload, whatever size
        // the library reports.
        if (size > capacity) {
            av_packet_unref(m_packet.get());
            return CODEC_KIT_E_CAPACITY;
        }
        memcpy(payload, m_packet->data, size);
        av_packet_unref(m_packet.get());
        *produced = size;
        return 0;
    }

private:
    std::unique_ptr<AVCodecContext, CodecContextFree> m_context;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    int64_t m_pts = 0;
};

class G7231Decoder final : public SpeechDecoder {
public:
    bool open(int bitRate) {
        m_context = openContext(avcodec_find_decoder(AV_CODEC_ID_G723_1), bitRate);
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        // Sized once for the largest frame plus padding, so decoding does not resize it.
        m_input.assign(kG7231MaxBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        return m_context && m_frame && m_packet;
    }
    int frameSamples() const override { return kG7231FrameSamples; }
    int decode(const uint8_t* payload, int bytes, speech_kit_frame_type type,
               int16_t* samples) override {
        if (type == SPEECH_KIT_FRAME_LOST) return conceal(samples);
        if (type != SPEECH_KIT_FRAME_FULL || bytes <= 0 || bytes > kG7231MaxBytes)
            return CODEC_KIT_E_BAD_FRAME;
        // Clears what an earlier frame left: after 24 bytes, a 20-byte frame would otherwise be
        // followed by four old bytes where zero padding belongs.
        memset(m_input.data(), 0, m_input.size());
        memcpy(m_input.data(), payload, bytes);
        // The packet only borrows m_input and carries no buffer reference, so freeing the packet
        // does not free the vector.
        m_packet->data = m_input.data();
        m_packet->size = bytes;
        const int status = avcodec_send_packet(m_context.get(), m_packet.get());
        if (status < 0) return CODEC_KIT_E_LIBRARY;
        return receive(samples);
    }

private:
    // A lost frame: the decoder's own concealment takes a frame whose
    // contents do not unpack; when it gives nothing, silence.
    int conceal(int16_t* samples) {
        memset(m_input.data(), 0, m_input.size());
        memset(m_input.data(), 0xFF, kG7231MaxBytes);
        // Set after the fill with 0xFF, which would leave the rate bits at 11; the size of 24
        // bytes then agrees with the announced rate.
        m_input[0] = 0xFC;  // rate bits 00: a 6300 bit/s frame
        m_packet->data = m_input.data();
        m_packet->size = kG7231MaxBytes;
        int n = 0;
        if (avcodec_send_packet(m_context.get(), m_packet.get()) >= 0) n = receive(samples);
        if (n <= 0) {
            memset(samples, 0, kG7231FrameSamples * sizeof(int16_t));
            n = kG7231FrameSamples;
        }
        return n;
    }
    int receive(int16_t* samples) {
        const int status = avcodec_receive_frame(m_context.get(), m_frame.get());
        // Nothing ready yet is answered as 0, not as an error; conceal turns both into silence.
        if (status == AVERROR(EAGAIN)) return 0;
        if (status < 0) return CODEC_KIT_E_LIBRARY;
        int n = m_frame->nb_samples;
        // Keeps the copy within one frame, the room the caller is taken to have.
        if (n > kG7231FrameSamples) n = kG7231FrameSamples;
        // With one channel, data[0] holds all samples whether the format is planar or interleaved.
        memcpy(samples, m_frame->data[0], n * sizeof(int16_t));
        av_frame_unref(m_frame.get());
        return n;
    }

    std::unique_ptr<AVCodecContext, CodecContextFree> m_context;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::vector<uint8_t> m_input;  // padded as libavcodec reads past the end
};

}  // namespace

std::unique_ptr<SpeechEncoder> createG7231Encoder(int bitRate) {
    // Refuses 5300 before any library object is made.
    if (bitRate != 6300) return nullptr;
    auto encoder = std::make_unique<G7231Encoder>();
    return encoder->open(bitRate) ? std::move(encoder) : nullptr;
}
std::unique_ptr<SpeechDecoder> createG7231Decoder(int bitRate) {
    // Both rates open the same decoder, and the length check in decode allows up to 24 bytes for
    // either.
    if (bitRate != 6300 && bitRate != 5300) return nullptr;
    auto decoder = std::make_unique<G7231Decoder>();
    return decoder->open(bitRate) ? std::move(decoder) : nullptr;
}

}  // namespace CodecKit
