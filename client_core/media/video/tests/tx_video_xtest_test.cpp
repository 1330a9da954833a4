// The content transmit half's remote input on an X server of the test's own,
// injected with XTest into a shared window beside a terminal that holds the
// keyboard focus, both recording what reaches them (and the root window what
// lands on neither): pointer events land inside the shared window as it is
// now or nowhere, keys reach the shared window only and never as a desktop
// combination, and what the far end held is let go when control is revoked,
// sharing stops or the call ends. Each run ends with a permitted event and
// waits for it, so that what came before it was seen.
#include <gtest/gtest.h>

// Before Xlib: its macros (Bool, None, Status) break these headers.
#include "client_core/media/video/tests/video_halves_support.h"
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/xvfb.h"

namespace VideoHalvesTest {
namespace {

enum Where { kShared, kTerminal, kRoot };

struct Seen {
    Where where;
    int type;  // ButtonPress, ButtonRelease, KeyPress, KeyRelease
    unsigned detail;
    int x, y;  // root coordinates of a button event
    bool operator==(const Seen& o) const {
        return where == o.where && type == o.type && detail == o.detail && x == o.x && y == o.y;
    }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    static const char* const names[] = {"shared", "terminal", "root"};
    return os << "{" << names[s.where] << " " << s.type << " " << s.detail << " " << s.x << ","
              << s.y << "}";
}

constexpr unsigned kAltKeycode = 0x38 + 8, kCtrlKeycode = 0x1D + 8;
constexpr unsigned kAKeycode = 0x1E + 8, kZKeycode = 0x2C + 8;

// The shared application's window at (100, 60), 320 x 240, and a terminal
// at (460, 0) that has the keyboard focus; the root window records what
// lands on neither.
class Desktop {
public:
    bool open(const std::string& display) {
        m_display = vn_x11_open_display(display.c_str());
        if (!m_display) return false;
        m_root = DefaultRootWindow(m_display);
        // A key held while a slow machine injects the next event must not
        // repeat.
        XAutoRepeatOff(m_display);
        XSelectInput(m_display, m_root, ButtonPressMask | ButtonReleaseMask);
        shared = window(100, 60, 320, 240);
        terminal = window(460, 0, 180, 480);
        XSetInputFocus(m_display, terminal, RevertToParent, CurrentTime);
        XSync(m_display, False);
        return true;
    }
    ~Desktop() { vn_x11_close_display(m_display); }

    // Shrinks the shared window and waits until the server has done it.
    void resizeShared(unsigned width, unsigned height) {
        XResizeWindow(m_display, shared, width, height);
        XSync(m_display, False);
    }

    // What arrived until `last` (the permitted event sent after the rest),
    // 20 s at most.
    std::vector<Seen> takeUntil(const Seen& last) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!XPending(m_display)) {
                pollfd p{ConnectionNumber(m_display), POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            XEvent e;
            XNextEvent(m_display, &e);
            const Where where = e.xany.window == shared     ? kShared
                                : e.xany.window == terminal ? kTerminal
                                                            : kRoot;
            if (e.type == ButtonPress || e.type == ButtonRelease) {
                m_seen.push_back(
                    {where, e.type, e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root});
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                m_seen.push_back({where, e.type, e.xkey.keycode, 0, 0});
            } else {
                continue;
            }
            if (m_seen.back() == last) break;
        }
        std::vector<Seen> seen;
        seen.swap(m_seen);
        return seen;
    }

    // No key or button is down on the display.
    bool nothingHeld() {
        char keys[32];
        XQueryKeymap(m_display, keys);
        for (char byte : keys) {
            if (byte) return false;
        }
        Window root = 0, child = 0;
        int rootX, rootY, x, y;
        unsigned mask = 0;
        XQueryPointer(m_display, m_root, &root, &child, &rootX, &rootY, &x, &y, &mask);
        return (mask & (Button1Mask | Button2Mask | Button3Mask)) == 0;
    }

    Window shared = 0;
    Window terminal = 0;

private:
    Window window(int x, int y, unsigned width, unsigned height) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        const Window w =
            XCreateWindow(m_display, m_root, x, y, width, height, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(m_display, w);
        XEvent e;
        do {
            XWindowEvent(m_display, w, StructureNotifyMask, &e);
        } while (e.type != MapNotify);
        return w;
    }

    Display* m_display = nullptr;
    Window m_root = 0;
    std::vector<Seen> m_seen;
};

RemoteControl::RemoteInputEvent pointer(uint32_t flags, uint16_t x, uint16_t y) {
    RemoteControl::RemoteInputEvent event;
    *RemoteControl::input_event_init_kind0(&event) = {flags, x, y};
    return event;
}

RemoteControl::RemoteInputEvent key(uint32_t flags, uint32_t scanCode) {
    RemoteControl::RemoteInputEvent event;
    *RemoteControl::input_event_init_kind1(&event) = {flags, 0, scanCode};
    return event;
}

constexpr uint32_t kDown = RemoteControl::REMOTE_KEY_DOWN, kUp = RemoteControl::REMOTE_KEY_UP;
constexpr uint32_t kExtended = RemoteControl::REMOTE_KEY_EXTENDED;
constexpr uint32_t kLeftPress = 0x9000, kLeftRelease = 0x1000;

// A sharer's content transmit half on the display, sending, its pane (the
// shared window's 320 x 240 shown at 640 x 480) reported.
class Sharer {
public:
    Sharer(const std::string& display, uint32_t window)
        : m_injection(openDisplayInputInjection(display.c_str())) {
        transport.session = &m_session;
        m_sources.camera = &m_camera;
        m_sources.screen = &m_screen;
        m_sources.window = window;
        const TxVideoWorld world{&m_framework, &m_sources, m_injection.get()};
        tx = std::make_unique<TxVideo>(m_host, transport, world, nullptr, 1);
        MediaDescription* remote = remoteDescription({{CODEC_H264, 100, 1}}, 2000000);
        tx->setRemoteMediaDescription(remote);
        MediaDescription::destroy(remote);
        tx->setSending(true);
        StatusRecord report{};
        report.composePane = {1, 1280, 720, 0, 0, 640, 480, 320, 240};
        tx->encoderReport(tx->composeHandle(), report);
    }
    ~Sharer() { tx.reset(); }

    FakeTxTransport transport;
    std::unique_ptr<TxVideo> tx;

private:
    FakeRtpSession m_session;
    RecordingFramework m_framework;
    FakeTxHost m_host;
    FakeSources m_sources;
    FakeSource m_camera{m_framework, 500};
    FakeSource m_screen{m_framework, 600};
    std::unique_ptr<RemoteInputInjection> m_injection;
};

class TxVideoXTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.start("640x480x24"));
        ASSERT_TRUE(desktop.open(m_xvfb.display()));
    }
    const std::string& display() const { return m_xvfb.display(); }

    TestSupport::Xvfb m_xvfb;  // outlives the desktop's connection
    Desktop desktop;
};

TEST_F(TxVideoXTest, PointerAndKeysLandInTheSharedWindowAsItIsNowOrNowhere) {
    Sharer sharer(display(), static_cast<uint32_t>(desktop.shared));
    TxVideo& tx = *sharer.tx;
    const std::vector<RemoteControl::RemoteInputEvent> events = {
        pointer(kLeftPress, 0, 0),        // the window's first pixel
        pointer(kLeftRelease, 639, 479),  // its last
        pointer(kLeftPress, 640, 480),    // the pane's far corner: outside
        pointer(kLeftPress, 641, 100),    // outside
        pointer(0x200, 320, 240),         // the wheel, turned in the middle
        key(kDown, 0x1E),                 // a, typed into the shared window
        key(kUp, 0x1E),
        key(kDown, 0x38),  // Alt
        key(kDown, 0x0F),  // Tab with Alt: window switching
        key(kUp, 0x0F),    // never pressed: not released either
        key(kUp, 0x38),
        key(kDown | kExtended, 0x5B),  // Super
        key(kDown, 0x1D),              // Ctrl
        key(kDown, 0x38),              // Alt with Ctrl
        key(kDown | kExtended, 0x53),  // Delete with both: the session's
        key(kUp, 0x38),
        key(kUp, 0x1D),
    };
    for (const RemoteControl::RemoteInputEvent& e : events) tx.remoteInputEvent(e);
    // The window shrinks under the pane's last report: a press where the
    // window was is dropped, one inside it lands.
    desktop.resizeShared(160, 120);
    tx.remoteInputEvent(pointer(kLeftPress, 600, 400));  // (300, 200) of a 160 x 120 window
    tx.remoteInputEvent(pointer(kLeftRelease, 600, 400));
    tx.remoteInputEvent(pointer(0x100, 600, 400));  // nor does the wheel turn there
    tx.remoteInputEvent(pointer(kLeftPress, 100, 100));
    tx.remoteInputEvent(pointer(kLeftRelease, 100, 100));
    tx.remoteInputEvent(key(kDown, 0x2C));  // z: the last
    const Seen last = {kShared, KeyPress, kZKeycode, 0, 0};

    const std::vector<Seen> expected = {
        {kShared, ButtonPress, 1, 100, 60},
        {kShared, ButtonRelease, 1, 419, 299},
        {kShared, ButtonPress, 4, 260, 180},  // the wheel away from the user
        {kShared, ButtonRelease, 4, 260, 180},
        {kShared, KeyPress, kAKeycode, 0, 0},
        {kShared, KeyRelease, kAKeycode, 0, 0},
        {kShared, KeyPress, kAltKeycode, 0, 0},
        {kShared, KeyRelease, kAltKeycode, 0, 0},
        {kShared, KeyPress, kCtrlKeycode, 0, 0},
        {kShared, KeyPress, kAltKeycode, 0, 0},
        {kShared, KeyRelease, kAltKeycode, 0, 0},
        {kShared, KeyRelease, kCtrlKeycode, 0, 0},
        {kShared, ButtonPress, 1, 150, 110},  // (100, 60) + (50, 50)
        {kShared, ButtonRelease, 1, 150, 110},
        last,
    };
    EXPECT_EQ(desktop.takeUntil(last), expected);
}

// Control revoked, sharing stopped, the call over: what the far end held
// (Ctrl and the left button) is released at once, and nothing is held on the
// display.
TEST_F(TxVideoXTest, WhatTheFarEndHeldIsReleasedWhenItsControlEnds) {
    enum class Ending { revoked, sharingStops, callEnds };
    const struct {
        const char* name;
        Ending ending;
    } cases[] = {
        {"control revoked", Ending::revoked},
        {"sharing stops", Ending::sharingStops},
        {"the call ends", Ending::callEnds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sharer = std::make_unique<Sharer>(display(), static_cast<uint32_t>(desktop.shared));
        sharer->tx->setControlMuxId(0x51);
        sharer->tx->remoteInputEvent(key(kDown, 0x1D));
        sharer->tx->remoteInputEvent(pointer(kLeftPress, 320, 240));
        switch (c.ending) {
            case Ending::revoked:
                sharer->tx->clearControlMuxId();
                break;
            case Ending::sharingStops:
                sharer->tx->setSending(false);
                break;
            case Ending::callEnds:
                sharer.reset();
                break;
        }
        // Keys first, then the button where the pointer is.
        const Seen last = {kShared, ButtonRelease, 1, 260, 180};
        const std::vector<Seen> expected = {
            {kShared, KeyPress, kCtrlKeycode, 0, 0},
            {kShared, ButtonPress, 1, 260, 180},
            {kShared, KeyRelease, kCtrlKeycode, 0, 0},
            last,
        };
        EXPECT_EQ(desktop.takeUntil(last), expected);
        EXPECT_TRUE(desktop.nothingHeld());
        sharer.reset();
    }
}

}  // namespace
}  // namespace VideoHalvesTest
