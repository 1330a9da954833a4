/*
 * Posts Qt events to objects on other threads and, in ThreadSanitizer builds, marks the hand-over
 * so the tool sees the sender's writes as ordered before the receiver's reads.
 */
#include "clients/pc/models/cross_thread_event.h"

#include <QCoreApplication>
#include <QEvent>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DESKO_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DESKO_TSAN 1
#endif

#ifdef DESKO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace Desko {
namespace Models {

void postAcross(QObject* receiver, QEvent* event) {
#ifdef DESKO_TSAN
    // Has to precede postEvent(): afterwards the receiving thread may already have handled and
    // deleted the event.
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(receiver, event);
}

void receivedAcross(const QEvent* event) {
#ifdef DESKO_TSAN
    __tsan_acquire(const_cast<QEvent*>(event));
#else
    (void)event;
#endif
}

}  // namespace Models
}  // namespace Desko

#undef DESKO_TSAN
