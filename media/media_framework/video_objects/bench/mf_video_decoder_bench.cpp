// 1080p through the video_decoder object against `ffmpeg -threads 1
// -benchmark` decoding the same libx264 stream (testsrc, 60 pictures,
// baseline, one IDR every 30). Ours: the stream's RTP datagrams (as ffmpeg
// packetised them) into a decoder object connected to a counting sink, wall
// time from the first datagram to the last picture (the sender keeps up to
// 96 datagrams queued, and the sink wakes it at each picture, so that
// neither side waits for the other's polling). Reference: the user CPU
// time ffmpeg's -benchmark reports for the whole run. Each iteration runs
// both, ours first on even iterations; the "ratio" counter is our frame rate
// over ffmpeg's (the goal is at least 0.7), its median over repetitions is
// the figure (--benchmark_repetitions=5). Not run in CI (it needs ffmpeg).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/testing/mf_test_client.h"
#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/media_framework/video_objects/src/mf_video_decoder.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/h264_block_allocator.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/bench_support/median.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace {

constexpr int kFrames = 60;

// The consumer: counts the pictures that reach it and wakes the bench's
// thread at each.
struct Counter {
    mf_video_input_connection input{};
    std::atomic<int> frames{0};
    VnStdMutex lock;
    std::condition_variable counted;
    static void frame(void* consumer, void*) {
        Counter* c = static_cast<Counter*>(consumer);
        {
            VnStdLock hold(c->lock);
            c->frames.fetch_add(1);
        }
        c->counted.notify_all();
    }
    // True once the count reaches target, false after a minute without.
    bool waitFor(int target) {
        VnStdUniqueLock hold(lock);
        return counted.wait_for(hold.native(), std::chrono::seconds(60),
                                [&] { return frames.load() >= target; });
    }
};
using CounterType = MfTestClient::VideoConsumerType<Counter>;

struct Stream {
    std::string dir;
    std::string file;
    std::vector<uint8_t> annexb;  // the file's bytes
    std::vector<std::vector<uint8_t>> datagrams;
};

// The stream file and ffmpeg's RTP datagrams of it, made once.
const Stream* stream() {
    static Stream s;
    static const bool made = [] {
        s.dir = TestSupport::makeTempFolder("mf-vdec-bench");
        s.file = s.dir + "/1080p.h264";
        if (TestSupport::runCommand(
                "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                "testsrc=size=1920x1080:rate=30 -frames:v " +
                std::to_string(kFrames) +
                " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -bf 0 -g 30 -b:v 6M -f h264 '" +
                s.file + "'") != 0)
            return false;
        s.annexb = TestSupport::readFile(s.file);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 32 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        timeval timeout{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        TestSupport::ChildProcess sender;
        sender.start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-i",
                      s.file, "-c", "copy", "-payload_type", "96", "-f", "rtp",
                      "rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
                     {}, s.dir + "/ffmpeg.log");
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0)
                s.datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
            else if (!sender.running())
                break;
        }
        close(fd);
        return !s.datagrams.empty();
    }();
    return made ? &s : nullptr;
}

// One decoder object and its counter for the whole benchmark.
struct Graph {
    mf_framework_handle_t framework = 0;
    mf_object_handle_t decoder = 0;
    mf_object_handle_t counter = 0;
    Counter* frames = nullptr;
    uint32_t sent = 0;
};

bool makeGraph(Graph* g) {
    CounterType::registerAs("decoder_bench_counter");
    g->framework = MfTestClient::framework();
    g->decoder = MfTestClient::newHandle();
    g->counter = MfTestClient::newHandle();
    if (MfTestClient::create(g->decoder, "video_decoder") ||
        MfTestClient::create(g->counter, "decoder_bench_counter") ||
        MfTestClient::send(g->decoder, "configure h264\npayload_type 96") ||
        MfTestClient::send(g->decoder, "behaviour\ndecode yes") ||
        MfTestClient::connect(g->decoder, g->counter))
        return false;
    return MfTestClient::flush(g->decoder, "video_decoder") &&
           (g->frames = CounterType::of(g->counter)) != nullptr;
}

// Each pass continues the stream: sequence numbers and time stamps go on
// from the previous pass, so that the receiver takes it as new.
std::vector<std::vector<uint8_t>> nextPass(const Stream& s, uint32_t pass) {
    std::vector<std::vector<uint8_t>> out = s.datagrams;
    const uint16_t sequence_step = static_cast<uint16_t>(pass * s.datagrams.size());
    const uint32_t time_step = pass * (kFrames + 1) * 3000u;
    for (std::vector<uint8_t>& d : out) {
        if (d.size() < 12) continue;
        const uint16_t q = static_cast<uint16_t>((d[2] << 8 | d[3]) + sequence_step);
        d[2] = static_cast<uint8_t>(q >> 8);
        d[3] = static_cast<uint8_t>(q);
        uint32_t t = static_cast<uint32_t>(d[4]) << 24 | static_cast<uint32_t>(d[5]) << 16 |
                     static_cast<uint32_t>(d[6]) << 8 | d[7];
        t += time_step;
        for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(t >> (24 - 8 * i));
    }
    return out;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Polls condition every millisecond until it holds (true) or a minute has
// passed (false).
bool pollUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Datagrams the object's data queue (128 entries, datagrams beyond dropped)
// may hold at once: the sender tops the queue up while the decoder works
// through it, so that the decoder never waits for the sender's look.
constexpr uint32_t kInFlight = 96;

// Seconds from the first datagram to the last picture (and the process's CPU
// seconds in that time in *cpu); negative on failure.
double runOurs(Graph* g, const Stream& s, double* cpu) {
    static uint32_t pass = 0;
    const std::vector<std::vector<uint8_t>> datagrams = nextPass(s, pass++);
    const int before = g->frames->frames.load();
    const double cpu_start = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    uint32_t taken = g->sent;  // datagrams the object has taken off its queue
    auto readTaken = [&] {
        mf_video_decoder_settings settings{};
        if (mf_video_decoder_read_settings(g->framework, g->decoder, &settings))
            taken = settings.packets;
        return taken;
    };
    for (const std::vector<uint8_t>& d : datagrams) {
        if (g->sent - taken >= kInFlight &&
            !pollUntil([&] { return g->sent - readTaken() < kInFlight; }))
            return -1.0;
        mf_send_data(g->framework, g->decoder, d.data(), static_cast<uint32_t>(d.size()), true);
        ++g->sent;
    }
    const bool done = g->frames->waitFor(before + kFrames);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    *cpu = processCpuSeconds() - cpu_start;
    // Every datagram taken before the next pass starts.
    const bool drained = pollUntil([&] { return readTaken() == g->sent; });
    return done && drained ? elapsed.count() : -1.0;
}

// The bare decoder on this thread over the same file, one decoder for the
// whole benchmark as the object keeps its own: seconds from the first byte
// to the last picture (the wall clock, as ours is timed); negative when it
// gave fewer pictures.
double runBare(const Stream& s) {
    static int pictures = 0;
    static h264_decoder* decoder = [] {
        h264_decoder_params params{};
        params.codec_name = "h264";
        params.stream_name = "bench";
        params.output = [](void*, const h264_decoder_output* out) {
            if (!out->no_picture && out->surface) pictures++;
        };
        return h264_decoder_create(&params);
    }();
    if (!decoder) return -1.0;
    const int before = pictures;
    const auto start = std::chrono::steady_clock::now();
    h264_decoder_input input{s.annexb.data(), s.annexb.size(), nullptr};
    h264_decoder_decode(decoder, &input);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return pictures - before == kFrames ? elapsed.count() : -1.0;
}

// ffmpeg's own "bench: utime=...s" for decoding the file; negative on failure.
double runFfmpeg(const Stream& s) {
    std::string output;
    TestSupport::runCommand(
        "ffmpeg -hide_banner -nostdin -threads 1 -benchmark -i '" + s.file + "' -f null - 2>&1",
        &output);
    const size_t at = output.find("utime=");
    if (at == std::string::npos) return -1.0;
    return std::atof(output.c_str() + at + 6);
}

void BM_DecoderObject1080pAgainstFfmpeg(benchmark::State& state) {
    const Stream* s = stream();
    if (!s) {
        state.SkipWithError("ffmpeg made no stream");
        return;
    }
    static Graph graph;
    static const bool made = makeGraph(&graph);
    if (!made) {
        state.SkipWithError("the decoder graph could not be made");
        return;
    }
    h264_block_allocator_init();
    std::vector<double> ratios, cpu_ratios, bare_ratios, over_bare;
    double ours_total = 0, theirs_total = 0, cpu_total = 0, bare_total = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        double ours = 0, theirs = 0, cpu = 0, bare = 0;
        if (iteration++ % 2 == 0) {
            ours = runOurs(&graph, *s, &cpu);
            bare = runBare(*s);
            theirs = runFfmpeg(*s);
        } else {
            theirs = runFfmpeg(*s);
            bare = runBare(*s);
            ours = runOurs(&graph, *s, &cpu);
        }
        if (ours <= 0 || theirs <= 0 || bare <= 0) {
            std::fprintf(stderr,
                         "ours %.3f s (%d frames of %zu datagrams), bare %.3f s, ffmpeg %.3f s\n",
                         ours, graph.frames->frames.load(), s->datagrams.size(), bare, theirs);
            state.SkipWithError("a side failed");
            return;
        }
        state.SetIterationTime(ours);
        ratios.push_back(theirs / ours);
        cpu_ratios.push_back(theirs / cpu);
        bare_ratios.push_back(theirs / bare);
        over_bare.push_back(ours / bare);
        ours_total += ours;
        theirs_total += theirs;
        cpu_total += cpu;
        bare_total += bare;
    }
    const double n = static_cast<double>(ratios.size());
    state.counters["ratio"] = BenchSupport::median(ratios);
    state.counters["ratio_cpu"] = BenchSupport::median(cpu_ratios);
    state.counters["ratio_bare"] = BenchSupport::median(bare_ratios);
    state.counters["object_over_bare"] = BenchSupport::median(over_bare);
    state.counters["ours_cpu_fps"] = kFrames * n / cpu_total;
    state.counters["ours_fps"] = kFrames * n / ours_total;
    state.counters["bare_fps"] = kFrames * n / bare_total;
    state.counters["ffmpeg_fps"] = kFrames * n / theirs_total;
}
BENCHMARK(BM_DecoderObject1080pAgainstFfmpeg)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
