#include "platform/screen/src/screen_x11_events.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>

#include "platform/screen/screen_x11.h"
#include "platform/x11_connection/x11_connection.h"

namespace {

// xcb fills in each extension's major opcode on first use. The requests
// below are built by hand from the extensions' protocol descriptions (this
// system's xcb carries no bindings for them), all in host byte order, which
// is the connection's.
xcb_extension_t g_sync = {"SYNC", 0};
xcb_extension_t g_damage = {"DAMAGE", 0};
xcb_extension_t g_xfixes = {"XFIXES", 0};

constexpr uint8_t kXfixesQueryVersion = 0;
constexpr uint8_t kXfixesSelectCursorInput = 3;
constexpr uint32_t kXfixesDisplayCursorNotifyMask = 1;
constexpr uint8_t kXfixesCursorNotify = 1;  // event, from the extension's first
constexpr uint8_t kDamageQueryVersion = 0;
constexpr uint8_t kDamageCreate = 1;
constexpr uint8_t kDamageReportNonEmpty = 3;
constexpr uint8_t kSyncQueryCounter = 5;
constexpr uint8_t kSyncAwait = 7;
constexpr uint32_t kSyncRelative = 1;
constexpr uint32_t kSyncPositiveComparison = 2;

// Sends one request: `words` 32-bit words, the first left for the header
// (opcodes and length), which xcb writes.
unsigned sendRequest(xcb_connection_t* c, xcb_extension_t* extension, uint8_t opcode,
                     bool has_reply, uint32_t* words, size_t count, int flags) {
    struct iovec parts[3] = {};  // xcb may use the two before the request's own
    parts[2].iov_base = words;
    parts[2].iov_len = count * sizeof(uint32_t);
    const xcb_protocol_request_t request = {1, extension, opcode,
                                            static_cast<uint8_t>(has_reply ? 0 : 1)};
    return xcb_send_request(c, flags, parts + 2, &request);
}

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

}  // namespace

ScreenEvents::~ScreenEvents() {
    vn_xcb_disconnect(m_conn);
}

bool ScreenEvents::open(const char* display_name) {
    if (m_tried) return m_opened && usable();
    m_tried = true;
    m_conn = vn_xcb_connect(display_name, nullptr);
    if (!m_conn || xcb_connection_has_error(m_conn)) return false;
    m_fd.store(xcb_get_file_descriptor(m_conn));
    // A stop that came while connecting: the other thread saw no socket.
    if (m_interrupted.load()) shutdown(m_fd.load(), SHUT_RD);
    const xcb_setup_t* setup = xcb_get_setup(m_conn);
    m_root = xcb_setup_roots_iterator(setup).data->root;
    xcb_prefetch_extension_data(m_conn, &g_sync);
    xcb_prefetch_extension_data(m_conn, &g_damage);
    xcb_prefetch_extension_data(m_conn, &g_xfixes);
    // A request of an extension the server lacks would end the connection.
    if (!present(m_conn, &g_sync) || !present(m_conn, &g_damage) || !present(m_conn, &g_xfixes))
        return false;
    m_sync_major = xcb_get_extension_data(m_conn, &g_sync)->major_opcode;
    m_damage_event = xcb_get_extension_data(m_conn, &g_damage)->first_event;
    m_cursor_event = static_cast<uint8_t>(xcb_get_extension_data(m_conn, &g_xfixes)->first_event +
                                          kXfixesCursorNotify);
    // XFIXES and DAMAGE serve a client only after it has told its version.
    uint32_t xfixes_version[3] = {0, 5, 0};
    sendRequest(m_conn, &g_xfixes, kXfixesQueryVersion, true, xfixes_version, 3,
                XCB_REQUEST_DISCARD_REPLY);
    uint32_t damage_version[3] = {0, 1, 1};
    sendRequest(m_conn, &g_damage, kDamageQueryVersion, true, damage_version, 3,
                XCB_REQUEST_DISCARD_REPLY);
    // The root window's size changes come as ConfigureNotify.
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &structure);
    m_opened = true;
    return usable();
}

bool ScreenEvents::trackDamage(uint32_t* damage) {
    if (!m_opened || !usable()) return false;
    const uint32_t id = xcb_generate_id(m_conn);
    uint32_t words[4] = {0, id, m_root, 0};
    const uint8_t level[4] = {kDamageReportNonEmpty, 0, 0, 0};
    std::memcpy(&words[3], level, sizeof level);
    const xcb_void_cookie_t cookie = {
        sendRequest(m_conn, &g_damage, kDamageCreate, false, words, 4, XCB_REQUEST_CHECKED)};
    xcb_generic_error_t* error = xcb_request_check(m_conn, cookie);
    if (error) {
        std::free(error);
        return false;
    }
    if (!usable()) return false;
    *damage = id;
    return true;
}

bool ScreenEvents::followCursor() {
    if (!m_opened || !usable()) return false;
    uint32_t words[3] = {0, m_root, kXfixesDisplayCursorNotifyMask};
    sendRequest(m_conn, &g_xfixes, kXfixesSelectCursorInput, false, words, 3, 0);
    return xcb_flush(m_conn) > 0;
}

void ScreenEvents::absorb(xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
        // An error of a request without an answer: only a refused wait
        // matters (the reads behind it would come unpaced).
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        if (error->major_code == m_sync_major && error->minor_code == kSyncAwait)
            m_pacing_failed = true;
    } else if (type == m_damage_event) {
        m_damage_seen = true;
    } else if (type == m_cursor_event) {
        m_cursor_seen = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (configure->window == m_root) {
            m_width = configure->width;
            m_height = configure->height;
        }
    }
    std::free(event);
}

void ScreenEvents::drain(bool* damage, bool* cursor, int* width, int* height) {
    if (m_conn) {
        const auto now = std::chrono::steady_clock::now();
        const bool read = now - m_last_read >= std::chrono::milliseconds(1);
        if (read) m_last_read = now;
        while (xcb_generic_event_t* event =
                   read ? xcb_poll_for_event(m_conn) : xcb_poll_for_queued_event(m_conn))
            absorb(event);
    }
    if (m_damage_seen) *damage = true;
    if (m_cursor_seen) *cursor = true;
    if (m_width > 0 && m_height > 0) {
        *width = m_width;
        *height = m_height;
    }
    m_damage_seen = false;
    m_cursor_seen = false;
    m_width = m_height = 0;
}

// One paced read: the server's clock is read (a system counter's value is
// brought up to date only when a client asks for it), a wait for it to pass
// that value plus the period, then the pointer. The server takes the next
// read's requests only once the wait before them has ended, so reads in a
// row are paced from one another, not from when they were asked.
void ScreenEvents::askPaced(uint32_t counter, uint32_t period_us) {
    uint32_t query[2] = {0, counter};
    sendRequest(m_conn, &g_sync, kSyncQueryCounter, true, query, 2, XCB_REQUEST_DISCARD_REPLY);
    // The clock counts whole milliseconds, so a wait of n ends after more
    // than n - 1: one more than the period rounded up.
    const uint32_t ms = (period_us + 999) / 1000 + 1;
    // The last two words are the event threshold, which no difference
    // reaches: the wait sends no CounterNotify.
    uint32_t await[8] = {0,          counter,   kSyncRelative, 0, ms, kSyncPositiveComparison,
                         0x7fffffff, 0xffffffff};
    sendRequest(m_conn, &g_sync, kSyncAwait, false, await, 8, 0);
    m_paced.push_back({xcb_query_pointer(m_conn, m_root), period_us});
}

int ScreenEvents::pointerPaced(uint32_t counter, uint32_t period_us, int* x, int* y,
                               uint32_t* paced_us, bool* late) {
    using Clock = std::chrono::steady_clock;
    *late = false;
    if (!m_opened || !counter || m_pacing_failed || !usable()) return SCREEN_X11_E_NO_WAIT;
    // Refilled while one is still waiting in the server, so the next batch
    // follows it without a gap.
    if (m_paced.size() <= 1) {
        while (m_paced.size() < kAhead) askPaced(counter, period_us);
        xcb_flush(m_conn);
    }
    const Paced next = m_paced.front();
    m_paced.pop_front();
    const Clock::time_point asked = Clock::now();
    *late = m_taken_any && asked - m_last_taken > std::chrono::microseconds(next.period_us);
    xcb_generic_error_t* error = nullptr;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(m_conn, next.cookie, &error);
    const Clock::time_point taken = Clock::now();
    const bool early = m_taken_any && !*late &&
                       taken - m_last_taken < std::chrono::microseconds(next.period_us / 4);
    m_early = early ? m_early + 1 : 0;
    if (m_early >= kEarlyLimit) m_pacing_failed = true;
    m_last_taken = taken;
    m_last_read = m_last_taken;
    m_taken_any = true;
    std::free(error);
    // The events the read brought in, among them a refused wait's error.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_conn)) absorb(event);
    if (!reply || m_pacing_failed || !usable()) {
        std::free(reply);
        if (!usable() || m_pacing_failed) {
            m_pacing_failed = true;
            return SCREEN_X11_E_NO_WAIT;
        }
        return SCREEN_X11_E_NO_CURSOR;
    }
    *x = reply->root_x;
    *y = reply->root_y;
    *paced_us = next.period_us;
    std::free(reply);
    if (*late) {
        // Those that came meanwhile are older still.
        while (!m_paced.empty()) {
            void* stale = nullptr;
            xcb_generic_error_t* stale_error = nullptr;
            if (!xcb_poll_for_reply(m_conn, m_paced.front().cookie.sequence, &stale, &stale_error))
                break;
            std::free(stale);
            std::free(stale_error);
            m_paced.pop_front();
        }
    }
    return 0;
}

void ScreenEvents::interrupt() {
    m_interrupted.store(true);
    // Reading ends (the wait sees the end of the stream); writing stays
    // possible, so a request on its way raises no SIGPIPE.
    const int fd = m_fd.load();
    if (fd >= 0) shutdown(fd, SHUT_RD);
}
