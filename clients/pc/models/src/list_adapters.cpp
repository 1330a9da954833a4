#include "clients/pc/models/list_adapters.h"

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

}  // namespace Models
}  // namespace Desko
