#include "clients/pc/ui/ui_events.h"

#include <QCoreApplication>

#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

QEvent::Type EventProcessRestarted::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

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

void processRelaunched(int count, char** texts) {
    if (MainWindow* window = getMainWindow()) {
        QCoreApplication::postEvent(window, new EventProcessRestarted(count, texts));
    }
}

void postInterfacesChanged() {
    if (MainWindow* window = getMainWindow()) {
        QCoreApplication::postEvent(window, new EventInterfacesChanged);
    }
}

}  // namespace Ui
}  // namespace Desko
