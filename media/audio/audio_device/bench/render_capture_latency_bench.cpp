// Render-to-capture latency through a private PulseAudio daemon's null sink
// (tools/local-service/pulseaudio-start.sh: sink vn_sink, mono source vn_mic
// fed from its monitor). Ours: the endpoint device on the PulseAudio
// platform plays a 5 ms tone burst into vn_sink and records vn_mic. The
// reference: pacat plays into vn_sink and parec records vn_mic with the same
// buffers (40 ms target and 10 ms requests for playback, 10 ms fragments for
// recording), fed and read through pipes by this process, the feed kept
// just short of empty as a producer that always has data. Both run side by
// side for the whole benchmark; every iteration sends one burst through each
// (which one goes first alternates) and times it from the moment this
// process hands it over to the moment it sees it in the recording.
// Run from the source tree's root (or set VN_SOURCE_DIR):
//   build/default/media/audio/audio_device/audio_device_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_core.h"
#include "platform/audio/pulse_endpoint_platform.h"
#include "tools/bench_support/latency.h"
#include "tools/bench_support/median.h"
#include "tools/test_support/local_service.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace webrtc;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlockFrames = kRate / 100;  // 10 ms
constexpr uint32_t kBurstFrames = kRate / 200;  // 5 ms
constexpr uint32_t kChunkFrames = kRate / 500;  // 2 ms, what we hand pacat at a time
constexpr int kThreshold = 6000;                // the burst's peak is 16000
constexpr int kPlaybackLatencyMs = 40;          // what our render stream asks for
constexpr int kProcessTimeMs = 10;
constexpr int kRecordLatencyMs = 10;
constexpr auto kDetectDeadline = std::chrono::seconds(2);
// After a burst is seen, its tail must pass both recordings before the next.
constexpr auto kSettle = std::chrono::milliseconds(60);

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// One burst in flight: the benchmark thread asks, the playing thread writes
// it at the start of its next block and stamps the time, the recording
// thread stamps the time it first sees it.
class Burst {
public:
    void request() {
        m_seenNs = 0;
        m_armed = false;
        m_wanted = true;
    }
    // Playing thread: fills frames of channels with silence or (the rest
    // of) the burst.
    void fill(int16_t* samples, uint32_t frames, uint32_t channels) {
        std::fill(samples, samples + frames * channels, int16_t{0});
        if (m_wanted.exchange(false)) {
            m_position = 0;
            m_writtenNs = nowNs();
            m_armed = true;
        }
        for (uint32_t i = 0; i < frames && m_position < kBurstFrames; ++i, ++m_position) {
            const auto v =
                static_cast<int16_t>(16000.0 * std::sin(2.0 * M_PI * 1000.0 * m_position / kRate));
            std::fill(samples + i * channels, samples + (i + 1) * channels, v);
        }
    }
    // Recording thread: mono samples.
    void look(const int16_t* samples, size_t count) {
        if (!m_armed) return;
        for (size_t i = 0; i < count; ++i) {
            if (std::abs(static_cast<int>(samples[i])) > kThreshold) {
                m_armed = false;
                m_seenNs = nowNs();
                return;
            }
        }
    }
    // Benchmark thread: the latency in seconds, or a negative number when the
    // burst was not seen in time.
    double wait() const {
        const auto deadline = Clock::now() + kDetectDeadline;
        while (m_seenNs.load() == 0) {
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return static_cast<double>(m_seenNs.load() - m_writtenNs.load()) * 1e-9;
    }

private:
    std::atomic<bool> m_wanted{false};
    std::atomic<bool> m_armed{false};
    std::atomic<int64_t> m_writtenNs{0};
    std::atomic<int64_t> m_seenNs{0};
    uint32_t m_position = kBurstFrames;  // playing thread only
};

using PulseDaemon = TestSupport::PulseAudioService;

// Ours: the endpoint device plays and records through its transport.
class OursSide : public AudioTransport {
public:
    bool start(std::string* error) {
        int code = 0;
        m_platform = VnAudio::createPulseEndpointPlatform("vn-bench", &code);
        if (!m_platform) {
            *error = "no PulseAudio platform: " + std::to_string(code);
            return false;
        }
        m_buffer.RegisterAudioCallback(this);
        m_device = std::make_unique<AudioDeviceWindowsCore>(1, *m_platform);
        m_device->AttachAudioBuffer(&m_buffer);
        const bool ok =
            m_device->Init() == 0 &&
            m_device->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice) == 0 &&
            m_device->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice) == 0 &&
            m_device->InitPlayout() == 0 && m_device->InitRecording() == 0 &&
            m_device->StartRecording() == 0 && m_device->StartPlayout() == 0;
        if (!ok) *error = "our device did not start";
        return ok;
    }
    void stop() {
        if (m_device) {
            m_device->StopPlayout();
            m_device->StopRecording();
        }
        m_device.reset();
        m_platform.reset();
    }
    Burst& burst() { return m_burst; }

    int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t bytes, uint8_t,
                                    uint32_t, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t& newLevel) override {
        m_burst.look(static_cast<const int16_t*>(samples), n * bytes / 2);
        newLevel = 0;
        return 0;
    }
    int32_t NeedMorePlayData(uint32_t n, uint8_t bytes, uint8_t, uint32_t, void* samples,
                             uint32_t& out) override {
        m_burst.fill(static_cast<int16_t*>(samples), n, bytes / 2u);
        out = n;
        return 0;
    }

private:
    Burst m_burst;
    std::unique_ptr<VnAudio::EndpointPlatform> m_platform;
    AudioDeviceBuffer m_buffer;
    std::unique_ptr<AudioDeviceWindowsCore> m_device;
};

// Starts a program with one end of a pipe as its standard input (toChild)
// or output; answers its pid (0 on failure) and this process's end.
pid_t spawnPiped(const std::vector<std::string>& args, bool toChild, int* ourEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    const int childEnd = toChild ? fds[0] : fds[1];
    *ourEnd = toChild ? fds[1] : fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, toChild ? 0 : 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(childEnd);
    return pid;
}

bool writeAll(int fd, const int16_t* samples, size_t count) {
    const auto* p = reinterpret_cast<const char*>(samples);
    size_t left = count * 2;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The reference: pacat fed in real time through a pipe, parec read from one.
class ReferenceSide {
public:
    bool start(std::string* error) {
        m_pacat = spawnPiped(
            {"pacat", "--playback", "-d", "vn_sink", "--raw", "--format=s16le", "--rate=48000",
             "--channels=2", "--latency-msec=" + std::to_string(kPlaybackLatencyMs),
             "--process-time-msec=" + std::to_string(kProcessTimeMs)},
            true, &m_toPacat);
        m_parec = spawnPiped({"parec", "-d", "vn_mic", "--raw", "--format=s16le", "--rate=48000",
                              "--channels=1", "--latency-msec=" + std::to_string(kRecordLatencyMs)},
                             false, &m_fromParec);
        if (!m_pacat || !m_parec) {
            *error = "pacat or parec did not start (Debian pulseaudio-utils)";
            return false;
        }
        m_writer = std::thread([this] { feed(); });
        m_reader = std::thread([this] { drain(); });
        return true;
    }
    void stop() {
        m_stop = true;
        if (m_writer.joinable()) m_writer.join();
        if (m_toPacat >= 0) close(m_toPacat);  // pacat plays out and ends
        if (m_parec) kill(m_parec, SIGTERM);
        if (m_reader.joinable()) m_reader.join();
        if (m_fromParec >= 0) close(m_fromParec);
        for (pid_t pid : {m_pacat, m_parec}) {
            if (pid) waitpid(pid, nullptr, 0);
        }
        m_toPacat = m_fromParec = -1;
        m_pacat = m_parec = 0;
    }
    Burst& burst() { return m_burst; }

private:
    // Writer thread: keeps pacat's input just short of empty, as a
    // producer that always has data does: a 2 ms chunk whenever the pipe is
    // empty. pacat takes what its stream asks for (in 10 ms requests, the
    // same as ours) and holds at most one chunk it could not place, so the
    // stream stays as full as ours (30 to 40 ms) with at most 4 ms more
    // waiting in front of it.
    void feed() {
        std::vector<int16_t> chunk(kChunkFrames * 2);
        while (!m_stop) {
            const int waiting = queued();
            if (waiting < 0) return;
            if (waiting == 0) {
                m_burst.fill(chunk.data(), kChunkFrames, 2);
                if (!writeAll(m_toPacat, chunk.data(), chunk.size())) return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    }
    // Bytes in the pipe to pacat, or -1.
    int queued() const {
        int bytes = 0;
        return ioctl(m_toPacat, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    // Reader thread: until parec ends.
    void drain() {
        std::vector<int16_t> samples(kBlockFrames);
        size_t carry = 0;  // a byte of a sample split across reads
        auto* bytes = reinterpret_cast<char*>(samples.data());
        for (;;) {
            const ssize_t n = read(m_fromParec, bytes + carry, samples.size() * 2 - carry);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const size_t total = carry + static_cast<size_t>(n);
            m_burst.look(samples.data(), total / 2);
            carry = total % 2;
            if (carry) bytes[0] = bytes[total - 1];
        }
    }

    Burst m_burst;
    pid_t m_pacat = 0;
    pid_t m_parec = 0;
    int m_toPacat = -1;
    int m_fromParec = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
    std::thread m_reader;
};

// The daemon and both sides, up for the whole run.
struct Rig {
    PulseDaemon daemon;
    OursSide ours;
    ReferenceSide reference;
    std::string error;

    bool start() {
        if (!TestSupport::haveProgram("pulseaudio")) {
            error = "install pulseaudio and pulseaudio-utils";
            return false;
        }
        if (!daemon.start()) {
            error = daemon.error();
            return false;
        }
        setenv("PULSE_SERVER", daemon.value("PULSE_SERVER").c_str(), 1);
        return ours.start(&error) && reference.start(&error);
    }
    void stop() {
        reference.stop();
        ours.stop();
        daemon.stop();
    }
};

Rig* g_rig = nullptr;                // owned by main
std::vector<double> g_pairedRatios;  // every iteration's ours / reference

double measure(Burst& burst) {
    burst.request();
    const double seconds = burst.wait();
    std::this_thread::sleep_for(kSettle);
    return seconds;
}

// Moves a side's counters to names of its own.
void reportSide(benchmark::State& state, BenchSupport::LatencySamples& samples,
                const std::string& prefix) {
    samples.report(state);
    for (const char* name : {"p50_ms", "p99_ms", "max_ms"}) {
        state.counters[prefix + name] = state.counters[name];
        state.counters.erase(name);
    }
}

void BM_RenderToCaptureLatency(benchmark::State& state) {
    if (!g_rig) {
        state.SkipWithError("no PulseAudio rig");
        return;
    }
    BenchSupport::LatencySamples ours("OursRenderToCapture");
    BenchSupport::LatencySamples reference("PacatParecRenderToCapture");
    std::vector<double> ratios;
    static bool oursFirst = true;  // alternates across repetitions too
    for (auto _ : state) {
        double a, b;
        if (oursFirst) {
            a = measure(g_rig->ours.burst());
            b = measure(g_rig->reference.burst());
        } else {
            b = measure(g_rig->reference.burst());
            a = measure(g_rig->ours.burst());
        }
        oursFirst = !oursFirst;
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "our burst was not heard" : "pacat's burst was not heard");
            break;
        }
        const auto now = ours.now();
        ours.add(now -
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a)));
        reference.add(
            now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(b)));
        ratios.push_back(a / b);
    }
    reportSide(state, ours, "ours_");
    reportSide(state, reference, "pacat_parec_");
    state.counters["ratio"] = BenchSupport::median(ratios);
    g_pairedRatios.insert(g_pairedRatios.end(), ratios.begin(), ratios.end());
}
BENCHMARK(BM_RenderToCaptureLatency)
    ->Iterations(40)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    auto rig = std::make_unique<Rig>();
    if (rig->start()) {
        g_rig = rig.get();
    } else {
        std::fprintf(stderr, "audio_device_bench: %s\n", rig->error.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    BenchSupport::printLatencies("render to capture through the null sink", "OursRenderToCapture",
                                 "PacatParecRenderToCapture");
    if (!g_pairedRatios.empty()) {
        std::printf(
            "ratio render to capture through the null sink (median of %zu paired bursts): "
            "OursRenderToCapture / PacatParecRenderToCapture = %.2f\n",
            g_pairedRatios.size(), BenchSupport::median(g_pairedRatios));
    }
    g_rig = nullptr;
    rig->stop();
    benchmark::Shutdown();
    return 0;
}
