// Events that other threads post to objects living on the GUI thread.
//
// Qt's posted-event queue orders everything the posting thread wrote before
// postEvent ahead of what the receiver reads, but the system's Qt is not
// built with ThreadSanitizer, which cannot see that order and reports the
// event's own fields as racing. postAcross posts and tells ThreadSanitizer;
// a receiver's event() calls receivedAcross before it reads the event. In
// other builds both are postEvent and nothing.
#pragma once

class QEvent;
class QObject;

namespace Desko {
namespace Models {

void postAcross(QObject* receiver, QEvent* event);
void receivedAcross(const QEvent* event);

}  // namespace Models
}  // namespace Desko
