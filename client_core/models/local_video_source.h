// The things on this computer the user can share as content: display
// monitors and the visible top-level windows of other programs
// (LocalVideoSource), and the list of them in share-menu order
// (LocalVideoSourceList): monitors first, left to right, named by their place
// on the desk, then windows in the order the desktop lists them.
//
// Threads and locks: refresh runs on any thread (the share menu's: the GUI
// thread) and holds the tree lock for its whole run, the desktop's
// enumeration callbacks included. nextEvent runs on the GUI thread and takes
// the lock. The desktop's window-event thread reaches the list through a
// small forwarder that takes the tree lock first; the list stops the
// desktop's callbacks when it is given up, and a callback already running
// then finds no list and does nothing.
//
// Between refreshes the list follows the desktop's window events: a window
// shown anew is queued as an added source, a window gone as a removed one
// (both applied when the GUI thread pops them), and a rename retitles its
// source at once with a title-changed event.
//
// Ownership: sources are models of the tree; the list keeps pointers to those
// it holds and gives them up (signalDestroy) when a refresh no longer finds
// them, when their removed event is popped or when the list itself is given
// up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/client_core_models.h"
#include "client_core/os/os.h"

namespace ClientCore {
namespace Models {

class LocalVideoSourceList;

enum LOCAL_VIDEO_SOURCE_KIND : uint32_t {
    LOCAL_VIDEO_SOURCE_WINDOW = 0,
    LOCAL_VIDEO_SOURCE_MONITOR = 1,
};

// Where a monitor sits: the interface picks its icon by it.
enum MONITOR_POSITION : int {
    MONITOR_POSITION_ONLY = 0,  // "Desktop"
    MONITOR_POSITION_LEFT = 1,
    MONITOR_POSITION_CENTRE = 2,
    MONITOR_POSITION_RIGHT = 3,
};

// What a source is made from: a window (title, handle) or a monitor (handle
// and rectangle in desktop coordinates; its title comes from the list).
struct LocalVideoSourceCreation {
    uint32_t kind = LOCAL_VIDEO_SOURCE_WINDOW;
    const char* name = nullptr;  // the window's title, cut to 255 bytes
    uintptr_t window = 0;
    uintptr_t monitor = 0;
    int32_t left = 0, right = 0, top = 0, bottom = 0;
};

class LocalVideoSource : public Model {
public:
    enum EVENT_KIND : uint32_t { EVENT_TITLE_CHANGED = 0 };
    // A title-changed event may carry the new title: the source takes it
    // when the event is popped, so that the title changes only on the GUI
    // thread.
    class Event {
    public:
        explicit Event(uint32_t kind) : m_kind(kind) {}
        Event(uint32_t kind, const char* title) : m_kind(kind), m_title(title ? title : "") {
            m_hasTitle = true;
        }
        uint32_t getKind() const { return m_kind; }
        bool hasTitle() const { return m_hasTitle; }
        const char* getTitle() const { return m_title.c_str(); }

    private:
        uint32_t m_kind;
        std::string m_title;
        bool m_hasTitle = false;
    };

    // May be made at any time, even while the tree is torn down.
    LocalVideoSource(UserModels* user, const LocalVideoSourceCreation& creation);
    // Tree lock held; leaves its list.
    ~LocalVideoSource() override;

    // "  %s\n" with the title, then the monitor rectangle or the window id
    // and its style words (tree lock held).
    void dump(TextWriter* writer) override;

    // GUI thread or tree lock held: the title changes only there. Copies the
    // title, cut and terminated; answers its length.
    size_t getTitle(char* buffer, size_t length) const;
    const char* getName() const { return m_title; }
    uint32_t getSourceKind() const { return m_kind; }
    bool isMonitor() const { return m_kind == LOCAL_VIDEO_SOURCE_MONITOR; }
    uintptr_t getWindow() const { return m_window; }
    uintptr_t getMonitor() const { return m_monitor; }
    int getMonitorPosition() const { return m_monitorPosition; }
    int32_t getLeft() const { return m_left; }
    int32_t getRight() const { return m_right; }
    int32_t getTop() const { return m_top; }
    int32_t getBottom() const { return m_bottom; }

    // GUI thread (takes the tree lock): the oldest event, or null; a title
    // it carries is applied.
    std::unique_ptr<Event> nextEvent();

private:
    friend class LocalVideoSourceList;
    // Tree lock held.
    void setTitle(const char* title);

    const uint32_t m_kind;
    const uintptr_t m_window;
    const uintptr_t m_monitor;
    const int32_t m_left, m_right, m_top, m_bottom;
    char m_title[256] = {};
    int m_monitorPosition = MONITOR_POSITION_ONLY;
    bool m_seen = false;                     // tree lock; scratch of a refresh
    LocalVideoSourceList* m_list = nullptr;  // tree lock; the list that holds this source
    ModelEventQueue<Event> m_events;         // tree lock
};

class LocalVideoSourceListEnumerator {
public:
    virtual ~LocalVideoSourceListEnumerator() = default;
    virtual void visit(LocalVideoSource* source) = 0;
};

// What presenting through the active call means to the list: wired by the
// user models to their active call. Called with the tree lock held (on the
// desktop's window-event thread), so neither operation may call a media
// session, whose lock comes before the tree lock: the change is recorded and
// applied once the lock has been released.
class LocalSourcePresentation {
public:
    virtual ~LocalSourcePresentation() = default;
    // The source the active call presents; null without an active call.
    virtual LocalVideoSource* activeCallPresentedSource() = 0;
    // The active call presents nothing from now on.
    virtual void stopActiveCallPresentation() = 0;
};

// What the list asks of the desktop. The models link no display library: the
// program puts in the real one (client_core/os/desktop) before it makes the
// user models, tests their own; without one the list sees no windows and no
// monitors.
struct LocalVideoSourceDesktop {
    bool (*enumerateMonitors)(Os::MonitorVisitor* visitor);
    bool (*enumerateWindows)(Os::WindowVisitor* visitor);
    void (*startWindowMonitoring)(std::shared_ptr<Os::WindowEventHandler> handler);
    void (*stopWindowMonitoring)(const Os::WindowEventHandler* handler);
    void (*startMonitorMonitoring)(std::shared_ptr<Os::MonitorEventHandler> handler);
    void (*stopMonitorMonitoring)(const Os::MonitorEventHandler* handler);
};
// The desktop lists made from now on use (null: none). Before the user
// models are made; desktop outlives them.
void setLocalVideoSourceDesktop(const LocalVideoSourceDesktop* desktop);

class LocalVideoSourceList : public Model,
                             public Os::WindowVisitor,
                             public Os::MonitorVisitor,
                             public Os::WindowEventHandler,
                             public Os::MonitorEventHandler {
public:
    enum EVENT_KIND : uint32_t { EVENT_ADDED = 0, EVENT_REMOVED = 1 };
    class Event {
    public:
        Event(uint32_t kind, LocalVideoSource* source) : m_kind(kind), m_source(source) {}
        uint32_t getKind() const { return m_kind; }
        LocalVideoSource* getSource() const { return m_source; }

    private:
        uint32_t m_kind;
        LocalVideoSource* m_source;  // a model of the same tree
    };

    // Tree lock held. Starts the desktop's window events and monitor polling
    // for this list.
    explicit LocalVideoSourceList(UserModels* user);
    // Tree lock held: stops the desktop's callbacks and gives up every source
    // still held or queued.
    ~LocalVideoSourceList() override;
    // Tree lock held: stops the desktop's callbacks and gives the sources up
    // with the list.
    void signalDestroy() override;
    // GUI thread, without the tree lock, before the tree is shut down: stops
    // the desktop's callbacks and waits for one in flight to return, so that
    // none reaches the tree after it has gone.
    void stopDesktopEvents();

    // Tree lock held, any thread: the active call's presentation (null: none).
    void setPresentation(LocalSourcePresentation* presentation) { m_presentation = presentation; }

    // GUI thread or tree lock held: visits the sources in list order (the
    // enumerator may be null); answers their number.
    uint32_t enumerate(LocalVideoSourceListEnumerator* enumerator);
    // Any thread; takes the tree lock for its whole run: re-reads the
    // monitors and windows, inserting new sources at once, naming the
    // monitors quietly and giving up those no longer found. Queues nothing.
    void refresh();
    // Tree lock held. At once: inserted now; otherwise an added event is
    // queued and the source inserted when it is popped. Nothing when an
    // event for the source is queued already.
    void addSource(LocalVideoSource* source, bool atOnce);
    // Tree lock held: the same as addSource at once.
    void add(LocalVideoSource* source) { addSource(source, true); }
    // GUI thread (takes the tree lock): pops and applies one event. An added
    // source is inserted; a removed one leaves the list and is given up (its
    // adapter lives until the posted release is handled, so the caller may
    // still name it). Monitors are renamed after either.
    std::unique_ptr<Event> nextEvent();

    // Tree lock held.
    uint32_t sourceCount() const { return static_cast<uint32_t>(m_sources.size()); }
    LocalVideoSource* sourceAt(uint32_t index) const { return m_sources.at(index); }
    size_t pendingEventCount() const { return m_events.size(); }

    // --- the desktop's callbacks --------------------------------------------
    // Enumeration (inside refresh, tree lock held).
    void visit(const Os::MonitorRecord& monitor) override;
    void visit(const Os::WindowRecord& window) override;
    // Any thread, tree lock held (the desktop's forwarder takes it): a
    // window that goes away stops being presented by the active call, and
    // its source's removal is queued (a source still waiting to be added is
    // dropped instead). The source stays listed until the event is popped.
    void windowGone(const Os::WindowRecord& window) override;
    // A window shown that no source holds gets one, queued as added; one
    // whose removal waits keeps its source. Repeats change nothing.
    void windowShown(const Os::WindowRecord& window) override;
    // The window's source takes the new title (with a title-changed event
    // once it is listed).
    void windowRenamed(const Os::WindowRecord& window) override;
    // Monitors are picked up by the next refresh.
    void monitorAdded(const Os::MonitorRecord&) override {}
    void monitorRemoved(const Os::MonitorRecord&) override {}
    void monitorChanged(const Os::MonitorRecord&) override {}

private:
    friend class LocalVideoSource;
    class Hooks;
    void forget(LocalVideoSource* source);
    void insert(LocalVideoSource* source);
    // Tree lock held: the listed window source with the handle, or null.
    LocalVideoSource* listedWindow(uintptr_t window) const;
    // Tree lock held: the queued event of kind for the window, or end.
    std::deque<std::unique_ptr<Event>>::iterator queuedWindow(uint32_t kind, uintptr_t window);
    void retitle(LocalVideoSource* source, const char* title, bool listed) VN_REQUIRES(modelTree);
    void nameMonitors(bool quietly) VN_REQUIRES(modelTree);
    void stopHooks();
    LocalVideoSource* makeSource(const LocalVideoSourceCreation& creation);

    const LocalVideoSourceDesktop* const m_desktop;
    std::shared_ptr<Hooks> m_hooks;                     // tree lock
    std::vector<LocalVideoSource*> m_sources;           // tree lock; models of the same tree
    std::deque<std::unique_ptr<Event>> m_events;        // tree lock
    LocalSourcePresentation* m_presentation = nullptr;  // tree lock; outlives its use
};

}  // namespace Models
}  // namespace ClientCore
