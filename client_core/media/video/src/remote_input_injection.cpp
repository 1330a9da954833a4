/*
 * Turns remote pointer and key events into input on a display, confined to one shared window or,
 * for window 0, the whole desktop. Each event enters through inject, which takes the mutex, opens
 * the display on demand, looks up where the window is now and passes the event to the key or the
 * pointer path. Both paths end in injectLocked, which notes in m_presses what the display took.
 * That record decides which releases may pass, which modifiers count as held, and what is let go
 * when the window changes or the object ends.
 */
#include "client_core/media/video/remote_input_injection.h"

#include <memory>
#include <string>

#include "platform/annotations/annotated_mutex.h"
#include "platform/input/platform_input.h"
#include "platform/screen/screen_x11.h"

namespace ClientCore {
namespace Media {

namespace {

constexpr uint32_t kButtonFlags = RemoteControl::REMOTE_POINTER_LEFT |
                                  RemoteControl::REMOTE_POINTER_RIGHT |
                                  RemoteControl::REMOTE_POINTER_MIDDLE;
constexpr uint32_t kWheelFlags =
    RemoteControl::REMOTE_POINTER_WHEEL_TOWARDS | RemoteControl::REMOTE_POINTER_WHEEL_AWAY;

// The pointer flag of each button and the platform's flags for it.
struct Button {
    // The down flag is also the bit looked up in heldButtons(); the up flag is what a release
    // outside the window injects.
    uint32_t remote, down, up;
};
constexpr Button kButtons[] = {
    {RemoteControl::REMOTE_POINTER_LEFT, PLATFORM_MOUSE_LEFTDOWN, PLATFORM_MOUSE_LEFTUP},
    {RemoteControl::REMOTE_POINTER_RIGHT, PLATFORM_MOUSE_RIGHTDOWN, PLATFORM_MOUSE_RIGHTUP},
    {RemoteControl::REMOTE_POINTER_MIDDLE, PLATFORM_MOUSE_MIDDLEDOWN, PLATFORM_MOUSE_MIDDLEUP},
};

// Translates the display's modifier bits into the channel's, so that keyLocked can OR them with
// m_presses.heldModifiers().
uint32_t remoteModifiers(uint32_t screenHeld) {
    uint32_t held = 0;
    if (screenHeld & SCREEN_X11_HELD_SHIFT) held |= RemoteControl::REMOTE_HELD_SHIFT;
    if (screenHeld & SCREEN_X11_HELD_CONTROL) held |= RemoteControl::REMOTE_HELD_CONTROL;
    if (screenHeld & SCREEN_X11_HELD_ALT) held |= RemoteControl::REMOTE_HELD_ALT;
    if (screenHeld & SCREEN_X11_HELD_SUPER) held |= RemoteControl::REMOTE_HELD_SUPER;
    return held;
}

class DesktopInjection final : public RemoteInputInjection {
public:
    // A null name is remembered apart from an empty one, because the string cannot hold null and
    // openLocked has to pass it on as null.
    explicit DesktopInjection(const char* displayName)
        : m_named(displayName != nullptr), m_name(displayName ? displayName : "") {}
    ~DesktopInjection() override {
        // Lets go of held keys and buttons while the injector still exists. It takes the mutex
        // itself, so it has to run before the lock below.
        releaseAll();
        VnStdLock hold(m_mutex);
        screen_x11_close(m_screen);
    }

    bool inject(const RemoteControl::RemoteInputEvent& event, uint32_t window) override {
        VnStdLock hold(m_mutex);
        if (!openLocked()) return false;
        // What was pressed for the former window is let go before anything reaches the new one.
        // Going to or from window 0 counts as a change too.
        if (window != m_window) {
            releaseLocked();
            m_window = window;
        }
        // Where the window is now (a window that is gone or unmapped takes
        // nothing), and the desktop.
        const RemoteControl::RemoteInputRect desktop{0, 0, m_injector->width(),
                                                     m_injector->height()};
        RemoteControl::RemoteInputRect shared = desktop;
        if (window) {
            screen_x11_rect rect{};
            if (screen_x11_window_rect(m_screen, window, &rect) != 0) return false;
            // Right and bottom are exclusive: left 100 and width 640 give right 740, so 739 is the
            // last column inside.
            shared = {rect.left, rect.top, rect.left + rect.width, rect.top + rect.height};
        }
        switch (event.type) {
            case RemoteControl::REMOTE_INPUT_KEY:
                return keyLocked(event, window, shared, desktop);
            case RemoteControl::REMOTE_INPUT_POINTER:
                return pointerLocked(event, shared, desktop);
            default:
                return false;  // lock keys and type 3 change nothing here
        }
    }

    void releaseAll() override {
        VnStdLock hold(m_mutex);
        releaseLocked();
    }

private:
    // The injector and the query connection open independently. If one fails, the event is
    // refused, and the next event retries only the missing one.
    bool openLocked() VN_REQUIRES(m_mutex) {
        if (m_injector && m_screen) return true;
        const char* name = m_named ? m_name.c_str() : nullptr;
        if (!m_injector) m_injector = openInputInjector(name);
        if (!m_screen && screen_x11_open(name, &m_screen) != 0) m_screen = nullptr;
        return m_injector && m_screen;
    }

    void releaseLocked() VN_REQUIRES(m_mutex) {
        for (const PlatformInput& up : m_presses.releaseAll()) {
            // The injector is null when no event has opened it yet; nothing can have been noted
            // then, since only injectLocked notes presses.
            if (m_injector) (void)m_injector->inject(up);
        }
    }

    // Needs an open injector, which inject has made sure of. Input is noted only after the display
    // took it, so a failed press leaves no release owing.
    bool injectLocked(const PlatformInput& input) VN_REQUIRES(m_mutex) {
        if (!m_injector->inject(input)) return false;
        m_presses.noteInjected(input);
        return true;
    }

    bool keyLocked(const RemoteControl::RemoteInputEvent& event, uint32_t window,
                   const RemoteControl::RemoteInputRect& shared,
                   const RemoteControl::RemoteInputRect& desktop) VN_REQUIRES(m_mutex) {
        PlatformInput input{};
        if (!RemoteControl::toPlatformInput(event, shared, desktop, &input)) return false;
        if (input.keyFlags & PLATFORM_KEY_KEYUP) {
            // Only what the channel pressed, wherever the focus is now.
            return m_presses.holdsKey(input) && injectLocked(input);
        }
        // The focus moves before the press, so that the key lands in the shared window; if it
        // cannot be moved, the key is dropped.
        if (window && screen_x11_focus_window(m_screen, window) != 0) return false;
        // Stays 0 when the query fails; then only the modifiers the channel itself holds count.
        uint32_t screenHeld = 0;
        (void)screen_x11_held_modifiers(m_screen, &screenHeld);
        // Control held at the machine and Shift held by the channel count as both, so a
        // combination made up from the two sides is judged as a whole.
        const uint32_t held = remoteModifiers(screenHeld) | m_presses.heldModifiers();
        // A key refused here never reaches m_presses, so its later release is dropped by the
        // holdsKey test above.
        if (RemoteControl::remoteKeyActsOnDesktop(input, held) ||
            m_presses.completesDesktopCombination(input, held))
            return false;
        return injectLocked(input);
    }

    bool pointerLocked(const RemoteControl::RemoteInputEvent& event,
                       const RemoteControl::RemoteInputRect& shared,
                       const RemoteControl::RemoteInputRect& desktop) VN_REQUIRES(m_mutex) {
        RemoteControl::RemoteInputEvent e = event;
        uint32_t& flags = e.pointer.flags;
        // A button flag without PRESSED is a release: LEFT alone lets go, LEFT with PRESSED
        // presses. The value is fixed before the flags are trimmed below.
        const bool release = (flags & kButtonFlags) &&
                             !(flags & RemoteControl::REMOTE_POINTER_PRESSED) &&
                             !(flags & kWheelFlags);
        if (release) {
            // Only the buttons the channel pressed; with none, a plain move.
            for (const Button& b : kButtons) {
                // With LEFT and RIGHT named but only the left button held, LEFT alone remains.
                if ((flags & b.remote) && !(m_presses.heldButtons() & b.down)) flags &= ~b.remote;
            }
        }
        // The point on the desktop, inside the window as it is now and on
        // the screen.
        const int64_t x = static_cast<int64_t>(shared.left) + e.pointer.x;
        // Event coordinates count from the shared area's corner: left 100 and x 50 give 150. The
        // sums are 64 bits wide so they cannot wrap.
        const int64_t y = static_cast<int64_t>(shared.top) + e.pointer.y;
        // The desktop test matters for a window partly off the screen: left -50 and x 20 give -30,
        // which is refused although it lies within the window.
        const bool inside = x < shared.right && y < shared.bottom && x >= desktop.left &&
                            x < desktop.right && y >= desktop.top && y < desktop.bottom;
        PlatformInput input{};
        if (!inside) {
            // A release still lets go of what the channel holds, where the
            // pointer is: nothing moves outside the window.
            if (!release || !(flags & kButtonFlags)) return false;
            input.kind = PLATFORM_INPUT_MOUSE;
            // Several buttons can go up in one input; it carries only up flags, no move and no
            // position.
            for (const Button& b : kButtons) {
                if (flags & b.remote) input.mouseFlags |= b.up;
            }
            return injectLocked(input);
        }
        if (flags & kWheelFlags) {
            // The wheel turns what is under the pointer: move it there first.
            RemoteControl::RemoteInputEvent move = e;
            // Without flags the copy is a plain move. If it fails, the wheel is not turned, as it
            // would act on whatever lay under the old position.
            move.pointer.flags = 0;
            PlatformInput to{};
            if (!RemoteControl::toPlatformInput(move, shared, desktop, &to) || !injectLocked(to))
                return false;
        }
        if (!RemoteControl::toPlatformInput(e, shared, desktop, &input)) return false;
        return injectLocked(input);
    }

    const bool m_named;
    const std::string m_name;
    VnStdMutex m_mutex;
    std::unique_ptr<InputInjector> m_injector VN_GUARDED_BY(m_mutex);
    screen_x11* m_screen VN_GUARDED_BY(m_mutex) = nullptr;  // owned: queries of the display
    uint32_t m_window VN_GUARDED_BY(m_mutex) = 0;           // the window of the last event
    RemoteControl::RemoteInputPresses m_presses VN_GUARDED_BY(m_mutex);
};

}  // namespace

// Opens nothing yet: a display that cannot be reached shows only as false from inject.
std::unique_ptr<RemoteInputInjection> openDisplayInputInjection(const char* displayName) {
    return std::make_unique<DesktopInjection>(displayName);
}

}  // namespace Media
}  // namespace ClientCore
