// The desktop's windows and monitors for the client core: watching other
// processes' top-level windows (window-watch thread) and the monitors
// (monitor-poll thread, every 1000 ms), and listing both on demand. Over the
// X11 display ($DISPLAY); the only part of the OS layer that needs one, so
// modules that build paths or watch addresses link no display library.
//
// Free functions; process-wide state is the two handlers. Handlers do their
// own locking and hand-off. The threads run until the process ends (the
// window watch until its server goes away); a handler is called until it is
// stopped.
#pragma once

#include <memory>

#include "client_core/os/os.h"

namespace ClientCore {
namespace Os {

// Each start stores its handler (a later start replaces it) and starts its
// thread once. Without a display the window and monitor threads report
// nothing; a later window start tries the display again, as it does after
// the window watch ended with its server. The shared forms
// keep the handler alive while a call to it runs, so that it may be stopped
// and dropped from any thread, holding any lock; a raw handler must outlive
// the process.
void startWindowMonitoring(std::shared_ptr<WindowEventHandler> handler);
void startMonitorMonitoring(std::shared_ptr<MonitorEventHandler> handler);
void startWindowMonitoring(WindowEventHandler* handler);
void startMonitorMonitoring(MonitorEventHandler* handler);
// Stop calling handler (when it is the one stored) from the next event on;
// a call already running ends on its own, holding its reference. Never waits,
// so it may be called under a lock the handler takes.
void stopWindowMonitoring(const WindowEventHandler* handler);
void stopMonitorMonitoring(const MonitorEventHandler* handler);

// Visit the qualifying windows (top of the stack first) / every monitor;
// false when the listing fails (no display).
bool enumerateWindows(WindowVisitor* visitor);
bool enumerateMonitors(MonitorVisitor* visitor);

}  // namespace Os
}  // namespace ClientCore
