/*
 * Connects the core's huddlets, their members and message boards to this layer. Huddlets and
 * boards hand out queued events as plain records, one per nextEventRecord() call, while a member
 * turns its event into a Qt signal. The factories at the end let the core build these classes;
 * registerFactories() in desko_models.cpp installs them before the models are created.
 */
#include "clients/pc/models/huddlet_models.h"

#include <new>

#include "client_core/models/call.h"
#include "client_core/models/participant_list.h"

namespace Desko {
namespace Models {

namespace Core = ClientCore::Models;

// Goes from the huddlet to its call and on to the call's participant list. If either is missing,
// the count is 0.
uint32_t HuddletCore::activeParticipantCount() const {
    Core::Call* call = findCall();
    Core::ParticipantList* list = call ? call->getParticipantList() : nullptr;
    return list ? list->enumerateActiveParticipants() : 0;
}

bool HuddletCore::nextEventRecord(HuddletEventRecord* out) {
    std::unique_ptr<Core::Huddlet::Event> event = nextEvent();
    // With no event waiting, the caller's record stays as it was.
    if (!event) return false;
    // The core's event kinds and the record's kinds share their numbers.
    *out = HuddletEventRecord();
    out->kind = event->getKind();
    out->member = event->getMember();
    out->state = event->getState();
    out->oldState = event->getOldState();
    out->call = event->getCall();
    return true;
}

bool MessageBoardCore::nextEventRecord(MessageBoardEventRecord* out) {
    std::unique_ptr<Core::MessageBoard::Event> event = nextEvent();
    if (!event) return false;
    // The core's event kinds and the record's kinds share their numbers.
    *out = MessageBoardEventRecord();
    out->kind = event->getKind();
    out->guid = event->getGuid();
    out->index = event->getIndex();
    out->startIndex = event->getRangeStart();
    out->endIndex = event->getRangeEnd();
    out->timestamp = event->getTimestamp();
    out->seen = event->isSeen();
    out->sender = event->getSender();
    out->senderName = event->getSenderName();
    out->text = event->getText();
    return true;
}

void HuddletMember::processModelEvent() {
    // The event's content is not read, because the signal says just that something changed. Taking
    // it off the queue is still needed, or it would be met again on the next call.
    if (nextEvent()) emit signalInfoChanged();
}

// Each of these factories returns null when the allocation fails.
Core::HuddletModelFactories huddletFactories() {
    Core::HuddletModelFactories factories;
    factories.newHuddlet = [](Core::UserModels* user, const void* entry) -> Core::Huddlet* {
        return new (std::nothrow) HuddletModel(user, entry);
    };
    factories.newHuddletMember = [](Core::UserModels* user, Core::Huddlet* huddlet,
                                    Core::Contact* contact) -> Core::HuddletParticipant* {
        return new (std::nothrow) HuddletMember(user, huddlet, contact);
    };
    factories.newMessageBoard = [](Core::UserModels* user, Core::Call* call,
                                   Core::Huddlet* huddlet) -> Core::MessageBoard* {
        return new (std::nothrow) MessageBoardModel(user, call, huddlet);
    };
    return factories;
}

}  // namespace Models
}  // namespace Desko
