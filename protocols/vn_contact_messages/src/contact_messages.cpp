/*
 * Writes contact details as XML and reads them back from parser events, for a contact list, its
 * add, modify and remove requests, and the reply carrying a GUID. ContactBodyParser is the state
 * machine for the inside of a contact: the list receiver and the add reader find the element and
 * pass it the events up to the matching end, and the modify reader works through an add reader it
 * is given. Unwanted elements are counted by depth, so start and end events must come in balanced
 * pairs. For a list item the order is itemStart, element events, then endDocument, which reports
 * the contact, or parseAborted, which drops it.
 */
#include "protocols/vn_contact_messages/contact_messages.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"

namespace VnManagementClientMessages {

using VnMessages::elementIs;
using VnMessages::nameIs;

namespace {

VnMessages::NamespaceUri ns() {
    return VnMessages::managementClientNamespace();
}

// Exactly the 36-character form: the shared parser also takes a 37th
// character of any kind, which would let a malformed value pass.
bool parseGuidStrict(const char* data, int length, vn_guid* out) {
    // The length test comes first, so text of any other length never reaches the shared parser and
    // leaves out untouched.
    return length == static_cast<int>(VN_GUID_STRING_LENGTH) &&
           VnMessages::parseGuid(data, length, out);
}

// The numbers are shared with the public ParseState enums, which are cast from them: BODY_METHOD
// (8) is IN_METHOD in AddContactRequestReader as it stands, and in ContactListReceiver after
// adding 1. Renumbering here means changing both.
enum BodyState {
    BODY_OUTSIDE = 0,
    BODY_CONTACT = 1,
    BODY_NAME = 2,
    BODY_FIRST = 3,
    BODY_LAST = 4,
    BODY_DISPLAY = 5,
    BODY_ORGANISATION = 6,
    BODY_JOB_TITLE = 7,
    BODY_METHOD = 8,
};

// Leaves every text empty and methodCount 0. The parser appends to the texts and uses the count as
// an index, so both must start from here.
void clearDetails(ContactDetails& d) {
    d = ContactDetails{};
}

// Replaces the null that contactMethodTypeName gives for a type above 4, because a null must not
// reach the %s in writeMethods.
const char* methodTypeText(uint32_t type) {
    const char* name = contactMethodTypeName(type);
    return name ? name : "unknown";
}

void writeMethods(TextWriter& w, const ContactDetails& d) {
    // The count comes from the caller's struct, so it is clamped to the array before the loop: -1
    // writes no methods, 12 writes 8.
    int32_t count = d.methodCount < 0 ? 0 : d.methodCount;
    if (count > ContactDetails::kMaxMethods) count = ContactDetails::kMaxMethods;
    for (int32_t i = 0; i < count; ++i) {
        const ContactMethodEntry& m = d.methods[i];
        // The type needs no escaping because it is one of a fixed set of names; label and address
        // are free text and go through writeEscaped.
        w.printf("<method type=\"%s\" label=\"", methodTypeText(m.type));
        VnMessages::writeEscaped(w, m.label);
        w.writeString("\">");
        VnMessages::writeEscaped(w, m.address);
        w.writeString("</method>");
    }
}

void writeNameChild(TextWriter& w, const ContactDetails& d) {
    w.writeString("<name><first>");
    VnMessages::writeEscaped(w, d.first);
    w.writeString("</first><last>");
    VnMessages::writeEscaped(w, d.last);
    w.writeString("</last><display>");
    VnMessages::writeEscaped(w, d.display);
    w.writeString("</display></name>");
}

// The element name is written unescaped, so callers must pass a fixed, valid XML name; the text
// may hold anything.
void writeTextChild(TextWriter& w, const char* name, const char* text) {
    w.printf("<%s>", name);
    VnMessages::writeEscaped(w, text);
    w.printf("</%s>", name);
}

}  // namespace

// ---- Matchers ----

bool isAddContact(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "addContact");
}
bool isModifyContact(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "modifyContact");
}
bool isRemoveContact(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, ns(), "removeContact");
}

// ---- Writers ----

void writeAddContact(TextWriter& w, const ContactDetails& d, bool contactForm) {
    // The plain form carries no namespace of its own, which is why the readers of requests match
    // contact by name alone.
    if (contactForm) {
        w.writeString("<contact>");
    } else {
        VnMessages::writeRootStart(w, "addContact", ns());
        w.writeChar('>');
    }
    // Unlike writeContact, this writes organisation and jobTitle even when they are empty.
    writeNameChild(w, d);
    writeTextChild(w, "organisation", d.organisation);
    writeTextChild(w, "jobTitle", d.jobTitle);
    writeMethods(w, d);
    w.writeString(contactForm ? "</contact>" : "</addContact>");
}

void writeAddingContact(TextWriter& w, const vn_guid& guid) {
    VnMessages::writeGuidRoot(w, "addingContact", ns(), "guid", guid, " />");
}

void writeModifyContact(TextWriter& w, const vn_guid& guid, const ContactDetails& d) {
    // Ending the root with ">" leaves it open for the contact child; the last line of this
    // function closes it.
    VnMessages::writeGuidRoot(w, "modifyContact", ns(), "guid", guid, ">");
    writeAddContact(w, d, true);
    w.writeString("</modifyContact>");
}

void writeRemoveContact(TextWriter& w, const vn_guid& guid) {
    VnMessages::writeGuidRoot(w, "removeContact", ns(), "guid", guid, " />");
}

void writeContact(TextWriter& w, const ContactEntry& entry) {
    const ContactDetails& d = entry.details;
    VnMessages::writeGuidRoot(w, "contact", ns(), "guid", entry.guid, ">");
    writeNameChild(w, d);
    // An empty text is left out. It still reads back as empty, because the body parser clears the
    // details when a contact starts.
    if (d.jobTitle[0]) writeTextChild(w, "jobTitle", d.jobTitle);
    if (d.organisation[0]) writeTextChild(w, "organisation", d.organisation);
    writeMethods(w, d);
    w.writeString("</contact>");
}

// ---- The contact body ----

void ContactBodyParser::begin(ContactDetails& details) {
    clearDetails(details);
    m_state = BODY_CONTACT;
    m_skipDepth = 0;
    // reset() does not touch this flag, so it must be cleared here; otherwise an XMPP method in
    // one contact would cause the first one in the next contact to be dropped.
    m_xmppMethodSeen = false;
}

void ContactBodyParser::startElement(ContactDetails& d, const char* name, int length,
                                     const Xml::XmlAttribute* attributes, int attributeCount) {
    if (m_skipDepth > 0 || m_state == BODY_OUTSIDE) {
        ++m_skipDepth;
        return;
    }
    if (m_state == BODY_CONTACT) {
        if (nameIs(name, length, "name")) {
            m_state = BODY_NAME;
            return;
        }
        if (nameIs(name, length, "organisation")) {
            m_state = BODY_ORGANISATION;
            return;
        }
        if (nameIs(name, length, "jobTitle")) {
            m_state = BODY_JOB_TITLE;
            return;
        }
        // A ninth method fails this test and falls through to the skip at the end, so the entry
        // index stays within 0..7.
        if (nameIs(name, length, "method") && d.methodCount >= 0 &&
            d.methodCount < ContactDetails::kMaxMethods) {
            ContactMethodEntry& m = d.methods[d.methodCount];
            m = ContactMethodEntry{};
            for (int i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute& a = attributes[i];
                // A negative length becomes 0 before the conversion, which would otherwise turn it
                // into a huge size_t.
                size_t valueLength = a.valueLength > 0 ? static_cast<size_t>(a.valueLength) : 0;
                if (nameIs(a.name, a.nameLength, "type")) {
                    m.type = parseContactMethodType(a.value, valueLength);
                } else if (nameIs(a.name, a.nameLength, "label")) {
                    VnMessages::copyText(m.label, a.value, a.valueLength);
                }
            }
            // Checked after the loop because the type attribute may come before or after the
            // label.
            if (m.type == CONTACT_METHOD_XMPP && m_limitXmpp) {
                if (m_xmppMethodSeen) {
                    // A second XMPP address: dropped whole.
                    m = ContactMethodEntry{};
                    // The count has not moved, so the next method reuses this slot. With the limit
                    // on, the types xmpp, xmpp, phone end as two methods, with phone in slot 1.
                    ++m_skipDepth;
                    return;
                }
                m_xmppMethodSeen = true;
            }
            m_state = BODY_METHOD;
            return;
        }
    } else if (m_state == BODY_NAME) {
        if (nameIs(name, length, "first")) {
            m_state = BODY_FIRST;
            return;
        }
        if (nameIs(name, length, "last")) {
            m_state = BODY_LAST;
            return;
        }
        if (nameIs(name, length, "display")) {
            m_state = BODY_DISPLAY;
            return;
        }
    }
    // The state stays as it was while the element is skipped. For <first>A<b>x</b>C</first> the
    // depth goes to 1 and back to 0, x is ignored, and C is still added to first.
    ++m_skipDepth;  // unknown, surplus, or inside a text child
}

// Text is appended, not assigned, since one element's text can arrive in several calls.
void ContactBodyParser::characters(ContactDetails& d, const char* text, int length) {
    if (m_skipDepth > 0) return;
    switch (m_state) {
        case BODY_FIRST:
            VnMessages::appendText(d.first, text, length);
            break;
        case BODY_LAST:
            VnMessages::appendText(d.last, text, length);
            break;
        case BODY_DISPLAY:
            VnMessages::appendText(d.display, text, length);
            break;
        case BODY_ORGANISATION:
            VnMessages::appendText(d.organisation, text, length);
            break;
        case BODY_JOB_TITLE:
            VnMessages::appendText(d.jobTitle, text, length);
            break;
        case BODY_METHOD:
            // The open method is the entry at methodCount, not yet counted; startElement made sure
            // that this index is below kMaxMethods.
            VnMessages::appendText(d.methods[d.methodCount].address, text, length);
            break;
        default:
            break;
    }
}

// Steps back one level in the state machine: first, last and display return to name; name, the
// text children and method return to contact.
bool ContactBodyParser::endElement(ContactDetails& d) {
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return false;
    }
    // Passed-over elements are balanced by the skip depth, so this end
    // closes the element of the current state.
    switch (m_state) {
        case BODY_CONTACT:
            m_state = BODY_OUTSIDE;
            return true;
        case BODY_NAME:
        case BODY_ORGANISATION:
        case BODY_JOB_TITLE:
            m_state = BODY_CONTACT;
            break;
        case BODY_FIRST:
        case BODY_LAST:
        case BODY_DISPLAY:
            m_state = BODY_NAME;
            break;
        case BODY_METHOD:
            // The entry counts from its end tag on, so a method that is cut off is not included in
            // methodCount.
            ++d.methodCount;
            m_state = BODY_CONTACT;
            break;
        default:
            break;
    }
    return false;
}

// ---- The contacts receiver ----

ContactListReceiver::ContactListReceiver(Xmpp::CommonInterface& xmpp) : m_xmpp(&xmpp) {
    char node[VnMessages::kMaxBaseUriLength + 32];
    // A result that reaches the buffer size means the name did not fit. No subscription is made
    // then, rather than one to a shortened node name.
    if (VnMessages::nodeName(node, sizeof node, kContactsNodePath) < sizeof node) {
        m_registration = xmpp.subscribePubSub(this, node, nullptr, -1);
    }
    if (m_registration == nullptr) {
        vn_stdout_printf("Could not subscribe to the contacts node\n");
    }
    // The feature is registered even if the subscription failed; subscribed() tells the two cases
    // apart.
    m_feature = xmpp.addFeatureProvider(this, true);
}

ContactListReceiver::~ContactListReceiver() {
    // If the derived destructor has already unsubscribed, both handles are null and this call does
    // nothing more.
    unsubscribe();
}

void ContactListReceiver::unsubscribe() {
    // A receiver made with the default constructor has no stream and so nothing to withdraw.
    if (m_xmpp == nullptr) return;
    if (m_registration != nullptr) m_xmpp->unsubscribePubSub(m_registration, true);
    if (m_feature != nullptr) m_xmpp->removeFeatureProvider(m_feature, true);
    // Clearing the handles is what makes a second call harmless. It happens after the calls above,
    // so subscribed() stays true while they run.
    m_registration = nullptr;
    m_feature = nullptr;
}

void ContactListReceiver::provideFeatures(Xmpp::ServiceDiscoveryInterface* discovery,
                                          Xmpp::FeatureCollector* collector) {
    char feature[VnMessages::kMaxBaseUriLength + 32];
    // A feature name that does not fit is not announced at all, rather than announced cut short.
    if (VnMessages::nodeName(feature, sizeof feature, kContactsFeaturePath) < sizeof feature) {
        discovery->addFeature(feature, collector);
    }
}

void ContactListReceiver::itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t,
                                    const char* id, size_t idLength) {
    // Opens the item: until this is set, element events are ignored. Everything left from an
    // earlier item is cleared, including one that never reached its end.
    m_inItem = true;
    m_skipDepth = 0;
    m_contactSeen = false;
    m_body.reset();
    m_entry = ContactEntry{};
    // The item id is the contact's GUID: without one the item names no contact.
    m_itemValid = id != nullptr && idLength <= 37 &&
                  parseGuidStrict(id, static_cast<int>(idLength), &m_entry.guid);
    // The item is still parsed with a null GUID, and endDocument drops it, so the events stay
    // balanced.
    if (!m_itemValid) vn_guid_set_null(&m_entry.guid);
}

void ContactListReceiver::startElement(const char* n, int nl, const char* name, int length,
                                       const Xml::XmlAttribute* attributes, int attributeCount) {
    if (!m_inItem) return;
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    // Inside the contact the body parser keeps its own skip depth; m_skipDepth here covers
    // elements outside it and is 0 as long as the contact is open.
    if (m_body.state() != 0) {
        m_body.startElement(m_entry.details, name, length, attributes, attributeCount);
        return;
    }
    // Just the first contact element of an item is read. A second one is skipped, since begin()
    // would wipe the details already collected.
    if (!m_contactSeen && elementIs(n, nl, name, length, ns(), "contact")) {
        m_contactSeen = true;
        m_body.begin(m_entry.details);
        return;
    }
    ++m_skipDepth;
}

void ContactListReceiver::characters(const char* text, int length) {
    if (m_inItem && m_skipDepth == 0) m_body.characters(m_entry.details, text, length);
}

void ContactListReceiver::endElement(const char*, int, const char*, int) {
    if (!m_inItem) return;
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    if (m_body.state() != 0) m_body.endElement(m_entry.details);
}

void ContactListReceiver::endDocument() {
    bool inItem = m_inItem;
    // Must be worked out before the resets below. A body state of 0 after a contact was seen means
    // that its end tag arrived, so a half-read contact is not reported.
    bool report = inItem && m_contactSeen && m_body.state() == 0;
    m_inItem = false;
    m_skipDepth = 0;
    m_body.reset();
    // Without an itemStart before it, the end of a document reports nothing and prints nothing.
    if (!inItem) return;
    if (!report) {
        vn_stdout_printf("Ignoring contact item without a contact element\n");
        return;
    }
    if (!m_itemValid) {
        vn_stdout_printf("Ignoring contact item whose id is not a GUID\n");
        return;
    }
    // Called last, when the receiver is idle again. The resets above touch parser state but not
    // m_entry, so the entry is still whole.
    contactReceived(m_entry);
}

void ContactListReceiver::parseAborted() {
    if (m_inItem) vn_stdout_printf("Dropping contact item cut off\n");
    m_inItem = false;
    m_skipDepth = 0;
    m_body.reset();
}

void ContactListReceiver::itemRetracted(Xmpp::PubSubReceiverRegistrationInterface*, const char* id,
                                        size_t idLength) {
    vn_guid guid;
    // The size is bounded before the cast to int. With a 32-bit int, a length of 2^32 + 36 could
    // otherwise turn into 36 and be accepted. itemStart has the same guard.
    if (id == nullptr || idLength > 37 || !parseGuidStrict(id, static_cast<int>(idLength), &guid)) {
        vn_stdout_printf("Ignoring retraction of a contact item whose id is not a GUID\n");
        return;
    }
    contactRetracted(guid);
}

void ContactListReceiver::nodeRemoved(Xmpp::PubSubReceiverRegistrationInterface*) {
    contactsCleared();
}

// ---- addingContact ----

void AddingContactReader::startElement(const char* n, int nl, const char* name, int length,
                                       const Xml::XmlAttribute* attributes, int attributeCount) {
    if (!elementIs(n, nl, name, length, ns(), "addingContact")) return;
    // Cleared first, so a reply without a guid attribute, or with a malformed one, gives the null
    // GUID and not the value of an earlier reply.
    vn_guid_set_null(&m_guid);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "guid") &&
            !parseGuidStrict(a.value, a.valueLength, &m_guid)) {
            vn_guid_set_null(&m_guid);
        }
    }
}

// ---- Service side ----

void AddContactRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                           const Xml::XmlAttribute* attributes,
                                           int attributeCount) {
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    if (m_body.state() != 0) {
        m_body.startElement(m_details, name, length, attributes, attributeCount);
        return;
    }
    // Starting a body clears m_details; the end of the document does not, so getRequest can be
    // called after the payload is finished.
    if (isAddContact(n, nl, name, length) || nameIs(name, length, "contact")) {
        m_body.begin(m_details);
        return;
    }
    // Any other root is skipped with its content, and m_details keeps what it held before.
    ++m_skipDepth;
}

void AddContactRequestReader::characters(const char* text, int length) {
    if (m_skipDepth == 0) m_body.characters(m_details, text, length);
}

void AddContactRequestReader::endElement(const char*, int, const char*, int) {
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    if (m_body.state() != 0) m_body.endElement(m_details);
}

void ModifyContactRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    // depth is the level of this element, 0 for the root, while m_depth counts the open elements
    // including it.
    int depth = m_depth++;
    if (m_contactDepth > 0) {
        m_contact.startElement(n, nl, name, length, attributes, attributeCount);
        return;
    }
    if (depth == 0) {
        m_inModify = isModifyContact(n, nl, name, length);
        // The level was already counted above, so the end tags of a foreign root still balance,
        // and a contact inside it is ignored.
        if (!m_inModify) return;
        vn_guid_set_null(&m_guid);
        // A request without a complete contact child then yields empty details, not those of the
        // previous request.
        clearDetails(m_details);
        if (const Xml::XmlAttribute* guid =
                VnMessages::findAttribute(attributes, attributeCount, "guid")) {
            if (!parseGuidStrict(guid->value, guid->valueLength, &m_guid)) {
                vn_guid_set_null(&m_guid);
            }
        }
        return;
    }
    if (m_inModify && depth == 1 && nameIs(name, length, "contact")) {
        // Remembers the level at which the contact closes. In modifyContact > contact > name,
        // m_depth runs 1, 2, 3 and this is 2; the end of name sees 3 and goes on, the end of
        // contact sees 2 and finishes.
        m_contactDepth = m_depth;
        m_contact.startElement(n, nl, name, length, attributes, attributeCount);
    }
}

void ModifyContactRequestReader::characters(const char* text, int length) {
    if (m_contactDepth > 0) m_contact.characters(text, length);
}

void ModifyContactRequestReader::endElement(const char* n, int nl, const char* name, int length) {
    // A surplus end tag is ignored, so the depth cannot go below zero.
    if (m_depth == 0) return;
    if (m_contactDepth > 0) {
        m_contact.endElement(n, nl, name, length);
        if (m_depth == m_contactDepth) {
            m_contactDepth = 0;
            // The details are copied after the inner reader has seen the contact's end, and that
            // reader is then reset for its next use. A further contact child would be read the
            // same way and replace them.
            m_contact.getRequest(&m_details);
            m_contact.endDocument();
        }
    }
    if (--m_depth == 0) m_inModify = false;
}

void ModifyContactRequestReader::endDocument() {
    // A contact still open here was never copied, so m_details stays cleared; the inner reader is
    // reset so that the next payload does not start in the middle of a contact.
    if (m_contactDepth > 0) m_contact.endDocument();
    m_contactDepth = 0;
    m_depth = 0;
    m_inModify = false;
}

void ModifyContactRequestReader::parseAborted() {
    if (m_contactDepth > 0) m_contact.parseAborted();
    m_contactDepth = 0;
    m_depth = 0;
    m_inModify = false;
}

void RemoveContactRequestReader::startElement(const char* n, int nl, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    if (!isRemoveContact(n, nl, name, length)) return;
    // A missing or malformed guid attribute leaves the null GUID. getRequest returns true even
    // then, so the caller has to check the GUID itself.
    vn_guid_set_null(&m_guid);
    if (const Xml::XmlAttribute* guid =
            VnMessages::findAttribute(attributes, attributeCount, "guid")) {
        if (!parseGuidStrict(guid->value, guid->valueLength, &m_guid)) {
            vn_guid_set_null(&m_guid);
        }
    }
}

}  // namespace VnManagementClientMessages
