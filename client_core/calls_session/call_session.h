// CallSession: the requests of one tree's calls over the account's XMPP
// stream (Models::CallServices). Creation and joins go to the management
// server the user models know; the call-control notifications (ignore,
// ringing, cancel) go to the control server when one is set, else to the
// management server.
//
// Owner: the session layer, one per user models; registers itself with
// Models::setCallServices on construction and unregisters on destruction.
// Both the stream and the user models outlive it. It also carries the
// calls' participant requests (Models::SessionParticipantServices) and
// publishes the active call's own participation on the account's client
// state when one is given.
// Threads: the send operations run on the caller's thread without the tree
// lock; setControlServer and setClientState on any thread.
#pragma once

#include <memory>
#include <string>

#include "client_core/models/call.h"
#include "client_core/models/participant_session_services.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Xmpp {
class ClientStateInterface;
struct ParticipationHandle;
}  // namespace Xmpp
}  // namespace ClientCore

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

class CallSession : public Models::CallServices {
public:
    CallSession(Models::UserModels* user, ::Xmpp::CommonInterface* xmpp);
    ~CallSession() override;
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;

    // The publisher of the device list; empty: the management server.
    void setControlServer(const char* jid);
    // Where the own participation is published (null: nowhere; a published
    // item is retracted first). Outlives this or is replaced before it goes.
    void setClientState(::ClientCore::Xmpp::ClientStateInterface* clientState);

    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters& p,
                              Models::CallCreationHandler* handler) override;
    bool sendCallConference(const vn_guid& configuredGuid, const char* uri, const char* numericId,
                            const char* passcode,
                            Models::JoinConferenceResponseHandler* handler) override;
    bool sendResourceIgnore(const vn_guid& activeGuid) override;
    bool sendResourceRinging(const vn_guid& activeGuid) override;
    bool sendResourceCancel(const vn_guid& activeGuid) override;
    bool sendDeinstantiate(const vn_guid& instanceGuid) override;
    bool sendConferenceDestroy(const vn_guid& configuredGuid) override;
    // Each medium not "nothing" goes as its own request.
    bool sendRxMediaBlock(Models::RX_MEDIA_BLOCK kind, const vn_guid& conference, uint32_t audio,
                          uint32_t video, const vn_guid* participant) override;
    bool sendRemoveConferenceParticipant(const vn_guid& participation) override;
    bool sendResourceSetFocus(const vn_guid& activeGuid, const vn_guid* participant) override;
    void publishOwnParticipation(const Models::OwnParticipation* participation) override;
    Models::ParticipantServices* participantServices() override { return &m_participants; }
    // The roster's word on the resource of one of the account's addresses
    // (the records come from the account's own node, so the resource alone
    // tells the client); without a roster every address counts as online.
    // Any thread; the tree lock may be held (the roster's lock comes after it).
    bool isOwnAddressOnline(const char* address) override;

    // Whether an own participation is published now (any thread).
    bool isParticipationPublished() const;

private:
    std::string managementServer() const;
    std::string controlServer() const;

    Models::UserModels* const m_user;       // outlives this
    ::Xmpp::CommonInterface* const m_xmpp;  // outlives this
    Models::SessionParticipantServices m_participants;
    mutable VnStdMutex m_mutex;
    std::string m_controlServer VN_GUARDED_BY(m_mutex);
    // The own participation (m_publishMutex is held across the client
    // state's calls: lock order this -> client state).
    mutable VnStdMutex m_publishMutex;
    ::ClientCore::Xmpp::ClientStateInterface* m_clientState VN_GUARDED_BY(m_publishMutex) = nullptr;
    std::unique_ptr<::ClientCore::Xmpp::ParticipationHandle> m_published
        VN_GUARDED_BY(m_publishMutex);
    bool m_toldNoClientState VN_GUARDED_BY(m_publishMutex) = false;
};

}  // namespace VnControl
}  // namespace ClientCore
