#include "client_core/media/video/remote_input_injection.h"

#include <X11/Xlib.h>

#include <memory>

#include "platform/annotations/annotated_mutex.h"
#include "platform/input/platform_input.h"

namespace ClientCore {
namespace Media {

namespace {

// The shared window's rectangle on the root window; false when the window
// is gone (then nothing is injected rather than hitting the desktop).
bool windowRect(const char* displayName, uint32_t window, RemoteControl::RemoteInputRect* out) {
    Display* display = XOpenDisplay(displayName);
    if (!display) return false;
    XWindowAttributes attributes{};
    bool found = false;
    // A stale handle raises an X error; the handler below swallows it.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XGetWindowAttributes(display, window, &attributes)) {
        int x = 0, y = 0;
        Window child = 0;
        if (XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y,
                                  &child)) {
            *out = {x, y, x + attributes.width, y + attributes.height};
            found = true;
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

class DesktopInjection final : public RemoteInputInjection {
public:
    bool inject(const RemoteControl::RemoteInputEvent& event, uint32_t window) override {
        VnStdLock hold(m_mutex);
        if (!m_injector) m_injector = openInputInjector(nullptr);
        if (!m_injector) return false;
        RemoteControl::RemoteInputRect shared{0, 0, 0, 0};
        if (window && !windowRect(nullptr, window, &shared)) return false;
        const RemoteControl::RemoteInputRect desktop{0, 0, m_injector->width(),
                                                     m_injector->height()};
        PlatformInput input{};
        if (!RemoteControl::toPlatformInput(event, shared, desktop, &input)) return false;
        return m_injector->inject(input);
    }

private:
    VnStdMutex m_mutex;
    std::unique_ptr<InputInjector> m_injector VN_GUARDED_BY(m_mutex);
};

}  // namespace

RemoteInputInjection& desktopInputInjection() {
    static DesktopInjection injection;
    return injection;
}

}  // namespace Media
}  // namespace ClientCore
