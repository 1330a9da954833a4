/*
 * Sets up what the video window tests run on and feeds a window with surfaces the test chooses.
 * Suite set-up starts the X server and the application object once per process; each test then
 * installs an environment whose callbacks read the fixture's clock and rate and collect log lines
 * under linesLock. TestWindow holds its surfaces under m_lock and hands out a further reference
 * when the window asks for one. settle waits by processing events, so it belongs on the GUI
 * thread.
 */
#include "client_core/qt_ui/video_display_window/tests/video_display_test_support.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "media/media_common/media_config.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

// The session-bus library keeps a block past exit whose children the GL
// driver made. The application object is never destroyed, so the driver
// stays loaded and those children count as reached from the suppressed block.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\n";
}

namespace VdTest {

namespace {

TestSupport::Xvfb* g_xvfb = nullptr;
TestSupport::ScratchFolder* g_folder = nullptr;

}  // namespace

TestWindow::TestWindow(bool csc) : VideoDisplayWindow(nullptr, "test", csc, kBackground) {}

// Stops the window while the overrides and m_lock still exist, since a later tick would find a
// partly destroyed object; only then are the two surface references dropped.
TestWindow::~TestWindow() {
    setRunning(false);
    setSurface(nullptr);
    setSelfSurface(nullptr);
}

void settle(TestWindow& w) {
    // Rounds up to a multiple of 128, with 128 as the least: 300 gives 427 / 128 = 3 steps, so
    // 384, and 384 stays 384.
    const auto step = [](int n) { return n <= 0 ? 128 : (n + 127) / 128 * 128; };
    EXPECT_TRUE(TestSupport::waitFor([&] {
        QApplication::processEvents();
        return w.backBufferSize() == QSize(step(w.width()), step(w.height())) &&
               w.presentsQueued() == 0;
    }));
}

void startShown(TestWindow& w, int width, int height, unsigned flags) {
    w.resize(width, height);
    w.show();
    if (flags & HIDE_SELF_VIEW) w.setSelfViewVisible(false);
    if (flags & SHOW_VIDEO) w.setVideoShown(true);
    w.setRunning(true);
    settle(w);
}

void TestWindow::setSurface(videosurface* s) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The caller keeps its own reference to s and has to drop it itself.
    videosurface_safe_destroy(&m_surface, false);
    m_surface = s ? videosurface_reference(s) : nullptr;
}

void TestWindow::setSelfSurface(videosurface* s) {
    std::lock_guard<std::mutex> hold(m_lock);
    videosurface_safe_destroy(&m_self, false);
    m_self = s ? videosurface_reference(s) : nullptr;
}

videosurface* TestWindow::latestSurface(uint32_t, uint32_t, int, int) {
    // Counted before the delay and whether or not a surface is set, so tests can read it as a
    // number of renders. The sleep stays outside m_lock, so it does not hold up setSurface.
    ++surfaceCalls;
    if (surfaceDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(surfaceDelayMs));
    std::lock_guard<std::mutex> hold(m_lock);
    return m_surface ? videosurface_reference(m_surface) : nullptr;
}

videosurface* TestWindow::latestSelfViewSurface(uint32_t, uint32_t, int, int) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_self ? videosurface_reference(m_self) : nullptr;
}

void DisplayFixture::SetUpTestSuite() {
    if (g_xvfb) return;
    g_xvfb = new TestSupport::Xvfb;
    ASSERT_TRUE(g_xvfb->start("1920x1200x24")) << g_xvfb->error();
    // These must precede the application object, which picks its platform plugin and opens the
    // display while it is constructed.
    setenv("DISPLAY", g_xvfb->display().c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    g_folder = new TestSupport::ScratchFolder("video-display");
    media_set_app_folder((g_folder->path() + "/").c_str());
    media_set_brand("Tavrin");
    writeConfig("");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // QApplication keeps using argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "video_display_window_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

void DisplayFixture::SetUp() {
    writeConfig("");
    environment.clockMs = [this] { return clock.load(); };
    environment.rate = [this](int) { return rate.load(); };
    environment.log = [this](const char* line) {
        std::lock_guard<std::mutex> hold(linesLock);
        lines.emplace_back(line);
    };
    environment.faults = &faults;
    ClientCore::QtUi::VideoDisplayWindow::setEnvironment(&environment);
}

void DisplayFixture::TearDown() {
    // The callbacks capture this fixture, so they are withdrawn before it is destroyed.
    ClientCore::QtUi::VideoDisplayWindow::setEnvironment(nullptr);
    QApplication::processEvents();
}

void DisplayFixture::writeConfig(const std::string& text) {
    char path[512];
    config_file_path(path, sizeof path);
    std::ofstream(path, std::ios::trunc) << text;
}

GlDisplay::Caps DisplayFixture::realCaps() {
    GlDisplay::Caps caps;
    std::unique_ptr<GlDisplay::Scene> scene = GlDisplay::Scene::create(nullptr);
    if (scene) scene->queryCaps(&caps);
    return caps;
}

int DisplayFixture::countLines(const char* prefix) {
    std::lock_guard<std::mutex> hold(linesLock);
    int n = 0;
    // A search limited to position 0 matches only at the start of the line.
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

void DisplayFixture::clearLines() {
    std::lock_guard<std::mutex> hold(linesLock);
    lines.clear();
}

std::string DisplayFixture::runFolder() {
    const char* run = std::getenv("VN_TEST_RUN_DIR");
    return run && *run ? std::string(run) : g_folder->path();
}

}  // namespace VdTest
