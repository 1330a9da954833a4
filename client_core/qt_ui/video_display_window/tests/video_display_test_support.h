// What the video window tests share: an Xvfb of their own with Mesa's
// software GL, the application object, the media configuration file, an
// environment with a clock, a rate and faults the test moves, the window's
// log lines, and a window whose subclass hooks hand out the test's surfaces.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "platform/display/gl_scene.h"

namespace VdTest {

constexpr uint32_t kBackground = 0x203040;

class TestWindow : public ClientCore::QtUi::VideoDisplayWindow {
public:
    explicit TestWindow(bool csc = true);
    ~TestWindow() override;
    // The surface latestSurface hands out (a reference is taken); null for none.
    void setSurface(videosurface* s);
    void setSelfSurface(videosurface* s);

    std::atomic<int> surfaceCalls{0};
    std::atomic<int> surfaceDelayMs{0};
    std::vector<bool> uselessReports;  // GUI thread
    std::vector<bool> wantYuv;         // timer thread, read after it stopped
    struct Input {
        uint16_t flags;
        int x, y;
    };
    std::vector<Input> inputs;  // GUI thread

protected:
    void setWantYuv(bool yuv) override { wantYuv.push_back(yuv); }
    videosurface* latestSurface(uint32_t, uint32_t, int, int) override;
    videosurface* latestSelfViewSurface(uint32_t, uint32_t, int, int) override;
    void compositorMessage(const uint8_t*, int) override {}
    void cameraButtonClicked() override {}
    void selfViewSecondButtonClicked() override {}
    void selfViewShown(bool) override {}
    void displayUseless(bool useless) override { uselessReports.push_back(useless); }
    void mouseInput(QMouseEvent*, uint16_t flags, int x, int y) override {
        inputs.push_back({flags, x, y});
    }

private:
    std::mutex m_lock;
    videosurface* m_surface = nullptr;
    videosurface* m_self = nullptr;
};

// Processes events until the shown window has the back buffer of its size
// and no present is outstanding.
void settle(TestWindow& w);

// What startShown does besides showing and running the window.
enum StartFlags : unsigned { SHOW_VIDEO = 1, HIDE_SELF_VIEW = 2 };
// Shows w at width x height, sets it running with the flags' choices and
// settles it.
void startShown(TestWindow& w, int width, int height, unsigned flags);

class DisplayFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Replaces the media configuration file's content.
    static void writeConfig(const std::string& text);
    // The driver's capabilities without faults.
    static GlDisplay::Caps realCaps();
    int countLines(const char* prefix);
    void clearLines();
    // The run folder screenshots go to.
    static std::string runFolder();

    ClientCore::QtUi::VideoDisplayEnvironment environment;
    GlDisplay::Faults faults;
    std::atomic<uint64_t> clock{1};
    std::atomic<int> rate{100};
    std::mutex linesLock;
    std::vector<std::string> lines;
};

}  // namespace VdTest
