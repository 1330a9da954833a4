// The user models' handlers for what the session layer reports about
// contacts: roster entries, the server-kept favourites, XMPP presence,
// subscription requests, chat messages and chat states. The session layer
// registers one object of this class with the roster list, the server
// contact list and the XMPP stream; it writes the contacts of one user
// models.
//
// Threads: every report arrives on a session-layer thread (normally the
// XMPP receive thread) and takes the tree lock for its work;
// presenceReceived hands the presence to the roster list first, without the
// tree lock. Handlers that make contacts wait for the end of construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "client_core/models/contact.h"
#include "client_core/session_api/roster_list_interface.h"
#include "client_core/session_api/server_contact_list_interface.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace Models {

class UserModels;

class ContactHandlers : public Xmpp::RosterListEventHandler,
                        public VnControl::ContactListEventHandler,
                        public ::Xmpp::PresenceEventHandler,
                        public ::Xmpp::MessageEventHandler {
public:
    // user outlives the handlers.
    explicit ContactHandlers(UserModels* user) : m_user(user) {}

    // Xmpp::RosterListEventHandler
    void entryAdded(const Xmpp::RosterListEntryInterface* entry) override;
    void entryRemoved(const Xmpp::RosterListEntryInterface* entry) override;
    void entryAvailable(const Xmpp::RosterListEntryInterface* entry) override;
    void entryUnavailable(const Xmpp::RosterListEntryInterface* entry) override;
    void entryPresenceChanged(const Xmpp::RosterListEntryInterface* entry) override;
    void rosterComplete() override;

    // VnControl::ContactListEventHandler
    void contactChanged(const VnManagementClientMessages::ContactEntry& entry) override;
    void contactRemoved(const vn_guid& guid) override;

    // ::Xmpp::PresenceEventHandler
    void subscriptionRequest(const char* from, size_t fromLength, const char* id,
                             size_t idLength) override;
    void presenceReceived(const char* bareJid, size_t bareJidLength, const char* resource,
                          size_t resourceLength, const ::Xmpp::PresenceDetails* details,
                          const ::Xmpp::CapsInfo* caps) override;

    // ::Xmpp::MessageEventHandler
    void messageReceived(const char* from, size_t fromLength, const char* to, size_t toLength,
                         const char* id, size_t idLength, uint32_t messageType, char* body,
                         size_t bodyLength, char* subject, size_t subjectLength, char* thread,
                         size_t threadLength, int64_t timeStamp) override;
    void chatStateReceived(const char* from, size_t fromLength, uint32_t chatState) override;

    // Tree lock held: the contact with that method address (type 0: any).
    Contact* findContactByMethod(uint32_t type, const char* address, size_t length);
    // Tree lock held: the contact holding guid as a favourite-list or added GUID.
    Contact* findContactByGuid(const vn_guid& guid) VN_REQUIRES(modelTree);
    // Tree lock held: a new contact with one method; null for an XMPP address
    // that is not a valid bare JID or when no contact can be made now.
    Contact* createContactWithMethod(uint32_t type, const char* address, size_t length,
                                     uint32_t sources, const char* displayName);

private:
    // Tree lock held: finds the contact of a sender, marking its method as
    // seen from the network, or makes one; null for an invalid address.
    Contact* senderContact(const char* from, size_t fromLength, const char** resource,
                           size_t* resourceLength);
    Contact* entryContact(const Xmpp::RosterListEntryInterface* entry);

    UserModels* const m_user;
    // Tree lock: the contact last found for each XMPP address (lower case),
    // checked on every use, so that a roster of thousands is not searched
    // contact by contact for each presence.
    std::unordered_map<std::string, Contact*> m_byXmppAddress;
    // The lower-cased address of the last lookup (its room is kept).
    std::string m_lookupKey;
    // The last address found and its contact, good while the index stands:
    // a presence reports availability and presence for one entry in a row.
    std::string m_lastKey;
    Contact* m_lastFound = nullptr;
    // The index holds every contact's XMPP addresses while the methods
    // generation equals this (~0: not built).
    uint64_t m_indexGeneration = ~0ull;
};

}  // namespace Models
}  // namespace ClientCore
