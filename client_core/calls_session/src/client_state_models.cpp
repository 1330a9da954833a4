/*
 * Carries data both ways between the user models and the client state: read positions of message
 * boards and call participations. Incoming changes take the tree lock, find the huddlet or call by
 * GUID and are dropped when there is none. Outgoing read positions are gathered from the model
 * lists first and then written as one history. While a client state is set, the object also serves
 * the huddlet list and passes its changes on to the activity list. The state pointer is atomic and
 * is loaded once per operation, so one operation works with one state throughout.
 */
#include "client_core/calls_session/client_state_models.h"

#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/message_board.h"

namespace ClientCore {
namespace VnControl {

// Withdraws the registration if the owner did not already do so with setClientState(nullptr). When
// it did, m_user is not touched here, as the models may be gone by then.
ClientStateModels::~ClientStateModels() {
    if (!m_registered.load()) return;
    if (Models::HuddletList* list = m_user->getHuddletList()) list->setServices(nullptr);
}

void ClientStateModels::setClientState(::ClientCore::Xmpp::ClientStateInterface* state) {
    // Stored before the registration, so the huddlet list finds the new state as soon as it can
    // call.
    m_state.store(state);
    // Registered while there is a state; the owner clears it before the
    // user models go.
    if (m_registered.exchange(state != nullptr) == (state != nullptr)) return;
    // Reached only when the presence of a state changes. Going from state A to state B exchanges
    // true for true and returns above; going from A to null exchanges true for false and takes the
    // services away.
    if (Models::HuddletList* list = m_user->getHuddletList())
        list->setServices(state ? this : nullptr);
}

// --- the activity list (tree lock held by the huddlet models) -----------------------

void ClientStateModels::touchHuddlet(Models::Huddlet* huddlet) {
    if (Models::ActivityList* list = m_user->getActivityList()) list->touchHuddlet(huddlet);
}

void ClientStateModels::touchCall(Models::Call* call) {
    if (Models::ActivityList* list = m_user->getActivityList()) list->touchCall(call);
}

void ClientStateModels::mergeHuddletItems(Models::Huddlet* huddlet, Models::Call* call) {
    if (Models::ActivityList* list = m_user->getActivityList())
        list->mergeHuddletItems(huddlet, call);
}

void ClientStateModels::detachHuddlet(Models::Huddlet* huddlet) {
    if (Models::ActivityList* list = m_user->getActivityList()) list->detachHuddlet(huddlet);
}

// --- read positions ---------------------------------------------------------------------

int64_t ClientStateModels::messageBoardTimestamp(const vn_guid& guid) {
    ::ClientCore::Xmpp::ClientStateInterface* state = m_state.load();
    // Without a state the answer is 0, as if no position were known.
    return state ? state->getMessageBoardTimestamp(&guid) : 0;
}

// Writes the last-seen times of the huddlets' and calls' boards as one history. The positions are
// collected in full before the history is begun, so no model list is walked while it is open.
void ClientStateModels::publishMessageBoardReadPositions() {
    ::ClientCore::Xmpp::ClientStateInterface* state = m_state.load();
    if (!state) return;
    struct Position {
        bool huddlet;
        vn_guid guid;
        int64_t timestamp;
    };
    std::vector<Position> positions;
    // GUI thread: the lists' members and the boards' times change here only.
    struct Huddlets : Models::HuddletListEnumerator {
        void visit(Models::Huddlet* huddlet) override {
            Models::MessageBoard* board = huddlet->getMessageBoard();
            // Without a GUID the position could not be found again, so such a huddlet is left out.
            if (board && !vn_guid_null(&huddlet->getGuid()))
                out->push_back({true, huddlet->getGuid(), board->getLastSeen()});
        }
        // A local struct cannot use the function's variables, so the target vector is handed over
        // by pointer, which must be set before enumerate.
        std::vector<Position>* out;
    } huddlets;
    huddlets.out = &positions;
    if (Models::HuddletList* list = m_user->getHuddletList()) list->enumerate(&huddlets);
    struct Calls : Models::ServerObjectListEnumerator {
        void visit(Models::ServerObject* object) override {
            auto* call = dynamic_cast<Models::Call*>(object);
            Models::MessageBoard* board = call ? call->getOwnMessageBoard() : nullptr;
            // Only a board bound to a conference wall counts, and the wall's GUID serves as the
            // key, not one of the call's own.
            if (board && board->getBoundWallKind() == Models::MessageBoard::WALL_CONFERENCE)
                out->push_back({false, board->getBoundWallGuid(), board->getLastSeen()});
        }
        std::vector<Position>* out;
    } calls;
    calls.out = &positions;
    if (Models::ServerObjectList* list = m_user->getCallList()) list->enumerate(&calls);
    // On false nothing has been opened, so neither the entries nor the end call may follow.
    if (!state->beginMessageBoardHistory()) return;
    for (const Position& position : positions) {
        if (position.huddlet) {
            state->addHuddletMessageBoardTimestamp(&position.guid, position.timestamp);
        } else {
            state->addConferenceMessageBoardTimestamp(&position.guid, position.timestamp);
        }
    }
    state->endMessageBoardHistory();
}

// A position read elsewhere arrives for a huddlet's board. The tree lock spans both the lookup and
// the call, so the huddlet cannot leave the tree in between.
void ClientStateModels::huddletMessageBoardTimestamp(const vn_guid& huddlet, int64_t timestamp) {
    Models::TreeLock tree(*m_user);
    auto* model = dynamic_cast<Models::Huddlet*>(m_user->findHuddlet(huddlet));
    Models::MessageBoard* board = model ? model->getMessageBoard() : nullptr;
    if (board) board->lastReadChanged(timestamp);
}

void ClientStateModels::conferenceMessageBoardTimestamp(const vn_guid& conference,
                                                        int64_t timestamp) {
    // As for huddlets, but the call is looked up by its instance GUID; a conference the user has
    // no call for is ignored.
    Models::TreeLock tree(*m_user);
    auto* call = dynamic_cast<Models::Call*>(m_user->findCallByInstanceGuid(conference));
    Models::MessageBoard* board = call ? call->getOwnMessageBoard() : nullptr;
    if (board) board->lastReadChanged(timestamp);
}

// --- participations ----------------------------------------------------------------

Models::AddressParticipation ClientStateModels::recordOf(
    const ::ClientCore::Xmpp::Participation& p) {
    Models::AddressParticipation record;
    record.address = p.jid;
    record.phone = p.phone;
    record.audio = p.mainAudio;
    record.video = p.mainVideo;
    // The reverse of the copy made when the own participation is published: the layout again
    // passes as a plain number.
    record.videoLayout = p.layout;
    record.receivingPresentation = p.viewingPresentation;
    record.presenting = p.presenting;
    return record;
}

// For a call that appears after its participations did: those the state already holds are reported
// as if they were added now. They may be filed under the participation GUID or the instance GUID,
// so both are asked for.
void ClientStateModels::reportHeldParticipations(const vn_guid& participation,
                                                 const vn_guid& instance) {
    ::ClientCore::Xmpp::ClientStateInterface* state = m_state.load();
    if (!state) return;
    struct Collect : ::ClientCore::Xmpp::ParticipationEnumerator {
        void visit(const ::ClientCore::Xmpp::Participation& p) override { held.push_back(p); }
        std::vector<::ClientCore::Xmpp::Participation> held;
    } collect;
    // Copies first: the state's lock is never held while the tree lock is
    // taken.
    state->enumerateParticipations(&collect, &participation);
    // With equal GUIDs a second pass would collect the same records again and report each one
    // twice.
    if (!vn_guid_null(&instance) && !(instance == participation))
        state->enumerateParticipations(&collect, &instance);
    for (const ::ClientCore::Xmpp::Participation& p : collect.held)
        report(Models::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, p);
}

}  // namespace VnControl
}  // namespace ClientCore
