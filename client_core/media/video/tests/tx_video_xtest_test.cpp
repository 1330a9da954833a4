// The content transmit half's remote input on an X server of the test's own:
// pointer events mapped from the pane to the shared window and injected with
// XTest, seen by a recording X client; a camera stream and points outside
// the pane inject nothing.
#include <gtest/gtest.h>

// Before Xlib: its macros (Bool, None, Status) break these headers.
#include "client_core/media/video/tests/video_halves_support.h"
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/xvfb.h"

namespace VideoHalvesTest {
namespace {

struct Seen {
    int type;  // ButtonPress, ButtonRelease, KeyPress
    unsigned detail;
    int x, y;
    bool operator==(const Seen& o) const {
        return type == o.type && detail == o.detail && x == o.x && y == o.y;
    }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.type << " " << s.detail << " " << s.x << "," << s.y << "}";
}

// A full-screen window recording presses and releases at root coordinates,
// and an unmapped window standing for the shared application's.
class Desktop {
public:
    bool open(const std::string& display) {
        m_display = vn_x11_open_display(display.c_str());
        if (!m_display) return false;
        const int screen = DefaultScreen(m_display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        m_recorder = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0,
                                   DisplayWidth(m_display, screen),
                                   DisplayHeight(m_display, screen), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(m_display, m_recorder);
        XEvent e;
        do {
            XNextEvent(m_display, &e);
        } while (e.type != MapNotify);
        XSetInputFocus(m_display, m_recorder, RevertToParent, CurrentTime);
        shared = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 100, 60, 320, 240, 0,
                                     0, 0);
        XSync(m_display, False);
        return true;
    }
    ~Desktop() { vn_x11_close_display(m_display); }
    std::vector<Seen> take(size_t count) {
        std::vector<Seen> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (!XPending(m_display)) {
                pollfd p{ConnectionNumber(m_display), POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == ButtonPress || e.type == ButtonRelease) {
                seen.push_back({e.type, e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root});
            } else if (e.type == KeyPress) {
                seen.push_back({e.type, e.xkey.keycode, 0, 0});
            }
        }
        return seen;
    }

    Window shared = 0;

private:
    Display* m_display = nullptr;
    Window m_recorder = 0;
};

RemoteControl::RemoteInputEvent pointer(uint32_t flags, uint16_t x, uint16_t y) {
    RemoteControl::RemoteInputEvent event;
    *RemoteControl::input_event_init_kind0(&event) = {flags, x, y};
    return event;
}

TEST(TxVideoXTest, MappedPointerAndKeysReachTheSharedWindowOnly) {
    TestSupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.start("640x480x24"));
    Desktop desktop;
    ASSERT_TRUE(desktop.open(xvfb.display()));
    std::unique_ptr<RemoteInputInjection> injection =
        openDisplayInputInjection(xvfb.display().c_str());

    FakeRtpSession session;
    RecordingFramework framework;
    FakeTxHost host;
    FakeTxTransport transport;
    transport.session = &session;
    FakeSources sources;
    FakeSource camera{framework, 500};
    FakeSource screen{framework, 600};
    sources.camera = &camera;
    sources.screen = &screen;
    sources.window = static_cast<uint32_t>(desktop.shared);
    const TxVideoWorld world{&framework, &sources, injection.get()};
    TxVideo content(host, transport, world, nullptr, 1);
    TxVideo cameraStream(host, transport, world, nullptr, 0);
    StatusRecord report{};
    // The window's 320 x 240 shown in a pane of 640 x 480 at (0, 0).
    report.composePane = {1, 1280, 720, 0, 0, 640, 480, 320, 240};
    content.encoderReport(content.composeHandle(), report);
    cameraStream.encoderReport(cameraStream.composeHandle(), report);

    cameraStream.remoteInputEvent(pointer(0x9000, 10, 10));  // a camera: dropped
    content.remoteInputEvent(pointer(0x9000, 640, 480));     // the pane's corner
    content.remoteInputEvent(pointer(0x1000, 640, 480));
    content.remoteInputEvent(pointer(0x9000, 641, 100));  // outside: dropped
    content.remoteInputEvent(pointer(0x9000, 320, 240));  // the middle
    RemoteControl::RemoteInputEvent key;
    *RemoteControl::input_event_init_kind1(&key) = {0x4000, 0x41, 0x1e};
    content.remoteInputEvent(key);

    const std::vector<Seen> expected = {
        {ButtonPress, 1, 420, 300},    // (100, 60) + the source's 320 x 240
        {ButtonRelease, 1, 420, 300},  //
        {ButtonPress, 1, 260, 180},    // (100, 60) + (160, 120)
        {KeyPress, 0x1e + 8, 0, 0},
    };
    EXPECT_EQ(desktop.take(expected.size()), expected);
}

}  // namespace
}  // namespace VideoHalvesTest
