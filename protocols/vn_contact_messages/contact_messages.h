// The user's own contacts (management-client namespace): the receiver of the
// contacts node, and the add, modify and remove requests.
//
// The client reads contact items with ContactListReceiver, writes
// addContact, modifyContact and removeContact and reads addingContact with
// AddContactResponseHandler. The contact item and addingContact writers and
// the request readers are the service's side (tests, local service).
//
// Pattern: protocols/vn_messages_common/vn_message_reading.h. Readers and the
// receiver run on the XMPP receive thread; writers on any thread. Every
// written value is escaped, method labels included. Readers print nothing
// except one line for an item they drop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/contact_method_type.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/service_discovery.h"

namespace Xmpp {
class CommonInterface;
struct FeatureProviderRegistration;
}  // namespace Xmpp

namespace VnManagementClientMessages {

constexpr uint32_t kAddContactBufferSize = 2048;
constexpr uint32_t kModifyContactBufferSize = 2048;
constexpr uint32_t kRemoveContactBufferSize = 256;
// Path of the contacts node and of its notify feature under the base URI.
constexpr const char* kContactsNodePath = "/client/contacts";
constexpr const char* kContactsFeaturePath = "/client/contacts+notify";

struct ContactMethodEntry {
    uint32_t type;  // ContactMethodType
    char label[32];
    char address[128];  // XMPP address, SIP URI, phone number or e-mail address
};

struct ContactDetails {
    static constexpr int32_t kMaxMethods = 8;
    char first[128];
    char last[128];
    char display[256];
    char jobTitle[128];
    char organisation[128];
    ContactMethodEntry methods[kMaxMethods];
    int32_t methodCount;  // 0..8
};

struct ContactEntry {
    vn_guid guid;  // the item id
    ContactDetails details;
};

// ---- Element matchers (management-client namespace, exact) ----
bool isAddContact(const char* ns, int nsLength, const char* name, int nameLength);
bool isModifyContact(const char* ns, int nsLength, const char* name, int nameLength);
bool isRemoveContact(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
// addContact; with contactForm set the same body in a plain contact element
// (the form modifyContact embeds). A method type above 4 is written as
// "unknown".
void writeAddContact(TextWriter& writer, const ContactDetails& details, bool contactForm);
void writeAddingContact(TextWriter& writer, const vn_guid& guid);
void writeModifyContact(TextWriter& writer, const vn_guid& guid, const ContactDetails& details);
void writeRemoveContact(TextWriter& writer, const vn_guid& guid);
// One item of the contacts node.
void writeContact(TextWriter& writer, const ContactEntry& entry);

// ---- Client side ----

// Reads the body of a contact element (name, organisation, jobTitle,
// methods) into ContactDetails; shared by the receiver and the request
// readers. Elements it does not know are passed over with everything inside
// them. States: 0 outside, 1 contact, 2 name, 3 first, 4 last, 5 display,
// 6 organisation, 7 jobTitle, 8 method.
class ContactBodyParser {
public:
    // limitXmpp: keep only the first method of type xmpp.
    explicit ContactBodyParser(bool limitXmpp) : m_limitXmpp(limitXmpp) {}
    // The contact element started: clears the details.
    void begin(ContactDetails& details);
    void startElement(ContactDetails& details, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount);
    void characters(ContactDetails& details, const char* text, int length);
    // True when this end closed the contact element (state back to 0).
    bool endElement(ContactDetails& details);
    void reset() {
        m_state = 0;
        m_skipDepth = 0;
    }
    int state() const { return m_state; }

private:
    bool m_limitXmpp;
    int m_state = 0;
    int m_skipDepth = 0;
    bool m_xmppMethodSeen = false;
};

// Subscribes to the user's contacts node (all items) and announces its
// notify feature; reports each complete contact item, each retraction and
// the removal or purge of the node to the derived contact list, in the order
// the stream delivers them. Owner: the client session layer; the stream must
// outlive the receiver. The destructor unsubscribes and withdraws the
// feature. Callbacks on the XMPP receive thread.
class ContactListReceiver : public Xmpp::PubSubReceiverHandler,
                            public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    enum ParseState {
        PARSE_STATE_IDLE = 0,
        IN_ITEM = 1,
        IN_CONTACT = 2,
        IN_NAME = 3,
        IN_FIRST = 4,
        IN_LAST = 5,
        IN_DISPLAY = 6,
        IN_ORGANISATION = 7,
        IN_JOB_TITLE = 8,
        IN_METHOD = 9,
    };

    explicit ContactListReceiver(Xmpp::CommonInterface& xmpp);
    ~ContactListReceiver() override;
    ContactListReceiver(const ContactListReceiver&) = delete;
    ContactListReceiver& operator=(const ContactListReceiver&) = delete;

    // A contact item arrived: new, or replacing the contact of the same GUID.
    virtual void contactReceived(const ContactEntry& entry) = 0;
    virtual void contactRetracted(const vn_guid& guid) = 0;
    // The node was purged or deleted: every contact is gone.
    virtual void contactsCleared() = 0;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override;
    void itemRetracted(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* id,
                       size_t idLength) override;
    void nodeRemoved(Xmpp::PubSubReceiverRegistrationInterface* registration) override;

    void provideFeatures(Xmpp::ServiceDiscoveryInterface* discovery,
                         Xmpp::FeatureCollector* collector) override;

    // Ends the subscription and withdraws the feature; idempotent. The stream
    // may deliver items until this returns, so a derived contact list calls
    // it first thing in its own destructor, while its callbacks still exist.
    void unsubscribe();
    bool subscribed() const { return m_registration != nullptr; }
    ParseState state() const {
        if (!m_inItem) return PARSE_STATE_IDLE;
        return static_cast<ParseState>(m_body.state() + 1);
    }

protected:
    // Not subscribed: whoever made it feeds it items (tests, other owners).
    ContactListReceiver() = default;

private:
    Xmpp::CommonInterface* m_xmpp = nullptr;  // not owned
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    Xmpp::FeatureProviderRegistration* m_feature = nullptr;
    bool m_inItem = false;
    int m_skipDepth = 0;  // inside an element of the item that is passed over
    bool m_contactSeen = false;
    bool m_itemValid = false;
    ContactBodyParser m_body{true};
    ContactEntry m_entry{};
};

class AddingContactReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    const vn_guid& guid() const { return m_guid; }

private:
    vn_guid m_guid{};
};

class AddContactResponseHandler : public VnMessages::PayloadResponseHandler<AddingContactReader> {
public:
    uint32_t getResult(vn_guid* guid) const {
        *guid = m_reader.guid();
        return m_errorCode;
    }
};

// ---- Service side ----

// addContact, or a plain contact body (by name alone).
class AddContactRequestReader : public VnMessages::ReaderBase {
public:
    enum ParseState {
        PARSE_STATE_IDLE = 0,
        IN_CONTACT = 1,
        IN_NAME = 2,
        IN_FIRST = 3,
        IN_LAST = 4,
        IN_DISPLAY = 5,
        IN_ORGANISATION = 6,
        IN_JOB_TITLE = 7,
        IN_METHOD = 8,
    };
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { reset(); }
    void parseAborted() override { reset(); }
    bool getRequest(ContactDetails* out) const {
        *out = m_details;
        return true;
    }
    ParseState state() const { return static_cast<ParseState>(m_body.state()); }

private:
    void reset() {
        m_body.reset();
        m_skipDepth = 0;
    }
    ContactDetails m_details{};
    ContactBodyParser m_body{false};
    int m_skipDepth = 0;  // inside a root that is not read
};

class ModifyContactRequestReader : public VnMessages::ReaderBase {
public:
    // contact: reads the embedded contact element; owned by the caller.
    explicit ModifyContactRequestReader(AddContactRequestReader& contact) : m_contact(contact) {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;
    bool getRequest(vn_guid* guid, ContactDetails* details) const {
        *guid = m_guid;
        *details = m_details;
        return true;
    }

private:
    AddContactRequestReader& m_contact;
    vn_guid m_guid{};
    ContactDetails m_details{};
    int m_depth = 0;
    int m_contactDepth = 0;  // depth of the open contact child; 0 when none
    bool m_inModify = false;
};

class RemoveContactRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(vn_guid* guid) const {
        *guid = m_guid;
        return true;
    }

private:
    vn_guid m_guid{};
};

}  // namespace VnManagementClientMessages
