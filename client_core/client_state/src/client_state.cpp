/*
 * Keeps an account's own state in step between its endpoints over four XMPP pubsub nodes: active
 * endpoint, active call, call participations and message-board timestamps. Incoming items go to
 * one receiver per node, which refuses items from other accounts, walks the XML with a small state
 * machine and hands the result to ClientStateImpl. That class stores it under one mutex, releases
 * the mutex and then tells the event handler, so the handler can query at once. Publishing writes
 * XML to the node's sender and leaves the stored state alone; that changes when an item is
 * received. The constructor registers feature providers and senders, while the subscriptions
 * themselves wait for subscribe(true).
 */
#include "client_core/client_state/client_state.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "common/data_structures/vn_number_parse.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/service_discovery.h"

namespace ClientCore {
namespace Xmpp {

namespace {

constexpr size_t kFullJidSize = 322;
constexpr size_t kNodeNameSize = 256;
// Must stay above the 37 characters parseGuid accepts: an overlong text cut to 64 is still
// refused, whereas a lower cap could trim it into a valid GUID.
constexpr size_t kGuidTextLimit = 64;  // longer activeGuid texts are not GUIDs anyway

// How deep the parser is in an accepted item. ITEM means outside the node's top element, both
// before it opens and after it closes; ELEMENT means inside it. ACTIVE_GUID is entered by the
// active endpoint receiver alone, while it collects text.
enum RECEIVER_STATE : uint32_t {
    RECEIVER_STATE_IDLE = 0,
    RECEIVER_STATE_ITEM = 1,
    RECEIVER_STATE_ELEMENT = 2,
    RECEIVER_STATE_ACTIVE_GUID = 3,
};

// Index into kNodeSettings and argument of receiver(), so a new node needs its place in all three.
enum NODE : size_t {
    NODE_ACTIVE_ENDPOINT = 0,
    NODE_ACTIVE_CALL = 1,
    NODE_CALL_PARTICIPATION = 2,
    NODE_MESSAGE_BOARD = 3,
    NODE_COUNT = 4,
};

// An item text of any length: the payload is never cut, so a long JID can
// not leave a broken element behind.
class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// N counts the literal's terminator, so "call" has N = 5 and matches a length of 4. The length is
// compared first, which keeps memcmp within the name it was given.
template <size_t N>
bool nameIs(const char* name, int length, const char (&literal)[N]) {
    return length == static_cast<int>(N - 1) && std::memcmp(name, literal, N - 1) == 0;
}

template <size_t N>
bool attributeIs(const ::Xml::XmlAttribute& a, const char (&literal)[N]) {
    return nameIs(a.name, a.nameLength, literal);
}

// Exactly "true" counts; "1" or "TRUE" reads as false.
bool valueIsTrue(const ::Xml::XmlAttribute& a) {
    return a.valueLength == 4 && std::memcmp(a.value, "true", 4) == 0;
}

// Gives the nil GUID for text that is too long or does not parse. The reset after a failed parse
// drops whatever the parser may have left in guid.
vn_guid parseGuid(const char* text, size_t length) {
    vn_guid guid{};
    if (length > 37 || !vn_guid_from_string_n(&guid, text, length)) guid = vn_guid{};
    return guid;
}

int64_t parseTimestamp(const char* text, size_t length) {
    int64_t value = 0;
    // A malformed stamp keeps the digits read so far, as the service's other
    // endpoints do.
    (void)vn_parse_s64(&value, text, length);
    return value;
}

bool guidIsNil(const vn_guid& guid) {
    return vn_guid_null(&guid);
}

}  // namespace

class ClientStateImpl;

// What the four receivers share: the sender check and the parser-client
// defaults.
class ReceiverBase : public ::Xmpp::PubSubReceiverHandler,
                     public ::Xmpp::ServiceDiscoveryFeatureProvider {
public:
    ReceiverBase(ClientStateImpl* state, const char* nodePath, const char* refusedLine);

    void itemStart(::Xmpp::PubSubReceiverRegistrationInterface*, const char* from,
                   size_t fromLength, const char*, size_t) override;
    // The state is back at ITEM here when the top element was closed or never came. A refused item
    // is IDLE and so ends without a call to itemEnded.
    void endDocument() override {
        if (m_state == RECEIVER_STATE_ITEM) itemEnded();
        m_state = RECEIVER_STATE_IDLE;
    }
    // aborted() has to run before the reset, because an override looks at m_state to see where the
    // item was cut.
    void parseAborted() override {
        aborted();
        m_state = RECEIVER_STATE_IDLE;
    }
    void provideFeatures(::Xmpp::ServiceDiscoveryInterface* discovery,
                         ::Xmpp::FeatureCollector* collector) override;

    // Points into this receiver, so it is valid as long as the receiver lives.
    const char* node() const { return m_node; }
    ::Xmpp::PubSubReceiverRegistrationInterface* registration = nullptr;
    ::Xmpp::FeatureProviderRegistration* provider = nullptr;
    ::Xmpp::PubSubSenderInterface* publisher = nullptr;

protected:
    // An accepted item starts (receive thread).
    virtual void itemAccepted(const char* id, size_t idLength) {
        (void)id;
        (void)idLength;
    }
    // The accepted item ended complete.
    virtual void itemEnded() {}
    // The item was cut off in any state.
    virtual void aborted() {}

    // The owner holds the receivers in unique_ptrs, so this back pointer stays valid for a
    // receiver's whole life.
    ClientStateImpl* const m_owner;
    uint32_t m_state = RECEIVER_STATE_IDLE;

private:
    char m_node[kNodeNameSize];
    // "+notify" is 7 characters plus a terminator. The longest node name, 255 characters, gives
    // 255 + 7 + 1 = 263 bytes of the 264.
    char m_feature[kNodeNameSize + 8];
    // A printf format that must take a width, a precision and a text. Just the pointer is kept, so
    // it has to be a string that outlives the receiver, such as a literal.
    const char* const m_refusedLine;
};

// Gathers the whole record and hands it over at the end of the item, so an item cut off midway
// leaves the stored endpoint as it was.
class ActiveEndpointReceiver : public ReceiverBase {
public:
    explicit ActiveEndpointReceiver(ClientStateImpl* state)
        : ReceiverBase(state, kActiveEndpointNodePath,
                       "Received %*.*s's active endpoint list; todo: make sure this doesn't "
                       "happen\n") {}
    void startElement(const char*, int, const char* name, int nameLength,
                      const ::Xml::XmlAttribute* attributes, int count) override;
    void characters(const char* text, int length) override;
    void endElement(const char*, int, const char* name, int nameLength) override;

protected:
    // A fresh record per item keeps a mute flag or GUID of the previous item from showing up in
    // the next one.
    void itemAccepted(const char*, size_t) override { m_record = ActiveEndpoint(); }
    void itemEnded() override;

private:
    // The GUID's text may arrive in several characters() calls and is joined here until its
    // element ends.
    std::string m_text;
    ActiveEndpoint m_record;
};

// Applies calls as their start tags are read and does not wait for the end of the item. What is
// left for the end of the list is the case that no call was applied.
class ActiveCallReceiver : public ReceiverBase {
public:
    explicit ActiveCallReceiver(ClientStateImpl* state)
        : ReceiverBase(state, kActiveCallNodePath,
                       "Received %*.*s's active call list; todo: make sure this doesn't happen\n") {
    }
    void startElement(const char*, int, const char* name, int nameLength,
                      const ::Xml::XmlAttribute* attributes, int count) override;
    void endElement(const char*, int, const char* name, int nameLength) override;

protected:
    // A list cut off while open is finished as if it had closed: without an applied call so far,
    // the stored call is cleared. Calls applied before the cut stay applied.
    void aborted() override {
        if (m_state == RECEIVER_STATE_ELEMENT) endList();
    }

private:
    void endList();
    std::string m_listSetBy;  // the list's setBy, else the first applied call's
    // Set when a call of the current list was applied; calls on hold or without a guid attribute
    // leave it false.
    bool m_callSeen = false;
};

// Each participation is an item of its own, and its item id is the key under which it is stored,
// changed and retracted.
class CallParticipationReceiver : public ReceiverBase {
public:
    explicit CallParticipationReceiver(ClientStateImpl* state)
        : ReceiverBase(state, kCallParticipationNodePath,
                       "Received %*.*s's call participation; todo: make sure this doesn't "
                       "happen\n") {}
    void startElement(const char*, int, const char* name, int nameLength,
                      const ::Xml::XmlAttribute* attributes, int count) override;
    void endElement(const char*, int, const char* name, int nameLength) override;
    void itemRetracted(::Xmpp::PubSubReceiverRegistrationInterface*, const char* id,
                       size_t idLength) override;

protected:
    void itemAccepted(const char* id, size_t idLength) override {
        // The id is copied because it is needed again when the element ends. A null id becomes the
        // empty string, which is then an ordinary key.
        m_itemId.assign(id ? id : "", id ? idLength : 0);
        m_record = Participation();
    }

private:
    std::string m_itemId;
    Participation m_record;
};

// Stores entries one by one as their start tags are read. Entries add to or overwrite the stored
// timestamps; a board that a later item does not mention keeps its old value.
class MessageBoardHistoryReceiver : public ReceiverBase {
public:
    explicit MessageBoardHistoryReceiver(ClientStateImpl* state)
        : ReceiverBase(state, kMessageBoardNodePath,
                       "Received %*.*s's message board history; todo: make sure this doesn't "
                       "happen\n") {}
    void startElement(const char*, int, const char* name, int nameLength,
                      const ::Xml::XmlAttribute* attributes, int count) override;
    void endElement(const char*, int, const char* name, int nameLength) override;
};

class ClientStateImpl : public ClientStateInterface {
public:
    ClientStateImpl(::Xmpp::CommonInterface* client, ClientStateEventHandler* handler);
    ~ClientStateImpl() override;

    void subscribe(bool on) override;
    // Just sets the flag; it takes effect when the receivers are next asked for their features.
    // Existing subscriptions are not touched.
    void setLowTraffic(bool on) override { m_lowTraffic.store(on); }
    bool publishActiveCall(const vn_guid* conference) override;
    bool getActiveCall(vn_guid* out, std::string* setBy, const vn_guid* conference) override;
    void publishActiveEndpoint(const vn_guid* endpoint, bool audioMuted, bool videoMuted) override;
    bool getActiveEndpoint(const vn_guid* endpoint, bool* audioMuted, bool* videoMuted) override;
    std::unique_ptr<ParticipationHandle> publishParticipation(
        const Participation& participation) override;
    bool updateParticipation(const ParticipationHandle& handle,
                             const Participation& participation) override;
    void retractParticipation(std::unique_ptr<ParticipationHandle> handle) override;
    uint32_t enumerateParticipations(ParticipationEnumerator* enumerator,
                                     const vn_guid* conference) override;
    bool beginMessageBoardHistory() override;
    bool addHuddletMessageBoardTimestamp(const vn_guid* huddlet, int64_t timestamp) override;
    bool addConferenceMessageBoardTimestamp(const vn_guid* conference, int64_t timestamp) override;
    bool endMessageBoardHistory() override;
    int64_t getMessageBoardTimestamp(const vn_guid* guid) override;

    // --- for the receivers (receive thread) ---
    bool lowTraffic() const { return m_lowTraffic.load(); }
    bool isOwnBareJid(const char* from, size_t length);
    void storeActiveEndpoint(const ActiveEndpoint& record);
    // Applies one call of an active-call list; events go out unlocked.
    void applyActiveCall(const vn_guid& guid, const std::string& setBy);
    // The list named no call: clears a stored one.
    void clearActiveCall(const std::string& setBy);
    void storeParticipation(const std::string& id, const Participation& record);
    void removeParticipation(const std::string& id);
    void storeMessageBoardTimestamp(bool huddlet, const vn_guid& guid, int64_t timestamp);

private:
    std::string fullJid();
    ReceiverBase* receiver(size_t node) const;
    static void writeParticipation(TextWriter& writer, const Participation& participation);
    bool writeEntry(const char* element, const vn_guid* guid, int64_t timestamp);

    ::Xmpp::CommonInterface* const m_client;   // outlives this
    // May be null; the received state is then still stored and can be queried, but no events go
    // out.
    ClientStateEventHandler* const m_handler;  // outlives this
    // Atomic because it is read outside m_mutex when features are collected, which need not be on
    // the thread that sets it.
    std::atomic<bool> m_lowTraffic{false};

    // The client is given raw pointers to these four receivers, so the destructor has to take them
    // back before the members are destroyed.
    std::unique_ptr<ActiveEndpointReceiver> m_activeEndpointReceiver;
    std::unique_ptr<ActiveCallReceiver> m_activeCallReceiver;
    std::unique_ptr<CallParticipationReceiver> m_participationReceiver;
    std::unique_ptr<MessageBoardHistoryReceiver> m_messageBoardReceiver;

    // Guards the received states below. A leaf lock: nothing is called and no
    // other lock is taken while it is held (handlers run after it is let go),
    // so a caller may hold any lock of its own, the model tree's among them.
    VnStdMutex m_mutex;
    ActiveEndpoint m_activeEndpoint VN_GUARDED_BY(m_mutex);
    // Nil stands for no active call, which is why queries refuse a nil GUID before they compare.
    vn_guid m_activeCall VN_GUARDED_BY(m_mutex){};
    // Who set the active call, or who cleared it last.
    std::string m_activeCallSetBy VN_GUARDED_BY(m_mutex);
    // by item id, byte order
    std::map<std::string, Participation> m_participations VN_GUARDED_BY(m_mutex);
    // Huddlets and conferences share this map; nothing here removes an entry.
    std::map<vn_guid, int64_t, VnGuidLess> m_messageBoards VN_GUARDED_BY(m_mutex);
};

// ---- receivers ---------------------------------------------------------------

ReceiverBase::ReceiverBase(ClientStateImpl* state, const char* nodePath, const char* refusedLine)
    : m_owner(state), m_refusedLine(refusedLine) {
    // Both names are built once and kept: the subscription and the sender use the node name,
    // service discovery the "+notify" form.
    VnMessages::nodeName(m_node, sizeof m_node, nodePath);
    vn_snprintf(m_feature, sizeof m_feature, "%s+notify", m_node);
}

void ReceiverBase::itemStart(::Xmpp::PubSubReceiverRegistrationInterface*, const char* from,
                             size_t fromLength, const char* id, size_t idLength) {
    // These nodes describe this account alone, so an item from another account must not reach the
    // stored state. Staying IDLE makes the element handlers ignore the rest of the item.
    if (!m_owner->isOwnBareJid(from, fromLength)) {
        // The length goes in twice, as width and as precision, so the sender's text is printed by
        // length and needs no terminator.
        vn_stdout_printf(m_refusedLine, static_cast<int>(fromLength), static_cast<int>(fromLength),
                         from ? from : "");
        m_state = RECEIVER_STATE_IDLE;
        return;
    }
    m_state = RECEIVER_STATE_ITEM;
    itemAccepted(id, idLength);
}

void ReceiverBase::provideFeatures(::Xmpp::ServiceDiscoveryInterface* discovery,
                                   ::Xmpp::FeatureCollector* collector) {
    // In XMPP a "+notify" feature announces interest in a node's notifications. In low-traffic
    // mode it is left out, so that interest is not announced.
    if (!m_owner->lowTraffic()) discovery->addFeature(m_feature, collector);
}

void ActiveEndpointReceiver::startElement(const char*, int, const char* name, int nameLength,
                                          const ::Xml::XmlAttribute* attributes, int count) {
    // Requiring ITEM means an activeEndpoint nested inside another activeEndpoint is not taken as
    // a new start.
    if (m_state == RECEIVER_STATE_ITEM && nameIs(name, nameLength, "activeEndpoint")) {
        m_state = RECEIVER_STATE_ELEMENT;
        for (int i = 0; i < count; ++i)
            if (attributeIs(attributes[i], "setBy"))
                m_record.setBy.assign(attributes[i].value, attributes[i].valueLength);
    } else if (m_state == RECEIVER_STATE_ELEMENT) {
        if (nameIs(name, nameLength, "activeGuid")) {
            m_text.clear();
            m_state = RECEIVER_STATE_ACTIVE_GUID;
        } else if (nameIs(name, nameLength, "audioMuted")) {
            // The element's presence is the value: there is no form for "not muted", and without
            // the element the flag keeps the default of the fresh record.
            m_record.audioMuted = true;
        } else if (nameIs(name, nameLength, "videoMuted")) {
            m_record.videoMuted = true;
        }
    }
}

void ActiveEndpointReceiver::characters(const char* text, int length) {
    // The length check comes before the cast below, where a negative int would turn into a huge
    // size_t.
    if (m_state != RECEIVER_STATE_ACTIVE_GUID || length <= 0) return;
    // Room left under the cap. With 40 characters collected and 40 more arriving, room is 24 and
    // the text stops at 64. The min keeps the subtraction from wrapping below zero.
    const size_t room = kGuidTextLimit - std::min(m_text.size(), kGuidTextLimit);
    m_text.append(text, std::min(static_cast<size_t>(length), room));
}

void ActiveEndpointReceiver::endElement(const char*, int, const char* name, int nameLength) {
    if (m_state == RECEIVER_STATE_ACTIVE_GUID && nameIs(name, nameLength, "activeGuid")) {
        // Parsed at the end tag, when the text is complete. A malformed GUID becomes nil, and
        // getActiveEndpoint then matches no endpoint.
        m_record.guid = parseGuid(m_text.data(), m_text.size());
        m_state = RECEIVER_STATE_ELEMENT;
    } else if (m_state == RECEIVER_STATE_ELEMENT && nameIs(name, nameLength, "activeEndpoint")) {
        // Back to ITEM is what lets endDocument store the record.
        m_state = RECEIVER_STATE_ITEM;
    }
}

void ActiveEndpointReceiver::itemEnded() {
    // An accepted item without an activeEndpoint element also gets here and replaces the stored
    // endpoint with a default record.
    m_owner->storeActiveEndpoint(m_record);
}

void ActiveCallReceiver::startElement(const char*, int, const char* name, int nameLength,
                                      const ::Xml::XmlAttribute* attributes, int count) {
    if (m_state == RECEIVER_STATE_ITEM && nameIs(name, nameLength, "activeCalls")) {
        m_state = RECEIVER_STATE_ELEMENT;
        // Both are per list. A flag left from the previous list would keep an empty list from
        // clearing the stored call.
        m_callSeen = false;
        m_listSetBy.clear();
        for (int i = 0; i < count; ++i)
            if (attributeIs(attributes[i], "setBy"))
                m_listSetBy.assign(attributes[i].value, attributes[i].valueLength);
        return;
    }
    // Calls count only inside an open activeCalls element.
    if (m_state != RECEIVER_STATE_ELEMENT || !nameIs(name, nameLength, "call")) return;
    std::string callSetBy;
    bool onHold = false;
    bool hasGuid = false;
    vn_guid guid{};
    for (int i = 0; i < count; ++i) {
        const ::Xml::XmlAttribute& a = attributes[i];
        if (attributeIs(a, "setBy")) {
            callSetBy.assign(a.value, a.valueLength);
        } else if (attributeIs(a, "onHold")) {
            vn_stdout_printf("Got on hold attribute with value %*.*s\n", a.valueLength,
                             a.valueLength, a.value);
            onHold = valueIsTrue(a);
        } else if (attributeIs(a, "guid")) {
            hasGuid = true;
            guid = parseGuid(a.value, static_cast<size_t>(a.valueLength));
        }
    }
    // Such a call is passed over completely. A list whose single call has onHold='true' therefore
    // ends with m_callSeen false and clears the stored call, just like an empty list.
    if (!hasGuid || onHold) return;
    // The list's own setBy wins. Without one, the first applied call's setBy is used for that call
    // and for the later calls of the same list, until a non-empty one is found.
    if (m_listSetBy.empty()) m_listSetBy = callSetBy;
    m_callSeen = true;
    // Calls are applied in document order and the last one stays. With nothing stored, a list of A
    // and then B gives added A, removed A, added B.
    m_owner->applyActiveCall(guid, m_listSetBy);
}

void ActiveCallReceiver::endElement(const char*, int, const char* name, int nameLength) {
    if (m_state == RECEIVER_STATE_ELEMENT && nameIs(name, nameLength, "activeCalls")) {
        endList();
        m_state = RECEIVER_STATE_ITEM;
    }
}

void ActiveCallReceiver::endList() {
    // An applied call has already replaced the stored one, so clearing is left to lists that
    // applied none.
    if (!m_callSeen) m_owner->clearActiveCall(m_listSetBy);
}

void CallParticipationReceiver::startElement(const char*, int, const char* name, int nameLength,
                                             const ::Xml::XmlAttribute* attributes, int count) {
    // The attributes are on the start tag and the flags come as child elements, so the record is
    // complete only at the end tag.
    if (m_state == RECEIVER_STATE_ITEM && nameIs(name, nameLength, "participation")) {
        m_state = RECEIVER_STATE_ELEMENT;
        for (int i = 0; i < count; ++i) {
            const ::Xml::XmlAttribute& a = attributes[i];
            if (attributeIs(a, "jid"))
                m_record.jid.assign(a.value, a.valueLength);
            else if (attributeIs(a, "conference"))
                m_record.conference = parseGuid(a.value, static_cast<size_t>(a.valueLength));
            else if (attributeIs(a, "phone"))
                m_record.phone = valueIsTrue(a);
        }
        return;
    }
    // Child elements count only within the participation; as with the mute flags, being present
    // sets them to true.
    if (m_state != RECEIVER_STATE_ELEMENT) return;
    if (nameIs(name, nameLength, "mainAudio")) {
        m_record.mainAudio = true;
    } else if (nameIs(name, nameLength, "mainVideo")) {
        m_record.mainVideo = true;
        for (int i = 0; i < count; ++i)
            m_record.layout = VnMessages::parseLayoutName(
                attributes[i].value, static_cast<size_t>(attributes[i].valueLength));
    } else if (nameIs(name, nameLength, "viewingPresentation")) {
        m_record.viewingPresentation = true;
    } else if (nameIs(name, nameLength, "presenting")) {
        m_record.presenting = true;
    }
}

void CallParticipationReceiver::endElement(const char*, int, const char* name, int nameLength) {
    if (m_state == RECEIVER_STATE_ELEMENT && nameIs(name, nameLength, "participation")) {
        m_state = RECEIVER_STATE_ITEM;
        // Stored at the end tag, so an item cut off before it changes nothing, while one cut off
        // after it has already been stored.
        m_owner->storeParticipation(m_itemId, m_record);
    }
}

void CallParticipationReceiver::itemRetracted(::Xmpp::PubSubReceiverRegistrationInterface*,
                                              const char* id, size_t idLength) {
    // Without an id there is no key to look up; std::string must not be built from a null pointer
    // with a length.
    if (!id) return;
    m_owner->removeParticipation(std::string(id, idLength));
}

void MessageBoardHistoryReceiver::startElement(const char*, int, const char* name, int nameLength,
                                               const ::Xml::XmlAttribute* attributes, int count) {
    // The return keeps the root element itself from being checked as an entry.
    if (m_state == RECEIVER_STATE_ITEM && nameIs(name, nameLength, "messageBoardHistory")) {
        m_state = RECEIVER_STATE_ELEMENT;
        return;
    }
    if (m_state != RECEIVER_STATE_ELEMENT) return;
    const bool huddlet = nameIs(name, nameLength, "huddlet");
    // Other element names inside the history are ignored.
    if (!huddlet && !nameIs(name, nameLength, "conference")) return;
    // A missing or malformed guid files the entry under the nil GUID, and a missing timestamp is
    // stored as 0.
    vn_guid guid{};
    int64_t timestamp = 0;
    for (int i = 0; i < count; ++i) {
        const ::Xml::XmlAttribute& a = attributes[i];
        if (attributeIs(a, "guid"))
            guid = parseGuid(a.value, static_cast<size_t>(a.valueLength));
        else if (attributeIs(a, "timestamp"))
            timestamp = parseTimestamp(a.value, static_cast<size_t>(a.valueLength));
    }
    m_owner->storeMessageBoardTimestamp(huddlet, guid, timestamp);
}

void MessageBoardHistoryReceiver::endElement(const char*, int, const char* name, int nameLength) {
    if (m_state == RECEIVER_STATE_ELEMENT && nameIs(name, nameLength, "messageBoardHistory"))
        m_state = RECEIVER_STATE_ITEM;
}

// ---- the client state ------------------------------------------------------

namespace {

// The settings that differ between the nodes; those they have in common are set in the
// constructor. fetch is not part of the node's configuration but goes to subscribePubSub.
struct NodeSetting {
    uint32_t maximumItems;
    bool purgeOffline;
    bool notifyRetract;
    int32_t fetch;
};

// In node order: activeEndpoint, activeCall, callParticipation, messageBoard.
constexpr NodeSetting kNodeSettings[NODE_COUNT] = {
    {1, false, true, 0}, {1, false, true, 0}, {10, true, true, 10}, {1, false, false, 0}};

}  // namespace

// The receivers get this before construction is finished, which works because their constructors
// merely store the pointer. Registration with the client waits for the body, when all members are
// initialised.
ClientStateImpl::ClientStateImpl(::Xmpp::CommonInterface* client, ClientStateEventHandler* handler)
    : m_client(client),
      m_handler(handler),
      m_activeEndpointReceiver(new ActiveEndpointReceiver(this)),
      m_activeCallReceiver(new ActiveCallReceiver(this)),
      m_participationReceiver(new CallParticipationReceiver(this)),
      m_messageBoardReceiver(new MessageBoardHistoryReceiver(this)) {
    for (size_t node = 0; node < NODE_COUNT; ++node) {
        ReceiverBase* r = receiver(node);
        // The second argument is true for the message board alone and has to be the same when the
        // provider is removed in the destructor.
        r->provider = m_client->addFeatureProvider(r, node == NODE_MESSAGE_BOARD);
        ::Xmpp::PubSubNodeConfig config;
        // With the whitelist model of XMPP pubsub, only listed entities may subscribe to the node
        // and fetch its items.
        config.accessModel = ::Xmpp::PUBSUB_ACCESS_WHITELIST;
        config.maximumItems = kNodeSettings[node].maximumItems;
        config.purgeOffline = kNodeSettings[node].purgeOffline;
        config.destroyOffline = false;
        config.sendLastPublishedItem = ::Xmpp::PUBSUB_SEND_LAST_ON_SUB_AND_PRESENCE;
        config.deleteNodeOnRelease = false;
        config.notifyRetract = kNodeSettings[node].notifyRetract;
        // The result may be null, so the publishing methods check the publisher before they use
        // it.
        r->publisher = m_client->createPubSubSenderOn(r->node(), &config, true, false, nullptr);
    }
}

// Takes the receivers back from the client while they still exist: subscription first, then
// feature provider, then sender. The members, receivers included, are destroyed after this body.
ClientStateImpl::~ClientStateImpl() {
    for (size_t node = 0; node < NODE_COUNT; ++node) {
        ReceiverBase* r = receiver(node);
        if (r->registration) m_client->unsubscribePubSub(r->registration, false);
        r->registration = nullptr;
        if (r->provider) m_client->removeFeatureProvider(r->provider, node == NODE_MESSAGE_BOARD);
        r->provider = nullptr;
        if (r->publisher) r->publisher->release();
        r->publisher = nullptr;
    }
}

ReceiverBase* ClientStateImpl::receiver(size_t node) const {
    switch (node) {
        case NODE_ACTIVE_ENDPOINT:
            return m_activeEndpointReceiver.get();
        case NODE_ACTIVE_CALL:
            return m_activeCallReceiver.get();
        case NODE_CALL_PARTICIPATION:
            return m_participationReceiver.get();
        // Covers NODE_MESSAGE_BOARD and anything out of range, so a new node without a case of its
        // own would end up here.
        default:
            return m_messageBoardReceiver.get();
    }
}

// Can be repeated: nodes already subscribed are skipped, and one whose earlier attempt returned
// null is tried again. Turning it off keeps the received state, which can still be queried.
void ClientStateImpl::subscribe(bool on) {
    for (size_t node = 0; node < NODE_COUNT; ++node) {
        ReceiverBase* r = receiver(node);
        if (on) {
            if (!r->registration)
                r->registration =
                    m_client->subscribePubSub(r, r->node(), nullptr, kNodeSettings[node].fetch);
        } else if (r->registration) {
            m_client->unsubscribePubSub(r->registration, false);
            r->registration = nullptr;
        }
    }
}

bool ClientStateImpl::isOwnBareJid(const char* from, size_t length) {
    return ::Xmpp::isFromOwnAccount(*m_client, from, length);
}

std::string ClientStateImpl::fullJid() {
    char jid[kFullJidSize] = {};
    const size_t length = m_client->getFullJid(jid, sizeof jid);
    // Capped at 321 characters, the buffer less its terminator, in case the reported length is
    // larger than what fits.
    return std::string(jid, std::min(length, sizeof jid - 1));
}

// ---- received state ------------------------------------------------------------

void ClientStateImpl::storeActiveEndpoint(const ActiveEndpoint& record) {
    {
        VnStdLock hold(m_mutex);
        m_activeEndpoint = record;
    }
    // Told after the store and outside the lock: a handler that calls getActiveEndpoint from here
    // finds the new record and does not block on m_mutex.
    if (m_handler) m_handler->activeEndpointChanged(record);
}

// Replaces the stored call and works out the events from the old value. With A stored, A gives
// updated; B gives removed A, then added B; with nothing stored, B gives just added B.
void ClientStateImpl::applyActiveCall(const vn_guid& guid, const std::string& setBy) {
    vn_guid previous{};
    bool same = false;
    {
        VnStdLock hold(m_mutex);
        // Read and replaced under one lock, so the events match exactly the change made here.
        previous = m_activeCall;
        same = vn_guid_equal(&previous, &guid);
        m_activeCall = guid;
        m_activeCallSetBy = setBy;
    }
    if (!m_handler) return;
    if (same) {
        m_handler->activeCallUpdated(guid, setBy.c_str());
        return;
    }
    // Both events carry the new setBy. The new call is already stored at this point, so a query
    // for the previous one returns false even during its removed event.
    if (!guidIsNil(previous)) m_handler->activeCallRemoved(previous, setBy.c_str());
    m_handler->activeCallAdded(guid, setBy.c_str());
}

void ClientStateImpl::clearActiveCall(const std::string& setBy) {
    vn_guid previous{};
    {
        VnStdLock hold(m_mutex);
        // Recorded even if no call was stored, whereas the removed event needs a previous call;
        // clearing twice reports it once.
        m_activeCallSetBy = setBy;
        previous = m_activeCall;
        m_activeCall = vn_guid{};
    }
    if (!guidIsNil(previous) && m_handler) m_handler->activeCallRemoved(previous, setBy.c_str());
}

void ClientStateImpl::storeParticipation(const std::string& id, const Participation& record) {
    bool existed = false;
    {
        VnStdLock hold(m_mutex);
        // Looked up before the assignment, since operator[] inserts a missing key and would hide
        // whether the entry is new.
        auto found = m_participations.find(id);
        existed = found != m_participations.end();
        m_participations[id] = record;
    }
    if (!m_handler) return;
    if (existed)
        m_handler->participationChanged(record);
    else
        m_handler->participationAdded(record);
}

void ClientStateImpl::removeParticipation(const std::string& id) {
    Participation removed;
    {
        VnStdLock hold(m_mutex);
        auto found = m_participations.find(id);
        // Retracting an unknown id is no error and raises no event; the lock is released on
        // return.
        if (found == m_participations.end()) return;
        // Copied out because the entry is gone by the time the handler is told what was removed.
        removed = found->second;
        m_participations.erase(found);
    }
    if (m_handler) m_handler->participationRemoved(removed);
}

// The huddlet flag selects the event and is not stored, so the query needs nothing but the GUID.
void ClientStateImpl::storeMessageBoardTimestamp(bool huddlet, const vn_guid& guid,
                                                 int64_t timestamp) {
    {
        VnStdLock hold(m_mutex);
        m_messageBoards[guid] = timestamp;
    }
    if (!m_handler) return;
    if (huddlet)
        m_handler->huddletMessageBoardTimestamp(guid, timestamp);
    else
        m_handler->conferenceMessageBoardTimestamp(guid, timestamp);
}

// ---- queries -----------------------------------------------------------------------

bool ClientStateImpl::getActiveCall(vn_guid* out, std::string* setBy, const vn_guid* conference) {
    VnStdLock hold(m_mutex);
    // The nil check matters when no call is active: m_activeCall is nil then, and a nil argument
    // would compare equal. On false the outputs are left untouched.
    if (!conference || guidIsNil(*conference) || !vn_guid_equal(conference, &m_activeCall))
        return false;
    if (out) *out = m_activeCall;
    if (setBy) *setBy = m_activeCallSetBy;
    return true;
}

bool ClientStateImpl::getActiveEndpoint(const vn_guid* endpoint, bool* audioMuted,
                                        bool* videoMuted) {
    VnStdLock hold(m_mutex);
    // Nil is refused for the same reason as in getActiveCall: a stored nil GUID means no endpoint
    // is active.
    if (!endpoint || guidIsNil(*endpoint) || !vn_guid_equal(endpoint, &m_activeEndpoint.guid))
        return false;
    if (audioMuted) *audioMuted = m_activeEndpoint.audioMuted;
    if (videoMuted) *videoMuted = m_activeEndpoint.videoMuted;
    return true;
}

// Visits the participations of one conference in item id order. A null conference matches nothing
// and gives 0; a null enumerator still gets the count.
uint32_t ClientStateImpl::enumerateParticipations(ParticipationEnumerator* enumerator,
                                                  const vn_guid* conference) {
    // Copies are taken so that visit() runs unlocked and may call back into this object. The
    // visitor sees the state as it was at the time of the copy.
    std::vector<Participation> matching;
    {
        VnStdLock hold(m_mutex);
        for (const auto& entry : m_participations)
            if (conference && vn_guid_equal(&entry.second.conference, conference))
                matching.push_back(entry.second);
    }
    if (enumerator)
        for (const Participation& p : matching) enumerator->visit(p);
    return static_cast<uint32_t>(matching.size());
}

int64_t ClientStateImpl::getMessageBoardTimestamp(const vn_guid* guid) {
    if (!guid) return 0;
    VnStdLock hold(m_mutex);
    auto found = m_messageBoards.find(*guid);
    // 0 means unknown, which a caller cannot tell from a stored timestamp of 0.
    return found == m_messageBoards.end() ? 0 : found->second;
}

// ---- publishing ------------------------------------------------------------------------
//
// Every attribute value that comes from outside this process (the JIDs) is
// XML-escaped, so that no JID can change the structure of the item the other
// endpoints read.

bool ClientStateImpl::publishActiveCall(const vn_guid* conference) {
    if (conference)
        vn_stdout_printf("set active call to %G\n", conference);
    else
        vn_stdout_printf("clear active call\n");
    ::Xmpp::PubSubSenderInterface* publisher = m_activeCallReceiver->publisher;
    // beginPublish opens a payload that endPublish closes; when it fails, nothing may be written
    // and the method stops here.
    if (!publisher || !publisher->beginPublish(nullptr)) return false;
    const std::string jid = fullJid();
    StringWriter text;
    text.writeString("<activeCalls setBy='");
    VnMessages::writeEscaped(text, jid.c_str());
    text.writeString("'>");
    // A null conference publishes an empty list, which ActiveCallReceiver reads as "clear the
    // active call".
    if (conference) {
        text.writeString("<call setBy='");
        VnMessages::writeEscaped(text, jid.c_str());
        text.printf("' guid='%G' />", conference);
    }
    text.writeString("</activeCalls>");
    publisher->writePublishPayload(text.text.c_str(), text.text.size());
    return publisher->endPublish();
}

void ClientStateImpl::publishActiveEndpoint(const vn_guid* endpoint, bool audioMuted,
                                            bool videoMuted) {
    ActiveEndpoint record;
    if (endpoint) record.guid = *endpoint;
    record.setBy = fullJid();
    record.audioMuted = audioMuted;
    record.videoMuted = videoMuted;
    StringWriter text;
    text.writeString("<activeEndpoint setBy='");
    VnMessages::writeEscaped(text, record.setBy.c_str());
    text.writeString("'>");
    // A null and a nil endpoint both publish an empty activeEndpoint element. The mute flags are
    // left out with it, as they belong to an active endpoint.
    if (!guidIsNil(record.guid)) {
        text.printf("<activeGuid>%G</activeGuid>", &record.guid);
        if (record.audioMuted) text.writeString("<audioMuted/>");
        if (record.videoMuted) text.writeString("<videoMuted/>");
    }
    text.writeString("</activeEndpoint>");
    if (m_activeEndpointReceiver->publisher)
        m_activeEndpointReceiver->publisher->publishItem(text.text.c_str(), text.text.size(),
                                                         nullptr);
}

// Writes what CallParticipationReceiver reads back, so element and attribute names have to change
// in both. Flags that are false are expressed by leaving their element out.
void ClientStateImpl::writeParticipation(TextWriter& text, const Participation& p) {
    text.writeString("<participation jid='");
    VnMessages::writeEscaped(text, p.jid.c_str());
    // The text must be exactly "true" to be read as true by valueIsTrue.
    text.printf("' conference='%G' phone='%s'>", &p.conference, p.phone ? "true" : "false");
    if (p.mainAudio) text.writeString("<mainAudio/>");
    if (p.mainVideo) {
        text.writeString("<mainVideo layout='");
        VnMessages::writeLayoutName(text, p.layout);
        text.writeString("'/>");
    }
    if (p.viewingPresentation) text.writeString("<viewingPresentation/>");
    if (p.presenting) text.writeString("<presenting/>");
    text.writeString("</participation>");
}

std::unique_ptr<ParticipationHandle> ClientStateImpl::publishParticipation(
    const Participation& participation) {
    StringWriter text;
    writeParticipation(text, participation);
    // The id is made here so that the handle can name the same item in later updates and in the
    // retraction.
    char id[::Xmpp::kIqIdLength + 1];
    ::Xmpp::generateIqId(id, sizeof id);
    auto handle = std::make_unique<ParticipationHandle>();
    handle->itemId.assign(id, ::Xmpp::kIqIdLength);
    if (m_participationReceiver->publisher)
        m_participationReceiver->publisher->publishItem(text.text.c_str(), text.text.size(),
                                                        handle->itemId.c_str());
    // The handle is returned even without a publisher, so a non-null result does not prove that
    // anything was sent.
    return handle;
}

bool ClientStateImpl::updateParticipation(const ParticipationHandle& handle,
                                          const Participation& participation) {
    StringWriter text;
    writeParticipation(text, participation);
    ::Xmpp::PubSubSenderInterface* publisher = m_participationReceiver->publisher;
    // Publishing under an existing item id replaces that item, so a receiver that already has the
    // id reports participationChanged and not participationAdded.
    return publisher &&
           publisher->publishItem(text.text.c_str(), text.text.size(), handle.itemId.c_str());
}

// Takes over the handle and frees it on return, whether or not there was a publisher to send the
// retraction.
void ClientStateImpl::retractParticipation(std::unique_ptr<ParticipationHandle> handle) {
    if (!handle) return;
    if (m_participationReceiver->publisher)
        m_participationReceiver->publisher->retractItem(handle->itemId.c_str(), true);
}

// Starts an item whose payload is sent in pieces: the open root tag here, then any number of
// entries, then the end tag from endMessageBoardHistory. The add methods do not check this order,
// so callers must keep it and stop if this returns false.
bool ClientStateImpl::beginMessageBoardHistory() {
    ::Xmpp::PubSubSenderInterface* publisher = m_messageBoardReceiver->publisher;
    if (!publisher || !publisher->beginPublish(nullptr)) return false;
    StringWriter text;
    VnMessages::writeRootStart(text, "messageBoardHistory", VnMessages::clientNamespace());
    text.writeString(">");
    publisher->writePublishPayload(text.text.c_str(), text.text.size());
    return true;
}

bool ClientStateImpl::writeEntry(const char* element, const vn_guid* guid, int64_t timestamp) {
    ::Xmpp::PubSubSenderInterface* publisher = m_messageBoardReceiver->publisher;
    if (!publisher) return false;
    // A null guid is written as the nil GUID.
    const vn_guid value = guid ? *guid : vn_guid{};
    // Large enough for the longest entry: "conference" makes 35 characters of fixed text, a GUID
    // takes up to 38 and a 64-bit number up to 20, 93 in all.
    char entry[128];
    vn_snprintf(entry, sizeof entry, "<%s guid=\"%G\" timestamp=\"%L64d\" />", element, &value,
                timestamp);
    return publisher->writePublishPayload(entry, 0);
}

bool ClientStateImpl::addHuddletMessageBoardTimestamp(const vn_guid* huddlet, int64_t timestamp) {
    return writeEntry("huddlet", huddlet, timestamp);
}

bool ClientStateImpl::addConferenceMessageBoardTimestamp(const vn_guid* conference,
                                                         int64_t timestamp) {
    return writeEntry("conference", conference, timestamp);
}

bool ClientStateImpl::endMessageBoardHistory() {
    ::Xmpp::PubSubSenderInterface* publisher = m_messageBoardReceiver->publisher;
    if (!publisher) return false;
    // Closes the root element opened by beginMessageBoardHistory; without it the collected payload
    // would not be well-formed XML.
    publisher->writePublishPayload("</messageBoardHistory>", 0);
    return publisher->endPublish();
}

std::unique_ptr<ClientStateInterface> createClientState(::Xmpp::CommonInterface* client,
                                                        ClientStateEventHandler* handler) {
    // The constructor uses the client at once, so a null client gives a null result. A null
    // handler is accepted.
    if (!client) return nullptr;
    return std::make_unique<ClientStateImpl>(client, handler);
}

}  // namespace Xmpp
}  // namespace ClientCore
