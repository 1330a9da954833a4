// docv at 720p through both stages (encoder stage into packets, decoder
// stage back to a picture) against libavcodec's mjpeg encoder and decoder on
// the same picture at equal quality: the mjpeg quantiser is the one whose
// decoded picture's luma PSNR comes nearest to docv's at quality 75. Each
// repetition's "ratio" counter is CPU time ours / libavcodec's; the PSNRs,
// the quantiser and the JPEG sizes of both show as counters beside it.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/testing/video_stage_test_support.h"
#include "media/video/video_decoder/video_decoder.h"
#include "media/video/video_encoder/video_encoder.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Luma PSNR of a picture against the source, in dB.
double lumaPsnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB) {
    // Squares are summed as double over all 921600 pixels. An error of 1 at every pixel gives a
    // mean of 1 and 10 * log10(65025), about 48.1 dB.
    double squares = 0;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            const int d = a[r * strideA + c] - b[r * strideB + c];
            squares += d * d;
        }
    const double mse = squares / (kWidth * kHeight);
    // Identical pictures have a mean error of 0, which would divide by zero, so they get a fixed
    // 99 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Both stages joined directly: the encoder's packets go into the decoder.
struct Stages {
    // Members are initialised in the order they are declared, so the builder must stay above the
    // encoder that is created with it.
    rtp_packet_builder* pb = rtp_packet_builder_create(rtp_get_default_context());
    video_encoder* enc = video_encoder_create(get_default_block_allocator(), pb, "bench enc");
    video_decoder* dec = nullptr;
    mf_video_input_connection consumer{};
    // Payload bytes of the latest picture only; run() clears the sum before each encode.
    size_t bytes = 0;
    int pictures = 0;
    videosurface* last = nullptr;  // the latest decoded picture

    // The encoder's packets arrive here while it is still processing. The decoder gets a packet of
    // its own built from the bytes, and the local reference is dropped once it has been handed
    // over.
    static void packet(void* user, rtp_packet* p) {
        auto* s = static_cast<Stages*>(user);
        s->bytes += static_cast<size_t>(p->length - p->header_length);
        rtp_packet* copy = rtp_packet_create_from_data(nullptr, p->data, p->length, "bench", false);
        video_decoder_packet_rx(s->dec, copy);
        rtp_packet_release(copy);
    }
    Stages() {
        rtp_packet_builder_set_max_packet_size(pb, 1200);
        // The callback uses dec, which is still null at this point, so nothing may be encoded
        // before the constructor has finished.
        rtp_packet_builder_set_output(pb, this, packet);
        video_encoder_configure_record r{};
        video_encoder_default_configuration("docv", &r);
        // An uncompressed 4:2:0 picture of this size has 1382400 bytes, about 332 Mbit/s at 30
        // pictures a second, so this rate lies above even that.
        r.bit_rate = 1000000000;
        if (video_encoder_configure(enc, 101, &r) != 0) __builtin_trap();
        const video_encoder_control_record quality{75, 1000000000};
        video_encoder_send_control(enc, &quality);
        video_decoder_callbacks callbacks{};
        dec = video_decoder_create(get_default_block_allocator(), nullptr, &callbacks, "bench dec");
        video_decoder_codec_record record{};
        strcpy(record.codec_name, "docv");
        // The payload type must equal the 101 given to the encoder, since the decoder drops
        // packets whose type is not in its table.
        if (video_decoder_set_payload_type(dec, 101, 0, &record) != 0) __builtin_trap();
        mf_video_input_connection_init(&consumer);
        consumer.user = this;
        // Holds its own reference to the surface, replacing that of the previous picture, so the
        // pixels stay valid after the callback returns.
        consumer.frame_entry = [](void* user, void* surface) {
            auto* self = static_cast<Stages*>(user);
            ++self->pictures;
            videosurface_safe_destroy(&self->last, false);
            self->last = videosurface_reference(static_cast<videosurface*>(surface));
        };
        video_connection_connect(video_decoder_get_output(dec, 0), &consumer);
    }
    // The consumer is disconnected first because destroying the decoder asserts that no output is
    // connected. The builder goes last, after the encoder that was created with it.
    ~Stages() {
        video_connection_disconnect(video_decoder_get_output(dec, 0));
        videosurface_safe_destroy(&last, false);
        video_decoder_destroy(dec);
        video_encoder_destroy(enc);
        rtp_packet_builder_destroy(pb);
    }
    // The builder and the consumer hold this object's address, so a copy would leave them pointing
    // at the original.
    Stages(const Stages&) = delete;
    Stages& operator=(const Stages&) = delete;
    // Everything happens within the call: processing pushes the packets into the decoder, and
    // running that delivers to the consumer. Success means exactly one new picture, so both a lost
    // picture and a doubled one fail.
    bool run(videosurface* s, uint64_t timestamp) {
        const int before = pictures;
        s->timestamp = timestamp;
        bytes = 0;
        video_encoder_add_surface(enc, s);
        video_encoder_process(enc, 0);
        video_decoder_run(dec);
        return pictures == before + 1;
    }
};

// An mjpeg encoder and decoder pair at one quantiser. The quantiser is fixed when the encoder is
// opened, so each value tried needs a new object.
struct Mjpeg {
    AVCodecContext* enc = nullptr;
    AVCodecContext* dec = nullptr;
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    size_t bytes = 0;
    explicit Mjpeg(int qscale) {
        enc = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MJPEG));
        enc->width = kWidth;
        enc->height = kHeight;
        enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
        enc->time_base = AVRational{1, 30};
        // The flag selects a constant quantiser instead of a bit rate; global_quality carries it
        // in lambda units, 118 per step, so quantiser 2 becomes 236.
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = FF_QP2LAMBDA * qscale;
        avcodec_open2(enc, nullptr, nullptr);
        dec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MJPEG));
        avcodec_open2(dec, nullptr, nullptr);
        in->format = AV_PIX_FMT_YUVJ420P;
        in->width = kWidth;
        in->height = kHeight;
        // Allocates the planes from the format and size, which therefore must be set before it.
        av_frame_get_buffer(in, 32);
    }
    ~Mjpeg() {
        av_packet_free(&pkt);
        av_frame_free(&in);
        av_frame_free(&out);
        avcodec_free_context(&enc);
        avcodec_free_context(&dec);
    }
    Mjpeg(const Mjpeg&) = delete;
    Mjpeg& operator=(const Mjpeg&) = delete;
    // Copies row by row because the surface and the frame may have different strides. The chroma
    // planes are 640 by 360. Loading is separate from run(), so the copy stays out of the measured
    // work.
    void load(const videosurface* s) {
        for (int r = 0; r < kHeight; ++r)
            memcpy(in->data[0] + r * in->linesize[0], s->y + r * s->stride_y, kWidth);
        for (int r = 0; r < kHeight / 2; ++r) {
            memcpy(in->data[1] + r * in->linesize[1], s->u + r * s->stride_uv, kWidth / 2);
            memcpy(in->data[2] + r * in->linesize[2], s->v + r * s->stride_uv, kWidth / 2);
        }
    }
    bool run() {
        in->quality = enc->global_quality;
        if (avcodec_send_frame(enc, in) < 0 || avcodec_receive_packet(enc, pkt) < 0) return false;
        bytes = static_cast<size_t>(pkt->size);
        // The result is kept in a variable so that the packet is released on a decoding failure
        // too.
        const bool ok = avcodec_send_packet(dec, pkt) >= 0 && avcodec_receive_frame(dec, out) >= 0;
        av_packet_unref(pkt);
        return ok;
    }
    double psnr(const videosurface* source) const {
        return lumaPsnr(out->data[0], out->linesize[0], source->y, source->stride_y);
    }
};

void BM_DocvStagesAgainstMjpeg(benchmark::State& state) {
    videosurface* picture = VideoStageTest::makePicture(kWidth, kHeight, 3, false, 0);
    Stages stages;
    uint64_t timestamp = 0;
    // One run before the measurement shows that the stages work and leaves the picture whose PSNR
    // sets the target. Each step of 3000 is 1/30 s at 90 kHz.
    if (!stages.run(picture, timestamp += 3000) || !stages.last) {
        state.SkipWithError("docv gave no picture");
        videosurface_destroy(picture);
        return;
    }
    const double docvPsnr =
        lumaPsnr(stages.last->y, stages.last->stride_y, picture->y, picture->stride_y);
    // Equal quality: the quantiser whose picture comes nearest to docv's.
    int qscale = 2;
    double mjpegPsnr = 0;
    for (int q = 2; q <= 31; ++q) {
        Mjpeg trial(q);
        trial.load(picture);
        if (!trial.run()) continue;
        const double p = trial.psnr(picture);
        // Quantiser 2 is taken without comparison to seed the search. With docv at 40.0 dB, 41.5
        // at quantiser 3 and 39.2 at 4 are 1.5 and 0.8 away, so 4 wins; a tie keeps the lower
        // quantiser.
        if (q == 2 || std::fabs(p - docvPsnr) < std::fabs(mjpegPsnr - docvPsnr)) {
            qscale = q;
            mjpegPsnr = p;
        }
    }
    Mjpeg mjpeg(qscale);
    mjpeg.load(picture);
    // Both sides do one full encode and decode of the same picture for each call; ours also
    // advances the timestamp, so every picture is a new one to the stages.
    BenchSupport::measurePaired(
        state, [&] { return stages.run(picture, timestamp += 3000); }, [&] { return mjpeg.run(); });
    // Both byte counts are those of the last picture each side coded.
    state.counters["docv_bytes"] = static_cast<double>(stages.bytes);
    state.counters["mjpeg_bytes"] = static_cast<double>(mjpeg.bytes);
    state.counters["docv_psnr"] = docvPsnr;
    state.counters["mjpeg_psnr"] = mjpegPsnr;
    state.counters["mjpeg_qscale"] = qscale;
    videosurface_destroy(picture);
}
BENCHMARK(BM_DocvStagesAgainstMjpeg)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    // A main function of its own is needed because the ratios are printed by a custom reporter,
    // which has to be passed to the run.
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
