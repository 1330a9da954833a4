// The program's session layer for the user models: the session services
// (discovery, hello, keepalives, profile) plus what the calls need while a
// tree lives: the call requests, the account's device list and its own
// state (the active call among it).
//
// Owner: main (one per process, handed to the models as their services).
// attach and detach come from the user models' construction and end.
#pragma once

#include <memory>

#include "client_core/xmpp/session_services.h"

namespace ClientCore {
namespace VnControl {
class CallSession;
class ClientStateModels;
class DeviceList;
class DeviceListModels;
}  // namespace VnControl
namespace Xmpp {
class ClientStateInterface;
}
}  // namespace ClientCore

namespace Desko {

class ProgramSessionServices : public ClientCore::Xmpp::SessionServices {
public:
    explicit ProgramSessionServices(::Xmpp::CommonInterface* client);
    ~ProgramSessionServices() override;

    void attach(ClientCore::Models::UserModels* user) override;
    void detach(ClientCore::Models::UserModels* user) override;

private:
    void endCallServices();

    ::Xmpp::CommonInterface* m_client;  // outlives this
    std::unique_ptr<ClientCore::VnControl::CallSession> m_calls;
    std::unique_ptr<ClientCore::VnControl::DeviceListModels> m_deviceModels;
    std::unique_ptr<ClientCore::VnControl::DeviceList> m_devices;
    std::unique_ptr<ClientCore::VnControl::ClientStateModels> m_stateModels;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> m_state;
};

}  // namespace Desko
