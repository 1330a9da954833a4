/*
 * Mirrors a server-held contact list through an XMPP publish-subscribe node. Items from the
 * subscription are noted in m_reported and passed to the event handler, while add, modify and
 * remove travel the other way as IQ set requests to the address given by setServerAddress. A
 * request changes nothing locally: the handler hears of a contact only when an item, a retraction
 * or a clearing arrives. Creation takes two steps, the constructor and then start, and requests
 * are refused until an address is set.
 */
#include "client_core/contacts_session/server_contact_list.h"

#include <cstring>
#include <memory>
#include <set>

#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace ClientCore {
namespace VnControl {
namespace {

class ContactList : public ContactListInterface,
                    public VnManagementClientMessages::ContactListReceiver {
public:
    // Made unsubscribed: an item may arrive as soon as the subscription
    // exists, and must find the whole object (see start).
    ContactList(ContactListEventHandler* handler, ::Xmpp::CommonInterface* xmpp)
        : m_handler(handler), m_xmpp(xmpp) {}
    // Each handle is tested because createContactList also destroys a list whose start failed,
    // when neither was obtained.
    ~ContactList() override {
        if (m_registration) m_xmpp->unsubscribePubSub(m_registration, true);
        if (m_feature) m_xmpp->removeFeatureProvider(m_feature, true);
    }

    bool start() {
        char node[VnMessages::kMaxBaseUriLength + 32];
        // A result of sizeof node or more counts as a name that did not fit: no subscription is
        // made and start returns false.
        if (VnMessages::nodeName(node, sizeof node, VnManagementClientMessages::kContactsNodePath) <
            sizeof node)
            m_registration = m_xmpp->subscribePubSub(this, node, nullptr, -1);
        if (!m_registration) return false;
        m_feature = m_xmpp->addFeatureProvider(this, true);
        return true;
    }

    void setServerAddress(const char* jid) override {
        VnNamedMutexLock hold(m_mutex);
        // Emptied first, so a null jid leaves no address and send refuses further requests.
        m_server[0] = '\0';
        if (!jid) return;
        // Keeps at most 127 characters, so the terminator fits in the 128 bytes.
        size_t n = strnlen(jid, sizeof m_server - 1);
        memcpy(m_server, jid, n);
        m_server[n] = '\0';
    }
    void setLowTraffic(bool) override {}

    bool addContact(const VnManagementClientMessages::ContactDetails& details,
                    ::Xmpp::IqResponseHandler* handler) override {
        FixedTextBuffer<VnManagementClientMessages::kAddContactBufferSize> text;
        VnManagementClientMessages::writeAddContact(text, details, false);
        return send(text, handler);
    }
    bool modifyContact(const VnManagementClientMessages::ContactEntry& entry) override {
        FixedTextBuffer<VnManagementClientMessages::kModifyContactBufferSize> text;
        VnManagementClientMessages::writeModifyContact(text, entry.guid, entry.details);
        return send(text, nullptr);
    }
    bool removeContact(const vn_guid& guid) override {
        FixedTextBuffer<VnManagementClientMessages::kRemoveContactBufferSize> text;
        VnManagementClientMessages::writeRemoveContact(text, guid);
        return send(text, nullptr);
    }

    // A contact already in the set is inserted without effect, but the handler is still told,
    // since the entry may carry new details.
    void contactReceived(const VnManagementClientMessages::ContactEntry& entry) override {
        m_reported.insert(entry.guid);
        m_handler->contactChanged(entry);
    }
    void contactRetracted(const vn_guid& guid) override {
        m_reported.erase(guid);
        m_handler->contactRemoved(guid);
    }
    void contactsCleared() override {
        std::set<vn_guid, VnGuidLess> reported;
        // Swapped out before the callbacks, so m_reported is already empty when the handler runs
        // and the loop walks a set nothing else can change.
        reported.swap(m_reported);
        for (const vn_guid& guid : reported) m_handler->contactRemoved(guid);
    }
    // An orderly end (reason 0) empties the list; a lost stream keeps it for
    // the next session's items.
    void subscriptionEnded(uint32_t reason) override {
        if (reason == 0) contactsCleared();
    }

private:
    bool send(const TextBuffer<char>& text, ::Xmpp::IqResponseHandler* handler) {
        // A cut request would be malformed: nothing is sent.
        if (text.truncated()) return false;
        char server[128];
        {
            // The address is copied so that the lock is released before sendIq, and a concurrent
            // setServerAddress cannot alter it halfway through a request.
            VnNamedMutexLock hold(m_mutex);
            memcpy(server, m_server, sizeof server);
        }
        if (!server[0]) return false;
        char id[::Xmpp::kIqIdLength];
        ::Xmpp::generateIqId(id, sizeof id);
        return m_xmpp->sendIq(server, strlen(server), id, sizeof id, ::Xmpp::IQ_SET, text.text(),
                              text.usedLength(), handler, 0);
    }

    // Neither pointer is owned; m_xmpp must outlive the list, because the destructor unsubscribes
    // through it.
    ContactListEventHandler* const m_handler;
    ::Xmpp::CommonInterface* const m_xmpp;
    ::Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    ::Xmpp::FeatureProviderRegistration* m_feature = nullptr;
    VnNamedMutex m_mutex{"contactListServerMutex"};
    char m_server[128] VN_GUARDED_BY(m_mutex) = {};
    // Receive thread only.
    std::set<vn_guid, VnGuidLess> m_reported;
};

}  // namespace

// The caller owns the result. Null means a missing argument or a failed subscription, in which
// case the unique_ptr has already destroyed the object.
ContactListInterface* createContactList(ContactListEventHandler* handler,
                                        ::Xmpp::CommonInterface* xmpp) {
    if (!handler || !xmpp) return nullptr;
    std::unique_ptr<ContactList> list(new ContactList(handler, xmpp));
    if (!list->start()) return nullptr;
    return list.release();
}

}  // namespace VnControl
}  // namespace ClientCore
