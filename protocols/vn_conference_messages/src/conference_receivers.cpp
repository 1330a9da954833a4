/*
 * Receives the pubsub items of one conference, its participant list and its wall, and hands them
 * to the owner as callbacks. Both receivers follow the same path: itemStart arms the state, the
 * XML events of the payload count while an item is open, and endDocument goes back to idle and
 * reports the result. parseAborted goes back to idle without reporting. The participant list
 * collects a whole entry in m_reader before it reports, while the wall passes message text on as
 * it arrives. m_registration holds the subscription and must be null again before a receiver is
 * destroyed.
 */
#include "protocols/vn_conference_messages/conference_receivers.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_number_parse.h"
#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_common/vn_message_reading.h"

namespace VnManagementClientMessages {

using VnMessages::nameIs;

// Joins base, GUID and word with slashes. Returns false when the base or the whole name does not
// fit; in the first case out has not been written at all.
bool conferenceNodeName(char* out, size_t size, const vn_guid& conferenceGuid, const char* word) {
    char base[VnMessages::kMaxBaseUriLength + 40];
    if (VnMessages::nodeName(base, sizeof base, "/management/conferences") >= sizeof base) {
        return false;
    }
    TextBuffer<char> buffer(out, static_cast<uint32_t>(size));
    buffer.printf("%s/%G/%s", base, &conferenceGuid, word);
    return !buffer.truncated();
}

// ---- Participant list ----

ConferenceParticipantListReceiver::ConferenceParticipantListReceiver(const vn_guid& conferenceGuid,
                                                                     Xmpp::CommonInterface& xmpp,
                                                                     const char* serverName,
                                                                     bool leaveUnsubscribed)
    : m_xmpp(xmpp) {
    conferenceNodeName(m_node, sizeof m_node, conferenceGuid, "participantList");
    VnMessages::copyText(m_server, serverName ? serverName : "",
                         serverName ? static_cast<int>(strlen(serverName)) : 0);
    m_entry.clear();
    // Has to come after the copies above, because setSubscription passes m_node and m_server to
    // subscribePubSub.
    if (!leaveUnsubscribed) setSubscription(false);
}

ConferenceParticipantListReceiver::~ConferenceParticipantListReceiver() {
    // The destructor does not unsubscribe. The owner has to call setSubscription(true) first,
    // since the registration was made with this object's pointer.
    assert(m_registration == NULL);
}

// Can be called repeatedly: m_registration decides whether there is anything to do, so a second
// subscribe makes no second registration and an unsubscribe without one makes no XMPP call.
void ConferenceParticipantListReceiver::setSubscription(bool unsubscribe) {
    if (unsubscribe) {
        if (m_registration) m_xmpp.unsubscribePubSub(m_registration, true);
        m_registration = nullptr;
    } else if (!m_registration) {
        m_registration = m_xmpp.subscribePubSub(this, m_node, m_server, -1);
    }
}

void ConferenceParticipantListReceiver::itemStart(Xmpp::PubSubReceiverRegistrationInterface*,
                                                  const char*, size_t, const char*, size_t) {
    m_reader.clear();
    m_state = RECEIVER_STATE_GOT_ITEM;
}

void ConferenceParticipantListReceiver::startElement(const char* ns, int nsLength, const char* name,
                                                     int nameLength,
                                                     const Xml::XmlAttribute* attributes,
                                                     int attributeCount) {
    // Without this test the elements of a payload that had no itemStart would reach m_reader and
    // change its entry and depth.
    if (m_state != RECEIVER_STATE_GOT_ITEM) return;
    m_reader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
}

void ConferenceParticipantListReceiver::characters(const char*, int) {}

void ConferenceParticipantListReceiver::endElement(const char* ns, int nsLength, const char* name,
                                                   int nameLength) {
    if (m_state != RECEIVER_STATE_GOT_ITEM) return;
    m_reader.endElement(ns, nsLength, name, nameLength);
}

void ConferenceParticipantListReceiver::endDocument() {
    // A payload that came without its itemStart is not an item of ours.
    bool gotItem = m_state == RECEIVER_STATE_GOT_ITEM;
    // Set before the callback, so the next payload needs an itemStart of its own to count.
    m_state = RECEIVER_STATE_IDLE;
    m_reader.endDocument();
    if (!gotItem) return;
    if (m_reader.getEntry(&m_entry)) {
        entryReceived(m_entry);
    } else {
        VnMessages::report("Dropped a participant list item without a valid entry\n");
    }
}

void ConferenceParticipantListReceiver::parseAborted() {
    m_reader.parseAborted();
    m_reader.clear();
    m_state = RECEIVER_STATE_IDLE;
}

void ConferenceParticipantListReceiver::itemsComplete() {
    printf("Item request complete on participant list receiver\n");
    fflush(stdout);
    itemRequestComplete();
}

void ConferenceParticipantListReceiver::itemRetracted(Xmpp::PubSubReceiverRegistrationInterface*,
                                                      const char* id, size_t idLength) {
    vn_guid guid;
    // The item id is read as the participant's GUID. A null id, or one that does not parse, is
    // ignored without a callback.
    if (id && VnMessages::parseGuid(id, static_cast<int>(idLength), &guid)) {
        entryRetracted(guid);
    }
}

// ---- Conference wall ----

ConferenceWallReceiver::ConferenceWallReceiver(const vn_guid& conferenceGuid,
                                               Xmpp::CommonInterface& xmpp, const char* serverName,
                                               bool leaveUnsubscribed)
    : m_xmpp(xmpp) {
    conferenceNodeName(m_node, sizeof m_node, conferenceGuid, "messageBoard");
    VnMessages::copyText(m_server, serverName ? serverName : "",
                         serverName ? static_cast<int>(strlen(serverName)) : 0);
    if (!leaveUnsubscribed) setSubscription(false);
}

ConferenceWallReceiver::~ConferenceWallReceiver() {
    assert(m_registration == NULL);
}

void ConferenceWallReceiver::setSubscription(bool unsubscribe) {
    if (unsubscribe) {
        if (m_registration) m_xmpp.unsubscribePubSub(m_registration, true);
        m_registration = nullptr;
    } else if (!m_registration) {
        m_registration = m_xmpp.subscribePubSub(this, m_node, m_server, kHistoryItems);
    }
}

void ConferenceWallReceiver::itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*,
                                       size_t, const char* id, size_t idLength) {
    // Copied because messageStarted needs the id later, once startElement has seen the message. A
    // null id becomes an empty text.
    VnMessages::copyText(m_itemId, id ? id : "", id ? static_cast<int>(idLength) : 0);
    m_state = RECEIVER_STATE_GOT_ITEM;
    m_messageStarted = false;
    m_depth = 0;
}

void ConferenceWallReceiver::startElement(const char*, int, const char* name, int nameLength,
                                          const Xml::XmlAttribute* attributes, int attributeCount) {
    // Counted before the early returns, so that endElement can take one off for each element. With
    // one element nested in the message the depth goes 1, 2, 1, 0.
    ++m_depth;
    if (m_state != RECEIVER_STATE_GOT_ITEM || m_messageStarted) return;
    if (m_depth != 1) return;
    if (!nameIs(name, nameLength, "message")) {
        VnMessages::reportName("Unexpected element %*.*s when parsing conference wall item\n", name,
                               nameLength);
        return;
    }
    vn_guid sender;
    // A message without a usable sender is still reported, with the null GUID; one without a
    // usable timestamp is reported with 0.
    vn_guid_set_null(&sender);
    int64_t timestamp = 0;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (nameIs(a.name, a.nameLength, "from")) {
            if (!VnMessages::parseGuid(a.value, a.valueLength, &sender)) vn_guid_set_null(&sender);
        } else if (nameIs(a.name, a.nameLength, "timestamp")) {
            int64_t value = 0;
            if (a.valueLength > 0 &&
                vn_parse_s64(&value, a.value, static_cast<size_t>(a.valueLength))) {
                timestamp = value;
            }
        }
    }
    m_state = RECEIVER_STATE_IN_MESSAGE;
    m_messageStarted = true;
    messageStarted(sender, m_itemId, timestamp);
}

void ConferenceWallReceiver::characters(const char* text, int length) {
    // Text may come in several pieces, and each is passed on at once, so the owner has to join
    // them until messageComplete. Text of elements nested in the message is included.
    if (m_state == RECEIVER_STATE_IN_MESSAGE && length > 0) messageText(text, length);
}

void ConferenceWallReceiver::endElement(const char*, int, const char* name, int nameLength) {
    // The depth test keeps a nested element that is also called message from ending the outer one:
    // it closes at depth 2, the outer one at depth 1.
    if (m_state == RECEIVER_STATE_IN_MESSAGE && m_depth == 1 &&
        nameIs(name, nameLength, "message")) {
        m_state = RECEIVER_STATE_GOT_ITEM;
    }
    if (m_depth > 0) --m_depth;
}

void ConferenceWallReceiver::endDocument() {
    // Only an item that started a message completes one, so the owner always
    // sees started and complete in pairs.
    bool complete = m_state == RECEIVER_STATE_GOT_ITEM && m_messageStarted;
    m_state = RECEIVER_STATE_IDLE;
    m_messageStarted = false;
    m_depth = 0;
    if (complete) messageComplete();
}

// Drops the item without messageComplete, even if messageStarted has already been called for it.
void ConferenceWallReceiver::parseAborted() {
    m_state = RECEIVER_STATE_IDLE;
    m_messageStarted = false;
    m_depth = 0;
}

}  // namespace VnManagementClientMessages
