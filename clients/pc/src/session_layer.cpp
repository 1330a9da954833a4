#include "clients/pc/session_layer.h"

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/client_state/client_state.h"
#include "protocols/xmpp/common_interface.h"

namespace Desko {

ProgramSessionServices::ProgramSessionServices(::Xmpp::CommonInterface* client)
    : SessionServices(client, nullptr, nullptr), m_client(client) {}

ProgramSessionServices::~ProgramSessionServices() {
    endCallServices();
}

void ProgramSessionServices::attach(ClientCore::Models::UserModels* user) {
    SessionServices::attach(user);
    m_calls = std::make_unique<ClientCore::VnControl::CallSession>(user, m_client);
    m_deviceModels = std::make_unique<ClientCore::VnControl::DeviceListModels>(user, m_calls.get());
    char own[257] = {};
    const size_t length = m_client->getBareJid(own, sizeof own);
    // The device list is published by the account's own address; without a
    // whole one there is nothing to follow.
    if (length > 0 && length < sizeof own) {
        m_devices = std::make_unique<ClientCore::VnControl::DeviceList>(m_deviceModels.get(),
                                                                        m_client, own);
    }
    m_stateModels = std::make_unique<ClientCore::VnControl::ClientStateModels>(user);
    m_state = ClientCore::Xmpp::createClientState(m_client, m_stateModels.get());
    if (m_state) m_state->subscribe(true);
}

void ProgramSessionServices::detach(ClientCore::Models::UserModels* user) {
    endCallServices();
    SessionServices::detach(user);
}

// Receivers first, then what they report to, then the requests.
void ProgramSessionServices::endCallServices() {
    if (m_state) m_state->subscribe(false);
    m_state.reset();
    m_devices.reset();
    m_deviceModels.reset();
    m_stateModels.reset();
    m_calls.reset();
}

}  // namespace Desko
