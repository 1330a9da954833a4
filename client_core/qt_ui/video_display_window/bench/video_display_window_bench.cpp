// One new 1280x720 YUV420 frame a tick, uploaded and drawn by the window
// (planar technique, Mesa llvmpipe on an Xvfb of its own, rasterising on
// the calling thread) into its 1280x768 back buffer and presented, against
// libswscale converting the same frame from yuv420p to bgra at 1280x768
// with bilinear filtering. One thread each, paired and interleaved; the
// "ratio" lines are medians of the repetitions (ours / swscale).
// Run: build/default/client_core/qt_ui/video_display_window/
//      client_core_directx_video_display_window_bench --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "media/media_common/media_config.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/xvfb.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kOutHeight = 768;

// Hands out the frame it was given, a new surface id on every call.
class BenchWindow : public ClientCore::QtUi::VideoDisplayWindow {
public:
    BenchWindow() : VideoDisplayWindow(nullptr, "bench", false, 0) {}
    ~BenchWindow() override { setRunning(false); }
    videosurface* frame = nullptr;
    uint64_t id = 1;

protected:
    void setWantYuv(bool) override {}
    videosurface* latestSurface(uint32_t, uint32_t, int, int) override {
        frame->origin_time = ++id;
        return videosurface_reference(frame);
    }
    videosurface* latestSelfViewSurface(uint32_t, uint32_t, int, int) override { return nullptr; }
    void compositorMessage(const uint8_t*, int) override {}
    void cameraButtonClicked() override {}
    void selfViewSecondButtonClicked() override {}
    void selfViewShown(bool) override {}
    void displayUseless(bool) override {}
};

videosurface* makeFrame() {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) s->y[y * s->stride_y + x] = uint8_t(16 + (x + y) % 220);
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            seed = seed * 1103515245 + 12345;
            s->u[y * s->stride_uv + x] = uint8_t(64 + (seed >> 16) % 128);
            s->v[y * s->stride_uv + x] = uint8_t(64 + (seed >> 20) % 128);
        }
    return s;
}

struct Reference {
    SwsContext* sws;
    std::unique_ptr<uint8_t[]> out;
    explicit Reference()
        : sws(sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kOutHeight,
                             AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr)),
          out(new uint8_t[size_t(kWidth) * 4 * kOutHeight]) {}
    ~Reference() { sws_freeContext(sws); }
    bool run(const videosurface* s) {
        const uint8_t* src[3] = {s->y, s->u, s->v};
        const int srcStride[3] = {s->stride_y, s->stride_uv, s->stride_uv};
        uint8_t* dst[1] = {out.get()};
        const int dstStride[1] = {kWidth * 4};
        return sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride) == kOutHeight;
    }
};

BenchWindow* g_window = nullptr;
videosurface* g_frame = nullptr;

// One frame of the window: the tick uploads and draws, the queued present
// shows it. False when nothing was uploaded.
bool ours() {
    const int before = g_window->uploads();
    g_window->tickForTest();
    QApplication::processEvents();
    return g_window->uploads() == before + 1;
}

void BM_Window(benchmark::State& state) {
    for (auto _ : state)
        if (!ours()) state.SkipWithError("no upload");
}

void BM_Swscale(benchmark::State& state) {
    Reference r;
    for (auto _ : state)
        if (!r.run(g_frame)) state.SkipWithError("sws_scale");
}

void BM_PairedSwscale(benchmark::State& state) {
    Reference r;
    BenchSupport::measurePaired(state, ours, [&] { return r.run(g_frame); });
}

}  // namespace

int main(int argc, char** argv) {
    // llvmpipe draws on the calling thread: one thread each.
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    TestSupport::Xvfb xvfb;
    if (!xvfb.start("1920x1200x24")) return 1;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    TestSupport::ScratchFolder folder("video-display-bench");
    media_set_app_folder((folder.path() + "/").c_str());
    {
        char path[512];
        config_file_path(path, sizeof path);
        FILE* f = std::fopen(path, "w");
        if (f) std::fputs("displaytype = planar\n", f), std::fclose(f);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ClientCore::QtUi::VideoDisplayEnvironment environment;
    environment.manualTicks = true;
    environment.log = [](const char*) {};
    environment.rate = [](int) { return 100; };  // no thinning: every tick draws
    ClientCore::QtUi::VideoDisplayWindow::setEnvironment(&environment);
    g_frame = makeFrame();
    {
        BenchWindow window;
        window.frame = g_frame;
        window.resize(kWidth, kOutHeight);
        window.show();
        window.setSelfViewVisible(false);
        window.setVideoShown(true);
        window.setRunning(true);
        for (int i = 0; i < 20; ++i) {
            window.tickForTest();
            QApplication::processEvents();
        }
        if (window.displayType() != ClientCore::QtUi::VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV ||
            window.backBufferSize() != QSize(kWidth, kOutHeight)) {
            std::fprintf(stderr, "no planar window of %dx%d\n", kWidth, kOutHeight);
            return 1;
        }
        g_window = &window;
        benchmark::RegisterBenchmark("BM_Window_1280x720_to_1280x768", BM_Window);
        benchmark::RegisterBenchmark("BM_Swscale_1280x720_to_1280x768", BM_Swscale);
        benchmark::RegisterBenchmark("BM_PairedSwscale_1280x720_to_1280x768", BM_PairedSwscale);
        benchmark::Initialize(&argc, argv);
        BenchSupport::RatioReporter reporter(true);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.printRatio("upload+render 720p->768", "BM_Window_1280x720_to_1280x768",
                            "BM_Swscale_1280x720_to_1280x768");
        benchmark::Shutdown();
        g_window = nullptr;
    }
    videosurface_destroy(g_frame);
    ClientCore::QtUi::VideoDisplayWindow::setEnvironment(nullptr);
    return 0;
}
