// The program's session layer for the user models: the session services
// (discovery, hello, keepalives, profile) plus what the tree needs while it
// lives: the roster, presence and chat, the call requests, the account's
// device list and its own state (the active call among it).
//
// Owner: main (one per process, handed to the models as their services).
// attach and detach come from the user models' construction and end; the
// account's device list and own state follow each connection
// (subscribeClientState from the GUI thread, discovery from the models).
// The tree's calls make their media sessions on the client's stream and find
// the far end's streams on the account's device list.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client_core/xmpp/session_services.h"
#include "clients/pc/shell/contacts_layer.h"
#include "clients/pc/shell/resource_services.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace VnControl {
class CallSession;
class ClientStateModels;
class DeviceList;
class DeviceListModels;
struct MediaHandlerRegistration;
struct HuddletMessageHandlerRegistration;
class ConferenceListInterface;
class HuddletListInterface;
class RecentListInterface;
class ResourceListInterface;
}  // namespace VnControl
namespace Models {
class ConferenceListModels;
class HuddletListModels;
class RecentListModels;
class ResourceListModels;
}  // namespace Models
namespace Xmpp {
class ClientStateInterface;
}
}  // namespace ClientCore

namespace Desko {

class ProgramSessionServices : public ClientCore::Xmpp::SessionServices {
public:
    // turnServers: where the TURN answer goes (the media layer; may be null).
    explicit ProgramSessionServices(::Xmpp::CommonInterface* client,
                                    ClientCore::Xmpp::TurnServerConsumer* turnServers = nullptr);
    ~ProgramSessionServices() override;

    void attach(ClientCore::Models::UserModels* user) override;
    void detach(ClientCore::Models::UserModels* user) override;
    bool startPreHello() override;
    void subscribeClientState(bool subscribe) override;
    void setLowTraffic(bool lowTraffic) override;
    void publishActiveCall(const vn_guid* participation) override;

private:
    // Makes the device list for the account now signed in; replace: a list
    // for another address is ended first (never from the receive thread).
    void followOwnDevices(bool replace);
    void endOwnDevices();
    void makeServerLists(ClientCore::Models::UserModels* user);
    void endServerLists();
    void endCallServices();

    ::Xmpp::CommonInterface* m_client;  // outlives this
    ProgramContacts m_contacts;         // the roster, presence and chat of each tree
    std::unique_ptr<ClientCore::VnControl::CallSession> m_calls;
    std::unique_ptr<ClientCore::VnControl::DeviceListModels> m_deviceModels;
    VnStdMutex m_devicesMutex;
    std::unique_ptr<ClientCore::VnControl::DeviceList> m_devices VN_GUARDED_BY(m_devicesMutex);
    // The bare address m_devices follows.
    std::string m_devicesOf VN_GUARDED_BY(m_devicesMutex);
    std::unique_ptr<ClientCore::VnControl::ClientStateModels> m_stateModels;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> m_state;
    // The tree's resource and connection requests.
    std::unique_ptr<ProgramResources> m_resources;
    ClientCore::Models::UserModels* m_user = nullptr;  // between attach and detach
    ClientCore::VnControl::MediaHandlerRegistration* m_mediaHandler = nullptr;
    // Older board messages come in "messages" requests of the bridge's own.
    ClientCore::VnControl::HuddletMessageHandlerRegistration* m_huddletMessages = nullptr;
    // The account's server-kept lists and what applies them to the tree.
    std::unique_ptr<ClientCore::Models::HuddletListModels> m_huddletModels;
    std::unique_ptr<ClientCore::Models::ConferenceListModels> m_conferenceModels;
    std::unique_ptr<ClientCore::Models::ResourceListModels> m_resourceModels;
    std::unique_ptr<ClientCore::Models::RecentListModels> m_recentModels;
    std::unique_ptr<ClientCore::VnControl::HuddletListInterface> m_huddletList;
    std::unique_ptr<ClientCore::VnControl::ConferenceListInterface> m_conferenceList;
    std::unique_ptr<ClientCore::VnControl::ResourceListInterface> m_resourceList;
    std::unique_ptr<ClientCore::VnControl::RecentListInterface> m_recentList;
    // The calls' far-end streams: the device list of the account signed in
    // now (made again for each account), as the calls' media sessions read it.
    class Directory;
    std::unique_ptr<Directory> m_directory;
};

}  // namespace Desko
