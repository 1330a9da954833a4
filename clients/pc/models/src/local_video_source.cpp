#include "clients/pc/models/local_video_source.h"

#include <QPixmap>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "clients/pc/models/cross_thread_event.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"

namespace Desko {
namespace Models {
namespace {

QIcon noWindowIcon(uint32_t) {
    return QIcon();
}

// Held around each post to a source from another thread and taken once by
// the source before it handles an event: Qt's own queue lock lives in a
// library the race checker cannot see into, so this pairs the two for it.
std::mutex g_delivery;
std::atomic<bool> g_started{false};
QEvent::Type g_titleChanged = QEvent::None;
QEvent::Type g_iconLoaded = QEvent::None;

// A window's icon, posted to its source.
class EventIconLoaded : public QEvent {
public:
    explicit EventIconLoaded(QIcon icon) : QEvent(g_iconLoaded), icon(std::move(icon)) {}
    const QIcon icon;
};

}  // namespace

// The loader posts a window's icon to its source only while the source
// exists: the source clears its side when it goes, and Qt drops what was
// posted to it and not yet delivered. (A queued signal would leave its slot
// object to be freed on the loader thread, after the GUI thread's call, in
// an order the race checker cannot see.)
struct IconTarget {
    explicit IconTarget(LocalVideoSource* source) : source(source) {}
    void post(const QIcon& icon) {
        std::lock_guard<std::mutex> holdSource(lock);
        if (!source) return;
        std::lock_guard<std::mutex> hold(g_delivery);
        postAcross(source, new EventIconLoaded(icon));
    }
    void clear() {
        std::lock_guard<std::mutex> holdSource(lock);
        source = nullptr;
    }
    std::mutex lock;
    LocalVideoSource* source;  // lock; null once the source is gone
};

namespace {

// One request for a window's icon; the loader deletes it when done.
struct IconFetchTask {
    uint32_t window;
    std::shared_ptr<IconTarget> target;
};

// The loader's state, made once and kept for the process's life.
struct IconLoader {
    VnMutex* mutex = nullptr;            // "load_icon_mutex"
    std::deque<IconFetchTask*> pending;  // mutex; arrival order
    vn_semaphore* wakeUps = nullptr;     // one release per task
    std::atomic<WindowIconFetcher> fetcher{&noWindowIcon};
};

IconLoader g_loader;

void runIconLoader(void*) {
    for (;;) {
        vn_semaphore_wait(g_loader.wakeUps);
        IconFetchTask* task = nullptr;
        VN_MUTEX_LOCK(g_loader.mutex);
        if (!g_loader.pending.empty()) {
            task = g_loader.pending.front();
            g_loader.pending.pop_front();
        }
        VN_MUTEX_UNLOCK(g_loader.mutex);
        if (!task) continue;
        const QIcon icon = g_loader.fetcher.load()(task->window);
        if (!icon.isNull()) task->target->post(icon);
        delete task;
    }
}

// Hands the task to the loader, which deletes it when done (any thread).
void queueIconFetch(IconFetchTask* task) {
    if (!g_started.load(std::memory_order_acquire)) {
        // No loader: the source keeps its empty icon.
        delete task;
        return;
    }
    VN_MUTEX_LOCK(g_loader.mutex);
    g_loader.pending.push_back(task);
    VN_MUTEX_UNLOCK(g_loader.mutex);
    vn_semaphore_release(g_loader.wakeUps);
}

}  // namespace

bool initialiseIconLoader() {
    if (g_started.load(std::memory_order_acquire)) return true;
    g_titleChanged = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_iconLoaded = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_loader.mutex = VN_MUTEX_CREATE("load_icon_mutex");
    g_loader.wakeUps = vn_semaphore_create(0);
    if (!g_loader.mutex || !g_loader.wakeUps) return false;
    if (!vn_thread_start(&runIconLoader, nullptr)) return false;
    g_started.store(true, std::memory_order_release);
    return true;
}

void setWindowIconFetcher(WindowIconFetcher fetcher) {
    g_loader.fetcher.store(fetcher ? fetcher : &noWindowIcon);
}

QEvent::Type eventTitleChangedType() {
    return g_titleChanged;
}

LocalVideoSource::LocalVideoSource(ClientCore::Models::UserModels* user,
                                   const ClientCore::Models::LocalVideoSourceCreation& creation,
                                   uint32_t window)
    : ModelBase(), ClientCore::Models::LocalVideoSource(user, creation) {
    if (creation.kind == 1) {
        m_icon = QIcon(QStringLiteral(":/devices-list-desktop.png"));
        m_activeIcon = QIcon(QStringLiteral(":/devices-desktop-normal.png"));
    } else if (creation.kind == 0) {
        m_icon = QIcon(QPixmap());
        m_activeIcon = QIcon(QPixmap());
        m_iconTarget = std::make_shared<IconTarget>(this);
        queueIconFetch(new IconFetchTask{window, m_iconTarget});
    }
}

LocalVideoSource::~LocalVideoSource() {
    if (m_iconTarget) m_iconTarget->clear();
}

void LocalVideoSource::titleChanged() {
    std::lock_guard<std::mutex> hold(g_delivery);
    postAcross(this, new QEvent(g_titleChanged));
}

void LocalVideoSource::updateIcon(QIcon icon) {
    m_icon = icon;
    emit signalTitleChanged();
}

bool LocalVideoSource::event(QEvent* event) {
    receivedAcross(event);
    { std::lock_guard<std::mutex> hold(g_delivery); }
    if (g_titleChanged != QEvent::None && event->type() == g_titleChanged) {
        emit signalTitleChanged();
        return true;
    }
    if (g_iconLoaded != QEvent::None && event->type() == g_iconLoaded) {
        updateIcon(static_cast<EventIconLoaded*>(event)->icon);
        return true;
    }
    return ModelBase::event(event);
}

}  // namespace Models
}  // namespace Desko
