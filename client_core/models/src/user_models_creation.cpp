// UserModels: the operations through which the user interface makes calls
// and contacts and finds the user's contacts by address, GUID or directory
// entry, and the finders the handlers share.
#include <strings.h>
#include <cstring>

#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {
namespace {

// A fixed-size field may be filled to its last byte without a terminator, so the scan stops at
// size. A full field of 8 bytes gives 8 characters.
std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

// --- creation ----------------------------------------------------------------------

Call* UserModels::createCall(const CallParameters& parameters) {
    // The qualification is needed: inside the class the plain name would find this member and hide
    // the namespace function.
    return Models::createCall(this, parameters);
}

Call* UserModels::joinConferenceByUri(const vn_guid& conference, const char* uri,
                                      const char* passcode) {
    // A null URI is turned into an empty string, while the passcode is passed on as it is, null
    // included.
    return Models::joinConferenceByUri(this, conference, uri ? uri : "", passcode);
}

Call* UserModels::joinConferenceByNumericId(const vn_guid& conference, const char* numericId,
                                            const char* passcode) {
    return Models::joinConferenceByNumericId(this, conference, numericId, passcode);
}

Huddlet* UserModels::createHuddlet(const HuddletSettings& settings) {
    Huddlet* huddlet = nullptr;
    {
        TreeLock tree(*this);
        const HuddletModelFactories& factories = huddletModelFactories();
        // Null is returned when no factory is installed or models may not be created now. The
        // factory itself may also return null, which is why the pointer is tested again before the
        // request.
        if (!factories.newHuddlet || !mayCreateModels()) return nullptr;
        huddlet = factories.newHuddlet(this, nullptr);
    }
    // The request goes out with the lock released.
    if (huddlet) huddlet->create(settings);
    return huddlet;
}

Resource* UserModels::createResource(const ResourceCreateRequest& request) {
    Resource* resource = nullptr;
    {
        TreeLock tree(*this);
        // The same two refusals as in createHuddlet apply: a factory that is not installed, or a
        // state in which no models may be made.
        if (!m_factories.newResource || !mayCreateModels()) return nullptr;
        resource = m_factories.newResource(this, nullptr);
    }
    // The request goes out with the lock released.
    if (resource)
        resource->sendCreate(request.kind, request.name.c_str(), &request.sip, &request.rdp);
    return resource;
}

Resource* UserModels::findOrCreateResource(const ResourceCreateRequest& request) {
    // Only SIP endpoints are looked up for reuse. A request of another kind goes straight to
    // createResource and makes a new object each time.
    if (request.kind == ServerObject::RESOURCE_KIND_SIP_ENDPOINT) {
        const std::string uri = fieldText(request.sip.uri, sizeof request.sip.uri);
        TreeLock tree(*this);
        checkLockHeld(kModelsSourcePath, __LINE__);  // the analysis cannot see the guard
        for (ServerObject* object : m_endpoints) {
            auto* endpoint = dynamic_cast<Resource*>(object);
            if (!endpoint ||
                endpoint->getResourceKind() != ServerObject::RESOURCE_KIND_SIP_ENDPOINT)
                continue;
            // The buffer has the size of the request's own URI field, so both sides of the
            // comparison have the same limit.
            char known[sizeof request.sip.uri];
            endpoint->getUri(known, sizeof known, nullptr);
            // Case is ignored, so Room1 and room1 name the same endpoint. An empty URI matches
            // nothing and leads to a new resource.
            if (!uri.empty() && strcasecmp(known, uri.c_str()) == 0) return endpoint;
        }
    }
    return createResource(request);
}

Contact* UserModels::createContact() {
    TreeLock tree(*this);
    Contact* contact = makeContact();
    // makeContact does not evaluate the lifetime, so its callers do this once the contact is set
    // up.
    if (contact) contact->updateLifetime();
    return contact;
}

Contact* UserModels::createContactFromEntry(
    const VnManagementClientMessages::DirectoryServiceRecord& entry) {
    TreeLock tree(*this);
    Contact* contact = makeContact();
    if (!contact) return nullptr;
    // The entry is applied first, so the lifetime is evaluated on a contact that already holds its
    // data.
    contact->applyDirectoryEntry(entry);
    contact->updateLifetime();
    return contact;
}

// --- lookup ------------------------------------------------------------------------

Contact* UserModels::findContactByJid(const char* jid) {
    if (!jid) return nullptr;
    TreeLock tree(*this);
    return findContactByMethod(CONTACT_METHOD_TYPE_XMPP, jid, strlen(jid));
}

Contact* UserModels::findOrCreateContactForAddress(const char* address, ContactMethod* method,
                                                   uint32_t type) {
    // Reset before the early returns, so a caller that gets null never reads a method left from an
    // earlier call.
    if (method) *method = ContactMethod();
    if (!address) return nullptr;
    std::string text(address);
    // The scheme is read only when the caller gave no type. parseUriScheme may change both the
    // text and the type, so the test for empty text has to follow it.
    if (type == CONTACT_METHOD_TYPE_NONE) parseUriScheme(&text, &type);
    if (text.empty()) return nullptr;
    TreeLock tree(*this);
    Contact* contact = findOrCreateContact(type, text.data(), text.size(),
                                           CONTACT_METHOD_SOURCE_NETWORK, method, nullptr);
    // This runs for a found contact as well as a new one.
    if (contact) contact->updateLifetime();
    return contact;
}

Contact* UserModels::findContactForEntry(
    const VnManagementClientMessages::DirectoryServiceRecord& entry) {
    const std::string key = fieldText(entry.key, sizeof entry.key);
    const std::string jid = fieldText(entry.jid, sizeof entry.jid);
    Contact* found = nullptr;
    {
        TreeLock tree(*this);
        checkLockHeld(kModelsSourcePath, __LINE__);  // the analysis cannot see the guard
        for (Contact* contact : m_contacts) {
            if (contact->isDestroySignalled()) continue;
            // Either the directory key or the JID is enough. The first contact in m_contacts that
            // matches wins, so an earlier JID match is taken over a later key match. Empty keys
            // and JIDs are excluded, or contacts lacking them would all match.
            const bool sameKey = !key.empty() && contact->directoryKeyLocked() == key;
            if (sameKey || (!jid.empty() && contact->hasMethodAddress(CONTACT_METHOD_TYPE_XMPP,
                                                                      jid.data(), jid.size()))) {
                found = contact;
                break;
            }
        }
        if (!found) return nullptr;
        // Merging saves nothing: one save follows, after the whole entry is in.
        found->applyDirectoryEntry(entry);
    }
    // Called after the scope has released the tree lock.
    found->endEdit();
    return found;
}

// --- contact finders ------------------------------------------------------------

Contact* UserModels::findContactByMethod(uint32_t type, const char* address, size_t length) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__) || !address) return nullptr;
    // A length of 0 means that the address is null-terminated. A caller with unterminated text
    // must pass its length.
    if (length == 0) length = strlen(address);
    // The user's own bare JID is tried before the list, so the local contact is returned even if a
    // listed contact has the same address.
    if (type == CONTACT_METHOD_TYPE_XMPP && m_xmppClient && m_localContact) {
        char own[257];
        size_t ownLength = m_xmppClient->getBareJid(own, sizeof own);
        // An own JID that did not fit is treated as empty, so a truncated one cannot match.
        if (ownLength >= sizeof own) ownLength = 0;
        if (ownLength == length && strncasecmp(own, address, length) == 0 &&
            m_localContact->hasMethodAddress(type, address, length))
            return m_localContact;
    }
    for (Contact* contact : m_contacts) {
        if (contact->hasMethodAddress(type, address, length)) return contact;
    }
    return nullptr;
}

Contact* UserModels::findContactByGuid(const vn_guid& guid) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return nullptr;
    for (Contact* contact : m_contacts) {
        if (contact->isDestroySignalled()) continue;
        // A contact matches through any favourite list it is in, or through the GUID under which
        // it was added.
        if (contact->favouriteListsLocked().count(guid)) return contact;
        const vn_guid& added = contact->addedGuidLocked();
        // Contacts without an added GUID hold a null one. Without the first test, a search for the
        // null GUID would return such a contact.
        if (!vn_guid_null(&added) && vn_guid_equal(&added, &guid)) return contact;
    }
    return nullptr;
}

Contact* UserModels::findOrCreateContact(uint32_t type, const char* address, size_t length,
                                         uint32_t sources, ContactMethod* method,
                                         const char* displayName) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__) || !address) return nullptr;
    if (length == 0) length = strlen(address);
    Contact* contact = findContactByMethod(type, address, length);
    if (contact) {
        // The source is added under the label, type and address already stored, so the contact's
        // own spelling is used rather than the caller's.
        const ContactMethod* matching = nullptr;
        if (contact->hasMethodAddress(type, address, length, &matching))
            contact->addSourceMethod(matching->label.c_str(), matching->type, sources,
                                     matching->address.data(), matching->address.size());
        // For an existing contact the name is only offered in case it has none; a new contact
        // takes it directly in createContactWithMethod.
        contact->queueDisplayNameWhenUnnamed(displayName);
    } else {
        contact = createContactWithMethod(type, address, length, sources, displayName);
    }
    // The method is looked up again rather than taken from above, because a new contact had no
    // match then and addSourceMethod may have changed the existing one. When creation failed, the
    // output is left alone.
    if (method && contact) {
        const ContactMethod* matching = nullptr;
        if (contact->hasMethodAddress(type, address, length, &matching)) *method = *matching;
    }
    return contact;
}

Contact* UserModels::createContactWithMethod(uint32_t type, const char* address, size_t length,
                                             uint32_t sources, const char* displayName) {
    if (!checkLockHeld(kModelsSourcePath, __LINE__) || !address) return nullptr;
    if (length == 0) length = strlen(address);
    // A malformed JID is refused before a contact exists, so there is nothing to undo. Addresses
    // of other types are not checked here.
    if (type == CONTACT_METHOD_TYPE_XMPP && ::Xmpp::validateJid(address, length, false) != 1)
        return nullptr;
    Contact* contact = makeContact();
    if (!contact) return nullptr;
    contact->addSourceMethod("", type, sources, address, length);
    // A null or empty name is skipped, leaving the contact unnamed.
    if (displayName && *displayName) contact->queueDisplayName(displayName);
    contact->refreshAvatar();
    return contact;
}

Contact* UserModels::makeContact() {
    // The caller must already hold the tree lock; otherwise null is returned. The contact comes
    // back without an address, and evaluating its lifetime is left to the caller.
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return nullptr;
    if (!m_factories.newContact || !mayCreateModels()) return nullptr;
    return m_factories.newContact(this, ContactCreation());
}

}  // namespace Models
}  // namespace ClientCore
