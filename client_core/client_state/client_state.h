// The state that every endpoint signed in with the same account shares: the
// account's active call, its active endpoint with that device's mute flags,
// which of the account's endpoints take part in which conference with which
// media, and up to which time each message board has been seen. Each is one
// publish-subscribe node of the account's own service (base URI followed by
// "/client/activeEndpoint", "/client/activeCall", "/client/callParticipation"
// and "/client/messageBoard"); every endpoint publishes its own changes there
// and receives the items of all endpoints of the account, its own included.
//
// Only items published by the account itself (the stanza comes from its bare
// JID, compared without regard to ASCII case) are read; others are logged and
// dropped.
//
// Owner: the user models (createClientState). The XMPP stream and the event
// handler outlive the client state. Threads: the receivers run on the
// stream's receive thread; the publishing operations on the GUI thread or
// under the model lock; the queries on any thread. The client state's own
// mutex guards the received state only; the event handler is always called
// with it released, so the handler may take the model lock and the model may
// call the queries while holding its lock (one lock order: model lock, then
// the client state's mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_layout.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Xmpp {

// Node paths under the service's base URI.
constexpr const char* kActiveEndpointNodePath = "/client/activeEndpoint";
constexpr const char* kActiveCallNodePath = "/client/activeCall";
constexpr const char* kCallParticipationNodePath = "/client/callParticipation";
constexpr const char* kMessageBoardNodePath = "/client/messageBoard";

// The account's active endpoint as last published (also what is published).
struct ActiveEndpoint {
    vn_guid guid{};     // the endpoint chosen as active endpoint; nil for none
    std::string setBy;  // full JID of the account's endpoint that published it
    bool audioMuted = false;
    bool videoMuted = false;
};

// One endpoint's participation in one conference.
struct Participation {
    std::string jid;  // full JID of the participating endpoint of the account
    bool phone = false;
    vn_guid conference{};
    bool mainAudio = false;
    bool mainVideo = false;
    VnMessages::Layout layout = VnMessages::LAYOUT_NONE;  // 0: no known layout name
    bool viewingPresentation = false;
    bool presenting = false;
};

class ParticipationEnumerator {
public:
    virtual ~ParticipationEnumerator() = default;
    virtual void visit(const Participation& participation) = 0;
};

// Implemented by the user models; called on the stream's receive thread with
// the client state's mutex released.
class ClientStateEventHandler {
public:
    virtual ~ClientStateEventHandler() = default;
    // Every accepted active-endpoint item, changed or not.
    virtual void activeEndpointChanged(const ActiveEndpoint& endpoint) = 0;
    virtual void activeCallRemoved(const vn_guid& conference, const char* setBy) = 0;
    virtual void activeCallAdded(const vn_guid& conference, const char* setBy) = 0;
    virtual void activeCallUpdated(const vn_guid& conference, const char* setBy) = 0;
    virtual void participationRemoved(const Participation& participation) = 0;
    virtual void participationAdded(const Participation& participation) = 0;
    virtual void participationChanged(const Participation& participation) = 0;
    virtual void huddletMessageBoardTimestamp(const vn_guid& huddlet, int64_t timestamp) = 0;
    virtual void conferenceMessageBoardTimestamp(const vn_guid& conference, int64_t timestamp) = 0;
};

// A published participation: holds its item id. Owned by the caller from
// publishParticipation until it is handed to retractParticipation.
struct ParticipationHandle {
    std::string itemId;  // 16 characters of the base64 alphabet
};

class ClientStateInterface {
public:
    virtual ~ClientStateInterface() = default;

    // Subscribes to the four nodes (only the participation node fetches its
    // last 10 items; the others get their last item with the presence), or
    // ends the subscriptions held. A node already subscribed keeps its one
    // registration (the stream renews it across connections).
    virtual void subscribe(bool on) = 0;
    // While on, the four "+notify" features are withheld from service
    // discovery; the caller sends its presence again afterwards.
    virtual void setLowTraffic(bool on) = 0;

    // Publishes the account's active call (null clears it); false when the
    // publication could not be made.
    virtual bool publishActiveCall(const vn_guid* conference) = 0;
    // True when conference is given, not nil and the stored active call;
    // then its GUID and setBy are copied out (either may be null).
    virtual bool getActiveCall(vn_guid* out, std::string* setBy, const vn_guid* conference) = 0;

    // Publishes the active endpoint (null for none; the mute flags are
    // written only with an endpoint). The outcome is not reported.
    virtual void publishActiveEndpoint(const vn_guid* endpoint, bool audioMuted,
                                       bool videoMuted) = 0;
    // True when endpoint is given, not nil and the last received active
    // endpoint; then the flags are copied to the outputs that are not null.
    virtual bool getActiveEndpoint(const vn_guid* endpoint, bool* audioMuted, bool* videoMuted) = 0;

    // Publishes a participation under a new item id; null only when no
    // handle could be made (the publication's outcome is not looked at).
    virtual std::unique_ptr<ParticipationHandle> publishParticipation(
        const Participation& participation) = 0;
    // Replaces the item of handle; false when it could not be published.
    virtual bool updateParticipation(const ParticipationHandle& handle,
                                     const Participation& participation) = 0;
    // Retracts the item (notifying the subscribers) and frees the handle.
    virtual void retractParticipation(std::unique_ptr<ParticipationHandle> handle) = 0;
    // Visits, in item-id order, the participations in conference (the
    // enumerator may be null) and answers how many there are. Visits a copy:
    // the enumerator may call back into the client state.
    virtual uint32_t enumerateParticipations(ParticipationEnumerator* enumerator,
                                             const vn_guid* conference) = 0;

    // One message-board history item, written in order on one thread: begin,
    // any number of entries, end. The entries and end only after begin
    // answered true.
    virtual bool beginMessageBoardHistory() = 0;
    virtual bool addHuddletMessageBoardTimestamp(const vn_guid* huddlet, int64_t timestamp) = 0;
    virtual bool addConferenceMessageBoardTimestamp(const vn_guid* conference,
                                                    int64_t timestamp) = 0;
    virtual bool endMessageBoardHistory() = 0;
    // The last-seen time received for the GUID; 0 when none.
    virtual int64_t getMessageBoardTimestamp(const vn_guid* guid) = 0;
};

// Registers the four feature providers and makes the four publishers on the
// account's own service; subscriptions start with subscribe(true).
std::unique_ptr<ClientStateInterface> createClientState(::Xmpp::CommonInterface* client,
                                                        ClientStateEventHandler* handler);

}  // namespace Xmpp
}  // namespace ClientCore
