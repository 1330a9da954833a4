#include "client_core/models/local_video_source.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>

#include "client_core/models/model_factories.h"
#include "client_core/models/server_object.h"
#include "client_core/models/src/text_copy.h"
#include "client_core/models/user_models.h"
#include "common/data_structures/vn_utf8.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {

namespace {

// Until the program puts in its desktop: no windows, no monitors, no events
// (as the real one answers without a display).
const LocalVideoSourceDesktop kNoDesktop = {
    [](Os::MonitorVisitor*) { return false; },       [](Os::WindowVisitor*) { return false; },
    [](std::shared_ptr<Os::WindowEventHandler>) {},  [](const Os::WindowEventHandler*) {},
    [](std::shared_ptr<Os::MonitorEventHandler>) {}, [](const Os::MonitorEventHandler*) {},
};

std::atomic<const LocalVideoSourceDesktop*> g_desktop{nullptr};

}  // namespace

void setLocalVideoSourceDesktop(const LocalVideoSourceDesktop* desktop) {
    g_desktop.store(desktop);
}

// ---- LocalVideoSource -------------------------------------------------------

LocalVideoSource::LocalVideoSource(UserModels* user, const LocalVideoSourceCreation& creation)
    : Model(user, "Local video source", true),
      m_kind(creation.kind),
      m_window(creation.kind == LOCAL_VIDEO_SOURCE_MONITOR ? 0 : creation.window),
      m_monitor(creation.kind == LOCAL_VIDEO_SOURCE_MONITOR ? creation.monitor : 0),
      m_left(creation.left),
      m_right(creation.right),
      m_top(creation.top),
      m_bottom(creation.bottom) {
    // A monitor's title comes from the list.
    if (m_kind != LOCAL_VIDEO_SOURCE_MONITOR) setTitle(creation.name);
}

LocalVideoSource::~LocalVideoSource() {
    if (m_list) m_list->forget(this);
}

// Titles are cut between UTF-8 characters, never inside one; a character
// the desktop already cut short at the end is dropped.
void LocalVideoSource::setTitle(const char* title) {
    std::string cut = cutUtf8(title, sizeof m_title - 1);
    size_t leading = 0, trailing = 0;
    if (vn_utf8_trim_partial(&leading, &trailing, cut.data(), cut.size()))
        cut.resize(cut.size() - trailing);
    copyCut(m_title, sizeof m_title, cut);
}

size_t LocalVideoSource::getTitle(char* buffer, size_t length) const {
    if (!buffer || length == 0) return 0;
    copyCut(buffer, length, cutUtf8(m_title, length - 1));
    return std::strlen(buffer);
}

std::unique_ptr<LocalVideoSource::Event> LocalVideoSource::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event = m_events.popLocked();
    if (event && event->hasTitle()) setTitle(event->getTitle());
    return event;
}

void LocalVideoSource::dump(TextWriter* writer) {
    writer->printf("  %s\n", m_title);
    if (isMonitor()) {
        writer->printf("  monitor position x:%d-%d y:%d-%d\n", m_left, m_right, m_top, m_bottom);
    } else {
        writer->printf("  window id: %d\n", static_cast<int>(m_window));
        // Windows of this desktop carry no style words.
        writer->printf("  styles %x\n", 0u);
        writer->printf("  exstyles %x\n", 0u);
    }
}

// ---- the desktop's callbacks ---------------------------------------------------
//
// The desktop holds this forwarder, not the list: it takes the tree lock
// before it looks at the list, and the list clears its pointer (under the
// same lock) and stops the desktop when it is given up. A callback that was
// waiting for the lock meanwhile then does nothing; the desktop's reference
// keeps the forwarder alive until such a callback has returned. The tree
// itself may go once it is shut down, so before that the gate is closed
// (without the tree lock) and a callback still inside is waited for.
class LocalVideoSourceList::Hooks : public Os::WindowEventHandler, public Os::MonitorEventHandler {
public:
    Hooks(UserModels* user, LocalVideoSourceList* list) : m_user(user), m_list(list) {}
    void windowGone(const Os::WindowRecord& window) override {
        forward(window, &LocalVideoSourceList::windowGone);
    }
    void windowShown(const Os::WindowRecord& window) override {
        forward(window, &LocalVideoSourceList::windowShown);
    }
    void windowRenamed(const Os::WindowRecord& window) override {
        forward(window, &LocalVideoSourceList::windowRenamed);
    }
    void monitorAdded(const Os::MonitorRecord&) override {}
    void monitorRemoved(const Os::MonitorRecord&) override {}
    void monitorChanged(const Os::MonitorRecord&) override {}
    // Tree lock held.
    void detach() { m_list = nullptr; }
    // Without the tree lock: no callback reaches the tree from now on; one
    // already inside has returned when this does.
    void close() {
        VnStdUniqueLock hold(m_gate);
        m_open = false;
        m_idle.wait(hold.native(), [this]() VN_REQUIRES(m_gate) { return m_inside == 0; });
    }

private:
    void forward(const Os::WindowRecord& window,
                 void (LocalVideoSourceList::*handle)(const Os::WindowRecord&)) {
        if (!enter()) return;
        TreeLock tree(*m_user);
        if (m_list) (m_list->*handle)(window);
        tree.unlock();
        leave();
    }
    bool enter() {
        VnStdLock hold(m_gate);
        if (!m_open) return false;
        ++m_inside;
        return true;
    }
    void leave() {
        {
            VnStdLock hold(m_gate);
            --m_inside;
        }
        m_idle.notify_all();
    }

    UserModels* const m_user;      // lives until close has returned
    LocalVideoSourceList* m_list;  // tree lock; null once the list is given up
    // Taken without the tree lock and never held while taking it.
    VnStdMutex m_gate;
    std::condition_variable m_idle;
    bool m_open VN_GUARDED_BY(m_gate) = true;
    int m_inside VN_GUARDED_BY(m_gate) = 0;  // callbacks past the gate
};

// ---- LocalVideoSourceList --------------------------------------------------------

LocalVideoSourceList::LocalVideoSourceList(UserModels* user)
    : Model(user, "Local video source list"),
      m_desktop(g_desktop.load() ? g_desktop.load() : &kNoDesktop),
      m_hooks(std::make_shared<Hooks>(user, this)) {
    m_desktop->startMonitorMonitoring(m_hooks);
    m_desktop->startWindowMonitoring(m_hooks);
}

LocalVideoSourceList::~LocalVideoSourceList() {
    stopHooks();
    for (LocalVideoSource* source : m_sources) {
        source->m_list = nullptr;
        if (!source->isDestroySignalled()) source->signalDestroy();
    }
    for (const auto& event : m_events) {
        LocalVideoSource* source = event->getSource();
        if (source && !source->isDestroySignalled()) source->signalDestroy();
    }
}

void LocalVideoSourceList::stopDesktopEvents() {
    TreeLock tree(*m_user);
    const std::shared_ptr<Hooks> hooks = m_hooks;
    tree.unlock();
    if (!hooks) return;
    m_desktop->stopWindowMonitoring(hooks.get());
    m_desktop->stopMonitorMonitoring(hooks.get());
    hooks->close();
}

void LocalVideoSourceList::stopHooks() {
    if (!m_hooks) return;
    m_hooks->detach();
    m_desktop->stopWindowMonitoring(m_hooks.get());
    m_desktop->stopMonitorMonitoring(m_hooks.get());
    m_hooks.reset();
}

void LocalVideoSourceList::signalDestroy() {
    stopHooks();
    for (LocalVideoSource* source : m_sources)
        if (!source->isDestroySignalled()) source->signalDestroy();
    for (const auto& event : m_events) {
        LocalVideoSource* source = event->getSource();
        if (source && !source->isDestroySignalled()) source->signalDestroy();
    }
    Model::signalDestroy();
}

uint32_t LocalVideoSourceList::enumerate(LocalVideoSourceListEnumerator* enumerator) {
    if (enumerator)
        for (LocalVideoSource* source : m_sources) enumerator->visit(source);
    return static_cast<uint32_t>(m_sources.size());
}

LocalVideoSource* LocalVideoSourceList::makeSource(const LocalVideoSourceCreation& creation) {
    const ModelFactories* factories = getModelFactories();
    if (!factories || !factories->newLocalVideoSource) return nullptr;
    return factories->newLocalVideoSource(m_user, creation);
}

void LocalVideoSourceList::refresh() {
    TreeLock tree(*m_user);
    for (LocalVideoSource* source : m_sources) source->m_seen = false;
    m_desktop->enumerateMonitors(this);
    // Before the unseen go: a monitor unplugged since the last refresh still
    // counts once, so the one left keeps its side until the next refresh.
    nameMonitors(true);
    m_desktop->enumerateWindows(this);
    std::vector<LocalVideoSource*> gone;
    for (LocalVideoSource* source : m_sources)
        if (!source->m_seen) gone.push_back(source);
    for (LocalVideoSource* source : gone) {
        forget(source);
        source->m_list = nullptr;
        source->signalDestroy();
    }
}

void LocalVideoSourceList::visit(const Os::MonitorRecord& monitor) {
    for (LocalVideoSource* source : m_sources) {
        if (source->isMonitor() && source->m_monitor == monitor.monitor) {
            source->m_seen = true;
            return;
        }
    }
    LocalVideoSourceCreation creation;
    creation.kind = LOCAL_VIDEO_SOURCE_MONITOR;
    creation.monitor = monitor.monitor;
    creation.left = monitor.left;
    creation.right = monitor.right;
    creation.top = monitor.top;
    creation.bottom = monitor.bottom;
    if (LocalVideoSource* source = makeSource(creation)) {
        insert(source);
        source->m_seen = true;
    }
}

void LocalVideoSourceList::visit(const Os::WindowRecord& window) {
    if (LocalVideoSource* source = listedWindow(window.window)) {
        source->m_seen = true;  // the title is not updated
        return;
    }
    // Its source waits for its added event: one source per window.
    if (queuedWindow(EVENT_ADDED, window.window) != m_events.end()) return;
    LocalVideoSourceCreation creation;
    creation.kind = LOCAL_VIDEO_SOURCE_WINDOW;
    creation.name = window.title;
    creation.window = window.window;
    if (LocalVideoSource* source = makeSource(creation)) {
        insert(source);
        source->m_seen = true;
    }
}

void LocalVideoSourceList::addSource(LocalVideoSource* source, bool atOnce) {
    if (!source || !checkLockHeld()) return;
    for (const auto& event : m_events)
        if (event->getSource() == source) return;
    if (atOnce) {
        insert(source);
        return;
    }
    m_events.push_back(std::make_unique<Event>(EVENT_ADDED, source));
    eventsPending();
}

void LocalVideoSourceList::insert(LocalVideoSource* source) {
    if (!VN_MODEL_CHECK(m_user, kModelsSourcePath, source->m_list == nullptr)) return;
    source->m_list = this;
    if (!source->isMonitor()) {
        m_sources.push_back(source);
        return;
    }
    vn_stdout_printf("Adding monitor\n");
    auto place = std::find_if(m_sources.begin(), m_sources.end(), [source](LocalVideoSource* s) {
        return !s->isMonitor() || s->m_left > source->m_left;
    });
    m_sources.insert(place, source);
}

void LocalVideoSourceList::nameMonitors(bool quietly) {
    size_t count = 0;
    for (LocalVideoSource* source : m_sources)
        if (source->isMonitor()) ++count;
    size_t k = 0;
    for (LocalVideoSource* source : m_sources) {
        if (!source->isMonitor()) continue;
        ++k;
        if (count == 1) {
            source->setTitle("Desktop");
            source->m_monitorPosition = MONITOR_POSITION_ONLY;
        } else if (k == 1) {
            source->setTitle("Left monitor");
            source->m_monitorPosition = MONITOR_POSITION_LEFT;
        } else if (k == count) {
            source->setTitle("Right monitor");
            source->m_monitorPosition = MONITOR_POSITION_RIGHT;
        } else {
            source->setTitle("Centre monitor");
            source->m_monitorPosition = MONITOR_POSITION_CENTRE;
        }
        if (!quietly)
            source->m_events.push(*source, std::make_unique<LocalVideoSource::Event>(
                                               LocalVideoSource::EVENT_TITLE_CHANGED));
    }
}

std::unique_ptr<LocalVideoSourceList::Event> LocalVideoSourceList::nextEvent() {
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event;
    if (!m_events.empty()) {
        event = std::move(m_events.front());
        m_events.pop_front();
        LocalVideoSource* source = event->getSource();
        if (event->getKind() == EVENT_ADDED) {
            insert(source);
            if (source->isMonitor()) nameMonitors(false);
        } else if (event->getKind() == EVENT_REMOVED) {
            forget(source);
            source->m_list = nullptr;
            if (!source->isDestroySignalled()) source->signalDestroy();
            if (source->isMonitor()) nameMonitors(false);
        }
    }
    return event;
}

void LocalVideoSourceList::windowGone(const Os::WindowRecord& window) {
    if (!m_user->checkLockHeld(kModelsSourcePath, __LINE__) || window.window == 0) return;
    LocalVideoSource* source = listedWindow(window.window);
    if (source && m_presentation && m_presentation->activeCallPresentedSource() == source)
        m_presentation->stopActiveCallPresentation();
    // Not yet listed: it never reaches the interface.
    auto added = queuedWindow(EVENT_ADDED, window.window);
    if (added != m_events.end()) {
        LocalVideoSource* unlisted = (*added)->getSource();
        m_events.erase(added);
        unlisted->signalDestroy();
        return;
    }
    if (!source || queuedWindow(EVENT_REMOVED, window.window) != m_events.end()) return;
    m_events.push_back(std::make_unique<Event>(EVENT_REMOVED, source));
    eventsPending();
}

void LocalVideoSourceList::windowShown(const Os::WindowRecord& window) {
    if (!m_user->checkLockHeld(kModelsSourcePath, __LINE__) || window.window == 0) return;
    // Hidden and shown again before the interface heard of it: kept.
    auto removed = queuedWindow(EVENT_REMOVED, window.window);
    if (removed != m_events.end()) m_events.erase(removed);
    if (LocalVideoSource* listed = listedWindow(window.window)) {
        retitle(listed, window.title, true);
        return;
    }
    auto added = queuedWindow(EVENT_ADDED, window.window);
    if (added != m_events.end()) {
        retitle((*added)->getSource(), window.title, false);
        return;
    }
    LocalVideoSourceCreation creation;
    creation.kind = LOCAL_VIDEO_SOURCE_WINDOW;
    creation.name = window.title;
    creation.window = window.window;
    if (LocalVideoSource* source = makeSource(creation)) addSource(source, false);
}

void LocalVideoSourceList::windowRenamed(const Os::WindowRecord& window) {
    if (!m_user->checkLockHeld(kModelsSourcePath, __LINE__) || window.window == 0) return;
    if (LocalVideoSource* listed = listedWindow(window.window)) {
        retitle(listed, window.title, true);
        return;
    }
    auto added = queuedWindow(EVENT_ADDED, window.window);
    if (added != m_events.end()) retitle((*added)->getSource(), window.title, false);
}

LocalVideoSource* LocalVideoSourceList::listedWindow(uintptr_t window) const {
    for (LocalVideoSource* source : m_sources)
        if (!source->isMonitor() && source->m_window == window) return source;
    return nullptr;
}

std::deque<std::unique_ptr<LocalVideoSourceList::Event>>::iterator
LocalVideoSourceList::queuedWindow(uint32_t kind, uintptr_t window) {
    return std::find_if(m_events.begin(), m_events.end(),
                        [kind, window](const std::unique_ptr<Event>& event) {
                            const LocalVideoSource* source = event->getSource();
                            return event->getKind() == kind && source && !source->isMonitor() &&
                                   source->m_window == window;
                        });
}

// A listed source's title is read by the GUI thread without the lock: it
// changes there, when the event is popped. One not yet listed is seen by
// nobody and takes it at once.
void LocalVideoSourceList::retitle(LocalVideoSource* source, const char* title, bool listed) {
    if (!listed) {
        source->setTitle(title);
        return;
    }
    if (cutUtf8(title, sizeof source->m_title - 1) == source->m_title) return;
    source->m_events.push(*source, std::make_unique<LocalVideoSource::Event>(
                                       LocalVideoSource::EVENT_TITLE_CHANGED, title));
}

void LocalVideoSourceList::forget(LocalVideoSource* source) {
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
    m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                  [source](const std::unique_ptr<Event>& event) {
                                      return event->getSource() == source;
                                  }),
                   m_events.end());
}

}  // namespace Models
}  // namespace ClientCore
