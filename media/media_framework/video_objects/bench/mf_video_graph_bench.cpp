// A video call's objects without the network against the same stages called
// directly: 1280x720 frames with motion, H.264 at 1.5 Mbit/s with SRTP and
// FEC. Ours is the framework instance's graph: a producer object -> a
// one-pane video_compose -> video_encoder -> (the data callback, forwarded
// by this thread) -> video_decoder -> video_bitmapifier, each frame waited
// for until the display object reports it ("SurfaceReady"), the display
// taking the due surface once a frame period. The reference drives the
// composer, the encoder stage with an RTP sender of the same settings, the
// decoder stage and a counting consumer on this thread. Both count frames
// where the decoder hands them on. Each batch is timed on the process's CPU
// clock, batches of the two sides alternate, and the median of the
// per-batch ratios, ours / reference in CPU per frame, is printed as a
// "ratio" line per repetition (goal: at most 1.1). ours_ms / reference_ms
// are the medians of CPU per frame, *_switches the process's context
// switches per frame (the framework's idle workers count on both sides).
// The machine's other load moves both sides' figures: compare runs pinned
// (taskset) and repeated.
// Run: build/<preset>/media/media_framework/video_objects/mf_video_objects_bench
//        --benchmark_filter=Graph
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/encryption/vn_srtp.h"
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
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/video_decoder/video_decoder.h"
#include "media/video/video_encoder/video_encoder.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/bench_support/median.h"

namespace graph_bench {

const int kWidth = 1280;
const int kHeight = 720;
const int kBatch = 20;
const uint32_t kBitRate = 1500000;
const auto kFramePeriod = std::chrono::microseconds(33333);
const auto kFrameWait = std::chrono::milliseconds(150);

// The last packet of a picture: the marker bit on the video payload type
// (not on an FEC packet).
bool isFrameEnd(const uint8_t* data, size_t length) {
    return length > 12 && data[1] == (0x80 | 96);
}

std::string key() {
    std::string k(30, '\0');
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<char>(0x91 + 13 * i);
    return k;
}

// --- the reference: the stages on this thread -----------------------------------------

struct StagesDirect {
    MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
    media_block_allocator* blocks = nullptr;
    rtp_context* context = nullptr;
    struct rtp_tx* sender = nullptr;
    video_encoder* encoder = nullptr;
    video_compose* composer = nullptr;
    video_decoder* decoder = nullptr;
    mf_video_input_connection display{};
    std::vector<std::string> wire;  // packets of the frame being sent
    int shown = 0;
    int next = 0;

    int encoded = 0;     // frames whose last packet left the sender
    uint64_t bytes = 0;  // RTP bytes sent

    static void sink(void* user, rtp_packet* packet) {
        if (isFrameEnd(packet->data, static_cast<size_t>(packet->length)))
            ++static_cast<StagesDirect*>(user)->encoded;
        static_cast<StagesDirect*>(user)->bytes += static_cast<uint64_t>(packet->length);
        static_cast<StagesDirect*>(user)->wire.emplace_back(
            reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->length));
    }

    // After the framework instance, whose start installed the codec glue's
    // allocator and the surfaces' attachments.
    StagesDirect() {
        blocks = media_block_allocator_create(provider, "graph bench blocks", 4, 65536);
        context = rtp_create_context(provider, "graph bench rtp");
        sender = rtp_tx_create(context);
        rtp_tx_set_output(sender, this, sink);
        rtp_tx_set_video_flag(sender, true);
        rtp_tx_set_fec_interval(sender, 4);
        const std::string k = key();
        if (rtp_tx_enable_srtp(sender, 0, true, VN_SRTP_AES_128_CM_SHA1_80,
                               reinterpret_cast<const uint8_t*>(k.data()),
                               static_cast<int>(k.size())) != 0)
            __builtin_trap();
        rtp_packet_builder* builder = rtp_tx_get_packet_builder(sender);
        rtp_packet_builder_set_max_packet_size(builder, 1420);
        rtp_packet_builder_set_video(builder, true);
        rtp_packet_builder_set_ssrc(builder, 0x7a11);
        encoder = video_encoder_create(blocks, builder, "graph bench");
        mf_msg none{};
        none.argument = "h264";
        video_encoder_configure_record record =
            mf_video_encoder_configure_record(*mf_video_codec_find("h264"), none);
        record.bit_rate = kBitRate;
        if (video_encoder_configure(encoder, 96, &record) != 0) __builtin_trap();
        makeComposer();
        makeDecoder(k);
    }
    void makeComposer() {
        composer = video_compose_create(blocks, 2, "graph bench compose");
        video_compose_create_pane(composer, 0);
        video_compose_set_pane_geometry(composer, 0, 1, 1, 0, 0, 1, 1);
        video_compose_set_pane_mismatch_behaviour(composer, 0, 100);
        video_compose_set_pane_blanking_timeout(composer, 0, 500);
        video_compose_set_pane_min_delay(composer, 0, 0);
        video_compose_set_pane_max_delay(composer, 0, 0);
        compose_usage_hint hint{};
        video_compose_get_usage_hint(composer, &hint);
        hint.client_encoder = 1;
        hint.single_pane = 1;
        hint.no_overlay = 1;
        video_compose_set_usage_hint(composer, &hint);
        resolution_choice choice{};
        choice.width = kWidth;
        choice.height = kHeight;
        choice.mpi = 1;
        choice.standard = 1;
        choice.par_x = 1;
        choice.par_y = 1;
        choice.picture_period = 3003;
        choice.max_bitrate = kBitRate;
        video_compose_resolution_chooser* chooser = video_compose_get_resolution_chooser(composer);
        video_compose_resolution_chooser_add_choice(chooser, &choice);
        video_compose_resolution_chooser_set_bit_rate(chooser, kBitRate);
        video_compose_set_bit_rate(composer, kBitRate);
        video_compose_set_stable_bit_rate_hint(composer, kBitRate);
        video_connection_connect(video_compose_get_output(composer),
                                 video_encoder_get_input(encoder));
    }
    void makeDecoder(const std::string& k) {
        // The client's part between the two ends: refresh pleas become
        // I-frame hints, media-control messages go back to the encoder.
        video_decoder_callbacks callbacks{};
        callbacks.refresh = [](void* user, uint8_t, uint32_t, uint32_t, bool) {
            video_encoder_hint_record hint{};
            hint.flags = VIDEO_ENCODER_HINT_IFRAME;
            video_encoder_send_hint(static_cast<StagesDirect*>(user)->encoder, &hint);
        };
        callbacks.refresh_arg = this;
        callbacks.send = [](void* user, const uint8_t* data, size_t length) {
            return video_encoder_receive_feedback(static_cast<StagesDirect*>(user)->encoder, data,
                                                  length);
        };
        callbacks.send_arg = this;
        decoder = video_decoder_create(blocks, nullptr, &callbacks, "graph bench decoder");
        video_decoder_codec_record record{};
        std::snprintf(record.codec_name, sizeof record.codec_name, "h264");
        if (video_decoder_set_payload_type(decoder, 96, 255, &record) != 0) __builtin_trap();
        if (video_decoder_enable_srtp(decoder, 0, true, VN_SRTP_AES_128_CM_SHA1_80,
                                      reinterpret_cast<const uint8_t*>(k.data()),
                                      static_cast<int>(k.size())) != 0)
            __builtin_trap();
        video_decoder_enable_retransmission(decoder, true, false);
        video_decoder_set_option(decoder, 1);
        mf_video_input_connection_init(&display);
        display.user = this;
        display.frame_entry = [](void* user, void*) { ++static_cast<StagesDirect*>(user)->shown; };
        display.requirements = [](void*, void* requirements) {
            video_backchannel* out = mf_video_answer_requirements(requirements);
            if (!out) return;
            out->viewers_given = 1;
            out->viewers = 1;
        };
        video_connection_connect(video_decoder_get_output(decoder, 0), &display);
    }
    ~StagesDirect() {
        video_connection_disconnect(video_decoder_get_output(decoder, 0));
        video_connection_disconnect(video_compose_get_output(composer));
        video_decoder_destroy(decoder);
        video_compose_destroy(composer);
        video_encoder_destroy(encoder);
        rtp_tx_destroy(sender);
        rtp_destroy_context(context);
        media_block_allocator_destroy(blocks);
    }
    void frame() {
        videosurface* s = VideoObjectsBench::movingPicture(next++, kWidth, kHeight);
        mf_video_input_connection* pane = video_compose_get_input(composer, 0);
        pane->frame_entry(pane->user, s);
        videosurface_destroy(s);
        video_compose_run(composer, 0, false, nullptr, 0);
        video_encoder_process(encoder, 0);
        for (const std::string& bytes : wire) {
            rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(),
                                                        "graph bench", false);
            if (!p) continue;
            video_decoder_packet_rx(decoder, p);
            rtp_packet_release(p);
        }
        wire.clear();
        video_decoder_run(decoder);
    }
    // Frames the decoder handed to the consumer in a batch.
    int batch() {
        const int before = shown;
        auto due = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            frame();
            due += kFramePeriod;
            std::this_thread::sleep_until(due);
        }
        return shown - before;
    }
};

// --- ours: the objects in a framework instance ----------------------------------------

// What the framework's callbacks hand this thread: data messages to pass on
// and the display's "SurfaceReady" reports. The thread sleeps until one comes,
// as a client woken by its callbacks does (no polling of its own).
struct Wire {
    VnStdMutex lock;
    std::condition_variable changed;
    std::deque<MfTestClient::Data> queue VN_GUARDED_BY(lock);
    int surfaces_ready VN_GUARDED_BY(lock) = 0;
};

struct ObjectGraph {
    mf_object_handle_t source = MfTestClient::newHandle();
    mf_object_handle_t compose = MfTestClient::newHandle();
    mf_object_handle_t encoder = MfTestClient::newHandle();
    mf_object_handle_t decoder = MfTestClient::newHandle();
    mf_object_handle_t bitmapifier = MfTestClient::newHandle();
    MfTestClient::VideoProducer* producer = nullptr;
    Wire wire;
    uint64_t last_shown = 0;
    int next = 0;
    int pictures = 0;    // new pictures the display took
    int encoded = 0;     // frames whose last packet left the encoder object
    uint64_t bytes = 0;  // RTP bytes sent

    ObjectGraph() {
        MfTestClient::framework();
        MfTestClient::create(source, MfTestClient::kVideoProducerType);
        MfTestClient::create(compose, "video_compose");
        MfTestClient::create(encoder, "video_encoder");
        MfTestClient::create(decoder, "video_decoder");
        MfTestClient::create(bitmapifier, "video_bitmapifier");
        const std::string rate = std::to_string(kBitRate);
        const std::string k = key();
        const uint32_t key_length = static_cast<uint32_t>(k.size());
        MfTestClient::send(compose,
                           "pane create\nindex 0\nx_denominator 1\ny_denominator 1\nwidth 1\n"
                           "height 1\nx 0\ny 0\ninput_mismatch_behaviour pad\n"
                           "blanking_timeout 500\ntype normal");
        MfTestClient::send(compose,
                           "input_buffering_control\nindex 0\nmin_delay_ms 0\nmax_delay_ms 0\n");
        MfTestClient::send(compose, "usage_hint\nclient_encoder\nsingle_pane\nno_overlay");
        MfTestClient::send(compose, "quality sharpness\n");
        MfTestClient::send(compose, "resolution add_choice\nwidth " + std::to_string(kWidth) +
                                        "\nheight " + std::to_string(kHeight) + "\nmax_bitrate " +
                                        rate + "\n");
        MfTestClient::send(compose, "resolution_selection_hint\nbit_rate " + rate +
                                        "\nstable_bit_rate " + rate + "\n");
        MfTestClient::send(encoder, "rtp_configure\nssrc 7a11");
        MfTestClient::send(encoder, "configure h264\npayload_type 96\nbit_rate " + rate);
        MfTestClient::send(encoder, "fec_configure\nlevel 4");
        MfTestClient::send(encoder, "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80", k.data(),
                           key_length);
        MfTestClient::send(decoder, "configure h264\npayload_type 96");
        MfTestClient::send(decoder, "fec_configure\nenabled yes");
        MfTestClient::send(decoder, "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80", k.data(),
                           key_length);
        MfTestClient::send(decoder, "behaviour\ndecode yes");
        MfTestClient::send(bitmapifier, "configure\nformats yuv420\n");
        MfTestClient::connect(source, compose);
        MfTestClient::connect(compose, encoder);
        MfTestClient::connect(decoder, bitmapifier);
        MfTestClient::flush(decoder, "video_decoder");
        producer = MfTestClient::videoProducerOf(source);
        MfTestClient::setDataHook([this](const MfTestClient::Data& d) {
            if (d.object != encoder && d.object != decoder) return;
            {
                VnStdLock hold(wire.lock);
                wire.queue.push_back(d);
            }
            wire.changed.notify_all();
        });
        MfTestClient::setTextHook([this](const MfTestClient::Text& t) {
            if (t.object != bitmapifier || t.text.rfind("SurfaceReady", 0) != 0) return;
            {
                VnStdLock hold(wire.lock);
                ++wire.surfaces_ready;
            }
            wire.changed.notify_all();
        });
    }
    ~ObjectGraph() {
        MfTestClient::setTextHook(nullptr);
        MfTestClient::setDataHook(nullptr);
        MfTestClient::send(decoder, "behaviour\ndecode no");
        MfTestClient::flush(decoder, "video_decoder");
        MfTestClient::disconnect(source, compose);
        MfTestClient::disconnect(compose, encoder);
        MfTestClient::disconnect(decoder, bitmapifier);
        for (mf_object_handle_t o : {bitmapifier, decoder, encoder, compose, source})
            MfTestClient::destroy(o);
    }
    // The client's part: RTP to the decoder, media control back. Answers the
    // surfaces the display object reported since the last call.
    int pump(std::chrono::steady_clock::time_point deadline) {
        std::deque<MfTestClient::Data> taken;
        int ready = 0;
        {
            VnStdUniqueLock hold(wire.lock);
            wire.changed.wait_until(hold.native(), deadline, [this]() VN_REQUIRES(wire.lock) {
                return !wire.queue.empty() || wire.surfaces_ready != 0;
            });
            taken.swap(wire.queue);
            ready = wire.surfaces_ready;
            wire.surfaces_ready = 0;
        }
        for (const MfTestClient::Data& d : taken) {
            const uint32_t length = static_cast<uint32_t>(d.bytes.size());
            if (d.object == encoder && d.kind.rfind("RTP\n", 0) == 0) {
                if (isFrameEnd(reinterpret_cast<const uint8_t*>(d.bytes.data()), length)) ++encoded;
                bytes += length;
                mf_send_data(MfTestClient::framework(), decoder, d.bytes.data(), length, true);
            } else if (d.object == decoder && d.kind.rfind("VN_MEDIA_CONTROL", 0) == 0) {
                MfTestClient::send(encoder, "vn_media_control\n", d.bytes.data(), length);
            }
        }
        return ready;
    }
    // The display's refresh: takes the surface due now; true when it is a
    // picture the display did not have before.
    bool newPicture() {
        videosurface* s =
            mf_video_bitmapifier_get_surface(MfTestClient::framework(), bitmapifier, 0, 0, 0);
        if (!s) return false;
        const uint64_t stamp = s->creation_time;
        videosurface_destroy(s);
        if (stamp == last_shown) return false;
        last_shown = stamp;
        return true;
    }
    // Frames that reached the display object in a batch (its "SurfaceReady"
    // reports, the point where the reference's counting consumer counts): a
    // surface every frame period, each once the one before has reached the
    // display (or the wait passed, for a frame the rate control drops). The
    // display refreshes once a frame period, after the frame reached it, as
    // a window painting at the call's frame rate does.
    int batch() {
        int reached = 0;
        auto due = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch && producer; ++i) {
            videosurface* s = VideoObjectsBench::movingPicture(next++, kWidth, kHeight);
            producer->deliver(s);
            videosurface_destroy(s);
            const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
            int ready = 0;
            while (ready == 0 && std::chrono::steady_clock::now() < deadline)
                ready += pump(deadline);
            reached += ready;
            if (newPicture()) ++pictures;
            due += kFramePeriod;
            std::this_thread::sleep_until(due);
        }
        return reached;
    }
};

void BM_PairedCallGraphVsStages(benchmark::State& state) {
    ObjectGraph ours;
    StagesDirect reference;
    // Both sides warm first: the first frames are I-frames and allocate.
    const VideoObjectsBench::PairedResult paired =
        VideoObjectsBench::pairedBatches(state, ours, reference, "a side showed no frame");
    if (!paired.ok) return;
    const double ratio = BenchSupport::median(paired.ratios);
    state.counters["ratio"] = ratio;
    state.counters["ours_frames"] = paired.frames[0];
    state.counters["reference_frames"] = paired.frames[1];
    state.counters["ours_encoded"] = ours.encoded;
    state.counters["reference_encoded"] = reference.encoded;
    state.counters["ours_ms"] = BenchSupport::median(paired.cpu_ms[0]);
    state.counters["reference_ms"] = BenchSupport::median(paired.cpu_ms[1]);
    state.counters["ours_switches"] = BenchSupport::median(paired.switches[0]);
    state.counters["reference_switches"] = BenchSupport::median(paired.switches[1]);
    state.counters["ours_pictures"] = ours.pictures;
    state.counters["ours_kbytes"] = static_cast<double>(ours.bytes) / 1000.0;
    state.counters["reference_kbytes"] = static_cast<double>(reference.bytes) / 1000.0;
    std::printf(
        "ratio 1280x720 H.264 at 1.5 Mbit/s with SRTP and FEC, compose -> encoder -> decoder -> "
        "bitmapifier objects vs the stages directly (process CPU per frame, median of %zu "
        "interleaved batches): %.3f\n",
        paired.ratios.size(), ratio);
}
BENCHMARK(BM_PairedCallGraphVsStages)->Iterations(10)->Repetitions(3)->UseRealTime();

}  // namespace graph_bench
