// Remote input end to end on an X server of the test's own: packets through
// the authenticated channel, conversion, XTest injection, and a recording X
// client that sees what arrived.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (Bool, None, Status) break its headers.
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/media/rtp_session_media/remote_input_channel.h"
#include "common/vn_random/vn_random.h"
#include "platform/input/platform_input.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/xvfb.h"

namespace {

using namespace ClientCore::Media::RemoteControl;

// What the recorder saw of one event. Key events carry 0, 0 as their position, so a comparison
// does not depend on where the pointer was.
struct Seen {
    int type;  // ButtonPress, ButtonRelease, KeyPress, KeyRelease
    unsigned detail;
    int x, y;
    bool operator==(const Seen& o) const {
        return type == o.type && detail == o.detail && x == o.x && y == o.y;
    }
};

// Lets gtest print a readable list when the comparison fails; it must stay in the namespace of
// Seen to be found.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.type << " " << s.detail << " " << s.x << "," << s.y << "}";
}

// A full-screen window that records button and key events.
class Recorder {
public:
    // Returns only when the window is mapped and has the focus, so that events injected afterwards
    // have somewhere to arrive.
    bool open(const std::string& display) {
        m_display = vn_x11_open_display(display.c_str());
        if (!m_display) return false;
        const int screen = DefaultScreen(m_display);
        XSetWindowAttributes attributes{};
        // Keeps a window manager from intercepting the mapping or changing the window's place, so
        // window coordinates equal screen coordinates.
        attributes.override_redirect = True;
        // The structure mask is what delivers MapNotify; without it the loop below would wait
        // forever.
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0,
                                 DisplayWidth(m_display, screen), DisplayHeight(m_display, screen),
                                 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(m_display, m_window);
        XEvent e;
        // X refuses the focus to a window that is not yet viewable, so the mapping must be
        // complete first.
        do {
            XNextEvent(m_display, &e);
        } while (e.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        // The injector uses its own connection, and the server does not order requests between
        // connections. Waiting here makes sure the focus is set before a key is injected.
        XSync(m_display, False);
        return true;
    }
    ~Recorder() { vn_x11_close_display(m_display); }
    // The button and key events until count of them arrived or a generous
    // deadline passed.
    std::vector<Seen> take(size_t count) {
        // At the deadline this returns what it has, so a missing event shows up as a failed
        // comparison and not as a hang.
        std::vector<Seen> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Xlib's own queue is asked before the socket is polled: events already read into it
            // would not make the socket readable.
            if (!XPending(m_display)) {
                pollfd p{ConnectionNumber(m_display), POLLIN, 0};
                // A short wait, so that the deadline is looked at again about every 100 ms.
                poll(&p, 1, 100);
                continue;
            }
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == ButtonPress || e.type == ButtonRelease) {
                seen.push_back({e.type, e.xbutton.button, e.xbutton.x, e.xbutton.y});
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                seen.push_back({e.type, e.xkey.keycode, 0, 0});
            }
        }
        return seen;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

TEST(RemoteInputXTest, OnlyAuthenticatedGrantedEventsReachTheSharedDisplay) {
    // Needed before the key is filled and before the senders are constructed, as both draw random
    // values.
    vn_random_initialise();
    TestSupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.start("640x480x24"));
    Recorder recorder;
    ASSERT_TRUE(recorder.open(xvfb.display()));
    auto injector = openInputInjector(xvfb.display().c_str());
    ASSERT_TRUE(injector) << "XTest on " << xvfb.display();
    ASSERT_EQ(injector->width(), 640);

    CryptoAttribute k, other;
    CryptoAttribute::init(&k);
    k.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    vn_random_fill(k.keySalt, sizeof k.keySalt);
    other = k;
    // One changed bit is enough. The forger shares everything else, including the control key, so
    // only authentication can stop it.
    other.keySalt[0] ^= 0x80;
    RemoteInputSender viewer, forger;
    RemoteInputReceiver sharer;
    viewer.setKey(&k);
    forger.setKey(&other);
    for (RemoteInputSender* s : {&viewer, &forger}) {
        s->setPayloadType(97);
        s->setRemoteInputKey(0x0A0B0C0D);
    }
    sharer.setKey(&k);
    sharer.grant(0x0A0B0C0D);

    // The receiver's clock, captured by reference in send; it moves only when the test moves it.
    uint64_t now = 1000;
    int injected = 0;
    // Takes one event the whole way and answers the receiver's verdict. A packet that could not be
    // built also answers MALFORMED, and injected counts only events that reached the display.
    auto send = [&](RemoteInputSender& from, const RemoteInputEvent& e, bool selected) {
        std::vector<uint8_t> p(REMOTE_INPUT_MAX_PACKET);
        const int n = from.build(e, 0, p.data(), p.size());
        if (n <= 0) return REMOTE_INPUT_MALFORMED;
        RemoteInputEvent got;
        const RemoteInputVerdict v =
            sharer.receive(p.data(), static_cast<size_t>(n), selected, now, &got);
        PlatformInput input;
        // The order matters: got is used only once accepted, and input only once the conversion
        // has filled it.
        if (v == REMOTE_INPUT_ACCEPTED &&
            toPlatformInput(got, {0, 0, 0, 0}, {0, 0, injector->width(), injector->height()},
                            &input) &&
            injector->inject(input)) {
            ++injected;
        }
        return v;
    };
    RemoteInputEvent rightPress, leftPress, wheel, key, move, future;
    *input_event_init_kind0(&rightPress) = {0xA000, 300, 300};
    *input_event_init_kind0(&leftPress) = {0x9000, 100, 50};
    *input_event_init_kind0(&wheel) = {0x300, 100, 50};
    *input_event_init_kind1(&key) = {0x4000, 0x41, 0x1e};
    *input_event_init_kind0(&move) = {0, 10, 10};
    // A copy of a valid press, so the version is the one thing wrong with it.
    future = leftPress;
    future.version = 1;

    // Forged: another key, a stranger, no grant, a newer protocol, over the rate.
    EXPECT_EQ(send(forger, rightPress, true), REMOTE_INPUT_UNAUTHENTICATED);
    EXPECT_EQ(send(viewer, rightPress, false), REMOTE_INPUT_FOREIGN);
    sharer.grant(0);
    EXPECT_EQ(send(viewer, rightPress, true), REMOTE_INPUT_NOT_GRANTED);
    // Control is given back so that the next cases are not refused merely for lack of a grant.
    sharer.grant(0x0A0B0C0D);
    EXPECT_EQ(send(viewer, future, true), REMOTE_INPUT_MALFORMED);
    // These share one clock value and fill the allowance exactly; the refused packets before them
    // took none of it. Plain moves cause no button or key events, so the recorder does not list
    // them.
    for (uint32_t i = 0; i < REMOTE_INPUT_MAX_PER_SECOND; ++i) {
        ASSERT_EQ(send(viewer, move, true), REMOTE_INPUT_ACCEPTED);
    }
    EXPECT_EQ(send(viewer, rightPress, true), REMOTE_INPUT_OVER_RATE);
    EXPECT_EQ(injected, 200) << "the moves only";

    // A full second later the 200 moves no longer count and the allowance is free again.
    now += 1000;
    ASSERT_EQ(send(viewer, leftPress, true), REMOTE_INPUT_ACCEPTED);
    ASSERT_EQ(send(viewer, wheel, true), REMOTE_INPUT_ACCEPTED);
    ASSERT_EQ(send(viewer, key, true), REMOTE_INPUT_ACCEPTED);

    // The wheel event brings no position of its own and lands where the left press put the
    // pointer. One wheel step arrives as a press and a release of button 5.
    const std::vector<Seen> expected = {
        {ButtonPress, 1, 100, 50},
        {ButtonPress, 5, 100, 50},  // wheel towards the user: -120
        {ButtonRelease, 5, 100, 50},
        {KeyPress, 0x1e + 8, 0, 0},  // scan code 0x1e by the evdev table
    };
    // The refused right presses were sent earlier, so one that got through would stand ahead of
    // these and break the comparison.
    EXPECT_EQ(recorder.take(expected.size()), expected);
}

// Plain codes here are the scan code plus 8: 0x1e is 30, giving 38. Extended codes need a table of
// their own, since 0x48 would give 80 by that rule and not 111. A code with no key answers 0, even
// when it has a key without the extended flag, as 0x10 does.
TEST(PlatformInputKeycodes, ScanCodesFollowTheEvdevTable) {
    EXPECT_EQ(platformInputScanCodeToKeycode(0x1e, false), 38u);  // A
    EXPECT_EQ(platformInputScanCodeToKeycode(0x01, false), 9u);   // Escape
    EXPECT_EQ(platformInputScanCodeToKeycode(0x48, true), 111u);  // Up
    EXPECT_EQ(platformInputScanCodeToKeycode(0x1D, true), 105u);  // right Control
    EXPECT_EQ(platformInputScanCodeToKeycode(0x00, false), 0u);
    EXPECT_EQ(platformInputScanCodeToKeycode(0x7F, false), 0u);
    EXPECT_EQ(platformInputScanCodeToKeycode(0x10, true), 0u);
}

}  // namespace
