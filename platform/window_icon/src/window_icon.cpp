/*
 * Fetches a window's _NET_WM_ICON value over xcb and copies out the icon that best fits a wanted
 * size. A read uses the shared connection while that is open and free of errors, else one opened
 * for that read alone; either way readIcon gets the property and hands its items to
 * vn_window_icon_pick, which makes no X calls. g_sharedLock is held for a whole shared read, so
 * replacing or closing that connection waits for the read to end.
 */
#include "platform/window_icon/window_icon.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/annotations/annotated_mutex.h"
#include "platform/x11_connection/x11_connection.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { vn_xcb_disconnect(c); }
};

// At most this many 32-bit items are read: the largest icon allowed and a
// few smaller ones beside it.
constexpr uint32_t kMaxItems = 2 * (2 + kVnWindowIconMaxSide * kVnWindowIconMaxSide);

// The shared connection; held while a read uses it (reads are rare: one per
// window source).
VnStdMutex g_sharedLock;
xcb_connection_t* g_shared VN_GUARDED_BY(g_sharedLock) = nullptr;

// Reads the icon property over c; false when there is none.
bool readIcon(xcb_connection_t* c, uintptr_t window, uint32_t wanted, VnWindowIcon* out);

}  // namespace

bool vn_window_icon_connect(const char* display) {
    // Opened before g_sharedLock is taken, so reads are not held up meanwhile. xcb_connect reports
    // failure through a non-null connection in an error state, which still has to be disconnected.
    xcb_connection_t* made = vn_xcb_connect(display, nullptr);
    if (made && xcb_connection_has_error(made)) {
        vn_xcb_disconnect(made);
        made = nullptr;
    }
    VnStdLock hold(g_sharedLock);
    vn_xcb_disconnect(g_shared);
    // After a failed open this stores null, the old connection being closed already, so later
    // reads open their own.
    g_shared = made;
    return made != nullptr;
}

void vn_window_icon_disconnect() {
    VnStdLock hold(g_sharedLock);
    vn_xcb_disconnect(g_shared);
    g_shared = nullptr;
}

bool vn_window_icon_pick(const uint32_t* items, size_t count, uint32_t wanted, VnWindowIcon* out) {
    if (!out) return false;
    *out = VnWindowIcon();
    if (!items) return false;
    size_t best = 0;
    uint32_t bestWidth = 0, bestHeight = 0;
    bool found = false;
    size_t at = 0;
    // at moves on only past pixels known to fit, so it never exceeds count and the subtraction
    // cannot wrap.
    while (count - at >= 2) {
        const uint32_t width = items[at];
        const uint32_t height = items[at + 1];
        if (width == 0 || height == 0 || width > kVnWindowIconMaxSide ||
            height > kVnWindowIconMaxSide) {
            break;
        }
        const size_t pixels = static_cast<size_t>(width) * height;
        if (count - at - 2 < pixels) break;
        const bool reaches = width >= wanted && height >= wanted;
        const bool bestReaches = bestWidth >= wanted && bestHeight >= wanted;
        const size_t area = pixels, bestArea = static_cast<size_t>(bestWidth) * bestHeight;
        bool better;
        // Until something is found the best sides are 0, which would count as reaching a wanted 0
        // and win on area, so the first icon is taken outright. With sides 16, 48, 32 and wanted
        // 24, 48 replaces 16 by reaching, then 32 replaces 48 as 1024 < 2304. On equal areas the
        // earlier icon stays.
        if (!found) {
            better = true;
        } else if (reaches != bestReaches) {
            better = reaches;
        } else {
            // Both reach: the smaller is closer; neither: the larger is.
            better = reaches ? area < bestArea : area > bestArea;
        }
        if (better) {
            found = true;
            best = at + 2;
            bestWidth = width;
            bestHeight = height;
        }
        at += 2 + pixels;
    }
    if (!found) return false;
    out->width = bestWidth;
    out->height = bestHeight;
    out->argb.assign(items + best, items + best + static_cast<size_t>(bestWidth) * bestHeight);
    return true;
}

bool vn_window_icon_read(uintptr_t window, uint32_t wanted, VnWindowIcon* out) {
    if (!out) return false;
    *out = VnWindowIcon();
    // X window ids are 32 bits wide; the cast in readIcon would cut a larger value down to some
    // other window's id.
    if (window == 0 || window > UINT32_MAX) return false;
    {
        VnStdLock hold(g_sharedLock);
        if (g_shared && !xcb_connection_has_error(g_shared))
            return readIcon(g_shared, window, wanted, out);
    }
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
        vn_xcb_connect(nullptr, nullptr));
    if (!connection || xcb_connection_has_error(connection.get())) return false;
    return readIcon(connection.get(), window, wanted, out);
}

namespace {

bool readIcon(xcb_connection_t* c, uintptr_t window, uint32_t wanted, VnWindowIcon* out) {
    static const char kName[] = "_NET_WM_ICON";
    // The 1 is only_if_exists: if no client has interned the name, no window can carry the
    // property, and the lookup does not create the atom.
    XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;

    // A window that went away answers with an error, which ends here.
    xcb_generic_error_t* error = nullptr;
    // kMaxItems is 2 * (2 + 1048576) = 2097156 items. A longer value arrives cut there; the pick
    // drops an icon the cut runs through and keeps those before it.
    XcbReply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(window), atom->atom,
                                                XCB_ATOM_CARDINAL, 0, kMaxItems),
                               &error));
    free(error);
    if (!property || property->format != 32 || property->type != XCB_ATOM_CARDINAL) return false;
    const int length = xcb_get_property_value_length(property.get());
    if (length <= 0) return false;
    const size_t count = static_cast<size_t>(length) / sizeof(uint32_t);
    // The value's buffer sits inside the reply; copy it so that it is read
    // aligned whatever the reply's layout.
    std::vector<uint32_t> items(count);
    memcpy(items.data(), xcb_get_property_value(property.get()), count * sizeof(uint32_t));
    return vn_window_icon_pick(items.data(), items.size(), wanted, out);
}

}  // namespace
