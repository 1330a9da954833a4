// Events posted to the main window from other threads: a later start of the
// program handed its arguments over, or the local addresses changed. The
// types are registered by Desko::Ui::initialise.
#pragma once

#include <QEvent>
#include <QStringList>

namespace Desko {
namespace Ui {

class EventProcessRestarted : public QEvent {
public:
    static QEvent::Type eventType();
    // Copies the texts: the server may take the next hand-off at once.
    EventProcessRestarted(int count, char** texts);
    int count() const { return m_count; }
    const QStringList& arguments() const { return m_arguments; }

private:
    int m_count;
    QStringList m_arguments;
};

class EventInterfacesChanged : public QEvent {
public:
    static QEvent::Type eventType();
    EventInterfacesChanged() : QEvent(eventType()) {}
};

void registerUiEventTypes();

// Any thread: posts an EventProcessRestarted to the main window. A hand-off
// that arrives before the main window exists (the hand-off listener starts
// first) is kept until deliverPendingRelaunches.
void processRelaunched(int count, char** texts);
// GUI thread, once the main window is registered: posts the kept hand-offs.
void deliverPendingRelaunches();
// Any thread: posts an EventInterfacesChanged to the main window.
void postInterfacesChanged();

}  // namespace Ui
}  // namespace Desko
