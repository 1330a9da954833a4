// Receivers of one running conference's own publish-subscribe nodes, named
// "<base>/management/conferences/<conference GUID>/<word>" on the
// conference's pubsub server:
//   - ConferenceParticipantListReceiver ("participantList"): reports each
//     valid conferenceParticipantListEntry item (entryReceived), each
//     retracted item whose id is a GUID (entryRetracted) and the end of the
//     stored items (itemRequestComplete);
//   - ConferenceWallReceiver ("messageBoard"): reports each message item
//     as messageStarted, messageText (zero or more pieces), messageComplete.
// An item cut by a disconnect (parseAborted) reports nothing more and leaves
// the receiver idle; a payload of any other element is dropped with a line.
//
// Owner: the client session layer; the stream outlives the receiver, and the
// owner calls setSubscription(true) before destroying it. Every callback
// runs on the XMPP receive thread, possibly before subscribePubSub returns:
// a subclass passes leaveUnsubscribed and calls setSubscription(false) once
// it is whole. Reading allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"

namespace VnManagementClientMessages {

// Writes "<base>/management/conferences/<GUID>/<word>"; false when cut.
bool conferenceNodeName(char* out, size_t size, const vn_guid& conferenceGuid, const char* word);

class ConferenceParticipantListReceiver : public Xmpp::PubSubReceiverHandler {
public:
    enum ReceiverState { RECEIVER_STATE_IDLE, RECEIVER_STATE_GOT_ITEM };

    // Subscribes at once (all stored items) unless leaveUnsubscribed.
    ConferenceParticipantListReceiver(const vn_guid& conferenceGuid, Xmpp::CommonInterface& xmpp,
                                      const char* serverName, bool leaveUnsubscribed);
    ~ConferenceParticipantListReceiver() override;
    ConferenceParticipantListReceiver(const ConferenceParticipantListReceiver&) = delete;
    ConferenceParticipantListReceiver& operator=(const ConferenceParticipantListReceiver&) = delete;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override;
    void itemsComplete() override;
    void itemRetracted(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* id,
                       size_t idLength) override;

    // true: unsubscribe and forget the registration; false: subscribe again.
    virtual void setSubscription(bool unsubscribe);
    virtual void entryReceived(const ConferenceParticipantListEntry& entry) = 0;
    virtual void entryRetracted(const vn_guid& activeGuid) = 0;
    virtual void itemRequestComplete() = 0;

    bool subscribed() const { return m_registration != nullptr; }

private:
    Xmpp::CommonInterface& m_xmpp;  // owned by the session layer, outlives this
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    char m_node[400];
    char m_server[256];
    ReceiverState m_state = RECEIVER_STATE_IDLE;
    ConferenceParticipantListEntryReader m_reader;
    ConferenceParticipantListEntry m_entry{};
};

class ConferenceWallReceiver : public Xmpp::PubSubReceiverHandler {
public:
    enum ReceiverState { RECEIVER_STATE_IDLE, RECEIVER_STATE_GOT_ITEM, RECEIVER_STATE_IN_MESSAGE };
    static constexpr int32_t kHistoryItems = 20;

    // Subscribes at once (the last 20 items) unless leaveUnsubscribed.
    ConferenceWallReceiver(const vn_guid& conferenceGuid, Xmpp::CommonInterface& xmpp,
                           const char* serverName, bool leaveUnsubscribed);
    ~ConferenceWallReceiver() override;
    ConferenceWallReceiver(const ConferenceWallReceiver&) = delete;
    ConferenceWallReceiver& operator=(const ConferenceWallReceiver&) = delete;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override;

    virtual void setSubscription(bool unsubscribe);
    // sender null when the message carried no "from"; itemId NUL-terminated.
    virtual void messageStarted(const vn_guid& sender, const char* itemId, int64_t timestamp) = 0;
    virtual void messageText(const char* text, int length) = 0;
    virtual void messageComplete() = 0;

    bool subscribed() const { return m_registration != nullptr; }

private:
    Xmpp::CommonInterface& m_xmpp;  // owned by the session layer, outlives this
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    char m_node[400];
    char m_server[256];
    ReceiverState m_state = RECEIVER_STATE_IDLE;
    bool m_messageStarted = false;  // this item reported messageStarted
    int m_depth = 0;
    char m_itemId[128] = {};
};

}  // namespace VnManagementClientMessages
