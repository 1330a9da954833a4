// The video_encoder object's send path against the same stages called
// directly: 640x360 frames with motion, H.264 at 1 Mbit/s. Ours is a
// framework instance with a producer object feeding a video_encoder object
// (messages, scheduling, the sender, the pacer and the data callback); the
// reference is the encoder stage and an RTP sender with the object's
// settings driven on this thread. Work on both sides runs on several
// threads, so each batch is timed on the process's CPU clock; batches of
// the two sides alternate and the median of the per-batch ratios, ours /
// reference in CPU per encoded frame, is printed as the "ratio" line (goal:
// at most 1.1).
// Run: build/<preset>/media/media_framework/video_objects/mf_video_objects_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/testing/mf_test_client.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/media_framework/video_objects/bench/mf_video_bench_support.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/media_framework/video_objects/src/mf_video_codec_table.h"
#include "media/media_framework/video_objects/src/mf_video_encoder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/video_encoder/video_encoder.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/bench_support/median.h"

namespace {

const int kWidth = 640;
const int kHeight = 360;
const int kBatch = 30;
const uint32_t kBitRate = 1000000;
// Both sides take one frame per 33 ms, so that the encoder's rate control
// sees the same time between frames.
const auto kFramePeriod = std::chrono::microseconds(33333);

bool isFrameEnd(const uint8_t* data, size_t length) {
    return length > 12 && (data[1] & 0x80) != 0;
}

// --- the reference: the stages on this thread -----------------------------------------

std::atomic<int> direct_frames{0};

void directSink(void*, rtp_packet* packet) {
    if (isFrameEnd(packet->data, static_cast<size_t>(packet->length))) ++direct_frames;
    benchmark::DoNotOptimize(packet->data);
}

struct StageDirect {
    MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
    media_block_allocator* blocks = nullptr;
    rtp_context* context = nullptr;
    struct rtp_tx* sender = nullptr;
    video_encoder* encoder = nullptr;
    int next = 0;

    // After the framework instance, whose start installed the codec glue's
    // allocator.
    StageDirect() {
        blocks = media_block_allocator_create(provider, "bench blocks", 4, 65536);
        context = rtp_create_context(provider, "bench rtp");
        sender = rtp_tx_create(context);
        rtp_tx_set_output(sender, nullptr, directSink);
        rtp_tx_set_video_flag(sender, true);
        rtp_packet_builder* builder = rtp_tx_get_packet_builder(sender);
        rtp_packet_builder_set_max_packet_size(builder, 1420);
        rtp_packet_builder_set_video(builder, true);
        rtp_packet_builder_set_fixed_bitrate(builder, kBitRate);
        encoder = video_encoder_create(blocks, builder, "bench");
        mf_msg none{};
        none.argument = "h264";
        video_encoder_configure_record record =
            mf_video_encoder_configure_record(*mf_video_codec_find("h264"), none);
        record.bit_rate = kBitRate;
        if (video_encoder_configure(encoder, 96, &record) != 0) __builtin_trap();
    }
    ~StageDirect() {
        video_encoder_destroy(encoder);
        rtp_tx_destroy(sender);
        rtp_destroy_context(context);
        media_block_allocator_destroy(blocks);
    }
    // Encoded frames of a batch.
    int batch() {
        const int before = direct_frames.load();
        auto due = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            videosurface* s = VideoObjectsBench::movingPicture(next++, kWidth, kHeight);
            video_encoder_add_surface(encoder, s);
            videosurface_destroy(s);
            video_encoder_process(encoder, 0);
            due += kFramePeriod;
            std::this_thread::sleep_until(due);
        }
        return direct_frames.load() - before;
    }
};

// --- ours: the objects in a framework instance ----------------------------------------

// Frames whose last packet left the object, and the wait for the next one:
// the client sleeps until the data callback tells it (no polling of its own
// on the object's side).
struct ObjectFrames {
    VnStdMutex lock;
    std::condition_variable arrived;
    int count VN_GUARDED_BY(lock) = 0;
    void add() {
        {
            VnStdLock hold(lock);
            ++count;
        }
        arrived.notify_all();
    }
    int now() {
        VnStdLock hold(lock);
        return count;
    }
    // False when the wait passed with no frame after `seen`.
    bool waitPast(int seen, std::chrono::milliseconds wait) {
        VnStdUniqueLock hold(lock);
        return arrived.wait_for(hold.native(), wait,
                                [&]() VN_REQUIRES(lock) { return count != seen; });
    }
};
ObjectFrames object_frames;

struct ObjectPath {
    mf_object_handle_t encoder = MfTestClient::newHandle();
    mf_object_handle_t source = MfTestClient::newHandle();
    MfTestClient::VideoProducer* producer = nullptr;
    int next = 0;

    ObjectPath() {
        MfTestClient::framework();
        MfTestClient::create(encoder, "video_encoder");
        MfTestClient::create(source, MfTestClient::kVideoProducerType);
        MfTestClient::connect(source, encoder);
        MfTestClient::send(encoder, "rtp_configure\nssrc be7c4");
        MfTestClient::send(encoder,
                           "configure h264\npayload_type 96\nbit_rate " + std::to_string(kBitRate));
        MfTestClient::flush(encoder, "video_encoder");
        producer = MfTestClient::videoProducerOf(source);
        const mf_object_handle_t handle = encoder;
        MfTestClient::setDataHook([handle](const MfTestClient::Data& d) {
            if (d.object == handle &&
                isFrameEnd(reinterpret_cast<const uint8_t*>(d.bytes.data()), d.bytes.size()))
                object_frames.add();
        });
    }
    ~ObjectPath() {
        MfTestClient::setDataHook(nullptr);
        MfTestClient::disconnect(source, encoder);
        MfTestClient::destroy(source);
        MfTestClient::destroy(encoder);
    }
    // Encoded frames of a batch: a surface every frame period, each once the
    // one before has left (or 100 ms passed, for a frame the rate control
    // drops).
    int batch() {
        const int before = object_frames.now();
        auto due = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch && producer; ++i) {
            const int seen = object_frames.now();
            videosurface* s = VideoObjectsBench::movingPicture(next++, kWidth, kHeight);
            producer->deliver(s);
            videosurface_destroy(s);
            object_frames.waitPast(seen, std::chrono::milliseconds(100));
            due += kFramePeriod;
            std::this_thread::sleep_until(due);
        }
        return object_frames.now() - before;
    }
};

std::vector<double> g_ratios;

void BM_PairedEncoderObjectVsStage(benchmark::State& state) {
    ObjectPath ours;
    StageDirect reference;
    // Both sides warm first: the first frames are I-frames and allocate.
    const VideoObjectsBench::PairedResult paired =
        VideoObjectsBench::pairedBatches(state, ours, reference, "a side encoded no frame");
    if (!paired.ok) return;
    const double ratio = BenchSupport::median(paired.ratios);
    state.counters["ratio"] = ratio;
    g_ratios.push_back(ratio);
}
BENCHMARK(BM_PairedEncoderObjectVsStage)->Iterations(6)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!g_ratios.empty())
        std::printf(
            "ratio 640x360 H.264 at 1 Mbit/s, video_encoder object vs the stages directly "
            "(process CPU per encoded frame, median of %zu repetitions of interleaved batches): "
            "%.3f\n",
            g_ratios.size(), BenchSupport::median(g_ratios));
    return 0;
}
