// One X connection's view of the shared window's application: which of its
// windows is on top of the shared window. xcb keeps errors per request, so a
// window that vanishes while it is read is simply left out (no process-wide
// error handler is involved). Owner: one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace ClientCore {
namespace QtUi {

class ProcessWindowFinder {
public:
    ProcessWindowFinder() = default;
    ~ProcessWindowFinder();
    ProcessWindowFinder(const ProcessWindowFinder&) = delete;
    ProcessWindowFinder& operator=(const ProcessWindowFinder&) = delete;

    // Connects to $DISPLAY when not connected (again after a lost
    // connection); false without a display.
    bool connect();
    // The topmost window of window's process (a top-level window above the
    // one holding window, or its client inside a frame) whose rectangle
    // covers window's client area, other than window's own dialogs (windows
    // transient for it); else window itself. 0 when window is not
    // shown or gone, or there is no connection.
    uint32_t find(uint32_t window);
    // True when a window of another program lies over window's top-level
    // window: a viewable top-level window above it whose process (by
    // _NET_WM_PID of it or of the client its frame holds) is not ownPid,
    // one naming no process counting as another program's, that is no
    // pop-up (override-redirect) and not transient for window, and whose
    // rectangle meets the top-level window's, both in root coordinates.
    // False when window is not shown or gone, or there is no connection.
    bool coveredByOthers(uint32_t window, uint32_t ownPid);
    // Stacks window's top-level window above all others: asks a window
    // manager to keep it above and to stop again (which brings it in front
    // of other programs' windows), and restacks it itself for a desktop
    // without one. False when window is gone or there is no connection.
    bool raise(uint32_t window);

private:
    struct Rect {
        int32_t left, top, right, bottom;
    };
    std::vector<uint32_t> childrenOf(uint32_t window);
    std::vector<uint32_t> windowsAbove(uint32_t top);
    uint32_t processOf(uint32_t window);
    uint32_t windowWithProcess(uint32_t window, uint32_t pid, int depth);
    bool ownedBy(uint32_t candidate, uint32_t window);
    bool viewableRect(uint32_t window, Rect* out, bool* popup = nullptr);
    uint32_t processInside(uint32_t window, int depth);
    uint32_t atom(const char* name);
    void sendState(uint32_t window, uint32_t action, uint32_t state);
    uint32_t topLevelOf(uint32_t window);
    void disconnect();

    xcb_connection_t* m_connection = nullptr;  // owned
    uint32_t m_root = 0;
    uint32_t m_pidAtom = 0;
};

}  // namespace QtUi
}  // namespace ClientCore
