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
