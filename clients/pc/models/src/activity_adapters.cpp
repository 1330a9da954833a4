/*
 * Pops queued core events of the huddlet list, recent and scheduled calls, activity items and the
 * activity list, and emits them as Qt signals. Each processModelEvent takes at most one event from
 * nextEvent and emits nothing when there is none. Core pointers in an event are converted to their
 * adapters before they are emitted. activityFactories supplies the functions that make activity
 * items, recent calls and scheduled calls as these signal-emitting classes.
 */
#include "clients/pc/models/activity_adapters.h"

#include <new>

#include "client_core/models/huddlet.h"

namespace Desko {
namespace Models {

namespace Core = ClientCore::Models;

void HuddletList::processModelEvent() {
    std::unique_ptr<Core::HuddletList::Event> event = nextEvent();
    if (!event) return;
    Huddlet* huddlet = huddletAdapter(event->getHuddlet());
    if (event->getKind() == Core::HuddletList::Event::KIND_ADDED) {
        emit signalHuddletAdded(huddlet);
    } else if (event->getKind() == Core::HuddletList::Event::KIND_REMOVED) {
        emit signalHuddletRemoved(huddlet);
    }
}

void RecentCall::processModelEvent() {
    // The event's content is not read: any event that comes out counts as a change of information.
    if (nextEvent()) emit signalInfoChanged();
}

void ScheduledCall::processModelEvent() {
    if (nextEvent()) emit signalInfoChanged();
}

void ActivityListItem::processModelEvent() {
    std::unique_ptr<Core::ActivityListItem::Event> event = nextEvent();
    if (!event) return;
    switch (event->getKind()) {
        case Core::ActivityListItem::Event::KIND_INFO_CHANGED:
            emit signalInfoChanged();
            // One event can give two signals: the information change goes out first, then the
            // recent call it added, if there is one.
            if (Core::RecentCall* recent = event->getAddedRecentCall())
                emit signalRecentAdded(dynamic_cast<RecentCall*>(recent));
            break;
        case Core::ActivityListItem::Event::KIND_TIMESTAMP_CHANGED:
            emit signalTimestampChanged(event->getTimestamp());
            break;
        default:
            break;
    }
}

void ActivityList::processModelEvent() {
    std::unique_ptr<Core::ActivityList::Event> event = nextEvent();
    if (!event) return;
    auto* item = dynamic_cast<ActivityListItem*>(event->getItem());
    switch (event->getKind()) {
        case Core::ActivityList::Event::KIND_ITEM_ADDED:
            emit signalItemAdded(item, event->getPosition());
            break;
        case Core::ActivityList::Event::KIND_ITEM_REMOVED:
            emit signalItemRemoved(item, event->getOldPosition());
            break;
        case Core::ActivityList::Event::KIND_ITEM_MOVED:
            // A move carries both places, the old one first; an addition carries only the new
            // position and a removal only the old one.
            emit signalItemMoved(item, event->getOldPosition(), event->getPosition());
            break;
        case Core::ActivityList::Event::KIND_PROMOTE_ITEM:
            emit signalPromoteItem(item);
            break;
        default:
            break;
    }
}

Core::ActivityModelFactories activityFactories() {
    Core::ActivityModelFactories factories;
    factories.newActivityListItem = [](Core::UserModels* user) -> Core::ActivityListItem* {
        // With nothrow, a failed allocation gives the caller null instead of an exception; the two
        // factories below do the same.
        return new (std::nothrow) ActivityListItem(user);
    };
    factories.newRecentCall =
        [](Core::UserModels* user, const char* itemId,
           const VnManagementClientMessages::RecentInvitation& entry) -> Core::RecentCall* {
        return new (std::nothrow) RecentCall(user, itemId, entry);
    };
    factories.newScheduledCall =
        [](Core::UserModels* user,
           const Core::ScheduleParameters& parameters) -> Core::ScheduledCall* {
        return new (std::nothrow) ScheduledCall(user, parameters);
    };
    return factories;
}

}  // namespace Models
}  // namespace Desko
