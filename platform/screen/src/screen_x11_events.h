// The screen's second connection to the X server, through xcb: it carries
// the events the screen follows (damage announcements, cursor changes) and
// the pointer reads that the server paces with its own clock (SYNC's
// SERVERTIME counter). Paced reads make the server hold this connection's
// requests for a period at a time, so nothing that must be answered at once
// goes on it: copies, damage fetches and cursor images stay on the Xlib
// connection.
//
// Owner: the screen_x11 record. One thread uses it at a time, except
// interrupt(), which any thread may call.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>

class ScreenEvents {
public:
    ScreenEvents() = default;
    ~ScreenEvents();
    ScreenEvents(const ScreenEvents&) = delete;
    ScreenEvents& operator=(const ScreenEvents&) = delete;

    // Connects (once; later calls answer as the first did). False when the
    // display, the XFIXES, DAMAGE or SYNC extension is missing, or after
    // interrupt().
    bool open(const char* display_name);
    bool opened() const { return m_opened; }

    // Damage tracking of the root window whose announcements (only the step
    // from none to some) come here; *damage is its id, which the Xlib
    // connection subtracts from.
    bool trackDamage(uint32_t* damage);
    // Cursor-image change notifications come here from now on.
    bool followCursor();

    // Takes the events read so far; reads the connection first unless an
    // answer was read from it within the last millisecond (that read brought
    // everything sent before the answer). *damage and *cursor are set, never
    // cleared, when an announcement came; *width and *height are set when
    // the root window's size was announced (every change after open()).
    void drain(bool* damage, bool* cursor, int* width, int* height);

    // The pointer's position as the server reads it once `period_us` has
    // passed since its previous paced read (at least that long in its
    // millisecond clock). Up to kAhead reads are asked for at once, so a
    // caller in step writes to the server once every kAhead - 1 turns and
    // wakes once a turn. *paced_us: the period this read was asked with (a
    // changed period applies from the next batch). *late: the caller came for
    // it more than its period after taking the previous one, so it had been
    // waiting (the reads waiting behind it are dropped): read the pointer
    // anew. SCREEN_X11_E_NO_WAIT (set for good) when the server cannot pace
    // or after interrupt().
    int pointerPaced(uint32_t counter, uint32_t period_us, int* x, int* y, uint32_t* paced_us,
                     bool* late);

    // Ends a paced read that another thread is waiting for at once, and every
    // later use of this connection. Any thread.
    void interrupt();

private:
    static constexpr size_t kAhead = 8;
    static constexpr int kEarlyLimit = 8;
    struct Paced {
        xcb_query_pointer_cookie_t cookie;
        uint32_t period_us;
    };

    void askPaced(uint32_t counter, uint32_t period_us);
    void absorb(xcb_generic_event_t* event);
    bool usable() const { return m_conn && !xcb_connection_has_error(m_conn); }

    xcb_connection_t* m_conn = nullptr;
    bool m_tried = false;
    bool m_opened = false;
    uint32_t m_root = 0;
    uint8_t m_damage_event = 0;  // DamageNotify
    uint8_t m_cursor_event = 0;  // XFixesCursorNotify
    uint8_t m_sync_major = 0;
    bool m_damage_seen = false;
    bool m_cursor_seen = false;
    int m_width = 0;  // the root window's size last announced (0: none since the last drain)
    int m_height = 0;
    bool m_pacing_failed = false;
    std::chrono::steady_clock::time_point m_last_read{};
    std::deque<Paced> m_paced;  // asked for, not yet taken
    std::chrono::steady_clock::time_point m_last_taken{};
    bool m_taken_any = false;
    // Reads in a row that came within a quarter of their period: a server
    // that does not wait would otherwise have the caller spin.
    int m_early = 0;
    // For interrupt(): the connection's socket once open (-1 before).
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_interrupted{false};
};
