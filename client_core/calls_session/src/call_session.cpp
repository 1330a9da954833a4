#include "client_core/calls_session/call_session.h"

// Before the models, whose headers name a ClientCore::Xmpp of their own.
#include "client_core/server_lists/requesters.h"
//
#include "client_core/calls_session/conference_join.h"
#include "client_core/models/user_models.h"

namespace ClientCore {
namespace VnControl {

namespace {

// Carries the answer of "conferenceCreate" to the call's creator; ends
// itself after it.
class CreateRelay : public CreateConferenceResponseHandler {
public:
    explicit CreateRelay(Models::CallCreationHandler* target) : m_target(target) {}
    void success(const vn_guid& configuredGuid) override {
        m_target->createSucceeded(configuredGuid);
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
    : m_user(user), m_xmpp(xmpp) {
    Models::setCallServices(m_user, this);
}

CallSession::~CallSession() {
    Models::setCallServices(m_user, nullptr);
}

void CallSession::setControlServer(const char* jid) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_controlServer = jid ? jid : "";
}

std::string CallSession::managementServer() const {
    char server[Models::UserModels::kServerTextSize];
    m_user->getManagementServer(server, sizeof server);
    return server;
}

std::string CallSession::controlServer() const {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_controlServer.empty()) return m_controlServer;
    }
    return managementServer();
}

bool CallSession::sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters& p,
                                       Models::CallCreationHandler* handler) {
    const std::string server = managementServer();
    if (server.empty()) return false;
    auto* relay = new CreateRelay(handler);
    if (!VnControl::sendConferenceCreate(p, relay, m_xmpp, server.c_str())) {
        delete relay;
        return false;
    }
    return true;
}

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
