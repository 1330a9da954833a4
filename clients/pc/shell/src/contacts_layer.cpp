/*
 * Gives one tree of user models at a time its roster, contact list and chat, and routes the
 * stream's presence and message events to that tree's handlers. attach builds the handlers first,
 * because the lists and the stream all report to them; detach works from the stream inwards and
 * ends them last. The entity cache store is made once in the constructor and kept across detach,
 * so the next tree attached uses the same one.
 */
#include "clients/pc/shell/contacts_layer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client_core/contacts_session/roster_list.h"
#include "client_core/contacts_session/server_contact_list.h"
#include "client_core/models/contact.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/user_models.h"
#include "client_core/os/os.h"
#include "clients/pc/xmpp/entity_cache.h"
#include "protocols/xmpp/client.h"

namespace Desko {

namespace {

// Copies at most N - 1 bytes and ends the text with a NUL: with N = 4, "abcdef" is stored as
// "abc".
template <size_t N>
void copyText(char (&out)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

// The roster list's view of the program's entity cache file. The roster list
// calls it under its own lock, one thread at a time, as the cache requires.
class ProgramContacts::CapabilitiesStore : public ClientCore::Xmpp::RosterListDataStore {
public:
    explicit CapabilitiesStore(const std::string& path) : m_cache(path) {}

    void store(const char* key, const ClientCore::Xmpp::CapabilitiesRecord& record) override {
        Xmpp::CapabilitiesEntry entry;
        // The record's own count and the array size both bound the loop, so a count larger than
        // the arrays does not read past their end.
        for (uint32_t i = 0; i < record.identityCount && i < record.kMaxIdentities; ++i) {
            const auto& identity = record.identities[i];
            entry.identities.push_back({identity.category, identity.type, identity.name});
        }
        for (uint32_t i = 0; i < record.featureCount && i < record.kMaxFeatures; ++i)
            entry.features.emplace_back(record.features[i]);
        m_cache.store(key, entry);
    }

    bool lookup(const char* key, ClientCore::Xmpp::CapabilitiesRecord* record) override {
        Xmpp::CapabilitiesEntry entry;
        // On a miss the caller's record keeps its old contents; it is cleared only once an entry
        // was found.
        if (!m_cache.lookup(key, &entry)) return false;
        *record = ClientCore::Xmpp::CapabilitiesRecord();
        for (const auto& identity : entry.identities) {
            // The counts start at 0 after the reset and serve as the next index to write; cached
            // entries beyond the array size are dropped.
            if (record->identityCount >= record->kMaxIdentities) break;
            auto& out = record->identities[record->identityCount++];
            copyText(out.category, identity.category);
            copyText(out.type, identity.type);
            copyText(out.name, identity.name);
        }
        for (const std::string& feature : entry.features) {
            if (record->featureCount >= record->kMaxFeatures) break;
            copyText(record->features[record->featureCount++], feature);
        }
        return true;
    }

private:
    Xmpp::XmppRosterDataStore m_cache;
};

ProgramContacts::ProgramContacts(::Xmpp::ClientInterface* client) : m_client(client) {
    char path[1024];
    // Without a path m_store stays null, and attach then makes the roster list without a cache.
    if (ClientCore::Os::getApplicationFilePath(path, sizeof path, "entity_cache.xml", 1))
        m_store = std::make_unique<CapabilitiesStore>(path);
}

ProgramContacts::~ProgramContacts() {
    // A tree still attached is detached here, so it and the client must still exist at this point.
    if (m_user) detach(m_user);
}

void ProgramContacts::attach(ClientCore::Models::UserModels* user) {
    // A second attach is ignored until detach has run, even for the same user, so handlers in use
    // are not replaced under the stream.
    if (!user || !m_client || m_user) return;
    m_user = user;
    m_handlers = std::make_unique<ClientCore::Models::ContactHandlers>(user);
    m_roster = ClientCore::Xmpp::createRosterList(m_handlers.get(), m_client, m_store.get());
    m_contactList.reset(ClientCore::VnControl::createContactList(m_handlers.get(), m_client));
    m_services = std::make_unique<ClientCore::Models::ContactServices>();
    m_services->rosterList = m_roster;
    m_services->contactList = m_contactList.get();
    m_services->chat = m_client;
    // Names and searches apply the brand's address rewriting.
    m_services->branding = &user->brandingOptions();
    user->setContactServices(m_services.get());
    // Events are switched on last, so the first one finds the lists made and the services set on
    // the tree.
    m_client->setPresenceEventHandler(m_handlers.get());
    m_client->setMessageEventHandler(m_handlers.get());
}

void ProgramContacts::detach(ClientCore::Models::UserModels* user) {
    // Detaching twice, or with a user that is not the attached one, changes nothing.
    if (!m_user || user != m_user) return;
    // The stream stops reporting before anything it reports to goes.
    m_client->setPresenceEventHandler(nullptr);
    m_client->setMessageEventHandler(nullptr);
    // The services only point to the lists, so the tree lets go of them before the lists end.
    user->setContactServices(nullptr);
    m_contactList.reset();
    if (m_roster) m_roster->destroy();
    m_roster = nullptr;
    m_services.reset();
    m_handlers.reset();
    m_user = nullptr;
}

}  // namespace Desko
