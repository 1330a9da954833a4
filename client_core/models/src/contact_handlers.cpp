/*
 * Turns roster, favourite-list, presence and message events into changes on the user's contacts. A
 * handler takes the tree lock, either directly or through whenConstructed, finds the contact by
 * address or guid, and passes the event on to it; some events create the contact when none
 * matches. The lookups and creation take no lock themselves and rely on the caller's. They share
 * an index of XMPP addresses, kept valid by comparing generation numbers. Calls into the roster
 * interface itself are made after the tree lock is released, with values copied out while it was
 * held.
 */
#include "client_core/models/contact_handlers.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client_core/models/user_models.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {
namespace {

constexpr const char* kHandlersSourcePath = "client_core/models/client_core_models";

// An entry's JID, copied out into a caller's buffer: every roster and
// presence event looks its contact up by it, so it is not made a string.
struct EntryJid {
    // getJid fills text while length is being initialised. The result is capped at 321, so a
    // returned 400 still puts the terminator in the last byte, text[321], rather than past the
    // buffer.
    explicit EntryJid(const Xmpp::RosterListEntryInterface* entry)
        : length(std::min(entry->getJid(text, sizeof text), sizeof text - 1)) {
        text[length] = '\0';
    }
    char text[322];
    size_t length;
};

// The name the roster item gives, cut to a display name's 255 bytes.
struct EntryName {
    explicit EntryName(const Xmpp::RosterListEntryInterface* entry) {
        entry->getName(text, sizeof text);
    }
    // Zeroed first, so the name reads as empty if getName writes nothing.
    char text[256] = {};
};

std::string jidOf(const Xmpp::RosterListEntryInterface* entry) {
    EntryJid jid(entry);
    return std::string(jid.text, jid.length);
}

// Frees the texts a message hands over.
struct OwnedText {
    char* text;
    // The texts must come from malloc or its relatives. A null text is fine, since free ignores
    // it.
    ~OwnedText() { free(text); }
};

// Runs work under the tree lock once construction has finished.
template <typename Work>
void whenConstructed(UserModels* user, Work work) {
    TreeLock tree(*user);
    user->whenConstructed(work);
}

}  // namespace

namespace {

void lowerCaseInto(std::string* key, const char* text, size_t length) {
    key->assign(text, length);
    for (char& c : *key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(const char* text, size_t length) {
    std::string key;
    lowerCaseInto(&key, text, length);
    return key;
}

// Local and server contacts are left out of address lookups, both in the index and in the linear
// search. The lookup by guid does not apply this test.
bool searchable(const Contact* contact) {
    return !contact->isLocalContact() && !contact->isServerContact();
}

}  // namespace

// XMPP addresses go through the index and compare without regard to ASCII case; other types are
// searched contact by contact with hasMethodAddress. Returns null when nothing matches. The caller
// must hold the tree lock.
Contact* ContactHandlers::findContactByMethod(uint32_t type, const char* address, size_t length) {
    if (type == CONTACT_METHOD_TYPE_XMPP) {
        if (m_indexGeneration != contactMethodsGeneration()) {
            // Rebuilt only after changes made elsewhere; the first contact
            // in registry order wins, as the search below.
            m_byXmppAddress.clear();
            for (Contact* contact : m_user->getContacts()) {
                if (!searchable(contact)) continue;
                // A contact with several XMPP addresses gets a key for each. emplace leaves an
                // existing key alone, which is what makes the first contact win.
                for (const auto& method : contact->methodsLocked()) {
                    if (method->type == CONTACT_METHOD_TYPE_XMPP)
                        m_byXmppAddress.emplace(
                            lowerCase(method->address.data(), method->address.size()), contact);
                }
            }
            m_indexGeneration = contactMethodsGeneration();
            // The remembered contact was an answer from the old index and may no longer be right.
            // Clearing the pointer is enough, as m_lastKey is compared only while it is set.
            m_lastFound = nullptr;
        }
        lowerCaseInto(&m_lookupKey, address, length);
        // Runs of events for one address skip the map search. A miss returns before these fields
        // are set, so the last hit is kept and an unknown address is searched for again each time.
        if (m_lastFound && m_lookupKey == m_lastKey) return m_lastFound;
        auto found = m_byXmppAddress.find(m_lookupKey);
        if (found == m_byXmppAddress.end()) return nullptr;
        m_lastKey = m_lookupKey;
        m_lastFound = found->second;
        return m_lastFound;
    }
    for (Contact* contact : m_user->getContacts()) {
        if (!searchable(contact)) continue;
        if (contact->hasMethodAddress(type, address, length)) return contact;
    }
    return nullptr;
}

// Matches either a favourite list the contact belongs to or the guid it was added under. The first
// match in registry order is returned, or null.
Contact* ContactHandlers::findContactByGuid(const vn_guid& guid) {
    for (Contact* contact : m_user->getContacts()) {
        if (contact->favouriteListsLocked().count(guid)) return contact;
        const vn_guid& added = contact->addedGuidLocked();
        // A contact without an added guid holds the null one; without this test, looking up a null
        // guid would match the first such contact.
        if (!vn_guid_null(&added) && vn_guid_equal(&added, &guid)) return contact;
    }
    return nullptr;
}

// Returns null, with nothing made, for a null address, an XMPP address that fails validation, or
// when models cannot be created now. Addresses of other types are not validated. The new contact
// is not put in the contact list; callers that want that do it themselves.
Contact* ContactHandlers::createContactWithMethod(uint32_t type, const char* address, size_t length,
                                                  uint32_t sources, const char* displayName) {
    if (!address) return nullptr;
    if (type == CONTACT_METHOD_TYPE_XMPP && ::Xmpp::validateJid(address, length, false) != 1)
        return nullptr;
    const ModelFactories* factories = getModelFactories();
    if (!factories || !factories->newContact || !m_user->mayCreateModels()) return nullptr;
    // Read before the contact is made, because adding its method may move the generation on.
    // Afterwards an index that was already stale could not be told from one lacking just this
    // address.
    const bool indexCurrent = m_indexGeneration == contactMethodsGeneration();
    ContactCreation creation;
    Contact* contact = factories->newContact(m_user, creation);
    if (!contact) return nullptr;
    contact->addSourceMethod("", type, sources, address, length);
    if (indexCurrent && type == CONTACT_METHOD_TYPE_XMPP) {
        // The one change since the index was built: add it rather than rebuild.
        m_byXmppAddress.emplace(lowerCase(address, length), contact);
        // Marks the index as current again. If it was stale beforehand, the old number stays and
        // the next XMPP lookup rebuilds it.
        m_indexGeneration = contactMethodsGeneration();
    }
    if (displayName && *displayName) contact->queueDisplayName(displayName);
    // Comes last, since the avatar depends on the address and name given above.
    contact->refreshAvatar();
    return contact;
}

Contact* ContactHandlers::entryContact(const Xmpp::RosterListEntryInterface* entry) {
    EntryJid jid(entry);
    return findContactByMethod(CONTACT_METHOD_TYPE_XMPP, jid.text, jid.length);
}

// --- roster ----------------------------------------------------------------------

void ContactHandlers::entryAdded(const Xmpp::RosterListEntryInterface* entry) {
    whenConstructed(m_user, [&] {
        EntryJid jid(entry);
        // The item's name names a contact that has none of its own (from the
        // directory, the contact list or the user).
        EntryName name(entry);
        Contact* contact = findContactByMethod(CONTACT_METHOD_TYPE_XMPP, jid.text, jid.length);
        if (contact) {
            contact->queueDisplayNameWhenUnnamed(name.text);
            contact->rosterEntryUpdated(entry);
            return;
        }
        // Made with its address and the item's name, which give it its
        // avatar; the roster state below changes neither names nor addresses.
        contact = createContactWithMethod(CONTACT_METHOD_TYPE_XMPP, jid.text, jid.length,
                                          CONTACT_METHOD_SOURCE_ROSTER, name.text);
        if (!contact) {
            m_user->logRefusedInput("Roster entry %s refused\n", jid.text);
            return;
        }
        contact->rosterEntryUpdated(entry);
        if (ContactList* list = m_user->getContactList()) list->addContact(contact);
    });
}

void ContactHandlers::entryRemoved(const Xmpp::RosterListEntryInterface* entry) {
    TreeLock tree(*m_user);
    Contact* contact = entryContact(entry);
    // A contact that is not on the roster has no roster state to drop, so the event is ignored.
    if (contact && contact->onRosterLocked()) contact->removedFromRoster(jidOf(entry).c_str());
}

void ContactHandlers::entryAvailable(const Xmpp::RosterListEntryInterface* entry) {
    TreeLock tree(*m_user);
    Contact* contact = entryContact(entry);
    // Does not ask whether the contact is on the roster, unlike removal and presence changes; it
    // needs only a contact that passes the check.
    if (VN_MODEL_CHECK(m_user, kHandlersSourcePath, contact)) contact->rosterEntryUpdated(entry);
}

void ContactHandlers::entryUnavailable(const Xmpp::RosterListEntryInterface* entry) {
    // Both directions need the same step, because the contact is handed the entry itself and not a
    // flag saying which way it changed.
    entryAvailable(entry);
}

void ContactHandlers::entryPresenceChanged(const Xmpp::RosterListEntryInterface* entry) {
    TreeLock tree(*m_user);
    Contact* contact = entryContact(entry);
    if (contact && contact->onRosterLocked()) contact->rosterEntryUpdated(entry);
}

// Puts directory contacts that the roster lacks onto it. Addresses and names are copied under the
// lock, since the contacts may change once it is released.
void ContactHandlers::rosterComplete() {
    std::vector<std::pair<std::string, std::string>> toAdd;
    Xmpp::RosterListInterface* roster = nullptr;
    TreeLock tree(*m_user);
    // From here on contactChanged adds missing contacts to the roster itself; before this it
    // leaves them alone.
    m_user->setRosterReceived(true);
    if (const ContactServices* services = m_user->getContactServices())
        roster = services->rosterList;
    for (Contact* contact : m_user->getContacts()) {
        const ContactMethod* xmpp = contact->findMethodByType(CONTACT_METHOD_TYPE_XMPP);
        if (!xmpp || ::Xmpp::validateJidString(xmpp->address.c_str(), false) != 1) continue;
        // An address with only the directory source is added; one that carries the roster source
        // as well is already there and is skipped.
        if ((xmpp->sources & CONTACT_METHOD_SOURCE_DIRECTORY) &&
            !(xmpp->sources & CONTACT_METHOD_SOURCE_ROSTER))
            toAdd.emplace_back(xmpp->address, contact->displayNameLocked());
    }
    tree.unlock();
    if (!roster) return;
    for (const auto& add : toAdd) roster->addToRoster(add.first.c_str(), add.second.c_str());
}

// --- favourites ------------------------------------------------------------------------

void ContactHandlers::contactChanged(const VnManagementClientMessages::ContactEntry& entry) {
    std::string rosterAddress, rosterName;
    Xmpp::RosterListInterface* roster = nullptr;
    whenConstructed(m_user, [&]() VN_REQUIRES(modelTree) {
        // The count comes from the received entry, so it is held between 0 and kMaxMethods: -3
        // gives no passes, and too large a value stops at the end of the array.
        const VnManagementClientMessages::ContactDetails& d = entry.details;
        int32_t count = std::max(
            0, std::min(d.methodCount, VnManagementClientMessages::ContactDetails::kMaxMethods));
        Contact* contact = findContactByGuid(entry.guid);
        for (int32_t i = 0; !contact && i < count; ++i) {
            if (contactMethodTypeFromWire(d.methods[i].type) != CONTACT_METHOD_TYPE_XMPP) continue;
            // strnlen stops at 128 bytes, so an address that fills its field without a terminator
            // is not read past that.
            contact = findContactByMethod(CONTACT_METHOD_TYPE_XMPP, d.methods[i].address,
                                          strnlen(d.methods[i].address, 128));
        }
        for (int32_t i = 0; !contact && i < count; ++i) {
            uint32_t type = contactMethodTypeFromWire(d.methods[i].type);
            Contact* candidate =
                findContactByMethod(type, d.methods[i].address, strnlen(d.methods[i].address, 128));
            // Matched only by a shared number or mail address: merged only into
            // a contact that is no favourite of its own yet.
            if (candidate && candidate->favouriteListsLocked().empty()) contact = candidate;
        }
        if (contact) {
            contact->favouriteListEntryReceived(entry);
        } else {
            const ModelFactories* factories = getModelFactories();
            if (!factories || !factories->newContact || !m_user->mayCreateModels()) return;
            contact = factories->newContact(m_user, ContactCreation());
            if (!contact) return;
            contact->applyContactRecord(entry);
            if (ContactList* list = m_user->getContactList()) list->addContact(contact);
        }
        if (!m_user->isRosterReceived() || contact->onRosterLocked()) return;
        const ContactMethod* xmpp = contact->findMethodByType(CONTACT_METHOD_TYPE_XMPP);
        if (!xmpp || ::Xmpp::validateJidString(xmpp->address.c_str(), false) != 1) return;
        if (const ContactServices* services = m_user->getContactServices())
            roster = services->rosterList;
        rosterAddress = xmpp->address;
        rosterName = contact->displayNameLocked();
    });
    // Each early return in the work above leaves the address empty, so nothing is sent to the
    // roster in those cases.
    if (roster && !rosterAddress.empty())
        roster->addToRoster(rosterAddress.c_str(), rosterName.c_str());
}

void ContactHandlers::contactRemoved(const vn_guid& guid) {
    TreeLock tree(*m_user);
    if (Contact* contact = findContactByGuid(guid)) contact->removedFromFavouriteList(guid);
}

// --- presence and messages ---------------------------------------------------------------

Contact* ContactHandlers::senderContact(const char* from, size_t fromLength, const char** resource,
                                        size_t* resourceLength) {
    const char* bare = nullptr;
    size_t bareLength = 0;
    ::Xmpp::splitJidBare(from, fromLength, &bare, &bareLength, resource, resourceLength);
    if (!bare || ::Xmpp::validateJid(bare, bareLength, false) != 1) return nullptr;
    Contact* contact = findContactByMethod(CONTACT_METHOD_TYPE_XMPP, bare, bareLength);
    if (contact) {
        contact->addSourceMethod("", CONTACT_METHOD_TYPE_XMPP, CONTACT_METHOD_SOURCE_NETWORK, bare,
                                 bareLength);
        return contact;
    }
    return createContactWithMethod(CONTACT_METHOD_TYPE_XMPP, bare, bareLength,
                                   CONTACT_METHOD_SOURCE_NETWORK, nullptr);
}

void ContactHandlers::subscriptionRequest(const char* from, size_t fromLength, const char*,
                                          size_t) {
    if (!from) return;
    whenConstructed(m_user, [&] {
        const char* resource = nullptr;
        size_t resourceLength = 0;
        if (Contact* contact = senderContact(from, fromLength, &resource, &resourceLength))
            contact->queueSubscriptionRequest();
    });
}

void ContactHandlers::presenceReceived(const char* bareJid, size_t bareJidLength,
                                       const char* resource, size_t resourceLength,
                                       const ::Xmpp::PresenceDetails* details,
                                       const ::Xmpp::CapsInfo* caps) {
    if (!bareJid || !details) return;
    Xmpp::RosterListInterface* roster = nullptr;
    TreeLock tree(*m_user);
    if (const ContactServices* services = m_user->getContactServices())
        roster = services->rosterList;
    // The roster is called without the lock, which is taken again below only if conversations must
    // be removed.
    tree.unlock();
    if (roster)
        roster->presenceReceived(bareJid, bareJidLength, resource, resourceLength, details, caps);
    if (details->show != 0) return;
    tree.lock();
    // Uses the plain lookup, not senderContact, so presence from an unknown address creates no
    // contact.
    if (Contact* contact = findContactByMethod(CONTACT_METHOD_TYPE_XMPP, bareJid, bareJidLength))
        contact->removeConversations(resource, resource ? resourceLength : 0);
}

void ContactHandlers::messageReceived(const char* from, size_t fromLength, const char*, size_t,
                                      const char*, size_t, uint32_t messageType, char* body,
                                      size_t bodyLength, char* subject, size_t subjectLength,
                                      char* thread, size_t threadLength, int64_t timeStamp) {
    // Takes ownership before the first return, so the three texts are freed on every path,
    // including a missing sender. They stay valid until the work below has used them.
    OwnedText ownedBody{body}, ownedSubject{subject}, ownedThread{thread};
    if (!from) return;
    // A zero time stamp means none was given, and the local clock is used instead.
    int64_t time = timeStamp ? timeStamp : m_user->clock().wallSeconds();
    whenConstructed(m_user, [&] {
        const char* resource = nullptr;
        size_t resourceLength = 0;
        Contact* contact = senderContact(from, fromLength, &resource, &resourceLength);
        if (!contact) return;
        // A null text is passed with length 0, whatever length came with it.
        contact->messageReceived(time, messageType, body, body ? bodyLength : 0, subject,
                                 subject ? subjectLength : 0, resource,
                                 resource ? resourceLength : 0, thread, thread ? threadLength : 0);
    });
}

void ContactHandlers::chatStateReceived(const char* from, size_t fromLength, uint32_t chatState) {
    if (!from) return;
    whenConstructed(m_user, [&] {
        const char* resource = nullptr;
        size_t resourceLength = 0;
        if (Contact* contact = senderContact(from, fromLength, &resource, &resourceLength))
            contact->queueChatState(m_user->clock().wallSeconds(), chatState);
    });
}

}  // namespace Models
}  // namespace ClientCore
