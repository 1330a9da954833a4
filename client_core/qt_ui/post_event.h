// The one road by which models, the event cannon and lookups, running on
// other threads, hand events to objects that live on the GUI thread.
//
// Qt's posted-event queue orders everything the posting thread wrote before
// the post ahead of what the receiver reads, but the system's Qt is not built
// with ThreadSanitizer, which cannot see that order and would report the
// event's own fields as racing. postEvent posts and tells ThreadSanitizer; a
// receiver's event() calls receivedPostedEvent before it reads the event. In
// other builds these are QCoreApplication::postEvent and nothing.
//
// The application reads the receiver before its event() runs (a meta-object
// cast in QApplication::notify once gestures are filtered, which any scroll
// area starts): a receiver made on the posting thread, as the models'
// adapters are, would show as racing with its making. In a ThreadSanitizer
// build the event is therefore also taken as received when Qt starts to
// deliver it, before notify.
#pragma once

class QEvent;
class QObject;

namespace ClientCore {
namespace QtUi {

// Posts the event to the receiver's thread with normal priority; Qt owns the
// event from here on.
void postEvent(QObject* receiver, QEvent* event);

// Called by a receiver before it reads an event another thread posted.
void receivedPostedEvent(const QEvent* event);

}  // namespace QtUi
}  // namespace ClientCore
