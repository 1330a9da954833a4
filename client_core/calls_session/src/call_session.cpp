// Before anything that names a ClientCore::Xmpp (the models, the client
// state, this module's header): its declarations name the global ::Xmpp.
#include "client_core/server_lists/requesters.h"

#include <cstring>
//
#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/conference_join.h"
#include "client_core/client_state/client_state.h"
#include "client_core/models/contact.h"
#include "client_core/models/user_models.h"
#include "client_core/session_api/roster_list_interface.h"
#include "common/text_utils/vn_printf.h"
#include "protocols/vn_conference_messages/participant_messages.h"

namespace ClientCore {
namespace VnControl {

namespace {

// Carries the answer of "conferenceCreate" to the call's creator; ends
// itself after it.
class CreateRelay : public CreateConferenceResponseHandler {
public:
    // The target is held, not owned: its own answer ends it, so the relay frees itself and leaves
    // the target alone.
    explicit CreateRelay(Models::CallCreationHandler* target) : m_target(target) {}
    void success(const vn_guid& configuredGuid) override {
        m_target->createSucceeded(configuredGuid);
        // The relay belongs to the request once it has gone out, so it frees itself after its one
        // answer. No member may be read past this point.
        delete this;
    }
    void failure(uint32_t code) override {
        m_target->createFailed(code);
        delete this;
    }

private:
    Models::CallCreationHandler* const m_target;  // ends itself with its answer
};

}  // namespace

CallSession::CallSession(Models::UserModels* user, ::Xmpp::CommonInterface* xmpp)
    : m_user(user), m_xmpp(xmpp), m_participants(user, xmpp) {
    // Registered in the constructor body, when the members are already built, because from here on
    // the models can call this object.
    Models::setCallServices(m_user, this);
}

CallSession::~CallSession() {
    // The models are told first, so that they no longer hold this object as their call services
    // while the published participation is being withdrawn.
    Models::setCallServices(m_user, nullptr);
    setClientState(nullptr);
}

// Switches to another client state, or to none with null. Setting the same state again changes
// nothing. What was published through the old state is retracted there and is not published again
// here; that waits for the next publishOwnParticipation.
void CallSession::setClientState(::ClientCore::Xmpp::ClientStateInterface* clientState) {
    VnStdLock hold(m_publishMutex);
    if (clientState == m_clientState) return;
    // The handle came from the old state, so it has to go back to that one before m_clientState is
    // overwritten.
    if (m_clientState && m_published) m_clientState->retractParticipation(std::move(m_published));
    m_published.reset();
    m_clientState = clientState;
}

bool CallSession::isParticipationPublished() const {
    VnStdLock hold(m_publishMutex);
    return m_published != nullptr;
}

// Publishes, updates or, with null, withdraws the user's participation. m_publishMutex is held
// throughout, so setClientState cannot swap the state between the check and the use.
void CallSession::publishOwnParticipation(const Models::OwnParticipation* participation) {
    VnStdLock hold(m_publishMutex);
    if (!m_clientState) {
        // Logged once per session object: the flag is not cleared again, even if a client state
        // comes and goes later. A withdrawal without a state is silent, as there is nothing to
        // withdraw.
        if (participation && !m_toldNoClientState) {
            m_toldNoClientState = true;
            vn_stdout_printf("Own call participation not published: no client state\n");
        }
        return;
    }
    if (!participation) {
        if (m_published) m_clientState->retractParticipation(std::move(m_published));
        m_published.reset();
        return;
    }
    ::ClientCore::Xmpp::Participation record;
    record.jid = participation->address;
    record.phone = participation->phone;
    record.conference = participation->conference;
    record.mainAudio = participation->audio;
    record.mainVideo = participation->video;
    // The number is taken over unchanged, so the model's layout values and VnMessages::Layout must
    // keep the same numbering.
    record.layout = static_cast<VnMessages::Layout>(participation->videoLayout);
    record.viewingPresentation = participation->receivingPresentation;
    record.presenting = participation->presenting;
    // An update in place keeps the published item and its handle; the code below runs only when
    // there is no item or the update returned false.
    if (m_published && m_clientState->updateParticipation(*m_published, record)) return;
    // Not yet published, or the update failed: a new item replaces the old.
    if (m_published) m_clientState->retractParticipation(std::move(m_published));
    // If this returns null, m_published stays null and the next call tries to publish afresh
    // instead of updating.
    m_published = m_clientState->publishParticipation(record);
}

// Looks up the resource part of a full address among the user's own resources. With
// "user@host/desk" the roster is asked about "desk", 4 bytes long. A null address, one without a
// slash and one ending in the slash count as offline.
bool CallSession::isOwnAddressOnline(const char* address) {
    const Models::ContactServices* contacts = m_user->getContactServices();
    ::ClientCore::Xmpp::RosterListInterface* roster = contacts ? contacts->rosterList : nullptr;
    // Without a roster nothing can be said against the address, so it passes as online; even a
    // null address does.
    if (!roster) return true;
    const char* slash = address ? std::strchr(address, '/') : nullptr;
    if (!slash || !slash[1]) return false;
    return roster->isOwnResourceOnline(slash + 1, std::strlen(slash + 1));
}

// Turns one order of the models into at most two requests, one for audio and one for video. With
// audio MEDIA_BLOCK_MUTE and video MEDIA_BLOCK_NOTHING, a single audio request with block = true
// goes out. With MEDIA_BLOCK_NOTHING for both, nothing is sent and the result is true.
bool CallSession::sendRxMediaBlock(Models::RX_MEDIA_BLOCK kind, const vn_guid& conference,
                                   uint32_t audio, uint32_t video, const vn_guid* participant) {
    const std::string server = managementServer();
    if (server.empty()) return false;
    // The participant is dereferenced below for this kind, so null has to be refused before the
    // loop.
    if (kind == Models::RX_MEDIA_BLOCK_OTHER && !participant) return false;
    const char* to = server.c_str();
    bool sent = true;
    for (int medium = 0; medium < 2; ++medium) {
        const uint32_t action = medium == 0 ? audio : video;
        if (action == VnManagementClientMessages::MEDIA_BLOCK_NOTHING) continue;
        // A value other than MEDIA_BLOCK_NOTHING and MEDIA_BLOCK_MUTE lifts the block.
        const bool block = action == VnManagementClientMessages::MEDIA_BLOCK_MUTE;
        const bool isVideo = medium == 1;
        bool ok = false;
        switch (kind) {
            case Models::RX_MEDIA_BLOCK_ALL_EXCEPT_SELF:
                ok = isVideo ? sendBlockAllExceptSelfVideo(conference, block, nullptr, m_xmpp, to)
                             : sendBlockAllExceptSelfAudio(conference, block, nullptr, m_xmpp, to);
                break;
            case Models::RX_MEDIA_BLOCK_OTHER:
                ok =
                    isVideo
                        ? sendBlockOtherVideo(conference, *participant, block, nullptr, m_xmpp, to)
                        : sendBlockOtherAudio(conference, *participant, block, nullptr, m_xmpp, to);
                break;
            case Models::RX_MEDIA_BLOCK_SELF:
                ok = isVideo ? sendBlockSelfVideo(conference, block, nullptr, m_xmpp, to)
                             : sendBlockSelfAudio(conference, block, nullptr, m_xmpp, to);
                break;
        }
        // A failed audio request does not stop the video one; the result is true only if no
        // attempted request failed. A false can therefore still mean that one of the two went out.
        sent = sent && ok;
    }
    return sent;
}

bool CallSession::sendRemoveConferenceParticipant(const vn_guid& participation) {
    const std::string server = managementServer();
    return !server.empty() && VnControl::sendRemoveConferenceParticipant(participation, nullptr,
                                                                         m_xmpp, server.c_str());
}

// A null participant is passed on as it is.
bool CallSession::sendResourceSetFocus(const vn_guid& activeGuid, const vn_guid* participant) {
    const std::string server = managementServer();
    return !server.empty() && VnControl::sendResourceSetFocus(activeGuid, participant, nullptr,
                                                              m_xmpp, server.c_str());
}

// Null or an empty text forgets the control server; controlServer() then falls back to the
// management server.
void CallSession::setControlServer(const char* jid) {
    VnStdLock hold(m_mutex);
    m_controlServer = jid ? jid : "";
}

std::string CallSession::managementServer() const {
    char server[Models::UserModels::kServerTextSize];
    m_user->getManagementServer(server, sizeof server);
    return server;
}

// The server for the resource ignore, ringing and cancel messages: the one the device list named,
// else the management server. The inner block releases m_mutex before the models are asked, so
// this lock is not held during a call into them.
std::string CallSession::controlServer() const {
    {
        VnStdLock hold(m_mutex);
        if (!m_controlServer.empty()) return m_controlServer;
    }
    return managementServer();
}

// On true the handler hears the answer through the relay. On false it hears nothing from here, and
// the caller has to deal with the failure itself.
bool CallSession::sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters& p,
                                       Models::CallCreationHandler* handler) {
    const std::string server = managementServer();
    if (server.empty()) return false;
    auto* relay = new CreateRelay(handler);
    if (!VnControl::sendConferenceCreate(p, relay, m_xmpp, server.c_str())) {
        // A request that did not go out brings no answer, so the relay cannot end itself and is
        // freed here.
        delete relay;
        return false;
    }
    return true;
}

// A non-empty numeric id wins, and the URI is then dropped; an empty id counts as none. An empty
// server name is not checked here because the join functions refuse it themselves.
bool CallSession::sendCallConference(const vn_guid& configuredGuid, const char* uri,
                                     const char* numericId, const char* passcode,
                                     Models::JoinConferenceResponseHandler* handler) {
    const std::string server = managementServer();
    if (numericId && numericId[0])
        return sendCallConferenceByNumericId(configuredGuid, numericId, passcode, handler, m_xmpp,
                                             server.c_str());
    return sendCallConferenceByUri(configuredGuid, uri, passcode, handler, m_xmpp, server.c_str());
}

bool CallSession::sendResourceIgnore(const vn_guid& activeGuid) {
    const std::string server = controlServer();
    return !server.empty() && VnControl::sendResourceIgnore(activeGuid, m_xmpp, server.c_str());
}

bool CallSession::sendResourceRinging(const vn_guid& activeGuid) {
    const std::string server = controlServer();
    return !server.empty() && VnControl::sendResourceRinging(activeGuid, m_xmpp, server.c_str());
}

bool CallSession::sendResourceCancel(const vn_guid& activeGuid) {
    const std::string server = controlServer();
    return !server.empty() && VnControl::sendResourceCancel(activeGuid, m_xmpp, server.c_str());
}

// Sent without a response handler, like the conference destroy below, so an error answer from the
// server does not reach the caller.
bool CallSession::sendDeinstantiate(const vn_guid& instanceGuid) {
    const std::string server = managementServer();
    return !server.empty() &&
           VnControl::sendDeinstantiate(instanceGuid, nullptr, m_xmpp, server.c_str());
}

bool CallSession::sendConferenceDestroy(const vn_guid& configuredGuid) {
    const std::string server = managementServer();
    return !server.empty() &&
           VnControl::sendConferenceDestroy(configuredGuid, nullptr, m_xmpp, server.c_str());
}

}  // namespace VnControl
}  // namespace ClientCore
