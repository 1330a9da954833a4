// CallSession: the requests of one tree's calls over the account's XMPP
// stream (Models::CallServices). Creation and joins go to the management
// server the user models know; the call-control notifications (ignore,
// ringing, cancel) go to the control server when one is set, else to the
// management server.
//
// Owner: the session layer, one per user models; registers itself with
// Models::setCallServices on construction and unregisters on destruction.
// Both the stream and the user models outlive it.
// Threads: the send operations run on the caller's thread without the tree
// lock; setControlServer on any thread.
#pragma once

#include <mutex>
#include <string>

#include "client_core/models/call.h"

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

private:
    std::string managementServer() const;
    std::string controlServer() const;

    Models::UserModels* const m_user;       // outlives this
    ::Xmpp::CommonInterface* const m_xmpp;  // outlives this
    mutable std::mutex m_mutex;
    std::string m_controlServer;  // guarded by m_mutex
};

}  // namespace VnControl
}  // namespace ClientCore
