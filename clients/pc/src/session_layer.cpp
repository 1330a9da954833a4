#include "clients/pc/session_layer.h"

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/client_state/client_state.h"
#include "client_core/vn_control/vn_control.h"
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
    m_stateModels = std::make_unique<ClientCore::VnControl::ClientStateModels>(user);
    m_state = ClientCore::Xmpp::createClientState(m_client, m_stateModels.get());
    // The call's own participation is published on the account's state.
    m_calls->setClientState(m_state.get());
    m_mediaHandler = ClientCore::VnControl::registerMediaMessageHandler(m_client);
    // The models are usually made before the first sign-in: the device list
    // then waits for the connection.
    followOwnDevices(false);
    if (m_state) m_state->subscribe(true);
}

void ProgramSessionServices::detach(ClientCore::Models::UserModels* user) {
    endCallServices();
    SessionServices::detach(user);
}

bool ProgramSessionServices::startPreHello() {
    followOwnDevices(false);
    return SessionServices::startPreHello();
}

void ProgramSessionServices::subscribeClientState(bool subscribe) {
    if (subscribe) {
        followOwnDevices(true);
    } else {
        // Signed out: nothing more is heard of the account's devices, and
        // the calls they kept must be able to end with the models.
        endOwnDevices();
    }
    if (m_state) m_state->subscribe(subscribe);
}

void ProgramSessionServices::followOwnDevices(bool replace) {
    if (!m_deviceModels) return;
    char own[257] = {};
    const size_t length = m_client->getBareJid(own, sizeof own);
    // The device list is published by the account's own address; without a
    // whole one there is nothing to follow.
    if (length == 0 || length >= sizeof own) return;
    std::unique_ptr<ClientCore::VnControl::DeviceList> previous;
    {
        std::lock_guard<std::mutex> hold(m_devicesMutex);
        if (m_devices && (m_devicesOf == own || !replace)) return;
        previous = std::move(m_devices);
    }
    // The models' lock is taken by the removals: never under m_devicesMutex.
    if (previous) {
        previous.reset();
        m_deviceModels->forgetAll();
    }
    auto devices =
        std::make_unique<ClientCore::VnControl::DeviceList>(m_deviceModels.get(), m_client, own);
    std::lock_guard<std::mutex> hold(m_devicesMutex);
    if (m_devices) return;  // made meanwhile by the other caller
    m_devices = std::move(devices);
    m_devicesOf = own;
}

void ProgramSessionServices::endOwnDevices() {
    std::unique_ptr<ClientCore::VnControl::DeviceList> previous;
    {
        std::lock_guard<std::mutex> hold(m_devicesMutex);
        previous = std::move(m_devices);
        m_devicesOf.clear();
    }
    previous.reset();
    if (m_deviceModels) m_deviceModels->forgetAll();
}

// Receivers first, then what they report to, then the requests.
void ProgramSessionServices::endCallServices() {
    ClientCore::VnControl::unregisterMediaMessageHandler(m_mediaHandler);
    m_mediaHandler = nullptr;
    if (m_state) m_state->subscribe(false);
    if (m_calls) m_calls->setClientState(nullptr);
    m_state.reset();
    endOwnDevices();
    m_deviceModels.reset();
    m_stateModels.reset();
    m_calls.reset();
}

}  // namespace Desko
