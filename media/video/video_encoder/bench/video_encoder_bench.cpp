// H.264 at 720p through the encoder stage (queue, format check, send-time
// stamp, statistics) against the same encoder called bare, both writing
// into a packet builder whose packets are dropped. main prints the ratio,
// stage / bare: the stage's own cost on top of coding.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/testing/video_stage_test_support.h"
#include "media/video/video_encoder/video_encoder.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kPictures = 8;

void dropPacket(void*, rtp_packet*) {}

// Eight surfaces are made once, before the timed part, so that making pictures is not measured.
// The destructor destroys each of them, hence no copying: a copy would destroy the same surfaces a
// second time.
struct Pictures {
    std::vector<videosurface*> surfaces;
    Pictures() {
        for (int i = 0; i < kPictures; ++i)
            surfaces.push_back(VideoStageTest::makePicture(kWidth, kHeight, i, true, 0));
    }
    ~Pictures() {
        for (videosurface* s : surfaces) videosurface_destroy(s);
    }
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;
};

rtp_packet_builder* makeBuilder() {
    rtp_packet_builder* pb = rtp_packet_builder_create(rtp_get_default_context());
    rtp_packet_builder_set_max_packet_size(pb, 1200);
    rtp_packet_builder_set_payload_type(pb, 96);
    rtp_packet_builder_set_output(pb, nullptr, dropPacket);
    return pb;
}

void BM_H264ThroughStageAgainstBare(benchmark::State& state) {
    Pictures pictures;  // the stage's
    // A second set, because both sides write timestamps into their surfaces; with a shared set one
    // side's times would land in the other's pictures.
    Pictures barePictures;
    rtp_packet_builder* stagePb = makeBuilder();
    rtp_packet_builder* barePb = makeBuilder();
    // Frame skipping off on both sides, so that both code every picture.
    video_encoder_set_frame_skipping_default(false);
    video_encoder* enc = video_encoder_create(get_default_block_allocator(), stagePb, "bench");
    video_encoder_configure_record r{};
    video_encoder_default_configuration("h264", &r);
    r.bit_rate = 1500000;
    // Without a codec video_encoder_process returns at once, so going on after a failed configure
    // would show the stage as nearly free.
    if (video_encoder_configure(enc, 96, &r) != 0) __builtin_trap();
    h264_encoder_create_params p{};
    p.discardable_frames = 1;
    p.frame_skipping = 0;
    p.packet_builder = barePb;
    p.codec_name = "h264";
    p.clock = [](void*) { return media_time_90khz(); };  // as the stage gives it
    h264_encoder* bare = h264_encoder_ops.create(&p);
    h264_encoder_rc_params rate{0, 1500000};
    h264_encoder_ops.ratecontrol(bare, &rate);
    uint64_t stageTime = 0, bareTime = 0;
    int stageIndex = 0, bareIndex = 0;
    // Indexed by outcome, so H264_FRAME_FAILED has to stay the highest outcome value.
    int bareOutcomes[H264_FRAME_FAILED + 1] = {};
    BenchSupport::measurePaired(
        state,
        [&] {
            videosurface* s = pictures.surfaces[static_cast<size_t>(stageIndex++ % kPictures)];
            // 3000 ticks of a 90 kHz clock are 1/30 s. The index wraps after eight pictures but
            // the time goes on: call 1 gets surface 0 at 3000, call 9 gets surface 0 again at
            // 27000.
            stageTime += 3000;
            s->timestamp = stageTime;
            // Add and process alternate, so the queue holds one picture at most and none is
            // dropped; per call the stage takes one picture, as the bare side does.
            video_encoder_add_surface(enc, s);
            return video_encoder_process(enc, 0);
        },
        [&] {
            videosurface* s = barePictures.surfaces[static_cast<size_t>(bareIndex++ % kPictures)];
            bareTime += 3000;
            s->timestamp = bareTime;
            const h264_encoder_input in{s, 0};
            h264_encoder_ops.encode(bare, &in);
            ++bareOutcomes[h264_encoder_last_frame(bare).outcome];
            return true;
        });
    // Shows how many pictures the bare encoder really coded, since skipped or failed ones would
    // distort the ratio.
    state.counters["bare_coded"] = bareOutcomes[H264_FRAME_CODED];
    // The encoders go before the packet builders they hold pointers to.
    h264_encoder_ops.destroy(bare);
    video_encoder_destroy(enc);
    rtp_packet_builder_destroy(stagePb);
    rtp_packet_builder_destroy(barePb);
}
BENCHMARK(BM_H264ThroughStageAgainstBare)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

// An own main, so that the results go through RatioReporter.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
