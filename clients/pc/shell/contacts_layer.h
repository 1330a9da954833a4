// The account's contacts while a models tree lives: the roster list with
// presence (service-discovery answers kept across runs in
// "entity_cache.xml"), the service's contact list, and the stream's presence
// and chat messages, all applied to the tree through its contact handlers.
//
// Owner: the program's session layer, which calls attach and detach with the
// tree's construction and end (never from the stream's receive thread).
#pragma once

#include <memory>

namespace ClientCore {
namespace Models {
class ContactHandlers;
struct ContactServices;
class UserModels;
}  // namespace Models
namespace Xmpp {
class RosterListInterface;
}
namespace VnControl {
class ContactListInterface;
}
}  // namespace ClientCore

namespace Xmpp {
class ClientInterface;
}

namespace Desko {

class ProgramContacts {
public:
    // client outlives this.
    explicit ProgramContacts(::Xmpp::ClientInterface* client);
    ~ProgramContacts();
    ProgramContacts(const ProgramContacts&) = delete;
    ProgramContacts& operator=(const ProgramContacts&) = delete;

    void attach(ClientCore::Models::UserModels* user);
    void detach(ClientCore::Models::UserModels* user);

private:
    class CapabilitiesStore;

    ::Xmpp::ClientInterface* const m_client;
    std::unique_ptr<CapabilitiesStore> m_store;  // lives as long as this: the file is read once
    ClientCore::Models::UserModels* m_user = nullptr;
    std::unique_ptr<ClientCore::Models::ContactHandlers> m_handlers;
    std::unique_ptr<ClientCore::Models::ContactServices> m_services;
    ClientCore::Xmpp::RosterListInterface* m_roster = nullptr;  // ended with destroy()
    std::unique_ptr<ClientCore::VnControl::ContactListInterface> m_contactList;
};

}  // namespace Desko
