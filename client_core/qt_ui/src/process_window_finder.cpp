/*
 * Answers questions about window stacking by asking the X server afresh on each call; only the
 * connection, the root window and one atom are kept between calls. Each public query connects
 * first, climbs from the given window to its top-level ancestor, then walks the root's children
 * above that ancestor from the top down, filtering by rectangle, process and ownership. The
 * private helpers use the connection unchecked, so they must run after a successful connect.
 * Windows can vanish between any two requests, so a missing reply is treated as an ordinary
 * answer, usually zero, empty or false.
 */
#include "client_core/qt_ui/src/process_window_finder.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/x11_connection/x11_connection.h"

namespace ClientCore {
namespace QtUi {

namespace {

// Depth of frames a window manager puts around a client window.
constexpr int kMaxFrameDepth = 2;
// Parent chains longer than this are not followed.
constexpr int kMaxParentChain = 64;
// Clients set the transient hint themselves and could point two windows at each other; the bound
// ends such a loop.
constexpr int kMaxOwnerChain = 8;

// A reply or null; the error (if any) is freed.
template <typename Reply>
Reply* take(Reply* reply, xcb_generic_error_t* error) {
    std::free(error);
    return reply;
}

struct ReplyFree {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

ProcessWindowFinder::~ProcessWindowFinder() {
    disconnect();
}

// Root and atom belong to the server just left, so they are cleared together with the pointer and
// fetched again by the next connect.
void ProcessWindowFinder::disconnect() {
    vn_xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_root = 0;
    m_pidAtom = 0;
}

bool ProcessWindowFinder::connect() {
    if (m_connection && !xcb_connection_has_error(m_connection)) return true;
    disconnect();
    int screenNumber = 0;
    xcb_connection_t* c = vn_xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        vn_xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The server lists its screens in order, so the default screen is reached by stepping
    // screenNumber times; running out of screens counts as a failure to connect.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        vn_xcb_disconnect(c);
        return false;
    }
    m_connection = c;
    m_root = it.data->root;
    static const char kPid[] = "_NET_WM_PID";
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_intern_atom_reply_t, ReplyFree> atom(take(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kPid - 1, kPid), &error), error));
    m_pidAtom = atom ? atom->atom : 0;
    return m_pidAtom != 0;
}

uint32_t ProcessWindowFinder::processOf(uint32_t window) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, ReplyFree> reply(take(
        xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), &error),
        error));
    // A window without the property still gets a reply, with format 0 and no data, so format and
    // length are checked before four bytes are copied. Zero therefore means that no process is
    // named.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
    return pid;
}

// window itself when it names pid, else the first window inside it (a
// frame's client) that does; 0 when none.
uint32_t ProcessWindowFinder::windowWithProcess(uint32_t window, uint32_t pid, int depth) {
    // The depth starts at 0 for a top-level window, so its children and grandchildren are tried
    // and nothing deeper. Children are visited in reverse because the server lists them bottom
    // first, which makes the topmost match win.
    if (processOf(window) == pid) return window;
    if (depth >= kMaxFrameDepth) return 0;
    const std::vector<uint32_t> children = childrenOf(window);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        const uint32_t found = windowWithProcess(*child, pid, depth + 1);
        if (found) return found;
    }
    return 0;
}

// window's children, bottom of the stack first; none when it is gone.
std::vector<uint32_t> ProcessWindowFinder::childrenOf(uint32_t window) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_query_tree_reply_t, ReplyFree> tree(take(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), &error), error));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The ids are copied out because the reply that holds them is freed on return.
    return std::vector<uint32_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// The top-level windows above top, top of the stack first.
std::vector<uint32_t> ProcessWindowFinder::windowsAbove(uint32_t top) {
    std::vector<uint32_t> above = childrenOf(m_root);
    const auto at = std::find(above.begin(), above.end(), top);
    // Drops everything up to and including top. With root children A, top, B, C the result is C,
    // B. If top has gone from the list, everything is erased, so nothing counts as being above it.
    above.erase(above.begin(), at == above.end() ? at : at + 1);
    std::reverse(above.begin(), above.end());
    return above;
}

// True when candidate is transient for window (a dialog it owns), directly
// or through up to kMaxOwnerChain owners.
bool ProcessWindowFinder::ownedBy(uint32_t candidate, uint32_t window) {
    for (int step = 0; step < kMaxOwnerChain && candidate; ++step) {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_get_property_reply_t, ReplyFree> reply(
            take(xcb_get_property_reply(
                     m_connection,
                     xcb_get_property(m_connection, 0, candidate, XCB_ATOM_WM_TRANSIENT_FOR,
                                      XCB_ATOM_WINDOW, 0, 1),
                     &error),
                 error));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return false;
        // The owner just read becomes the next candidate, so a dialog of a dialog is also traced
        // back to window. A zero owner ends the loop.
        std::memcpy(&candidate, xcb_get_property_value(reply.get()), sizeof candidate);
        if (candidate == window) return true;
    }
    return false;
}

bool ProcessWindowFinder::viewableRect(uint32_t window, Rect* out, bool* popup) {
    xcb_connection_t* c = m_connection;
    // All three requests go out before the first reply is awaited, so they cost about one round
    // trip instead of three. Each reply is also collected before any early return.
    xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(c, window);
    xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, window);
    xcb_translate_coordinates_cookie_t originCookie =
        xcb_translate_coordinates(c, window, m_root, 0, 0);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_window_attributes_reply_t, ReplyFree> attributes(
        take(xcb_get_window_attributes_reply(c, attributesCookie, &error), error));
    error = nullptr;
    std::unique_ptr<xcb_get_geometry_reply_t, ReplyFree> geometry(
        take(xcb_get_geometry_reply(c, geometryCookie, &error), error));
    error = nullptr;
    std::unique_ptr<xcb_translate_coordinates_reply_t, ReplyFree> origin(
        take(xcb_translate_coordinates_reply(c, originCookie, &error), error));
    if (!attributes || !geometry || !origin) return false;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    if (geometry->width == 0 || geometry->height == 0) return false;
    if (popup) *popup = attributes->override_redirect != 0;
    // The origin is window's own corner translated to root coordinates, so windows nested in
    // frames compare directly with top-level ones. Right and bottom are exclusive: left 100 and
    // width 800 give right 900.
    out->left = origin->dst_x;
    out->top = origin->dst_y;
    out->right = out->left + geometry->width;
    out->bottom = out->top + geometry->height;
    return true;
}

// Climbs parent by parent until the parent is the root. The root itself has parent 0, so passing
// it ends the loop and yields 0, as does a window that vanishes on the way.
uint32_t ProcessWindowFinder::topLevelOf(uint32_t window) {
    for (int depth = 0; depth < kMaxParentChain && window; ++depth) {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_query_tree_reply_t, ReplyFree> tree(
            take(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), &error),
                 error));
        if (!tree) return 0;
        if (tree->parent == m_root) return window;
        window = tree->parent;
    }
    return 0;
}

uint32_t ProcessWindowFinder::find(uint32_t window) {
    if (!window || !connect()) return 0;
    Rect shared{};
    if (!viewableRect(window, &shared)) return 0;
    const uint32_t top = topLevelOf(window);
    if (!top) return 0;
    uint32_t pid = processOf(window);
    // The process may be named on the enclosing top-level window only, so that one is asked
    // second.
    if (!pid && top != window) pid = processOf(top);
    if (!pid) return window;  // no process to follow

    // What lies below the shared window's own top-level window covers
    // nothing.
    for (const uint32_t above : windowsAbove(top)) {
        Rect r{};
        if (!viewableRect(above, &r)) continue;
        // Covering means containing the whole shared rectangle, equal edges included. For a shared
        // area from 100 to 900 across, a window from 100 to 900 passes and one from 101 to 900 is
        // skipped.
        if (r.left > shared.left || r.top > shared.top || r.right < shared.right ||
            r.bottom < shared.bottom)
            continue;
        const uint32_t found = windowWithProcess(above, pid, 0);
        // The shared window's own dialogs are part of what is shared.
        if (found && found != window && !ownedBy(found, window)) return found;
    }
    return window;
}

// The process window or the client inside it (a frame's) names; 0 when
// none does.
uint32_t ProcessWindowFinder::processInside(uint32_t window, int depth) {
    // Unlike windowWithProcess, this accepts whichever process is named first, going from the
    // window itself to its topmost children.
    const uint32_t pid = processOf(window);
    if (pid || depth >= kMaxFrameDepth) return pid;
    const std::vector<uint32_t> children = childrenOf(window);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        const uint32_t found = processInside(*child, depth + 1);
        if (found) return found;
    }
    return 0;
}

bool ProcessWindowFinder::coveredByOthers(uint32_t window, uint32_t ownPid) {
    if (!window || !connect()) return false;
    const uint32_t top = topLevelOf(window);
    Rect mine{};
    // The top-level rectangle is measured, frame included, whereas find measures only the shared
    // window's own area.
    if (!top || !viewableRect(top, &mine)) return false;
    for (const uint32_t above : windowsAbove(top)) {
        Rect r{};
        bool popup = false;
        if (!viewableRect(above, &r, &popup) || popup) continue;
        // Any overlap is enough here, but touching edges are not: a window whose right is 100 does
        // not meet one whose left is 100.
        if (r.left >= mine.right || mine.left >= r.right || r.top >= mine.bottom ||
            mine.top >= r.bottom)
            continue;
        const uint32_t pid = processInside(above, 0);
        // The test for a nonzero pid keeps a window that names no process from matching an ownPid
        // of 0.
        if (pid && pid == ownPid) continue;
        // The transient hint is set on the client, not on a frame around it, so the client is
        // looked up first. If it can no longer be found, the top-level window is asked instead.
        const uint32_t client = pid ? windowWithProcess(above, pid, 0) : above;
        if (ownedBy(client ? client : above, window)) continue;
        // Still there: a window gone while it was read named no process and
        // no owner only because it was gone.
        if (viewableRect(above, &r)) return true;
    }
    return false;
}

uint32_t ProcessWindowFinder::atom(const char* name) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_intern_atom_reply_t, ReplyFree> reply(
        take(xcb_intern_atom_reply(m_connection,
                                   xcb_intern_atom(m_connection, 0,
                                                   static_cast<uint16_t>(std::strlen(name)), name),
                                   &error),
             error));
    return reply ? reply->atom : 0;
}

// One _NET_WM_STATE request to the window manager (nothing without one).
void ProcessWindowFinder::sendState(uint32_t window, uint32_t action, uint32_t state) {
    // Zero-filling leaves the second property slot empty, so the request changes one state only.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_WM_STATE");
    message.data.data32[0] = action;
    message.data.data32[1] = state;
    message.data.data32[3] = 2;  // a request of the user's
    // The event goes to the root with the substructure masks because that is where a window
    // manager listens; with no client selecting them, it reaches nobody.
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

bool ProcessWindowFinder::raise(uint32_t window) {
    if (!window || !connect()) return false;
    const uint32_t top = topLevelOf(window);
    if (!top) return false;
    const uint32_t above = atom("_NET_WM_STATE_ABOVE");
    if (above) {
        // These messages name the client window, which a window manager knows by its id, while the
        // restacking below acts on the top-level window.
        sendState(window, 1, above);  // add
        sendState(window, 0, above);  // remove
    }
    const uint32_t mode = XCB_STACK_MODE_ABOVE;
    // Waiting for the check also flushes the two state messages queued before it. An error, such
    // as top having been destroyed, makes the result false.
    xcb_generic_error_t* error =
        xcb_request_check(m_connection, xcb_configure_window_checked(
                                            m_connection, top, XCB_CONFIG_WINDOW_STACK_MODE, &mode));
    const bool raised = error == nullptr;
    std::free(error);
    return raised;
}

}  // namespace QtUi
}  // namespace ClientCore
