// The in-call interface's process-window monitor and screen-grab choice, as
// the client media layer uses them while a window is shared.
//
// The monitor follows the application whose window is shared: every
// kProcessWindowMonitorIntervalMs it looks for the topmost window of that
// window's process (by _NET_WM_PID) that covers the shared window's client
// area, other than the shared window's own dialogs (windows transient for
// it, which belong to what is shared), or else the shared window itself, and
// tells its handler whenever that window changes (the shared window itself
// counts as the first answer, so another window of the process covering it
// gives one call with that window and, when it closes, one with the shared
// window). One monitor at a time; it runs on a thread of its
// own with its own X connection ($DISPLAY; without a display it reports
// nothing).
//
// Threads: start and stop from any thread; windowChanged comes on the
// monitor's thread, never after stopProcessWindowMonitor (or a later start)
// has returned. Stop waits for a call in progress, so its caller must not
// hold a lock that the handler takes; stop from inside windowChanged is fine.
#pragma once

#include <cstdint>

namespace ClientCore {
namespace QtUi {

constexpr uint32_t kProcessWindowMonitorIntervalMs = 1000;

class ProcessWindowMonitorEventHandler {
public:
    virtual ~ProcessWindowMonitorEventHandler() = default;
    // window: an X window id (the monitor's thread).
    virtual void windowChanged(uint32_t window) = 0;
};

// Prints "================ monitoring window %u\n" and starts the monitor for
// window, replacing (and stopping) a running one. handler must stay valid
// until the monitor is stopped.
void startProcessWindowMonitor(uint32_t window, ProcessWindowMonitorEventHandler* handler);
// Stops the running monitor, if any.
void stopProcessWindowMonitor();
// How many looks the running monitor has taken (0 with none): a look that
// finds the same window as before reports nothing.
uint32_t processWindowMonitorLooks();

// One look at the desktop with a connection of its own (any thread): the
// window the monitor would report for window now; 0 when window is gone or
// not shown, or there is no display.
uint32_t findProcessWindowOnTop(uint32_t window);

// Our own main window among other programs' windows (any thread, each call
// with a connection of its own; false without a display). Covered: a
// viewable top-level window of another process than ownPid (by _NET_WM_PID;
// one naming no process counts as another's) lies above window's top-level
// window and meets its rectangle in screen coordinates; pop-ups
// (override-redirect) and window's own dialogs (transient for it) do not
// count.
bool isWindowCoveredByOthers(uint32_t window, uint32_t ownPid);
// Brings window's top-level window in front of every other program's: a
// window manager is asked to keep it above and then to stop, and the window
// is restacked on top. False when window is gone.
bool bringWindowAboveOthers(uint32_t window);

// The helper-program screen grab is used when the helper ("tavrinshare") is
// installed beside our executable.
bool useNewScreenGrab();
// The same rule for a folder: it holds an executable regular file
// "tavrinshare".
bool screenGrabHelperIn(const char* folder);

}  // namespace QtUi
}  // namespace ClientCore
