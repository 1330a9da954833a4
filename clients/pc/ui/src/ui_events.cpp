/*
 * Carries two notices to the main window as Qt events: a relaunch with its argument texts, and a
 * change of interfaces. A relaunch that finds no window waits in a list until
 * deliverPendingRelaunches() runs with one, whereas an interface change is then dropped. Both
 * event types register with Qt once, on first use.
 */
#include "clients/pc/ui/ui_events.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "client_core/qt_ui/post_event.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "platform/annotations/annotated_mutex.h"

namespace Desko {
namespace Ui {

QEvent::Type EventProcessRestarted::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// The texts are decoded into the event's own strings, so the caller's array may go once this
// returns. A negative count becomes 0 and reads nothing.
EventProcessRestarted::EventProcessRestarted(int count, char** texts)
    : QEvent(eventType()), m_count(count < 0 ? 0 : count) {
    for (int i = 0; i < m_count; ++i) m_arguments << QString::fromLocal8Bit(texts[i]);
}

QEvent::Type EventInterfacesChanged::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void registerUiEventTypes() {
    EventProcessRestarted::eventType();
    EventInterfacesChanged::eventType();
}

namespace {
// Lock order: g_pendingMutex only; the window pointer is read under it so a
// hand-off is either posted or kept, never lost between the two.
VnStdMutex g_pendingMutex;
std::vector<std::unique_ptr<EventProcessRestarted>> g_pendingRelaunches
    VN_GUARDED_BY(g_pendingMutex);
}  // namespace

void processRelaunched(int count, char** texts) {
    VnStdLock hold(g_pendingMutex);
    if (MainWindow* window = getMainWindow()) {
        ClientCore::QtUi::postEvent(window, new EventProcessRestarted(count, texts));
    } else {
        g_pendingRelaunches.push_back(std::make_unique<EventProcessRestarted>(count, texts));
    }
}

void deliverPendingRelaunches() {
    VnStdLock hold(g_pendingMutex);
    MainWindow* window = getMainWindow();
    if (!window) return;
    // release() hands each event to the queue, oldest first; the emptied pointers left behind are
    // then cleared.
    for (auto& event : g_pendingRelaunches) ClientCore::QtUi::postEvent(window, event.release());
    g_pendingRelaunches.clear();
}

void postInterfacesChanged() {
    if (MainWindow* window = getMainWindow()) {
        ClientCore::QtUi::postEvent(window, new EventInterfacesChanged);
    }
}

}  // namespace Ui
}  // namespace Desko
