#include "clients/pc/models/local_video_source.h"

#include <QCoreApplication>
#include <QPixmap>
#include <atomic>
#include <deque>
#include <mutex>

#include "clients/pc/models/cross_thread_event.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"

namespace Desko {
namespace Models {
namespace {

QIcon noWindowIcon(uint32_t) {
    return QIcon();
}

// The loader's state, made once and kept for the process's life.
struct IconLoader {
    VnMutex* mutex = nullptr;            // "load_icon_mutex"
    std::deque<IconFetchTask*> pending;  // mutex; arrival order
    vn_semaphore* wakeUps = nullptr;     // one release per task
    std::atomic<WindowIconFetcher> fetcher{&noWindowIcon};
};

IconLoader g_loader;
// Held around each post to a source from another thread and taken once by
// the source before it handles an event: Qt's own queue lock lives in a
// library the race checker cannot see into, so this pairs the two for it.
std::mutex g_delivery;
std::atomic<bool> g_started{false};
QEvent::Type g_titleChanged = QEvent::None;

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
        const QIcon icon = g_loader.fetcher.load()(task->window());
        if (!icon.isNull()) {
            std::lock_guard<std::mutex> hold(g_delivery);
            emit task->iconLoaded(icon);
        }
        delete task;
    }
}

}  // namespace

bool initialiseIconLoader() {
    if (g_started.load(std::memory_order_acquire)) return true;
    g_titleChanged = static_cast<QEvent::Type>(QEvent::registerEventType());
    g_loader.mutex = VN_MUTEX_CREATE("load_icon_mutex");
    g_loader.wakeUps = vn_semaphore_create(0);
    if (!g_loader.mutex || !g_loader.wakeUps) return false;
    if (!vn_thread_start(&runIconLoader, nullptr)) return false;
    g_started.store(true, std::memory_order_release);
    return true;
}

void queueIconFetch(IconFetchTask* task) {
    if (!task) return;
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
        auto* task = new IconFetchTask(window);
        // The loader deletes the task; tie it to the long-lived GUI thread
        // rather than to the thread that found the window, which may end.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            task->moveToThread(application->thread());
        }
        // Connected before it is queued, so the icon cannot arrive unseen; the
        // task lives on the loader thread, so the call is queued to this one.
        connect(task, &IconFetchTask::iconLoaded, this, &LocalVideoSource::updateIcon);
        queueIconFetch(task);
    }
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
    return ModelBase::event(event);
}

}  // namespace Models
}  // namespace Desko
