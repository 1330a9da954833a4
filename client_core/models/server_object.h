// ServerObjectBase: what calls and resources share beyond the tree's
// server-object contract (server_object_list.h): the two active-GUID slots
// under which the service knows the object, the configured GUID, the name,
// the connections the service reports and the object's own event queue,
// which the interface side drains one event at a time on the GUI thread.
//
// Threads: writers (XMPP receive threads through the user models' list
// handlers and the request answers) change the object and queue events with
// the tree lock held; the GUI thread pops with nextEvent, which takes the
// lock itself.
//
// Input from the service never trips a fatal check: a third active GUID, a
// connection removal naming another peer and the like are logged on the
// model log and dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/server_object_list.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/call_messages.h"

namespace ClientCore {
namespace Models {

class VideoStream;

// The 19 kinds of a call's or a resource's events; each becomes one signal
// of the interface-side adapter.
enum SERVER_OBJECT_EVENT : uint32_t {
    SERVER_OBJECT_EVENT_VIDEO_STREAM_CREATED = 0,
    SERVER_OBJECT_EVENT_VIDEO_STREAM_DESTROYED = 1,
    SERVER_OBJECT_EVENT_AUDIO_STREAM_CREATED = 2,
    SERVER_OBJECT_EVENT_AUDIO_STREAM_DESTROYED = 3,
    SERVER_OBJECT_EVENT_INFO_CHANGED = 4,
    SERVER_OBJECT_EVENT_PARTICIPATION_CHANGED = 5,
    SERVER_OBJECT_EVENT_CONFERENCE_INFO_CHANGED = 6,
    SERVER_OBJECT_EVENT_STATE_CHANGED = 7,
    SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED = 8,
    SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED = 9,
    SERVER_OBJECT_EVENT_CALL_PARTICIPATION_MODIFIED = 10,
    SERVER_OBJECT_EVENT_SESSION_CONNECTED = 11,
    SERVER_OBJECT_EVENT_SESSION_FAILED = 12,
    SERVER_OBJECT_EVENT_MEDIA_FAILED = 13,
    SERVER_OBJECT_EVENT_CONNECTION_STATUS = 14,
    SERVER_OBJECT_EVENT_ACTIVATE_FAILED = 15,
    SERVER_OBJECT_EVENT_OUTGOING_STATE_CHANGED = 16,
    SERVER_OBJECT_EVENT_LOOKUP_ALREADY_KNOWN = 17,
    SERVER_OBJECT_EVENT_AUTHENTICATION_FAILURE = 18,
    SERVER_OBJECT_EVENT_COUNT = 19,
};

// A media stream the device list reports for an object (audio, or one of
// at most two video streams); a nil GUID when absent.
struct MediaStreamDescriptor {
    vn_guid guid{};
    bool controllable = false;
    uint32_t muxId = 0;
    uint32_t layouts = 0;  // bit n: VnMessages::Layout value n offered
};

// A media connection the service reports from this object to a sink.
struct DeviceConnectionRecord {
    vn_guid guid{};
    vn_guid sinkActiveGuid{};
    VnManagementClientMessages::ResourceConnectionParameters parameters{};
};

// One of the account's own clients joined to a call, as the client state
// reports it (one record per full XMPP address). The account's state
// carries no media-session GUID for another client: it stays nil there and
// is this client's own session GUID in the record it publishes.
struct AddressParticipation {
    std::string address;
    bool phone = false;
    vn_guid mediaSession{};
    bool audio = false;
    bool video = false;
    uint32_t videoLayout = 0;  // VnMessages::Layout
    bool receivingPresentation = false;
    bool presenting = false;
};

// One queued event; the popper owns a delivered record. Fields beyond the
// kind are filled for the kinds noted.
struct ServerObjectEvent {
    explicit ServerObjectEvent(uint32_t eventKind) : kind(eventKind) {}
    uint32_t kind;
    uint32_t newState = 0;                 // 7, 16
    uint32_t oldState = 0;                 // 7, 16
    bool hasName = false;                  // 4
    std::string name;                      // 4 (at most 255 bytes)
    ServerObject* existingCall = nullptr;  // 17
    bool connected = false;                // 13, 14
    uint32_t code = 0;                     // 12
    vn_guid activeGuid{};                  // 0
    vn_guid streamGuid{};                  // 0, 1
    MediaStreamDescriptor stream;          // 0
    VideoStream* videoStream = nullptr;    // 0, 1 once popped: the stream's model
    AddressParticipation participation;    // 8, 9, 10
};

// The requests that make, end and reshape connections between server
// objects; implemented by the session layer for one tree and called without
// the tree lock. Nothing awaits an answer: the device list reports the
// connections that result.
class ConnectionServices {
public:
    virtual ~ConnectionServices() = default;
    // "connectionCreate" from source's active GUID to sink's.
    virtual bool sendConnectionCreate(
        const vn_guid& source, const vn_guid& sink,
        const VnManagementClientMessages::ResourceConnectionParameters& parameters) = 0;
    // "connectionDestroy".
    virtual bool sendConnectionDestroy(const vn_guid& connection) = 0;
    // "resourceConnectionConfigure".
    virtual bool sendConnectionConfigure(
        const vn_guid& connection,
        const VnManagementClientMessages::ResourceConnectionParameters& parameters) = 0;
};
// The connection requests of one tree; null to stop. Not owned. Any thread.
void setConnectionServices(UserModels* user, ConnectionServices* services);
// Null when none is set.
ConnectionServices* connectionServices(UserModels* user);

// Makes the interface-side object that embeds a VideoStream (tree lock held);
// null when it cannot be made. Process-wide, registered at start-up.
using VideoStreamFactory = VideoStream* (*)(UserModels* user, ServerObject* owner,
                                            const vn_guid* activeGuid,
                                            const MediaStreamDescriptor& stream);
void registerVideoStreamFactory(VideoStreamFactory factory);

class VideoStreamListEnumerator {
public:
    virtual ~VideoStreamListEnumerator() = default;
    virtual void visit(VideoStream* stream) = 0;
};

// One active-GUID slot. A slot counts (is matched by GUID) only while one
// of the three flags is set; a slot with none is free.
struct ActiveGuidSlot {
    vn_guid guid{};
    bool onDeviceList = false;
    bool onManagementList = false;
    // When one list added the GUID: whether the other list held it already.
    bool otherList = false;
    bool fromConferenceJoin = false;
    bool counts() const { return onDeviceList || onManagementList || fromConferenceJoin; }
};

class ServerObjectBase : public ServerObject {
public:
    static constexpr size_t kActiveGuidSlots = 2;
    static constexpr size_t kNameSize = 256;

    // Tree lock held. The subclass registers itself (registerServerObject).
    ServerObjectBase(UserModels* user, const char* modelName);
    ~ServerObjectBase() override;

    // --- active GUIDs (tree lock held) --------------------------------------
    // The first counted slot (device-list slots only when deviceListOnly);
    // copies its GUID into out when given. False when none.
    bool findActiveGuid(vn_guid* out, bool deviceListOnly);
    // False (logged, nothing changed) when both slots hold other GUIDs.
    bool addActiveGuidFromDeviceList(const vn_guid& guid);
    bool addActiveGuidFromConferenceJoin(const vn_guid& guid);
    // The device list no longer holds guid.
    void removeActiveGuidFromDeviceList(const vn_guid& guid);
    // Replaces the management-list GUIDs (count 0: none). False (logged) when
    // a GUID found no free slot; the others are still taken.
    bool setManagementListGuids(const vn_guid* guids, size_t count);
    const ActiveGuidSlot& activeGuidSlot(size_t index) const { return m_activeGuids[index]; }

    // --- configured GUID and name (tree lock held) -------------------------
    void setConfiguredGuid(const vn_guid* guid);
    const vn_guid* getConfiguredGuid() const override;
    // Cut to 255 bytes at a UTF-8 character boundary.
    void setName(const char* name);
    const std::string& getName() const { return m_name; }

    // --- device-list reconciliation (tree lock held) ---------------------------
    // The streams of one device-list entry: new video streams of a shown
    // (existing) object are announced by kind 0 and taken in when popped,
    // those gone by kind 1; a new audio GUID gives kind 2, its loss kind 3.
    // A new object takes them at once. At most two video streams count.
    void updateStreams(const vn_guid& activeGuid, const MediaStreamDescriptor& audio,
                       const MediaStreamDescriptor* video, size_t videoCount, bool existing);
    // The connections of one device-list entry against those known and
    // those already announced: connection-created user events for new or
    // changed ones, connection-destroyed for those gone. A sink no object
    // holds is logged and skipped.
    void updateConnections(const DeviceConnectionRecord* connections, size_t count);
    // The device list dropped activeGuid: its video streams go (kind 1) and
    // the audio stream is cleared.
    void dropDeviceListStreams();
    // The video streams taken in, by stream GUID.
    size_t videoStreamCount() const VN_REQUIRES(modelTree) { return m_videoStreams.size(); }
    const MediaStreamDescriptor& audioStream() const { return m_audio; }

    // --- connections ------------------------------------------------------------
    struct ConnectionEntry {
        vn_guid guid;
        ServerObject* peer;
    };
    // Tree lock held: the connections, in GUID order.
    std::vector<ConnectionEntry> connectionEntries() const VN_REQUIRES(modelTree);
    // Takes the tree lock: the connection to peer; its parameters copied
    // into out when given. False when none.
    bool findConnection(const ServerObject* peer,
                        VnManagementClientMessages::ResourceConnectionParameters* out);
    // Takes the tree lock: visits every connection's peer (visitor may be
    // null); answers the number of connections.
    uint32_t enumerateConnections(ServerObjectListEnumerator* visitor);
    // Tree lock held: asks the service for a connection from this object to
    // peer when both have an active GUID (else the request waits for them;
    // setManagementListGuids retries it). False when this object may not
    // connect to peer. The request leaves when flushConnectionRequests runs.
    bool requestConnection(ServerObject* peer);
    // Tree lock held: forgets the requests both ways and ends every
    // connection to peer.
    void disconnectFrom(ServerObject* peer);
    // No lock held: sends the requests prepared under the lock.
    void flushConnectionRequests();
    // GUI thread, no lock held: the objects of the call, resource and
    // endpoint lists holding a connection to this one (only resources of
    // resourceKind when onlyKind); visitor may be null. Answers their number.
    uint32_t countIncomingConnections(ServerObjectListEnumerator* visitor);
    uint32_t countIncomingConnections(ServerObjectListEnumerator* visitor, uint32_t resourceKind);
    // GUI thread, no lock held: every resource of resourceKind connected to
    // this object disconnects from it.
    void disconnectIncomingResources(uint32_t resourceKind);
    // Tree lock held: whether a connection is asked of peer, and of this by
    // source.
    bool isAwaitingConnectionTo(ServerObject* peer) const VN_REQUIRES(modelTree) {
        return m_outgoingRequests.count(peer) != 0;
    }
    bool isAwaitingConnectionFrom(ServerObject* source) const VN_REQUIRES(modelTree) {
        return m_incomingRequests.count(source) != 0;
    }
    // Whether a connection may be made from this object to peer, and with
    // what (calls and resources answer by their own rules).
    bool mayConnectTo(const ServerObject* peer) const;
    void connectionParametersFor(VnManagementClientMessages::ResourceConnectionParameters* out,
                                 const ServerObject* peer) const VN_REQUIRES(modelTree);

    // --- video stream models ------------------------------------------------------
    // GUI thread, no lock: visits every VideoStream model (visitor may be
    // null); answers their number.
    uint32_t enumerateVideoStreams(VideoStreamListEnumerator* visitor);
    // Tree lock held: the descriptors of the video streams taken in.
    std::vector<MediaStreamDescriptor> videoStreamDescriptors() const VN_REQUIRES(modelTree);

    // --- the contract ----------------------------------------------------------
    bool holdsActiveGuid(const vn_guid& guid) const override;
    bool hasActiveGuid() const override;
    void queueStateEvaluation() override;
    void addConnection(
        const vn_guid& connection, ServerObject* peer,
        const VnManagementClientMessages::ResourceConnectionParameters& parameters) override;
    void removeConnection(const vn_guid& connection, ServerObject* peer) override;
    void forgetIncomingRequest(ServerObject* source) override;
    // Gives the object up once possiblyDestroy allows it.
    void checkDestroy() override;
    // Nothing holds the object: no list, no configured GUID, no active GUID
    // on the device or management list. Subclasses add their own holds.
    virtual bool possiblyDestroy();

    // --- events ---------------------------------------------------------------
    // Tree lock held: queues the record and notifies the twin.
    void queueEvent(std::unique_ptr<ServerObjectEvent> event);
    // GUI thread (takes the lock): the next event to deliver, or null. Kinds
    // 0 to 3 are delivered as they are (a kind 0 without a device-list GUID
    // is dropped); the others go through applyEvent.
    std::unique_ptr<ServerObjectEvent> nextEvent();
    // Tree lock held.
    size_t pendingEventCount() const VN_REQUIRES(modelTree) { return m_events.size(); }
    // The number of connections; peer of connection (null when unknown).
    size_t connectionCount() const VN_REQUIRES(modelTree) { return m_connections.size(); }
    ServerObject* connectionPeer(const vn_guid& connection) const;

    void dump(TextWriter* writer) override;
    // Tree lock held: leaves the requests of its peers and gives up its
    // stream models.
    void signalDestroy() override;

protected:
    // GUI thread, no lock held: true to deliver the popped event.
    virtual bool applyEvent(ServerObjectEvent* event) = 0;
    // A management-list GUID that only that list held has gone.
    virtual void managementGuidDropped() {}

    ActiveGuidSlot m_activeGuids[kActiveGuidSlots];  // tree lock

private:
    // The line under a connection in the dump: what it carries.
    static void dumpConnectionParameters(
        TextWriter* writer, const VnManagementClientMessages::ResourceConnectionParameters& p);

    struct Connection {
        ServerObject* peer;
        VnManagementClientMessages::ResourceConnectionParameters parameters;
    };
    struct StreamEntry {
        MediaStreamDescriptor descriptor;
        VideoStream* model = nullptr;  // a model of the tree; null without a factory
    };
    struct PendingRequest {
        bool create;  // else destroy
        vn_guid source, sink, connection;
        VnManagementClientMessages::ResourceConnectionParameters parameters;
    };
    ActiveGuidSlot* slotHolding(const vn_guid& guid);
    ActiveGuidSlot* freeSlot();
    VideoStream* makeStreamModel(const vn_guid* activeGuid, const MediaStreamDescriptor& stream)
        VN_REQUIRES(modelTree);
    // Sends the create of an outgoing request now possible (both GUIDs).
    bool tryConnectionCreate(ServerObject* peer) VN_REQUIRES(modelTree);
    uint32_t countIncoming(ServerObjectListEnumerator* visitor, bool onlyKind, uint32_t kind);

    ModelEventQueue<ServerObjectEvent> m_events VN_GUARDED_BY(modelTree);
    std::map<vn_guid, Connection, VnGuidLess> m_connections VN_GUARDED_BY(modelTree);
    std::map<ServerObject*, bool> m_outgoingRequests;  // peer -> attempted; tree lock
    std::map<ServerObject*, bool> m_incomingRequests;  // source -> attempted; tree lock
    std::vector<PendingRequest> m_pendingRequests VN_GUARDED_BY(modelTree);
    std::map<vn_guid, StreamEntry, VnGuidLess> m_videoStreams VN_GUARDED_BY(modelTree);
    MediaStreamDescriptor m_audio VN_GUARDED_BY(modelTree);
    // Connections announced to the user models and not yet applied.
    std::map<vn_guid, Connection, VnGuidLess> m_announcedConnections VN_GUARDED_BY(modelTree);
    vn_guid m_configuredGuid VN_GUARDED_BY(modelTree){};
    std::string m_name VN_GUARDED_BY(modelTree);
};

// Cuts text to at most maxBytes bytes without splitting a UTF-8 character.
std::string cutUtf8(const char* text, size_t maxBytes);

}  // namespace Models
}  // namespace ClientCore
