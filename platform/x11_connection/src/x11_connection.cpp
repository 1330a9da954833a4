#include "platform/x11_connection/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xge.h>
#include <X11/extensions/sync.h>
#include <xcb/xcb.h>

#include "platform/annotations/annotated_mutex.h"

namespace {

// Xlib's shared state (its extension list, the display locks) is guarded
// only once XInitThreads ran, and that must come before any other Xlib call
// of the process, so it runs when the program loads. The opens below call it
// again in case one comes from another file's static initialiser first;
// after the first call it does nothing.
[[maybe_unused]] const bool g_xlibThreadsReady = XInitThreads() != 0;

// Held around every open and close of an X connection in the process, Xlib
// or xcb: both reach libXau, and XOpenDisplay runs over xcb_connect.
//
// libXext keeps a process-wide table of displays per extension and makes it
// on first use, with no lock around the check and the making: two threads
// that first use one at once each make a table, and the display records of
// the table that loses are never freed (LeakSanitizer saw 272 bytes). Every
// extension use also enters the display in the table of the Generic Event
// extension (XGE), which is dropped again whenever its last display closes,
// so its making comes back with every new first display. Hence every Xlib
// display is entered in the XGE table here, under the lock, as it opens:
// while any display of ours is open the table lives, and it is made anew
// only here. The first display also makes the MIT-SHM and SYNC tables, which
// stay. libXfixes and libXdamage keep static tables and need nothing of the
// kind.
struct Connections {
    VnStdMutex lock;
    bool extension_tables_made VN_GUARDED_BY(lock) = false;
};

Connections& connections() {
    static Connections* all = new Connections;  // outlives every static destructor
    return *all;
}

void enterExtensionTables(Connections& all, Display* display) VN_REQUIRES(all.lock) {
    if (!display) return;
    int event_base = 0, error_base = 0;
    (void)XGEQueryExtension(display, &event_base, &error_base);
    if (all.extension_tables_made) return;
    all.extension_tables_made = true;
    (void)XShmQueryExtension(display);
    (void)XSyncQueryExtension(display, &event_base, &error_base);
}

}  // namespace

Display* vn_x11_open_display(const char* name) {
    Connections& all = connections();
    VnStdLock hold(all.lock);
    XInitThreads();
    Display* display = XOpenDisplay(name);
    enterExtensionTables(all, display);
    return display;
}

void vn_x11_close_display(Display* display) {
    if (!display) return;
    VnStdLock hold(connections().lock);
    XCloseDisplay(display);
}

void vn_x11_locked_use(Display* display, void (*use)(Display*, void*), void* context) {
    VnStdLock hold(connections().lock);
    use(display, context);
}

xcb_connection_t* vn_xcb_connect(const char* name, int* screen) {
    VnStdLock hold(connections().lock);
    return xcb_connect(name, screen);
}

void vn_xcb_disconnect(xcb_connection_t* connection) {
    if (!connection) return;
    VnStdLock hold(connections().lock);
    xcb_disconnect(connection);
}
