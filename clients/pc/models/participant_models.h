// The Qt halves of a call's participant list and of its participations,
// made by the participant factories that registerFactories installs.
//
// Threads: made under the tree lock on any writer thread; the signals are
// emitted on the GUI thread, after the core has applied the popped event.
#pragma once

#include "client_core/models/participant_call_participation.h"
#include "client_core/models/participant_list.h"
#include "clients/pc/models/model_base.h"

namespace Desko {
namespace Models {

class CallParticipation : public ModelAdapter<ClientCore::Models::CallParticipation> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::CallParticipation>::ModelAdapter;

signals:
    void signalInformationChanged();
    void signalDisconnectReason();

protected:
    void processModelEvent() override;
};

class ParticipantList : public ModelAdapter<ClientCore::Models::ParticipantList> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::ParticipantList>::ModelAdapter;

signals:
    void signalParticipantAdded(Models::CallParticipation* participant);
    void signalParticipantRemoved(Models::CallParticipation* participant);
    void signalInvitedParticipantAdded(Models::CallParticipation* participant);
    void signalInvitedParticipantRemoved(Models::CallParticipation* participant);
    void signalParticipantJoined(Models::CallParticipation* participant);
    void signalParticipantLeft(Models::CallParticipation* participant);
    void signalParticipantDuplicate(Models::CallParticipation* duplicateParticipant,
                                    Models::CallParticipation* existingParticipant);
    void signalParticipantInvitedLocally(Models::CallParticipation* participant);
    void signalFocusChanged(Models::CallParticipation* participant);

protected:
    void processModelEvent() override;
};

// The adapter of a core participation, or null.
inline CallParticipation* participationAdapter(ClientCore::Models::CallParticipation* p) {
    return dynamic_cast<CallParticipation*>(p);
}

// The factories of both (for ClientCore::Models::registerParticipantFactories).
ClientCore::Models::ParticipantFactories participantFactories();

}  // namespace Models
}  // namespace Desko
