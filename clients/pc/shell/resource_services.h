// The program's requests for the tree's resources and connections: create,
// modify, delete, activate and deactivate a resource, and make, end and
// configure connections between server objects, each sent to the
// management server over the account's stream; the active endpoint is
// published on the account's own state.
//
// A resource's media session is the session layer's, made with the tree's
// call media context (the calls' media factory and bridge).
//
// Owner: the program's session layer, which sets it on the tree while the
// tree lives (attach/detach, GUI thread). Operations are called without the
// tree lock from the GUI thread; request answers come on the stream's
// threads.
#pragma once

#include <atomic>

#include "client_core/models/resource.h"
#include "client_core/models/server_object.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Xmpp {
class ClientStateInterface;
}
}  // namespace ClientCore

namespace Desko {

class ProgramResources : public ClientCore::Models::ResourceServices,
                         public ClientCore::Models::ConnectionServices {
public:
    // client and user outlive this.
    ProgramResources(::Xmpp::CommonInterface* client, ClientCore::Models::UserModels* user);
    ProgramResources(const ProgramResources&) = delete;
    ProgramResources& operator=(const ProgramResources&) = delete;

    // Where the active endpoint is published (null: nowhere). GUI thread.
    void setClientState(ClientCore::Xmpp::ClientStateInterface* state) { m_state = state; }

    // ResourceServices
    bool sendResourceCreate(const ClientCore::Models::ResourceCreateRequest& request,
                            ClientCore::Models::ResourceCreationHandler* handler) override;
    bool sendResourceModify(const vn_guid& configuredGuid, const char* name,
                            const char* value) override;
    bool sendResourceDestroy(const vn_guid& configuredGuid) override;
    bool sendActivateResource(const vn_guid& configuredGuid) override;
    bool sendDeactivateResource(const vn_guid& activeGuid) override;
    ClientCore::Models::ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid& activeGuid,
        std::shared_ptr<ClientCore::Models::ResourceMediaSessionHandler> handler) override;
    void discardMediaSession(ClientCore::Models::ResourceMediaSession* session) override;
    void setScreenGrabOptions(bool window, uintptr_t windowHandle, bool monitor,
                              uintptr_t monitorHandle, bool withSound) override;
    void publishActiveEndpoint(const vn_guid* endpoint, bool audioMuted, bool videoMuted) override;

    // ConnectionServices
    bool sendConnectionCreate(
        const vn_guid& source, const vn_guid& sink,
        const VnManagementClientMessages::ResourceConnectionParameters& parameters) override;
    bool sendConnectionDestroy(const vn_guid& connection) override;
    bool sendConnectionConfigure(
        const vn_guid& connection,
        const VnManagementClientMessages::ResourceConnectionParameters& parameters) override;

private:
    // The management server the last hello named (empty before one).
    void server(char* out, size_t size) const;

    ::Xmpp::CommonInterface* const m_client;       // outlives this
    ClientCore::Models::UserModels* const m_user;  // outlives this
    std::atomic<ClientCore::Xmpp::ClientStateInterface*> m_state{nullptr};
};

}  // namespace Desko
