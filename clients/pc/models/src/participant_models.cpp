/*
 * Turns events of call participations and participant lists into Qt signals, and supplies the
 * factories with which the core builds these Desko classes. A call to processModelEvent takes at
 * most one event, and kinds without a case are consumed silently.
 */
#include "clients/pc/models/participant_models.h"

#include <cstdio>
#include <memory>
#include <new>

namespace Desko {
namespace Models {

void CallParticipation::processModelEvent() {
    std::unique_ptr<ClientCore::Models::CallParticipation::Event> event = nextEvent();
    if (!event) return;
    // The kinds are bare numbers that have to match the core's numbering. The compiler cannot
    // notice a mismatch, so a renumbering there must be repeated here and in ParticipantList
    // below.
    switch (event->getKind()) {
        case 0:
            emit signalInformationChanged();
            break;
        case 1:
            emit signalDisconnectReason();
            break;
        default:
            break;
    }
}

void ParticipantList::processModelEvent() {
    std::unique_ptr<ClientCore::Models::ParticipantList::Event> event = nextEvent();
    if (!event) return;
    // Converted once ahead of the switch, since every case below passes this participant on.
    CallParticipation* participant = participationAdapter(event->getParticipant());
    switch (event->getKind()) {
        case 0:
            emit signalParticipantAdded(participant);
            break;
        case 1:
            emit signalParticipantRemoved(participant);
            break;
        case 2:
            emit signalInvitedParticipantAdded(participant);
            break;
        case 3:
            emit signalInvitedParticipantRemoved(participant);
            break;
        case 4:
            printf("signalParticipantJoined for %p\n", static_cast<void*>(this));
            emit signalParticipantJoined(participant);
            break;
        case 5:
            printf("signalParticipantLeft for %p\n", static_cast<void*>(this));
            emit signalParticipantLeft(participant);
            break;
        // This kind concerns two participants, the one reported and the one already present; the
        // second is asked for in this case alone.
        case 6:
            emit signalParticipantDuplicate(participant,
                                            participationAdapter(event->getExistingParticipant()));
            break;
        case 7:
            emit signalParticipantInvitedLocally(participant);
            break;
        case 8:
            emit signalFocusChanged(participant);
            break;
        default:
            break;
    }
}

// The lambdas capture nothing and return core base pointers, so the core can create Desko adapters
// without knowing their classes.
ClientCore::Models::ParticipantFactories participantFactories() {
    namespace Core = ClientCore::Models;
    Core::ParticipantFactories factories;
    factories.newParticipantList = [](Core::UserModels* user, Core::ParticipantCall* call,
                                      Core::ParticipantServices* services,
                                      bool lowTraffic) -> Core::ParticipantList* {
        // A failed allocation gives null instead of an exception, here and in the factory below.
        return new (std::nothrow) ParticipantList(user, call, services, lowTraffic);
    };
    factories.newCallParticipation =
        [](Core::UserModels* user,
           const Core::CallParticipationCreation& creation) -> Core::CallParticipation* {
        return new (std::nothrow) CallParticipation(user, creation);
    };
    return factories;
}

}  // namespace Models
}  // namespace Desko
