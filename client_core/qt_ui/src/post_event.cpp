#include "client_core/qt_ui/post_event.h"

#include <QCoreApplication>
#include <QEvent>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QT_UI_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QT_UI_TSAN 1
#endif

#ifdef QT_UI_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace ClientCore {
namespace QtUi {

#ifdef QT_UI_TSAN
namespace {

// Qt runs this on the receiver's thread before its notify: the application
// may read the receiver itself there (its meta-object, once a scroll area
// has started gesture filtering), ahead of the receiver's event().
bool acquireBeforeNotify(void** data) {
    __tsan_acquire(data[1]);  // the event; a later receivedPostedEvent repeats it
    return false;             // notify runs as usual
}

void watchNotify() {
    QInternal::registerCallback(QInternal::EventNotifyCallback, &acquireBeforeNotify);
}

}  // namespace

// Registered by the application's constructor, on its thread.
Q_COREAPP_STARTUP_FUNCTION(watchNotify)
#endif

void postEvent(QObject* receiver, QEvent* event) {
#ifdef QT_UI_TSAN
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(receiver, event, Qt::NormalEventPriority);
}

void receivedPostedEvent(const QEvent* event) {
#ifdef QT_UI_TSAN
    __tsan_acquire(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

}  // namespace QtUi
}  // namespace ClientCore
