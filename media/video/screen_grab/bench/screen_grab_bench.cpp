// CPU of the in-process grabber on a 1920 x 1080 X screen (an Xvfb of its
// own) against ffmpeg's x11grab capturing the same screen at 30 fps into
// the null muxer, with a still screen and with a screen a separate drawing
// process changes entirely 30 times a second. Our grabber delivers YUV 4:2:0
// pictures, which x11grab alone does not make, so the changing screen is
// also compared with x11grab converting to yuv420p (`-pix_fmt yuv420p`):
// the same work on both sides. Each side runs for a few seconds in turn
// (the order rotating). CPU seconds per second of capture come from the
// process clock (ours) and from the scheduler's counts of the child's
// threads (ffmpeg), both from 0.5 s after the start on ("steady": ffmpeg's
// start-up of about 0.1 s of CPU and our first whole conversion left out),
// and also over the whole runs (ffmpeg's resource use at its end). main
// prints the medians of the interleaved repetitions as "ratio" lines (ours
// / ffmpeg: below 1 means less CPU). The X server's own work is outside
// every figure.
// Run: build/<release preset>/media/video/screen_grab/screen_grab_bench
#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/mhint/mhint.h"
#include "media/video/screen_grab/screen_grab_inproc_x11.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/bench_support/median.h"
#include "tools/test_support/xvfb.h"

extern char** environ;

namespace {

constexpr int kSeconds = 4;
constexpr int kRepetitions = 5;

double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// A process that paints the whole screen a new colour 30 times a second.
pid_t start_drawer(const std::string& display) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    Display* d = vn_x11_open_display(display.c_str());
    if (!d) _exit(1);
    const int screen = DefaultScreen(d);
    GC gc = DefaultGC(d, screen);
    for (unsigned n = 0;; ++n) {
        XSetForeground(d, gc, (n * 0x102030u) & 0xffffffu);
        XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 1920, 1080);
        XSync(d, False);
        usleep(33333);
    }
}

// CPU seconds per second: `steady` from 0.5 s after the start on (our
// first whole conversion, ffmpeg's start-up left out), `whole` over the
// run from start to stop.
struct Run {
    double steady = 0;
    double whole = 0;
    double fps = 0;
};

std::atomic<uint32_t> g_frames{0};

void on_frame(void*, videosurface*, const int*, const int*) {
    g_frames.fetch_add(1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Run run_ours(const std::string& display, int seconds = kSeconds) {
    // The high-CPU trade-off: at least the 30 fps asked of ffmpeg (the
    // balanced one halves the rate while a capture takes over 10 ms).
    screen_grab_inproc_x11_params params{display.c_str(), 0, 0, 0, 0, true, 1, 0, 0};
    screen_grab_inproc_x11* grab = nullptr;
    const auto wall = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu();
    if (screen_grab_inproc_x11_create(&params, nullptr, on_frame, &grab) != 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint32_t frames = g_frames.load();
    const double cpu = process_cpu();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = process_cpu() - cpu;
    const uint32_t got = g_frames.load() - frames;
    screen_grab_inproc_x11_destroy(grab);
    const double whole = (process_cpu() - cpu_start) / seconds_since(wall);
    return {used / seconds, whole, (double)got / seconds};
}

// CPU time of every thread of a running process, from the scheduler's
// nanosecond counts (-1 when it is gone).
double task_cpu(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return -1;
    double total = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        FILE* f = std::fopen((folder + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long run_ns = 0;
        if (std::fscanf(f, "%llu", &run_ns) == 1) total += (double)run_ns / 1e9;
        std::fclose(f);
    }
    closedir(dir);
    return total;
}

Run run_ffmpeg(const std::string& display, bool yuv, int seconds = kSeconds) {
    std::vector<const char*> argv = {"ffmpeg",      "-nostdin",  "-loglevel",  "error",
                                     "-f",          "x11grab",   "-framerate", "30",
                                     "-video_size", "1920x1080", "-i",         display.c_str()};
    if (yuv) argv.insert(argv.end(), {"-pix_fmt", "yuv420p"});
    argv.insert(argv.end(), {"-f", "null", "-", nullptr});
    pid_t pid = 0;
    const auto wall = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv.data()), environ) !=
        0)
        return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu = task_cpu(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = task_cpu(pid) - cpu;
    kill(pid, SIGKILL);
    const double elapsed = seconds_since(wall);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    const double total = (double)use.ru_utime.tv_sec + (double)use.ru_utime.tv_usec / 1e6 +
                         (double)use.ru_stime.tv_sec + (double)use.ru_stime.tv_usec / 1e6;
    if (cpu < 0 || used < 0) return {};
    return {used / seconds, total / elapsed, 30};
}

// Ours / ffmpeg per second of capture, and per frame delivered (our rate
// rule may deliver a little more or less than ffmpeg's fixed 30 fps).
void print_ratio(const char* what, const char* part, const std::vector<double>& ours,
                 const std::vector<double>& ours_fps, const std::vector<double>& theirs) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        if (theirs[i] > 0) ratios.push_back(ours[i] / theirs[i]);
    const double fps = BenchSupport::median(ours_fps);
    const double ratio = BenchSupport::median(ours) / BenchSupport::median(theirs);
    std::printf(
        "ratio grab CPU, %s, %s (median of %d interleaved): ours %.4f s/s at %.1f fps / "
        "ffmpeg %.4f s/s = %.3f (median of per-pair ratios %.3f); per frame %.3f\n",
        what, part, kRepetitions, BenchSupport::median(ours), fps, BenchSupport::median(theirs),
        ratio, BenchSupport::median(ratios), fps > 0 ? ratio * 30.0 / fps : 0.0);
}

struct Side {
    std::vector<double> steady, whole, fps;
    void add(const Run& r) {
        steady.push_back(r.steady);
        whole.push_back(r.whole);
        fps.push_back(r.fps);
    }
};

void print_ratios(const char* what, const Side& ours, const Side& theirs) {
    print_ratio(what, "steady", ours.steady, ours.fps, theirs.steady);
    print_ratio(what, "whole runs with start-up", ours.whole, ours.fps, theirs.whole);
}

}  // namespace

int main(int argc, char** argv) {
    // As the media framework has them: frames carry their hint maps.
    static const videosurface_attachment_ops ops = {[](mhint* map) { (void)mhint_reference(map); },
                                                    [](mhint* map) { mhint_release(map); }, nullptr,
                                                    nullptr, nullptr};
    videosurface_set_attachment_ops(&ops);
    TestSupport::Xvfb xvfb;
    if (!xvfb.start("1920x1080x24", {"-nolisten", "tcp", "-noreset"})) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    // "ours [RUNS [SECONDS [changing]]]": our grabber alone (for a
    // profiler), the figure of each run printed.
    if (argc > 1 && std::string(argv[1]) == "ours") {
        const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
        const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : kSeconds;
        const bool changing = argc > 4 && std::string(argv[4]) == "changing";
        const pid_t drawer = changing ? start_drawer(xvfb.display()) : 0;
        for (int i = 0; i < runs; ++i) {
            const Run r = run_ours(xvfb.display(), seconds);
            std::printf("%s: ours %.4f CPU s/s at %.1f fps\n", changing ? "changing" : "still",
                        r.steady, r.fps);
        }
        if (drawer > 0) {
            kill(drawer, SIGKILL);
            waitpid(drawer, nullptr, 0);
        }
        return 0;
    }
    for (bool changing : {false, true}) {
        pid_t drawer = changing ? start_drawer(xvfb.display()) : 0;
        Side ours, raw, yuv;
        for (int rep = 0; rep < kRepetitions; ++rep) {
            // Three runs a repetition, the first one rotating.
            Run a{}, b{}, c{};
            for (int k = 0; k < 3; ++k) {
                switch ((rep + k) % 3) {
                    case 0:
                        a = run_ours(xvfb.display());
                        break;
                    case 1:
                        b = run_ffmpeg(xvfb.display(), false);
                        break;
                    default:
                        if (changing) c = run_ffmpeg(xvfb.display(), true);
                        break;
                }
            }
            ours.add(a);
            raw.add(b);
            if (changing) yuv.add(c);
            std::printf(
                "%s rep %d: ours %.4f (whole %.4f) CPU s/s at %.1f fps, ffmpeg %.4f (whole %.4f)",
                changing ? "changing" : "still", rep, a.steady, a.whole, a.fps, b.steady, b.whole);
            if (changing) std::printf(", ffmpeg to yuv420p %.4f (whole %.4f)", c.steady, c.whole);
            std::printf("\n");
        }
        if (drawer > 0) {
            kill(drawer, SIGKILL);
            waitpid(drawer, nullptr, 0);
        }
        if (changing) {
            print_ratios("changing 1920x1080 screen, ffmpeg x11grab 30 fps", ours, raw);
            print_ratios("changing 1920x1080 screen, ffmpeg x11grab 30 fps -pix_fmt yuv420p", ours,
                         yuv);
        } else {
            print_ratios("still 1920x1080 screen, ffmpeg x11grab 30 fps", ours, raw);
        }
    }
    return 0;
}
