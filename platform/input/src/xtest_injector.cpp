#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include "platform/input/platform_input.h"
#include "platform/x11_connection/x11_connection.h"

namespace {

// Set-1 scan codes 0x01..0x58 without prefix equal their evdev codes; the
// E0-prefixed ones are listed.
struct ExtendedKey {
    uint16_t scanCode;
    uint16_t evdev;
};
constexpr ExtendedKey kExtended[] = {
    {0x1C, 96},  {0x1D, 97},  {0x35, 98},  {0x37, 99},  {0x38, 100}, {0x47, 102},
    {0x48, 103}, {0x49, 104}, {0x4B, 105}, {0x4D, 106}, {0x4F, 107}, {0x50, 108},
    {0x51, 109}, {0x52, 110}, {0x53, 111}, {0x5B, 125}, {0x5C, 126}, {0x5D, 127},
};
constexpr uint32_t kEvdevToX = 8;

KeySym virtualKeyToKeysym(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
    switch (vk) {
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0D:
            return XK_Return;
        case 0x10:
            return XK_Shift_L;
        case 0x11:
            return XK_Control_L;
        case 0x12:
            return XK_Alt_L;
        case 0x1B:
            return XK_Escape;
        case 0x20:
            return XK_space;
        case 0x25:
            return XK_Left;
        case 0x26:
            return XK_Up;
        case 0x27:
            return XK_Right;
        case 0x28:
            return XK_Down;
        case 0x2E:
            return XK_Delete;
        default:
            return NoSymbol;
    }
}

// XTest is loaded at run time: the library is part of every X installation,
// its development files are not. It is loaded once and stays for the
// process: libXtst keeps a display table of its own (made on its first use,
// like libXext's), and an unloaded library would leave that table behind
// with nothing pointing at it.
struct XTestFunctions {
    using QueryExtension = Bool (*)(Display*, int*, int*, int*, int*);
    using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    QueryExtension query = nullptr;
    FakeKey key = nullptr;
    FakeButton button = nullptr;
    FakeMotion motion = nullptr;

    bool loaded() const { return query && key && button && motion; }
};

// nullptr when libXtst or one of its functions is missing.
const XTestFunctions* xtestFunctions() {
    static const XTestFunctions* const functions = []() -> const XTestFunctions* {
        void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        auto* f = new XTestFunctions;
        f->query =
            reinterpret_cast<XTestFunctions::QueryExtension>(dlsym(library, "XTestQueryExtension"));
        f->key = reinterpret_cast<XTestFunctions::FakeKey>(dlsym(library, "XTestFakeKeyEvent"));
        f->button =
            reinterpret_cast<XTestFunctions::FakeButton>(dlsym(library, "XTestFakeButtonEvent"));
        f->motion =
            reinterpret_cast<XTestFunctions::FakeMotion>(dlsym(library, "XTestFakeMotionEvent"));
        if (f->loaded()) return f;
        delete f;
        dlclose(library);
        return nullptr;
    }();
    return functions;
}

// Whether the display has XTest. The query enters the display in libXtst's
// table, whose first use makes the table without a lock: it runs under the
// lock the display opens take, so two injectors opening at once lose none.
bool queryXTest(const XTestFunctions& xtest, Display* display) {
    struct Query {
        const XTestFunctions* xtest;
        bool present;
    } query{&xtest, false};
    vn_x11_locked_use(
        display,
        [](Display* d, void* context) {
            auto* q = static_cast<Query*>(context);
            int event, error, major, minor;
            q->present = q->xtest->query(d, &event, &error, &major, &minor) != 0;
        },
        &query);
    return query.present;
}

class XTestInjector final : public InputInjector {
public:
    ~XTestInjector() override { vn_x11_close_display(m_display); }

    bool open(const char* displayName) {
        const XTestFunctions* xtest = xtestFunctions();
        if (!xtest) return false;
        m_xtest = *xtest;
        m_display = vn_x11_open_display(displayName);
        if (!m_display) return false;
        if (!queryXTest(m_xtest, m_display)) return false;
        m_screen = DefaultScreen(m_display);
        m_width = DisplayWidth(m_display, m_screen);
        m_height = DisplayHeight(m_display, m_screen);
        return m_width > 0 && m_height > 0;
    }

    bool inject(const PlatformInput& input) override {
        const bool done = input.kind == PLATFORM_INPUT_KEYBOARD ? injectKey(input)
                          : input.kind == PLATFORM_INPUT_MOUSE  ? injectPointer(input)
                                                                : false;
        XFlush(m_display);
        return done;
    }
    int width() const override { return m_width; }
    int height() const override { return m_height; }

private:
    bool injectKey(const PlatformInput& input) {
        unsigned int keycode = 0;
        if (input.keyFlags & PLATFORM_KEY_SCANCODE) {
            keycode = platformInputScanCodeToKeycode(input.scanCode,
                                                     input.keyFlags & PLATFORM_KEY_EXTENDEDKEY);
        } else {
            const KeySym sym = virtualKeyToKeysym(input.virtualKey);
            if (sym != NoSymbol) keycode = XKeysymToKeycode(m_display, sym);
        }
        if (!keycode) return false;
        return m_xtest.key(m_display, keycode, (input.keyFlags & PLATFORM_KEY_KEYUP) ? False : True,
                           0) != 0;
    }

    // Normalised 0..65535 back to pixels, rounding up so that a pixel that
    // went through the division comes back unchanged.
    static int toPixels(int32_t normalised, int size) {
        if (normalised < 0) normalised = 0;
        const int64_t pixel = (static_cast<int64_t>(normalised) * size + 65535) >> 16;
        return pixel >= size ? size - 1 : static_cast<int>(pixel);
    }

    bool injectPointer(const PlatformInput& input) {
        const uint32_t f = input.mouseFlags;
        if (f & PLATFORM_MOUSE_WHEEL) {
            if (input.wheelDelta == 0) return false;
            // Button 4 turns away from the user, 5 towards.
            const unsigned int button = input.wheelDelta > 0 ? 4 : 5;
            return m_xtest.button(m_display, button, True, 0) &&
                   m_xtest.button(m_display, button, False, 0);
        }
        bool any = false;
        if ((f & PLATFORM_MOUSE_MOVE) && (f & PLATFORM_MOUSE_ABSOLUTE)) {
            m_xtest.motion(m_display, m_screen, toPixels(input.dx, m_width),
                           toPixels(input.dy, m_height), 0);
            any = true;
        }
        struct Press {
            uint32_t flag;
            unsigned int button;
            Bool down;
        };
        constexpr Press kPresses[] = {
            {PLATFORM_MOUSE_LEFTDOWN, 1, True},   {PLATFORM_MOUSE_LEFTUP, 1, False},
            {PLATFORM_MOUSE_RIGHTDOWN, 3, True},  {PLATFORM_MOUSE_RIGHTUP, 3, False},
            {PLATFORM_MOUSE_MIDDLEDOWN, 2, True}, {PLATFORM_MOUSE_MIDDLEUP, 2, False},
        };
        for (const Press& p : kPresses) {
            if (!(f & p.flag)) continue;
            m_xtest.button(m_display, p.button, p.down, 0);
            any = true;
        }
        return any;
    }

    XTestFunctions m_xtest;
    Display* m_display = nullptr;
    int m_screen = 0;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace

uint32_t platformInputScanCodeToKeycode(uint16_t scanCode, bool extended) {
    if (!extended) return scanCode >= 0x01 && scanCode <= 0x58 ? scanCode + kEvdevToX : 0;
    for (const ExtendedKey& k : kExtended) {
        if (k.scanCode == scanCode) return k.evdev + kEvdevToX;
    }
    return 0;
}

std::unique_ptr<InputInjector> openInputInjector(const char* displayName) {
    auto injector = std::make_unique<XTestInjector>();
    if (!injector->open(displayName)) return nullptr;
    return injector;
}
