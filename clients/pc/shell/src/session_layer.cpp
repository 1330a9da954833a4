// First: the lists' headers name the stream's namespace before the session
// layer's headers declare a namespace of that name in ClientCore.
#include "client_core/server_lists/huddlet_list.h"
#include "client_core/server_lists/resource_list.h"
//
#include "client_core/models/user_models_server_lists.h"
//
#include "clients/pc/shell/session_layer.h"

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/client_state/client_state.h"
#include "client_core/huddlets_session/huddlet_wall.h"
#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "client_core/models/server_object.h"
#include "client_core/models/user_models_huddlet_list.h"
#include "client_core/vn_control/vn_control.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/common_interface.h"

namespace Desko {

class ProgramSessionServices::Directory final
    : public ClientCore::VnControl::FarEndStreamDirectory {
public:
    explicit Directory(ProgramSessionServices& owner) : m_owner(owner) {}
    // Any thread, without a media-session lock (the device list's locks come
    // first).
    bool findResourceInfo(const vn_guid& guid, bool* hasInfo,
                          VnControlMessages::ResourceInfo* out) override {
        VnStdLock hold(m_owner.m_devicesMutex);
        if (hasInfo) *hasInfo = false;
        return m_owner.m_devices && m_owner.m_devices->findResourceInfo(guid, hasInfo, out);
    }

private:
    ProgramSessionServices& m_owner;
};

ProgramSessionServices::ProgramSessionServices(::Xmpp::CommonInterface* client,
                                               ClientCore::Xmpp::TurnServerConsumer* turnServers)
    : SessionServices(client, nullptr, turnServers),
      m_client(client),
      m_contacts(dynamic_cast<::Xmpp::ClientInterface*>(client)),
      m_directory(std::make_unique<Directory>(*this)) {}

ProgramSessionServices::~ProgramSessionServices() {
    endCallServices();
}

void ProgramSessionServices::attach(ClientCore::Models::UserModels* user) {
    SessionServices::attach(user);
    m_contacts.attach(user);
    m_calls = std::make_unique<ClientCore::VnControl::CallSession>(user, m_client);
    m_deviceModels = std::make_unique<ClientCore::VnControl::DeviceListModels>(user, m_calls.get());
    m_stateModels = std::make_unique<ClientCore::VnControl::ClientStateModels>(user);
    m_state = ClientCore::Xmpp::createClientState(m_client, m_stateModels.get());
    m_deviceModels->setClientStateModels(m_stateModels.get());
    // The call's own participation is published on the account's state.
    m_calls->setClientState(m_state.get());
    // The boards' read positions are kept on the account's state too.
    m_stateModels->setClientState(m_state.get());
    m_user = user;
    m_resources = std::make_unique<ProgramResources>(m_client, user);
    m_resources->setClientState(m_state.get());
    ClientCore::Models::setResourceServices(user, m_resources.get());
    ClientCore::Models::setConnectionServices(user, m_resources.get());
    m_mediaHandler = ClientCore::VnControl::registerMediaMessageHandler(m_client);
    m_huddletMessages = ClientCore::VnControl::registerHuddletMessageHandler(m_client);
    makeServerLists(user);
    // The models are usually made before the first sign-in: the device list
    // then waits for the connection.
    followOwnDevices(false);
    if (m_state) m_state->subscribe(true);
    // The calls' media sessions go over this stream and select the far
    // end's streams the device list names (what else the context holds,
    // such as the media factory, is kept).
    ClientCore::Models::CallMediaContext context;
    ClientCore::Models::getCallMediaContext(user, &context);
    context.xmpp = m_client;
    context.directory = m_directory.get();
    ClientCore::Models::setCallMediaContext(user, &context);
}

void ProgramSessionServices::detach(ClientCore::Models::UserModels* user) {
    m_contacts.detach(user);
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

void ProgramSessionServices::publishActiveCall(const vn_guid* participation) {
    if (m_state) m_state->publishActiveCall(participation);
}

void ProgramSessionServices::setLowTraffic(bool lowTraffic) {
    SessionServices::setLowTraffic(lowTraffic);
    if (m_huddletList) m_huddletList->setLowTraffic(lowTraffic);
    if (m_conferenceList) m_conferenceList->setLowTraffic(lowTraffic);
    if (m_resourceList) m_resourceList->setLowTraffic(lowTraffic);
    if (m_recentList) m_recentList->setLowTraffic(lowTraffic);
}

// The conference list and the recent-call list wait: a listed conference
// is answered to a link's join without joining it, and a recent call leaves
// an activity item behind that keeps the models from ending at sign-out.
void ProgramSessionServices::makeServerLists(ClientCore::Models::UserModels* user) {
    using namespace ClientCore;
    m_huddletModels = std::make_unique<Models::HuddletListModels>(user);
    m_resourceModels = std::make_unique<Models::ResourceListModels>(user);
    m_huddletList.reset(VnControl::createHuddletList(m_huddletModels.get(), m_client));
    m_resourceList.reset(VnControl::createResourceList(m_resourceModels.get(), m_client));
}

// The lists first: none reports to its models any more once it is gone.
void ProgramSessionServices::endServerLists() {
    m_huddletList.reset();
    m_conferenceList.reset();
    m_resourceList.reset();
    m_recentList.reset();
    m_huddletModels.reset();
    m_conferenceModels.reset();
    m_resourceModels.reset();
    m_recentModels.reset();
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
        VnStdLock hold(m_devicesMutex);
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
    VnStdLock hold(m_devicesMutex);
    if (m_devices) return;  // made meanwhile by the other caller
    m_devices = std::move(devices);
    m_devicesOf = own;
}

void ProgramSessionServices::endOwnDevices() {
    std::unique_ptr<ClientCore::VnControl::DeviceList> previous;
    {
        VnStdLock hold(m_devicesMutex);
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
    ClientCore::VnControl::unregisterHuddletMessageHandler(m_huddletMessages);
    m_huddletMessages = nullptr;
    endServerLists();
    if (m_user) {
        ClientCore::Models::setResourceServices(m_user, nullptr);
        ClientCore::Models::setConnectionServices(m_user, nullptr);
    }
    m_resources.reset();
    m_user = nullptr;
    if (m_state) m_state->subscribe(false);
    if (m_calls) m_calls->setClientState(nullptr);
    if (m_stateModels) m_stateModels->setClientState(nullptr);
    m_state.reset();
    endOwnDevices();
    m_deviceModels.reset();
    m_stateModels.reset();
    m_calls.reset();
}

}  // namespace Desko
