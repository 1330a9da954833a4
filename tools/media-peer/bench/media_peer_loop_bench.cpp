// media_peer_bench: one 720p30 camera stream between two media-peer
// processes on loopback (ICE, DTLS-SRTP, our encoder and decoder; the
// camera is the media layer's camera source over the fake camera) against an
// ffmpeg loop of the same coded pictures (the fake camera's, libx264 ultrafast/zerolatency at
// 1500 kbit/s to RTP, and an ffmpeg receiver writing raw pictures back), in
// interleaved repetitions. Measured per run: the frame-code latency (a
// picture's hand-over to the encoder to its arrival at the receiver's
// reader, on the machine's monotonic clock, which both processes share:
// median over the pictures) and the CPU time of both sides per second of
// stream. Prints every run, the medians and two "ratio" lines (ours /
// ffmpeg). Not part of any test run.
//
//   media_peer_bench --peer PATH [--seconds 10] [--repetitions 3]
//
// Our side sends what its camera and composer choose for the CPU left free on
// the processors it may run on and the rate. A 720p30 stream asks for 5760 of
// the CPU rating free (MHz x processors, x 1.2 with AVX, x 0.75 in a virtual
// machine: 2340 per processor on the 2.6 GHz build machine). On a shared,
// busy machine that is not free, so the bench holds the free CPU both peers
// see (the framework's "cpu fixed" debug command); --measured-cpu yes lets
// them measure it (then run under taskset with at least three otherwise idle
// processors). The last line says whether every picture our receiver decoded
// was 1280x720.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/camera/camera_fake.h"
#include "tools/bench_support/median.h"

extern char** environ;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
// Free CPU (rating units) well above what a 720p30 stream asks for (5760).
constexpr const char* kHeldCpu = "cpu fixed 20000";

struct Run {
    double latencyMs = 0;  // median
    double cpuPerSecond = 0;
    size_t matched = 0;
    // Our receiver's decoded sizes, each change once ("1280x720 640x360"),
    // and whether every report after the first picture was 1280x720.
    std::string sizes;
    bool held = true;
};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpuOf(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Starts argv with the given descriptors as its standard input and output
// (-1: inherited; /dev/null for the errors); the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, const std::string& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double waitCpu(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return 0;
    return cpuOf(usage);
}

std::map<int, int64_t> readStamps(const std::string& path) {
    std::map<int, int64_t> out;
    std::ifstream file(path);
    int code;
    long long ns;
    while (file >> code >> ns) out.emplace(code, ns);  // the first of each code
    return out;
}

// The sizes the receiver's decoder reports (DecodedWidth and DecodedHeight
// lines of its DecoderReport texts, printed on its error output), each change
// once; held = every reported picture size is the call's.
std::string decodedSizes(const std::string& path, bool* held) {
    std::ifstream file(path);
    std::string line, sizes, last;
    unsigned width = 0;
    *held = true;
    bool any = false;
    while (std::getline(file, line)) {
        unsigned value = 0;
        if (std::sscanf(line.c_str(), "DecodedWidth %u", &value) == 1) {
            width = value;
        } else if (std::sscanf(line.c_str(), "DecodedHeight %u", &value) == 1) {
            if (width == 0 || value == 0) continue;  // nothing decoded yet
            any = true;
            if (width != static_cast<unsigned>(kWidth) || value != static_cast<unsigned>(kHeight))
                *held = false;
            const std::string size = std::to_string(width) + "x" + std::to_string(value);
            if (size != last) sizes += (sizes.empty() ? "" : " ") + size;
            last = size;
        }
    }
    if (!any) *held = false;
    return any ? sizes : "none";
}

double medianLatencyMs(const std::map<int, int64_t>& sent, const std::map<int, int64_t>& got,
                       size_t* matched) {
    std::vector<double> ms;
    for (const auto& [code, at] : got) {
        auto it = sent.find(code);
        if (it != sent.end() && at >= it->second) ms.push_back((at - it->second) / 1e6);
    }
    *matched = ms.size();
    return BenchSupport::median(ms);
}

Run runOurs(const std::string& peer, const std::string& dir, double seconds, bool holdCpu) {
    const std::string aToB = dir + "/a-to-b", bToA = dir + "/b-to-a";
    unlink(aToB.c_str());
    unlink(bToA.c_str());
    mkfifo(aToB.c_str(), 0600);
    mkfifo(bToA.c_str(), 0600);
    const std::string secs = std::to_string(seconds);
    // One camera stream alone: no audio (not even the in-memory audio
    // platform's threads), no content.
    const std::vector<std::string> common = {"--out",          dir,  "--video",       "1280x720",
                                             "--seconds",      secs, "--camera-only", "yes",
                                             "--audio-halves", "no"};
    std::vector<std::string> a = {peer,       "--role", "a",        "--sdp-out",      aToB,
                                  "--sdp-in", bToA,     "--stamps", dir + "/sent.txt"};
    std::vector<std::string> b = {peer,       "--role", "b",        "--sdp-out",     bToA,
                                  "--sdp-in", aToB,     "--stamps", dir + "/got.txt"};
    a.insert(a.end(), common.begin(), common.end());
    b.insert(b.end(), common.begin(), common.end());
    if (holdCpu) {
        // Sizes chosen as on an idle machine: the other programs' load on a
        // shared build machine would otherwise make our camera send less than
        // 720p (the ffmpeg loop does not adapt).
        for (std::vector<std::string>* side : {&a, &b}) {
            side->push_back("--mf-debug");
            side->push_back(kHeldCpu);
        }
    }
    const int devnull = open("/dev/null", O_WRONLY);
    const pid_t pa = spawn(a, -1, devnull, dir + "/a.err");
    const pid_t pb = spawn(b, -1, devnull, dir + "/b.err");
    close(devnull);
    Run run;
    const double cpu = waitCpu(pa) + waitCpu(pb);
    run.cpuPerSecond = cpu / seconds;
    run.latencyMs =
        medianLatencyMs(readStamps(dir + "/sent.txt"), readStamps(dir + "/got.txt"), &run.matched);
    run.sizes = decodedSizes(dir + "/b.err", &run.held);
    return run;
}

// The receiver reads the stream from a description of our own, written and
// started before the sender, so that it has the first key picture (the
// sender's own description goes to s.sdp as the command line asks).
std::thread startReader(int fd, std::map<int, int64_t>* got, double* cpu) {
    return std::thread([fd, got, cpu] {
        std::vector<uint8_t> in(kFrameBytes);
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
        for (;;) {
            size_t have = 0;
            while (have < in.size()) {
                const ssize_t r = read(fd, in.data() + have, in.size() - have);
                if (r <= 0) break;
                have += static_cast<size_t>(r);
            }
            if (have < in.size()) break;
            const int64_t at = nowNs();
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(s->y + static_cast<ptrdiff_t>(y) * s->stride_y,
                            in.data() + static_cast<size_t>(y) * kWidth, kWidth);
            const int code = videosurface_read_frame_code(s);
            if (code >= 0) got->emplace(code, at);
        }
        videosurface_destroy(s);
        *cpu = threadCpuSeconds();
    });
}

Run runFfmpeg(const std::string& dir, double seconds, int port) {
    const std::string ours = dir + "/r.sdp";
    const std::string text =
        "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
        "m=video " +
        std::to_string(port) +
        " RTP/AVP 96\na=rtpmap:96 H264/90000\n"
        "a=fmtp:96 packetization-mode=1\n";
    std::ofstream(ours) << text;
    int toEncoder[2], fromDecoder[2];
    // Neither child may hold the other's pipe ends (the encoder would never see
    // the end of its input).
    if (pipe2(toEncoder, O_CLOEXEC) != 0 || pipe2(fromDecoder, O_CLOEXEC) != 0) return {};
    const pid_t decoder =
        spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
               "file,udp,rtp", "-i", ours, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
              -1, fromDecoder[1], dir + "/dec.err");
    close(fromDecoder[1]);
    std::map<int, int64_t> sent, got;
    double readerCpu = 0;
    std::thread reader = startReader(fromDecoder[0], &got, &readerCpu);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the receiver binds its port
    const pid_t encoder = spawn({"ffmpeg",
                                 "-hide_banner",
                                 "-loglevel",
                                 "error",
                                 "-f",
                                 "rawvideo",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-s",
                                 "1280x720",
                                 "-r",
                                 "30",
                                 "-i",
                                 "-",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-tune",
                                 "zerolatency",
                                 "-b:v",
                                 "1500k",
                                 "-f",
                                 "rtp",
                                 "rtp://127.0.0.1:" + std::to_string(port),
                                 "-sdp_file",
                                 dir + "/s.sdp"},
                                toEncoder[0], -1, dir + "/enc.err");
    close(toEncoder[0]);
    double generatorCpu = 0;
    std::vector<uint8_t> frame(kFrameBytes);
    videosurface* picture =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
    for (uint8_t* plane : {picture->u, picture->v}) {
        for (int y = 0; y < kHeight / 2; ++y)
            std::memset(plane + static_cast<ptrdiff_t>(y) * picture->stride_uv, 128, kWidth / 2);
    }
    const auto start = std::chrono::steady_clock::now();
    const uint32_t frames = static_cast<uint32_t>(seconds * 30);
    for (uint32_t n = 0; n < frames; ++n) {
        const double before = threadCpuSeconds();
        // The fake camera's picture of frame n, as media-peer's camera sends.
        camera_fake_paint_luma(n, kWidth, kHeight, true, picture->y,
                               static_cast<size_t>(picture->stride_y));
        uint8_t* at = frame.data();
        for (int y = 0; y < kHeight; ++y, at += kWidth)
            std::memcpy(at, picture->y + static_cast<ptrdiff_t>(y) * picture->stride_y, kWidth);
        for (uint8_t* plane : {picture->u, picture->v}) {
            for (int y = 0; y < kHeight / 2; ++y, at += kWidth / 2)
                std::memcpy(at, plane + static_cast<ptrdiff_t>(y) * picture->stride_uv, kWidth / 2);
        }
        sent.emplace(static_cast<int>(n), nowNs());
        generatorCpu += threadCpuSeconds() - before;
        if (write(toEncoder[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            break;
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * (n + 1));
    }
    close(toEncoder[1]);
    double cpu = waitCpu(encoder);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(decoder, SIGTERM);
    cpu += waitCpu(decoder);
    reader.join();
    close(fromDecoder[0]);
    videosurface_destroy(picture);
    Run run;
    run.cpuPerSecond = (cpu + generatorCpu + readerCpu) / seconds;
    run.latencyMs = medianLatencyMs(sent, got, &run.matched);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::string peer;
    double seconds = 10;
    int repetitions = 3;
    bool holdCpu = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--peer") peer = argv[i + 1];
        if (name == "--seconds") seconds = std::atof(argv[i + 1]);
        if (name == "--repetitions") repetitions = std::atoi(argv[i + 1]);
        if (name == "--measured-cpu") holdCpu = std::strcmp(argv[i + 1], "yes") != 0;
    }
    if (peer.empty() || seconds <= 0 || repetitions <= 0) {
        std::fprintf(stderr,
                     "usage: media_peer_bench --peer PATH [--seconds S] "
                     "[--repetitions N] [--measured-cpu yes]\n");
        return 2;
    }
    videosurface_ensure_init();
    char folder[] = "/tmp/media-peer-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::vector<double> oursLatency, oursCpu, refLatency, refCpu;
    bool held = true;
    for (int r = 0; r < repetitions; ++r) {
        // Interleaved, each side first in turn.
        for (int side = 0; side < 2; ++side) {
            const bool ours = (side == 0) == (r % 2 == 0);
            const Run run = ours ? runOurs(peer, folder, seconds, holdCpu)
                                 : runFfmpeg(folder, seconds, 41000 + 2 * r);
            std::printf("run %d %s: latency %.1f ms (median of %zu pictures), cpu %.3f s/s", r,
                        ours ? "media-peer" : "ffmpeg", run.latencyMs, run.matched,
                        run.cpuPerSecond);
            if (ours) {
                std::printf(", decoded %s", run.sizes.c_str());
                held = held && run.held;
            }
            std::printf("\n");
            std::fflush(stdout);
            (ours ? oursLatency : refLatency).push_back(run.latencyMs);
            (ours ? oursCpu : refCpu).push_back(run.cpuPerSecond);
        }
    }
    const double ol = BenchSupport::median(oursLatency), rl = BenchSupport::median(refLatency);
    const double oc = BenchSupport::median(oursCpu), rc = BenchSupport::median(refCpu);
    std::printf("ratio frame-code latency (median of %d runs): %.1f ms / %.1f ms = %.2f\n",
                repetitions, ol, rl, rl > 0 ? ol / rl : 0);
    std::printf("ratio cpu per 720p30 stream (median of %d runs): %.3f / %.3f = %.2f\n",
                repetitions, oc, rc, rc > 0 ? oc / rc : 0);
    // Our side sends the size its camera and composer choose for the CPU the
    // machine leaves free (on the processors the peers may run on) and the
    // rate: on a busy machine that is less than 720p, and then neither ratio
    // compares a 720p30 stream.
    std::printf("our free cpu: %s%s\n", holdCpu ? "held, " : "measured", holdCpu ? kHeldCpu : "");
    std::printf("our pictures held 1280x720: %s\n",
                held ? "yes" : "no (the machine's free CPU chose smaller sizes; see the runs)");
    return 0;
}
