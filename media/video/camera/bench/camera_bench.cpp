// The camera's MJPG frame path at 1280 x 720: a frame of the fake camera's
// MJPG mode decoded to a YUV420 surface as the capture does, against
// libavcodec's mjpeg decoder (one thread) on the same bytes. The paired
// benchmark's "ratio" counter is ours / libavcodec in thread CPU time
// (below 1 means ours is faster); main prints the ratio lines.
// Run: build/<release preset>/media/video/camera/camera_bench
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "platform/camera/camera_fake.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

void keep(void* context, double, const uint8_t* data, size_t length) {
    static_cast<std::vector<uint8_t>*>(context)->assign(data, data + length);
}

// One 720p MJPG frame of the fake camera's moving pattern.
std::vector<uint8_t> mjpg_frame() {
    std::vector<uint8_t> bytes;
    camera_fake* fake = camera_fake_create();
    const camera_backend_mode mode{CAMERA_FOURCC_MJPG, 1280, 720, 333333};
    camera_fake_add_device(fake, "Cam", &mode, 1);
    camera_backend_ops ops = camera_fake_ops(fake);
    camera_backend_stream* stream = nullptr;
    if (ops.open(ops.self, 0, &stream) == 0 && ops.set_mode(stream, &mode) == 0 &&
        ops.start(stream, keep, &bytes) == 0) {
        camera_fake_deliver(fake, 0, 1.0, CAMERA_FAKE_FAULT_NONE);
    }
    ops.close(stream);
    camera_fake_destroy(fake);
    return bytes;
}

struct Libavcodec {
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Libavcodec() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        context = avcodec_alloc_context3(codec);
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
    }
    ~Libavcodec() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    bool decode(std::vector<uint8_t>& bytes) {
        packet->data = bytes.data();
        packet->size = (int)bytes.size();
        if (avcodec_send_packet(context, packet) != 0) return false;
        return avcodec_receive_frame(context, frame) == 0 && frame->height == 720;
    }
};

void BM_Mjpg720pToYuv420(benchmark::State& state) {
    std::vector<uint8_t> bytes = mjpg_frame();
    Libavcodec reference;
    BenchSupport::measurePaired(
        state,
        [&] {
            videosurface* s = videosurface_decode_jpeg(bytes.data(), bytes.size());
            const bool ok = s && s->width == 1280 && s->height == 720;
            videosurface_destroy(s);
            return ok;
        },
        [&] { return reference.decode(bytes); });
}
BENCHMARK(BM_Mjpg720pToYuv420)->Repetitions(9)->ReportAggregatesOnly(false);

void BM_OursMjpg720p(benchmark::State& state) {
    std::vector<uint8_t> bytes = mjpg_frame();
    for (auto _ : state) {
        videosurface* s = videosurface_decode_jpeg(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(s);
        videosurface_destroy(s);
    }
}
BENCHMARK(BM_OursMjpg720p)->Repetitions(5)->MeasureProcessCPUTime();

void BM_LibavcodecMjpg720p(benchmark::State& state) {
    std::vector<uint8_t> bytes = mjpg_frame();
    Libavcodec reference;
    for (auto _ : state) benchmark::DoNotOptimize(reference.decode(bytes));
}
BENCHMARK(BM_LibavcodecMjpg720p)->Repetitions(5)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("720p MJPG to YUV420", "BM_OursMjpg720p", "BM_LibavcodecMjpg720p");
    return 0;
}
