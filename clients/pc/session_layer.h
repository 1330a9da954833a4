// The program's session layer for the user models: the session services
// (discovery, hello, keepalives, profile) plus what the calls need while a
// tree lives: the call requests, the account's device list and its own
// state (the active call among it).
//
// Owner: main (one per process, handed to the models as their services).
// attach and detach come from the user models' construction and end; the
// account's device list and own state follow each connection
// (subscribeClientState from the GUI thread, discovery from the models).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client_core/xmpp/session_services.h"

namespace ClientCore {
namespace VnControl {
class CallSession;
class ClientStateModels;
class DeviceList;
class DeviceListModels;
struct MediaHandlerRegistration;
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
    bool startPreHello() override;
    void subscribeClientState(bool subscribe) override;

private:
    // Makes the device list for the account now signed in; replace: a list
    // for another address is ended first (never from the receive thread).
    void followOwnDevices(bool replace);
    void endOwnDevices();
    void endCallServices();

    ::Xmpp::CommonInterface* m_client;  // outlives this
    std::unique_ptr<ClientCore::VnControl::CallSession> m_calls;
    std::unique_ptr<ClientCore::VnControl::DeviceListModels> m_deviceModels;
    std::mutex m_devicesMutex;  // guards m_devices and m_devicesOf
    std::unique_ptr<ClientCore::VnControl::DeviceList> m_devices;
    std::string m_devicesOf;  // the bare address m_devices follows
    std::unique_ptr<ClientCore::VnControl::ClientStateModels> m_stateModels;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> m_state;
    ClientCore::VnControl::MediaHandlerRegistration* m_mediaHandler = nullptr;
};

}  // namespace Desko
