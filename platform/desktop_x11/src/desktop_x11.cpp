#include "platform/desktop_x11/desktop_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "platform/x11_connection/x11_connection.h"

namespace {

// Windows come and go while we read them: their errors are expected, and
// the default handler would end the process.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}
int quietIoError(Display*) {
    return 0;
}

void installErrorHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(ignoreError);
        XSetIOErrorHandler(quietIoError);
    });
}

struct Atoms {
    Atom netClientListStacking, netClientList, netWmName, utf8String, netWmPid, wmState, netWmState,
        netWmStateHidden, wmName, wmNormalHints;
    explicit Atoms(Display* d)
        : netClientListStacking(XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)),
          netClientList(XInternAtom(d, "_NET_CLIENT_LIST", False)),
          netWmName(XInternAtom(d, "_NET_WM_NAME", False)),
          utf8String(XInternAtom(d, "UTF8_STRING", False)),
          netWmPid(XInternAtom(d, "_NET_WM_PID", False)),
          wmState(XInternAtom(d, "WM_STATE", False)),
          netWmState(XInternAtom(d, "_NET_WM_STATE", False)),
          netWmStateHidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)),
          wmName(XA_WM_NAME),
          wmNormalHints(XA_WM_NORMAL_HINTS) {}
};

// Reads a property as an array of 32-bit items (longs in Xlib).
std::vector<unsigned long> readCardinals(Display* d, Window w, Atom property, Atom type) {
    std::vector<unsigned long> out;
    Atom actualType;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actualType, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// Copies at most size-1 bytes, cutting only between UTF-8 characters.
void copyUtf8(char* out, size_t size, const char* text, size_t length) {
    if (length > size - 1) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}

void readTitle(Display* d, const Atoms& atoms, Window w, char* out, size_t size) {
    out[0] = '\0';
    Atom actualType;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atoms.netWmName, 0, 1024, False, atoms.utf8String, &actualType,
                           &format, &count, &after, &data) == Success &&
        data && format == 8 && count > 0) {
        copyUtf8(out, size, reinterpret_cast<const char*>(data), count);
        XFree(data);
        return;
    }
    if (data) XFree(data);
    XTextProperty property;
    if (XGetWMName(d, w, &property) && property.value) {
        char** list = nullptr;
        int listCount = 0;
        if (Xutf8TextPropertyToTextList(d, &property, &list, &listCount) >= Success && list &&
            listCount > 0 && list[0])
            copyUtf8(out, size, list[0], std::strlen(list[0]));
        if (list) XFreeStringList(list);
        XFree(property.value);
    }
}

// The client window (the one with WM_STATE) of a top-level window; a
// reparenting window manager puts it inside a frame.
Window clientOf(Display* d, const Atoms& atoms, Window w, int depth = 0) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atoms.wmState, 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        type != None) {
        if (data) XFree(data);
        return w;
    }
    if (data) XFree(data);
    if (depth >= 2) return None;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = None;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == None; ++i)
            found = clientOf(d, atoms, children[i], depth + 1);
        if (children) XFree(children);
    }
    return depth == 0 && found == None ? w : found;
}

bool ownProcess(Display* d, const Atoms& atoms, Window w) {
    const std::vector<unsigned long> pid = readCardinals(d, w, atoms.netWmPid, XA_CARDINAL);
    return !pid.empty() && pid[0] == static_cast<unsigned long>(getpid());
}

bool minimised(Display* d, const Atoms& atoms, Window client) {
    const std::vector<unsigned long> state = readCardinals(d, client, atoms.wmState, atoms.wmState);
    if (!state.empty() && state[0] == IconicState) return true;
    for (unsigned long a : readCardinals(d, client, atoms.netWmState, XA_ATOM))
        if (a == atoms.netWmStateHidden) return true;
    return false;
}

// Viewable, not a pop-up (override-redirect), not minimised.
bool qualifies(Display* d, const Atoms& atoms, Window frame, Window client,
               XWindowAttributes* attributes) {
    if (!XGetWindowAttributes(d, frame, attributes)) return false;
    if (attributes->map_state != IsViewable || attributes->override_redirect) return false;
    return !minimised(d, atoms, client);
}

// A window has a sizing border unless its size hints pin it to one size.
bool resizable(Display* d, Window client) {
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(d, client, &hints, &supplied)) return true;
    const long both = PMinSize | PMaxSize;
    return (hints.flags & both) != both || hints.min_width != hints.max_width ||
           hints.min_height != hints.max_height;
}

// A display whose server went away: closing the dead connection would talk
// to it again, so it is only kept (reachable) for the life of the process.
void keepDeadDisplay(Display* d) {
    static VnStdMutex deadLock;
    static std::vector<Display*>* dead = new std::vector<Display*>;
    VnStdLock guard(deadLock);
    dead->push_back(d);
}

struct DisplayCloser {
    void operator()(Display* d) const { vn_x11_close_display(d); }
};

// Our displays are used from the monitor and window threads while the program
// (or a test) may use Xlib on others: they are opened and closed through
// x11_connection, which serialises the opens (libXau is not thread-safe) and
// turns on Xlib's own locking when the program loads.
Display* openDisplay() {
    installErrorHandlers();
    return vn_x11_open_display(nullptr);
}

// Top-level windows, top of the stack first, with their client windows.
std::vector<std::pair<Window, Window>> topLevelWindows(Display* d, const Atoms& atoms) {
    std::vector<std::pair<Window, Window>> out;
    const Window root = DefaultRootWindow(d);
    std::vector<unsigned long> clients =
        readCardinals(d, root, atoms.netClientListStacking, XA_WINDOW);
    if (clients.empty()) clients = readCardinals(d, root, atoms.netClientList, XA_WINDOW);
    if (!clients.empty()) {
        for (auto it = clients.rbegin(); it != clients.rend(); ++it) out.emplace_back(*it, *it);
        return out;
    }
    Window rootOut, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &rootOut, &parent, &children, &n)) return out;
    for (unsigned int i = n; i > 0; --i)
        out.emplace_back(children[i - 1], clientOf(d, atoms, children[i - 1]));
    if (children) XFree(children);
    return out;
}

struct WatchContext {
    VnDesktopWindowEventFunction function;
    void* context;
    bool* lost;  // set by the I/O error exit handler; owned by the thread
};

void report(Display* d, const Atoms& atoms, const WatchContext& watch, Window w) {
    const Window client = clientOf(d, atoms, w);
    if (ownProcess(d, atoms, client)) return;
    VnDesktopWindow record = {};
    record.handle = client;
    XWindowAttributes attributes;
    if (qualifies(d, atoms, w, client, &attributes)) {
        readTitle(d, atoms, client, record.title, sizeof(record.title));
        watch.function(watch.context, VN_DESKTOP_WINDOW_SHOWN, &record);
    } else {
        watch.function(watch.context, VN_DESKTOP_WINDOW_GONE, &record);
    }
}

// Reports until the display goes away or wakeFd becomes readable (the
// process ends).
void watchWindows(Display* d, WatchContext watch, int wakeFd) {
    const Atoms atoms(d);
    const Window root = DefaultRootWindow(d);
    // Property changes of every top-level window tell us about renames.
    for (const auto& w : topLevelWindows(d, atoms)) XSelectInput(d, w.second, PropertyChangeMask);
    XSync(d, False);
    const int fd = ConnectionNumber(d);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            switch (event.type) {
                case CreateNotify:
                    if (event.xcreatewindow.parent != root) break;
                    XSelectInput(d, event.xcreatewindow.window, PropertyChangeMask);
                    report(d, atoms, watch, event.xcreatewindow.window);
                    break;
                case MapNotify:
                    if (event.xmap.event == root) report(d, atoms, watch, event.xmap.window);
                    break;
                case UnmapNotify:
                    if (event.xunmap.event == root) report(d, atoms, watch, event.xunmap.window);
                    break;
                case DestroyNotify:
                    if (event.xdestroywindow.event == root) {
                        // Nothing can be read of a destroyed window.
                        VnDesktopWindow record = {};
                        record.handle = event.xdestroywindow.window;
                        watch.function(watch.context, VN_DESKTOP_WINDOW_GONE, &record);
                    }
                    break;
                case PropertyNotify: {
                    const Atom a = event.xproperty.atom;
                    if (a != atoms.wmName && a != atoms.netWmName) break;
                    const Window w = event.xproperty.window;
                    if (ownProcess(d, atoms, w) || !resizable(d, w)) break;
                    VnDesktopWindow record = {};
                    record.handle = w;
                    readTitle(d, atoms, w, record.title, sizeof(record.title));
                    watch.function(watch.context, VN_DESKTOP_WINDOW_RENAMED, &record);
                    break;
                }
                default:
                    break;
            }
        }
        if (*watch.lost) break;
        struct pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(p, 2, -1);
        if (ready < 0) continue;  // interrupted
        if (p[1].revents) {
            vn_x11_close_display(d);
            delete watch.lost;
            return;
        }
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
    keepDeadDisplay(d);
    delete watch.lost;
    watch.function(watch.context, VN_DESKTOP_WATCH_ENDED, nullptr);
}

void noExit(Display*, void* lost) {
    *static_cast<bool*>(lost) = true;
}

// The watch threads. Each opens and uses its own display, never shared with
// another thread; at process exit they are woken, and waited for.
class Watches {
public:
    ~Watches() {
        VnStdLock hold(m_mutex);
        for (Watch& w : m_watches) {
            const char byte = 0;
            if (write(w.wake[1], &byte, 1) < 0) {
                // The pipe is empty and open: the write cannot fail.
            }
        }
        for (Watch& w : m_watches) {
            if (w.thread.joinable()) w.thread.join();
            close(w.wake[0]);
            close(w.wake[1]);
        }
    }
    bool start(VnDesktopWindowEventFunction function, void* context) {
        reapEnded();
        Watch w;
        if (pipe2(w.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        std::promise<bool> opened;
        std::future<bool> answer = opened.get_future();
        const int wakeFd = w.wake[0];
        std::shared_ptr<std::atomic<bool>> ended = w.ended;
        w.thread = std::thread([function, context, wakeFd, &opened, ended] {
            runWatch(function, context, wakeFd, &opened);
            ended->store(true);
        });
        if (!answer.get()) {
            w.thread.join();
            close(w.wake[0]);
            close(w.wake[1]);
            return false;
        }
        VnStdLock hold(m_mutex);
        m_watches.push_back(std::move(w));
        return true;
    }

private:
    struct Watch {
        int wake[2] = {-1, -1};
        std::thread thread;
        // Set as the thread returns (its display went away).
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    };
    // The watch thread's body: opens its display, tells opened, reports.
    static void runWatch(VnDesktopWindowEventFunction function, void* context, int wakeFd,
                         std::promise<bool>* opened) {
        Display* d = openDisplay();
        if (!d) {
            opened->set_value(false);
            return;
        }
        // A lost server must end the watch thread, not the process.
        bool* lost = new bool(false);
        XSetIOErrorExitHandler(d, noExit, lost);
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
        opened->set_value(true);
        watchWindows(d, WatchContext{function, context, lost}, wakeFd);
    }
    // Joins the watches whose display went away, so that restarts after
    // lost servers do not pile up threads and pipes.
    void reapEnded() {
        std::vector<Watch> ended;
        {
            VnStdLock hold(m_mutex);
            for (auto it = m_watches.begin(); it != m_watches.end();) {
                if (it->ended->load()) {
                    ended.push_back(std::move(*it));
                    it = m_watches.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Watch& w : ended) {
            w.thread.join();
            close(w.wake[0]);
            close(w.wake[1]);
        }
    }
    VnStdMutex m_mutex;
    std::vector<Watch> m_watches VN_GUARDED_BY(m_mutex);
};

Watches& watches() {
    static Watches all;
    return all;
}

}  // namespace

bool vn_desktop_enumerate_windows(VnDesktopWindowVisit visit, void* context) {
    std::unique_ptr<Display, DisplayCloser> display(openDisplay());
    if (!display || !visit) return false;
    Display* d = display.get();
    const Atoms atoms(d);
    const Window root = DefaultRootWindow(d);
    for (const auto& w : topLevelWindows(d, atoms)) {
        XWindowAttributes attributes;
        if (!qualifies(d, atoms, w.first, w.second, &attributes)) continue;
        if (attributes.width <= 0 || attributes.height <= 0) continue;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, w.first, root, 0, 0, &x, &y, &child);
        VnDesktopWindow record = {};
        record.handle = w.second;
        readTitle(d, atoms, w.second, record.title, sizeof(record.title));
        record.left = x;
        record.top = y;
        record.right = x + attributes.width;
        record.bottom = y + attributes.height;
        visit(context, &record);
    }
    return true;
}

namespace {

// The display of the monitor listings, kept open from one to the next:
// the monitor poll lists every second, and opening a display costs this
// process and the server a dozen round trips each time. It is opened again
// for another $DISPLAY, and after its server went away (noticed by the
// I/O error exit handler, which then leaves the process running).
class MonitorDisplay {
public:
    // The display to list with now; null when none can be opened.
    Display* get() {
        const char* wanted = std::getenv("DISPLAY");
        const std::string name = wanted ? wanted : "";
        if (m_display && (*m_lost || name != m_name)) {
            if (*m_lost) {
                keepDeadDisplay(m_display);
            } else {
                vn_x11_close_display(m_display);
            }
            m_display = nullptr;
            delete m_lost;
            m_lost = nullptr;
        }
        if (m_display) return m_display;
        m_display = openDisplay();
        if (!m_display) return nullptr;
        m_name = name;
        m_lost = new bool(false);
        XSetIOErrorExitHandler(m_display, noExit, m_lost);
        return m_display;
    }
    bool lost() const { return m_lost && *m_lost; }

private:
    Display* m_display = nullptr;
    bool* m_lost = nullptr;  // set by the I/O error exit handler
    std::string m_name;      // the $DISPLAY it was opened for
};

}  // namespace

bool vn_desktop_enumerate_monitors(VnDesktopMonitor* out, int max, int* count) {
    if (count) *count = 0;
    // libXrandr keeps one process-wide list of the displays it has seen and
    // changes it on a display's first use and on its close without a lock
    // of its own: the monitor poll and a refresh at once lost entries. One
    // enumeration at a time, on the one kept display.
    static VnStdMutex oneAtATime;
    static MonitorDisplay* const kept = new MonitorDisplay;  // for the process
    VnStdLock hold(oneAtATime);
    if (!out || !count || max < 0) return false;
    Display* d = kept->get();
    if (!d) return false;
    int eventBase, errorBase, major = 0, minor = 0;
    int n = 0;
    XRRMonitorInfo* monitors = nullptr;
    if (XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5)))
        monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    if (monitors && n > 0) {
        for (int i = 0; i < n && *count < max; ++i) {
            VnDesktopMonitor& m = out[(*count)++];
            m.handle = monitors[i].name;
            m.left = monitors[i].x;
            m.top = monitors[i].y;
            m.right = monitors[i].x + monitors[i].width;
            m.bottom = monitors[i].y + monitors[i].height;
        }
    } else if (max > 0) {
        // No monitor list: the screen is the one monitor.
        Screen* screen = DefaultScreenOfDisplay(d);
        VnDesktopMonitor& m = out[(*count)++];
        m.handle = 1;
        m.left = 0;
        m.top = 0;
        m.right = WidthOfScreen(screen);
        m.bottom = HeightOfScreen(screen);
    }
    if (monitors) XRRFreeMonitors(monitors);
    // A server lost during the listing answered nothing true.
    if (kept->lost()) *count = 0;
    return !kept->lost();
}

bool vn_desktop_watch_windows(VnDesktopWindowEventFunction function, void* context) {
    if (!function) return false;
    return watches().start(function, context);
}
