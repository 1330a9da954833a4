// What a composed frame costs against a reference doing the same work.
// - Nine 640x360 inputs composed into 1280x720 by the whole composer run
//   (new input pictures every frame, as a running call delivers them)
//   against ffmpeg scaling nine raw 640x360 inputs and stacking them with
//   xstack=inputs=9, one thread each. Every iteration measures both in turn:
//   ffmpeg's CPU time per frame (a long run less a short one, so its start
//   and the input file's reading set-up cancel out) and ours on this
//   thread's CPU clock; the repetition's "ratio" counter is the median of
//   the per-iteration ratios ours / ffmpeg.
// - One full-frame pane passed through (a view of its input, no copy)
//   against memcpy of the same 720p picture.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/video/video_connection.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/videoutils/videoutils.h"
#include "tools/bench_support/median.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

constexpr int kInW = 640;
constexpr int kInH = 360;
// The long and short runs differ by 180 frames, which is the divisor of the per-frame cost; costs
// that both runs share, such as process start, drop out of the subtraction.
constexpr int kFfmpegLong = 200;
constexpr int kFfmpegShort = 20;

// A hand-driven 90 kHz clock that starts at one second. Each composed frame moves it by 3000 ticks
// (1/30 s), so the composer sees steady frame timing however long the iterations take.
uint64_t g_ticks = 90000;
uint64_t benchCounter() {
    return g_ticks;
}

// Counts only the calling thread, so deliveries and the composer run must be called directly on it
// to be measured.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// User plus system time of children that have ended and been waited for. The figure accumulates
// over the process's life, so callers take a difference around a child that has finished.
double childrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Shape of the last delivered picture, overwritten by each delivery; the nine-pane benchmark
// checks it after its warm-up.
int g_out_w = 0, g_out_h = 0, g_out_panes = 0;

void noteDelivery(void*, videosurface* s) {
    benchmark::DoNotOptimize(s->y[0]);
    g_out_w = s->width;
    g_out_h = s->height;
    g_out_panes = s->layout ? s->layout->num_panes : 0;
}

// A composer with nine panes in a 3x3 grid whose receiver takes 720p.
class NinePaneComposer {
public:
    NinePaneComposer() {
        // The counter goes in before the composer is created, so the composer never runs on
        // another clock.
        media_time_set_counter(benchCounter, 90000);
        videosurface_attachment_ops ops{};  // surfaces carry their layout_info
        ops.layout_reference = [](layout_info* l) { (void)layout_info_reference(l); };
        ops.layout_release = [](layout_info* l) { layout_info_release(l); };
        videosurface_set_attachment_ops(&ops);
        m_c = video_compose_create(get_default_block_allocator(), 2, "bench");
        resolution_choice hd{};
        hd.width = 1280;
        hd.height = 720;
        hd.standard = 1;
        hd.par_x = hd.par_y = 1;
        hd.picture_period = 3003;
        // 1280x720 is 80 x 45 = 3600 macroblocks of 16x16, and 30 such pictures a second give the
        // 108000 below.
        hd.max_framesize_in_macroblocks = 3600;
        hd.max_macroblocks_per_second = 108000;
        video_compose_resolution_chooser_add_choice(video_compose_get_resolution_chooser(m_c), &hd);
        // The receiver and the nine producers are joined with the
        // framework's connect, as the framework object joins real ones.
        mf_video_input_connection_init(&m_receiver);
        m_receiver.frame_entry = [](void* user, void* s) {
            noteDelivery(user, static_cast<videosurface*>(s));
        };
        video_connection_connect(video_compose_get_output(m_c), &m_receiver);
        for (int i = 0; i < 9; ++i) {
            video_compose_create_pane(m_c, i);
            // Places pane i in a grid of thirds, one cell wide and high: i % 3 is the column and i
            // / 3 the row, so pane 5 lands in column 2, row 1.
            video_compose_set_pane_geometry(m_c, i, 3, 3, i % 3, i / 3, 1, 1);
            mf_video_output_connection_init(&m_producers[i]);
            video_connection_connect(&m_producers[i], video_compose_get_input(m_c, i));
        }
        m_source = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kInW, kInH, 0);
        videosurface_fill(m_source, 0xFF808060u);
        videosurface_write_frame_code(m_source, 7);
    }
    // Both sides are disconnected while the composer still exists, because its output and input
    // records take part in the connections. The source picture and the clock go last.
    ~NinePaneComposer() {
        for (mf_video_output_connection& producer : m_producers) {
            video_connection_disconnect(&producer);
        }
        video_connection_disconnect(video_compose_get_output(m_c));
        video_compose_destroy(m_c);
        videosurface_destroy(m_source);
        media_time_set_counter(nullptr, 0);
    }
    // New input pictures (made outside the timing), then one run; answers
    // the CPU seconds of the delivery and the run, negative when nothing
    // was composed.
    double frame() {
        std::vector<videosurface*> inputs(9);
        // All nine inputs of a frame share one time stamp, which advances in step with g_ticks.
        m_timestamp += 3000;
        for (auto& in : inputs) {
            in = videosurface_copy(m_source);
            in->timestamp = m_timestamp;
            in->source_width = kInW;
            in->source_height = kInH;
        }
        g_ticks += 3000;
        // The clock starts after the input pictures are made and stops before they are released,
        // so neither cost counts towards the composer.
        const double start = threadCpuSeconds();
        for (int i = 0; i < 9; ++i) {
            mf_video_input_connection* in = video_compose_get_input(m_c, i);
            // Calls the pane's frame entry directly, as a connected producer would, which keeps
            // the delivery's cost on this thread's clock.
            in->frame_entry(in->user, inputs[static_cast<size_t>(i)]);
        }
        const bool composed = video_compose_run(m_c, 0, true, nullptr, g_ticks);
        const double spent = threadCpuSeconds() - start;
        for (videosurface* in : inputs) videosurface_destroy(in);
        return composed ? spent : -1.0;
    }

private:
    video_compose* m_c = nullptr;
    videosurface* m_source = nullptr;
    mf_video_input_connection m_receiver{};
    mf_video_output_connection m_producers[9]{};
    uint64_t m_timestamp = 0;
};

// ffmpeg's CPU seconds for `frames` frames of the same work.
double ffmpegSeconds(const std::string& input, int frames) {
    std::string graph;
    for (int i = 0; i < 9; ++i)
        graph += "[" + std::to_string(i) + ":v]scale=426:240[s" + std::to_string(i) + "];";
    for (int i = 0; i < 9; ++i) graph += "[s" + std::to_string(i) + "]";
    // Offsets are sums of earlier input sizes: columns start at 0, w0 = 426 and w0+w1 = 852, rows
    // at 0, h0 = 240 and h0+h3 = 480. The stack is 3 x 426 = 1278 wide, so pad adds the last two
    // columns to reach 1280.
    graph +=
        "xstack=inputs=9:layout=0_0|w0_0|w0+w1_0|0_h0|w0_h0|w0+w1_h0|0_h0+h3|w0_h0+h3|"
        "w0+w1_h0+h3,pad=1280:720[out]";
    std::string command =
        "ffmpeg -hide_banner -nostdin -loglevel error -threads 1 "
        "-filter_complex_threads 1";
    // The file holds a single frame, so each input loops it without end; only -frames:v below
    // stops the run.
    for (int i = 0; i < 9; ++i)
        command += " -f rawvideo -pix_fmt yuv420p -s 640x360 -stream_loop -1 -i " + input;
    // The single quotes keep the shell from acting on the semicolons, bars and brackets of the
    // graph.
    command += " -filter_complex '" + graph + "' -map '[out]' -frames:v " + std::to_string(frames) +
               " -f null -";
    const double before = childrenCpuSeconds();
    // system waits for the command, so its CPU time is in the children's total by the next
    // reading. A failed run gives a negative value, which the benchmark tests for.
    if (std::system(command.c_str()) != 0) return -1.0;
    return childrenCpuSeconds() - before;
}

// Writes one tightly packed yuv420p frame, 640 x 360 x 3 / 2 = 345600 bytes, with the same content
// as the composer's source. The process id in the name keeps concurrent runs apart. The path is
// returned even when the file cannot be opened.
std::string writeInputFile() {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kInW, kInH, 0);
    videosurface_fill(s, 0xFF808060u);
    videosurface_write_frame_code(s, 7);
    const std::string path = "/tmp/video_compose_bench_" + std::to_string(getpid()) + ".yuv";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        // Rows are written one at a time because the stride may be larger than the width, and raw
        // video has no padding.
        for (int y = 0; y < kInH; ++y)
            std::fwrite(s->y + static_cast<ptrdiff_t>(y) * s->stride_y, 1, kInW, f);
        for (uint8_t* plane : {s->u, s->v})
            for (int y = 0; y < kInH / 2; ++y)
                std::fwrite(plane + static_cast<ptrdiff_t>(y) * s->stride_uv, 1, kInW / 2, f);
        std::fclose(f);
    }
    videosurface_destroy(s);
    return path;
}

// Collected over all repetitions for the summary in main, whereas the "ratio" counter uses only
// its own repetition's values.
std::vector<double> g_ours_ms, g_ffmpeg_ms, g_ratios;

void BM_NinePanesAgainstFfmpegXstack(benchmark::State& state) {
    videosurface_ensure_init();
    const std::string input = writeInputFile();
    NinePaneComposer composer;
    for (int i = 0; i < 30; ++i) (void)composer.frame();  // size and period settle
    // A picture of another size or pane count would make the ratio compare different work, so the
    // benchmark stops here.
    if (g_out_w != 1280 || g_out_h != 720 || g_out_panes != 9) {
        std::fprintf(stderr, "composed %dx%d with %d panes\n", g_out_w, g_out_h, g_out_panes);
        state.SkipWithError("the composition is not nine panes in 1280x720");
        return;
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        const double long_run = ffmpegSeconds(input, kFfmpegLong);
        const double short_run = ffmpegSeconds(input, kFfmpegShort);
        if (long_run < 0 || short_run < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        // For example, 2.00 s for 200 frames and 0.38 s for 20 give 1.62 / 180 = 0.009 s per
        // frame. The floor keeps the divisor below positive when timing noise makes the difference
        // zero or negative.
        const double reference =
            std::max(1e-9, (long_run - short_run) / (kFfmpegLong - kFfmpegShort));
        double ours = 0;
        int frames = 0;
        // Runs that compose nothing add neither time nor a frame. The limit of 800 attempts for
        // 200 frames ends the loop even if the composer stops producing.
        for (int i = 0; i < 4 * kFfmpegLong && frames < kFfmpegLong; ++i) {
            const double spent = composer.frame();
            if (spent < 0) continue;
            ours += spent;
            ++frames;
        }
        ours /= std::max(1, frames);
        ratios.push_back(ours / reference);
        g_ours_ms.push_back(ours * 1e3);
        g_ffmpeg_ms.push_back(reference * 1e3);
        // Reports our CPU seconds per composed frame as the iteration's time, so the time spent in
        // ffmpeg does not appear in it.
        state.SetIterationTime(ours);
    }
    std::remove(input.c_str());
    g_ratios.insert(g_ratios.end(), ratios.begin(), ratios.end());
    state.counters["ratio"] = BenchSupport::median(ratios);
}
// Three iterations in each of five repetitions give up to 15 ratios for the final summary. The
// count is fixed because each iteration starts ffmpeg twice.
BENCHMARK(BM_NinePanesAgainstFfmpegXstack)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5);

// One full-frame 720p pane: the output is a view of the input picture.
void BM_OnePanePassthroughAgainstMemcpy(benchmark::State& state) {
    videosurface_ensure_init();
    media_time_set_counter(benchCounter, 90000);
    video_compose* c = video_compose_create(get_default_block_allocator(), 2, "bench1");
    resolution_choice hd{};
    hd.width = 1280;
    hd.height = 720;
    hd.standard = 1;
    hd.par_x = hd.par_y = 1;
    hd.picture_period = 3003;
    hd.max_framesize_in_macroblocks = 3600;
    hd.max_macroblocks_per_second = 108000;
    video_compose_resolution_chooser_add_choice(video_compose_get_resolution_chooser(c), &hd);
    mf_video_input_connection receiver{};
    mf_video_input_connection_init(&receiver);
    receiver.frame_entry = [](void* user, void* s) {
        noteDelivery(user, static_cast<videosurface*>(s));
    };
    video_connection_connect(video_compose_get_output(c), &receiver);
    video_compose_create_pane(c, 0);
    video_compose_set_pane_geometry(c, 0, 1, 1, 0, 0, 1, 1);
    mf_video_output_connection producer{};
    mf_video_output_connection_init(&producer);
    video_connection_connect(&producer, video_compose_get_input(c, 0));
    videosurface* source = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, 0);
    videosurface_fill(source, 0xFF808060u);
    // Room for one 4:2:0 picture: 921600 luma bytes and two chroma planes of 230400 each.
    std::vector<uint8_t> copy(1280 * 720 * 3 / 2);
    uint64_t timestamp = 0;
    const auto ours = [&] {
        videosurface* in = videosurface_reference(source);
        // A new time stamp and clock step on each call present the same source as the next frame.
        in->timestamp = timestamp += 3000;
        g_ticks += 3000;
        mf_video_input_connection* pane = video_compose_get_input(c, 0);
        pane->frame_entry(pane->user, in);
        videosurface_destroy(in);
        (void)video_compose_run(c, 0, true, nullptr, g_ticks);
        return true;
    };
    const auto reference = [&] {
        // Planes are packed one after another: luma at 0, U at 2/3 of the buffer (921600) and V at
        // 5/6 (1152000).
        std::memcpy(copy.data(), source->y, copy.size() * 2 / 3);
        std::memcpy(copy.data() + copy.size() * 2 / 3, source->u, copy.size() / 6);
        std::memcpy(copy.data() + copy.size() * 5 / 6, source->v, copy.size() / 6);
        benchmark::DoNotOptimize(copy.data());
        return true;
    };
    BenchSupport::measurePaired(state, ours, reference);
    // The receiver and producer records are locals of this function, so they are unlinked before
    // the composer goes and before they leave scope.
    video_connection_disconnect(&producer);
    video_connection_disconnect(video_compose_get_output(c));
    video_compose_destroy(c);
    videosurface_destroy(source);
    media_time_set_counter(nullptr, 0);
}
BENCHMARK(BM_OnePanePassthroughAgainstMemcpy)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Empty when the nine-pane benchmark was filtered out or gave no ratio; there are then no
    // medians to print.
    if (!g_ratios.empty()) {
        std::printf(
            "9-pane 720p of 360p, CPU per frame (medians of %zu interleaved pairs): "
            "ours %.3f ms, ffmpeg scale+xstack %.3f ms\n",
            g_ratios.size(), BenchSupport::median(g_ours_ms), BenchSupport::median(g_ffmpeg_ms));
        // This is the median of the paired ratios, not the quotient of the two medians printed
        // above, so the two can differ slightly.
        std::printf("ratio 9-pane composition (CPU per frame): ours / ffmpeg xstack = %.3f\n",
                    BenchSupport::median(g_ratios));
        // Milliseconds of CPU per frame turned into a rate: 5 ms gives 200 frames per second on
        // one core.
        std::printf("frames per second per core: ours %.0f, ffmpeg %.0f\n",
                    1e3 / BenchSupport::median(g_ours_ms), 1e3 / BenchSupport::median(g_ffmpeg_ms));
    }
    benchmark::Shutdown();
    return 0;
}
