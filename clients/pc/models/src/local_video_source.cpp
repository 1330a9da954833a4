#include "clients/pc/models/local_video_source.h"

#include <QPixmap>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "client_core/qt_ui/post_event.h"
#include "common/vn_environment/vn_mutex.h"
#include "platform/annotations/annotated_mutex.h"

namespace Desko {
namespace Models {
namespace {

QIcon noWindowIcon(uint32_t) {
    return QIcon();
}

// Held around each post to a source from another thread and taken once by
// the source before it handles an event: Qt's own queue lock lives in a
// library the race checker cannot see into, so this pairs the two for it.
VnStdMutex g_delivery;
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
        VnStdLock holdSource(lock);
        if (!source) return;
        VnStdLock hold(g_delivery);
        ClientCore::QtUi::postEvent(source, new EventIconLoaded(icon));
    }
    void clear() {
        VnStdLock holdSource(lock);
        source = nullptr;
    }
    VnStdMutex lock VN_ACQUIRED_BEFORE(g_delivery);
    LocalVideoSource* source VN_GUARDED_BY(lock);  // null once the source is gone
};

namespace {

// One request for a window's icon.
struct IconFetchTask {
    uint32_t window;
    std::shared_ptr<IconTarget> target;
};

// The loader: one thread that takes the tasks in arrival order. It owns the
// tasks not yet taken; stop drops them, wakes the thread and joins it (a
// fetch under way finishes first: the fetcher bounds its own wait).
class IconLoader {
public:
    IconLoader() = default;
    ~IconLoader() { stop(); }
    IconLoader(const IconLoader&) = delete;
    IconLoader& operator=(const IconLoader&) = delete;

    // Once; false when the thread cannot be started.
    bool start() {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // Any thread; a stopped loader drops the task.
    void queue(IconFetchTask task) {
        {
            VnNamedMutexLock hold(m_mutex);
            if (m_stopping) return;
            m_pending.push_back(std::move(task));
        }
        m_wakeUp.notify_one();
    }
    // Any thread but the loader's own; again: nothing.
    void stop() {
        {
            VnNamedMutexLock hold(m_mutex);
            m_stopping = true;
            m_pending.clear();
        }
        m_wakeUp.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }
    std::atomic<WindowIconFetcher> fetcher{&noWindowIcon};

private:
    void run() {
        for (;;) {
            IconFetchTask task;
            {
                VnNamedMutexLock hold(m_mutex);
                m_wakeUp.wait(m_mutex, [this]() VN_REQUIRES(m_mutex) {
                    return m_stopping || !m_pending.empty();
                });
                if (m_stopping) return;
                task = std::move(m_pending.front());
                m_pending.pop_front();
            }
            const QIcon icon = fetcher.load()(task.window);
            if (!icon.isNull()) task.target->post(icon);
        }
    }

    VnNamedMutex m_mutex{"load_icon_mutex"};
    std::condition_variable_any m_wakeUp;                        // waits on m_mutex
    std::deque<IconFetchTask> m_pending VN_GUARDED_BY(m_mutex);  // arrival order
    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

// Made by initialiseIconLoader, stopped by shutDownIconLoader or at exit.
std::unique_ptr<IconLoader> g_loader;
std::atomic<WindowIconFetcher> g_fetcher{&noWindowIcon};

// Hands the task to the loader (any thread).
void queueIconFetch(IconFetchTask task) {
    // No loader: the source keeps its empty icon.
    if (!g_started.load(std::memory_order_acquire)) return;
    g_loader->queue(std::move(task));
}

}  // namespace

bool initialiseIconLoader() {
    if (g_started.load(std::memory_order_acquire)) return true;
    if (g_titleChanged == QEvent::None) {
        g_titleChanged = static_cast<QEvent::Type>(QEvent::registerEventType());
        g_iconLoaded = static_cast<QEvent::Type>(QEvent::registerEventType());
    }
    auto loader = std::make_unique<IconLoader>();
    loader->fetcher.store(g_fetcher.load());
    if (!loader->start()) return false;
    g_loader = std::move(loader);
    g_started.store(true, std::memory_order_release);
    return true;
}

void shutDownIconLoader() {
    if (!g_started.exchange(false, std::memory_order_acq_rel)) return;
    g_loader.reset();
}

void setWindowIconFetcher(WindowIconFetcher fetcher) {
    g_fetcher.store(fetcher ? fetcher : &noWindowIcon);
    if (g_started.load(std::memory_order_acquire)) g_loader->fetcher.store(g_fetcher.load());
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
        queueIconFetch(IconFetchTask{window, m_iconTarget});
    }
}

LocalVideoSource::~LocalVideoSource() {
    if (m_iconTarget) m_iconTarget->clear();
}

void LocalVideoSource::titleChanged() {
    VnStdLock hold(g_delivery);
    ClientCore::QtUi::postEvent(this, new QEvent(g_titleChanged));
}

void LocalVideoSource::updateIcon(QIcon icon) {
    m_icon = icon;
    emit signalTitleChanged();
}

void LocalVideoSource::processModelEvent() {
    std::unique_ptr<ClientCore::Models::LocalVideoSource::Event> event = nextEvent();
    if (event && event->getKind() == ClientCore::Models::LocalVideoSource::EVENT_TITLE_CHANGED)
        emit signalTitleChanged();
}

bool LocalVideoSource::event(QEvent* event) {
    ClientCore::QtUi::receivedPostedEvent(event);
    { VnStdLock hold(g_delivery); }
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
