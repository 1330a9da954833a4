#include "client_core/media/video/remote_input_injection.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/annotations/annotated_mutex.h"
#include "platform/input/platform_input.h"
#include "platform/x11_connection/x11_connection.h"

namespace ClientCore {
namespace Media {

namespace {

// The shared window's rectangle on the root window; false when the window
// is gone (then nothing is injected rather than hitting the desktop).
bool windowRect(const char* displayName, uint32_t window, RemoteControl::RemoteInputRect* out) {
    Display* display = vn_x11_open_display(displayName);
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
    vn_x11_close_display(display);
    return found;
}

class DesktopInjection final : public RemoteInputInjection {
public:
    explicit DesktopInjection(const char* displayName)
        : m_named(displayName != nullptr), m_name(displayName ? displayName : "") {}

    bool inject(const RemoteControl::RemoteInputEvent& event, uint32_t window) override {
        const char* name = m_named ? m_name.c_str() : nullptr;
        VnStdLock hold(m_mutex);
        if (!m_injector) m_injector = openInputInjector(name);
        if (!m_injector) return false;
        RemoteControl::RemoteInputRect shared{0, 0, 0, 0};
        if (window && !windowRect(name, window, &shared)) return false;
        const RemoteControl::RemoteInputRect desktop{0, 0, m_injector->width(),
                                                     m_injector->height()};
        PlatformInput input{};
        if (!RemoteControl::toPlatformInput(event, shared, desktop, &input)) return false;
        return m_injector->inject(input);
    }

private:
    const bool m_named;
    const std::string m_name;
    VnStdMutex m_mutex;
    std::unique_ptr<InputInjector> m_injector VN_GUARDED_BY(m_mutex);
};

}  // namespace

RemoteInputInjection& desktopInputInjection() {
    static DesktopInjection injection(nullptr);
    return injection;
}

std::unique_ptr<RemoteInputInjection> openDisplayInputInjection(const char* displayName) {
    return std::make_unique<DesktopInjection>(displayName);
}

}  // namespace Media
}  // namespace ClientCore
