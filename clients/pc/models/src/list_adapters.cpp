/*
 * Turns events queued in the core lists and video streams into Qt signals. In each
 * processModelEvent, nextEvent hands over one event, a null result ends the call without a signal,
 * and the event's kind picks the signal to emit. A kind with no branch is consumed silently, and
 * the event is freed when the method returns.
 */
#include "clients/pc/models/list_adapters.h"

#include <cstdio>
#include <new>

#include "client_core/models/user_models.h"

namespace Desko {
namespace Models {

void CallList::processModelEvent() {
    std::unique_ptr<ClientCore::Models::ServerObjectList::Event> event = nextEvent();
    if (!event) return;
    if (event->getKind() == ClientCore::Models::ServerObjectList::EVENT_ADDED) {
        emit signalCallAdded(event->getObject());
    } else if (event->getKind() == ClientCore::Models::ServerObjectList::EVENT_REMOVED) {
        emit signalCallRemoved(event->getObject());
    }
}

void ResourceList::processModelEvent() {
    std::unique_ptr<ClientCore::Models::ServerObjectList::Event> event = nextEvent();
    if (!event) return;
    if (event->getKind() == ClientCore::Models::ServerObjectList::EVENT_ADDED) {
        emit signalResourceAdded(event->getObject());
    } else if (event->getKind() == ClientCore::Models::ServerObjectList::EVENT_REMOVED) {
        emit signalResourceRemoved(event->getObject());
    }
}

void LocalVideoSourceList::processModelEvent() {
    std::unique_ptr<ClientCore::Models::LocalVideoSourceList::Event> event = nextEvent();
    if (!event) return;
    // The cast gives null when the source was not built as a Desko LocalVideoSource. The signals
    // below are emitted all the same, so a slot must expect a null source.
    auto* source = dynamic_cast<LocalVideoSource*>(event->getSource());
    if (event->getKind() == ClientCore::Models::LocalVideoSourceList::EVENT_ADDED) {
        printf("Local video source list add event\n");
        emit signalSourceAdded(source);
    } else if (event->getKind() == EVENT_REMOVED) {
        printf("Local video source list remove event\n");
        emit signalSourceRemoved(source);
    }
}

void VideoStream::processModelEvent() {
    std::unique_ptr<ClientCore::Models::VideoStream::Event> event = nextEvent();
    if (!event) return;
    if (event->getKind() == ClientCore::Models::VideoStream::Event::KIND_LAYOUTS_CHANGED)
        emit signalLayoutsChanged(event->getLayouts(), event->getOldLayouts());
}

ClientCore::Models::VideoStream* newVideoStream(
    ClientCore::Models::UserModels* user, ClientCore::Models::ServerObject* owner,
    const vn_guid* activeGuid, const ClientCore::Models::MediaStreamDescriptor& stream) {
    // With nothrow, running out of memory gives a null pointer instead of std::bad_alloc, so the
    // caller has to check the result.
    return new (std::nothrow) VideoStream(user, owner, activeGuid, stream);
}

}  // namespace Models
}  // namespace Desko
