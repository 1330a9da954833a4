/*
 * Holds what calls and resources have in common: the GUIDs they are active under, their media
 * streams and their connections to other objects. Writers holding the tree lock record what the
 * server reports and queue events, and nextEvent() later takes those events and creates or removes
 * the stream models they concern. Connection requests are likewise prepared under the lock and
 * sent by a flush after it is released. A connection is first announced by an event and enters the
 * table of established connections through addConnection(). Waiting requests are noted on both
 * source and sink, so the two maps must change together.
 */
#include "client_core/models/server_object.h"

#include <atomic>
#include <cstring>
#include <set>

#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "client_core/models/video_stream.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "protocols/vn_messages_common/vn_layout.h"

namespace ClientCore {
namespace Models {

namespace {

// Null until a factory is registered; streams met before then are kept with a null model. Atomic
// because it is read without the registry mutex.
std::atomic<VideoStreamFactory> g_videoStreamFactory{nullptr};

VnStdMutex& connectionRegistryMutex() {
    static VnStdMutex mutex;
    return mutex;
}
// Function-local statics like this one are built on first use, so registration works even from
// another file's static initialiser.
std::map<UserModels*, ConnectionServices*>& connectionServicesByTree() {
    static std::map<UserModels*, ConnectionServices*> services;
    return services;
}

}  // namespace

void registerVideoStreamFactory(VideoStreamFactory factory) {
    g_videoStreamFactory.store(factory);
}

// Null removes the entry. The services are not owned and must outlive their registration.
void setConnectionServices(UserModels* user, ConnectionServices* services) {
    VnStdLock hold(connectionRegistryMutex());
    if (services) {
        connectionServicesByTree()[user] = services;
    } else {
        connectionServicesByTree().erase(user);
    }
}

ConnectionServices* connectionServices(UserModels* user) {
    VnStdLock hold(connectionRegistryMutex());
    auto it = connectionServicesByTree().find(user);
    return it == connectionServicesByTree().end() ? nullptr : it->second;
}

// Cuts to at most maxBytes without splitting a character. For the bytes 61 C3 A9 and a limit of 2,
// the byte at index 2 is the continuation A9, so the length steps back to 1, where C3 is a lead
// byte, and only 61 is returned. Null gives an empty string.
std::string cutUtf8(const char* text, size_t maxBytes) {
    if (!text) return std::string();
    // One byte beyond the limit is enough to tell an exact fit from a longer text, without
    // scanning a long input to its end.
    size_t length = strnlen(text, maxBytes + 1);
    if (length <= maxBytes) return std::string(text, length);
    length = maxBytes;
    // Step back over continuation bytes so the cut falls before a lead byte.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return std::string(text, length);
}

ServerObjectBase::ServerObjectBase(UserModels* user, const char* modelName)
    : ServerObject(user, modelName) {}

ServerObjectBase::~ServerObjectBase() = default;

ActiveGuidSlot* ServerObjectBase::slotHolding(const vn_guid& guid) {
    for (ActiveGuidSlot& slot : m_activeGuids) {
        if (slot.counts() && slot.guid == guid) return &slot;
    }
    return nullptr;
}

ActiveGuidSlot* ServerObjectBase::freeSlot() {
    for (ActiveGuidSlot& slot : m_activeGuids) {
        if (!slot.counts()) return &slot;
    }
    return nullptr;
}

// Takes the first match in slot order. The output may be null when only the yes or no matters, and
// it is left alone when nothing matches.
bool ServerObjectBase::findActiveGuid(vn_guid* out, bool deviceListOnly) {
    for (const ActiveGuidSlot& slot : m_activeGuids) {
        if (deviceListOnly ? slot.onDeviceList : slot.counts()) {
            if (out) *out = slot.guid;
            return true;
        }
    }
    return false;
}

bool ServerObjectBase::addActiveGuidFromDeviceList(const vn_guid& guid) {
    if (!checkLockHeld()) return false;
    if (ActiveGuidSlot* slot = slotHolding(guid)) {
        slot->onDeviceList = true;
        // Notes that the management list names the GUID too; setManagementListGuids() reads this
        // mark when that list is replaced.
        slot->otherList = slot->onManagementList;
        // A list now vouches for the GUID, so its presence no longer rests on the join.
        slot->fromConferenceJoin = false;
        return true;
    }
    ActiveGuidSlot* slot = freeSlot();
    if (!slot) {
        m_user->logRefusedInput("Server object %p: no room for device-list GUID %G; dropped\n",
                                static_cast<void*>(this), &guid);
        return false;
    }
    *slot = ActiveGuidSlot{};
    slot->guid = guid;
    slot->onDeviceList = true;
    return true;
}

bool ServerObjectBase::addActiveGuidFromConferenceJoin(const vn_guid& guid) {
    if (!checkLockHeld()) return false;
    if (ActiveGuidSlot* slot = slotHolding(guid)) {
        slot->fromConferenceJoin = true;
        return true;
    }
    ActiveGuidSlot* slot = nullptr;
    // Looser than freeSlot(): a slot known only from an earlier join may be taken over, so a newer
    // join replaces a GUID that neither list has confirmed. GUIDs on a list are never displaced
    // here.
    for (ActiveGuidSlot& candidate : m_activeGuids) {
        if (!candidate.onDeviceList && !candidate.onManagementList) {
            slot = &candidate;
            break;
        }
    }
    if (!slot) {
        m_user->logRefusedInput("Server object %p: no room for joined GUID %G; dropped\n",
                                static_cast<void*>(this), &guid);
        return false;
    }
    *slot = ActiveGuidSlot{};
    slot->guid = guid;
    slot->fromConferenceJoin = true;
    return true;
}

// Clears only the device-list mark. Streams and the object's own lifetime are untouched;
// dropDeviceListStreams() and checkDestroy() deal with those and need this mark cleared first.
void ServerObjectBase::removeActiveGuidFromDeviceList(const vn_guid& guid) {
    if (!checkLockHeld()) return;
    for (ActiveGuidSlot& slot : m_activeGuids) {
        if (slot.onDeviceList && slot.guid == guid) slot.onDeviceList = false;
    }
}

// Replaces the whole management list: old marks are cleared, the given GUIDs are marked or placed
// in free slots, and only then are losses reported. Returns false if at least one GUID found no
// room; the others are still taken.
bool ServerObjectBase::setManagementListGuids(const vn_guid* guids, size_t count) {
    if (!checkLockHeld()) return false;
    bool dropped[kActiveGuidSlots] = {};
    for (size_t i = 0; i < kActiveGuidSlots; ++i) {
        if (m_activeGuids[i].onManagementList) {
            m_activeGuids[i].onManagementList = false;
            // A GUID that the device list also named does not count as dropped.
            dropped[i] = !m_activeGuids[i].otherList;
        }
    }
    bool allTaken = true;
    for (size_t n = 0; n < count; ++n) {
        if (ActiveGuidSlot* slot = slotHolding(guids[n])) {
            slot->onManagementList = true;
            slot->otherList = slot->onDeviceList;
            continue;
        }
        ActiveGuidSlot* slot = freeSlot();
        if (!slot) {
            m_user->logRefusedInput("Server object %p: no room for management GUID %G; dropped\n",
                                    static_cast<void*>(this), &guids[n]);
            allTaken = false;
            continue;
        }
        *slot = ActiveGuidSlot{};
        slot->guid = guids[n];
        slot->onManagementList = true;
    }
    // Runs after all slots are settled, so managementGuidDropped() sees the final state. The test
    // is by slot: one that received a management GUID again is not reported.
    for (size_t i = 0; i < kActiveGuidSlots; ++i) {
        if (dropped[i] && !m_activeGuids[i].onManagementList) managementGuidDropped();
    }
    if (count == 0) {
        // With no management GUID left the connections are reported as gone, but the entries stay
        // in the table until removeConnection() takes them out.
        for (const auto& connection : m_connections) {
            m_user->queueEvent(UserModels::Event::connectionDestroyed(this, connection.second.peer,
                                                                      connection.first));
        }
    } else {
        // Requests that waited for a GUID go now.
        const std::map<ServerObject*, bool> outgoing = m_outgoingRequests;
        for (const auto& request : outgoing) {
            if (!request.second) requestConnection(request.first);
        }
        // The reverse case: other objects waited for this one to gain a GUID as sink, and the
        // request has to be made from their side.
        const std::map<ServerObject*, bool> incoming = m_incomingRequests;
        for (const auto& request : incoming) {
            auto* source = dynamic_cast<ServerObjectBase*>(request.first);
            if (!request.second && source) source->requestConnection(this);
        }
    }
    return allTaken;
}

// Null clears the GUID. A null GUID value has the same effect, since getConfiguredGuid() reports
// both as absent.
void ServerObjectBase::setConfiguredGuid(const vn_guid* guid) {
    if (!checkLockHeld()) return;
    m_configuredGuid = guid ? *guid : vn_guid{};
}

const vn_guid* ServerObjectBase::getConfiguredGuid() const {
    return vn_guid_null(&m_configuredGuid) ? nullptr : &m_configuredGuid;
}

void ServerObjectBase::setName(const char* name) {
    checkLockHeld();
    // One byte less than kNameSize, leaving room for a terminator in a buffer of that size.
    m_name = cutUtf8(name, kNameSize - 1);
}

bool ServerObjectBase::holdsActiveGuid(const vn_guid& guid) const {
    for (const ActiveGuidSlot& slot : m_activeGuids) {
        if (slot.counts() && slot.guid == guid) return true;
    }
    return false;
}

bool ServerObjectBase::hasActiveGuid() const {
    for (const ActiveGuidSlot& slot : m_activeGuids) {
        if (slot.counts()) return true;
    }
    return false;
}

// The event carries no data. Besides prompting a new look at the state, it makes the reader call
// nextEvent(), which sends the prepared connection requests.
void ServerObjectBase::queueStateEvaluation() {
    queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_STATE_CHANGED));
}

namespace {

// Decides whether updateConnections() announces a connection again; a field not compared here can
// change without notice.
bool sameParameters(const VnManagementClientMessages::ResourceConnectionParameters& a,
                    const VnManagementClientMessages::ResourceConnectionParameters& b) {
    return a.layout == b.layout && a.main == b.main && a.presentation == b.presentation &&
           a.audioMute == b.audioMute && a.videoMute == b.videoMute &&
           a.alwaysCombineStreams == b.alwaysCombineStreams;
}

}  // namespace

// Compares the reported streams with the known ones. For an existing object that knows A and B and
// is told B and C, B is refreshed in place, C gets a created event and A a destroyed event; the
// table gains C and loses A only when nextEvent() takes those events. For a new object, entries
// and models are made at once without created events.
void ServerObjectBase::updateStreams(const vn_guid& activeGuid, const MediaStreamDescriptor& audio,
                                     const MediaStreamDescriptor* video, size_t videoCount,
                                     bool existing) {
    if (!checkLockHeld()) return;
    std::set<vn_guid, VnGuidLess> seen;
    // Reads at most two descriptors, whatever count is passed; null GUIDs mark unused ones.
    for (size_t i = 0; i < videoCount && i < 2; ++i) {
        const MediaStreamDescriptor& stream = video[i];
        if (vn_guid_null(&stream.guid)) continue;
        seen.insert(stream.guid);
        auto known = m_videoStreams.find(stream.guid);
        if (known != m_videoStreams.end()) {
            // The model announces changed layouts to its own adapter.
            if (known->second.model) known->second.model->updateLayouts(stream.layouts);
            known->second.descriptor = stream;
        } else if (existing) {
            // Only announced here. A further update before the event is taken announces the stream
            // again, and nextEvent() discards the repeat.
            auto event =
                std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_VIDEO_STREAM_CREATED);
            event->activeGuid = activeGuid;
            event->streamGuid = stream.guid;
            event->stream = stream;
            queueEvent(std::move(event));
        } else {
            StreamEntry entry;
            entry.descriptor = stream;
            entry.model = makeStreamModel(&activeGuid, stream);
            m_videoStreams[stream.guid] = entry;
        }
    }
    for (const auto& stream : m_videoStreams) {
        if (seen.count(stream.first)) continue;
        auto event =
            std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_VIDEO_STREAM_DESTROYED);
        event->streamGuid = stream.first;
        queueEvent(std::move(event));
    }
    // Only the GUID is compared, so other changes under the same GUID are not stored. Going from
    // one GUID directly to another yields a single created event, with no destroyed event for the
    // old one.
    if (!(audio.guid == m_audio.guid)) {
        m_audio = audio;
        if (existing) {
            queueEvent(std::make_unique<ServerObjectEvent>(
                vn_guid_null(&audio.guid) ? SERVER_OBJECT_EVENT_AUDIO_STREAM_DESTROYED
                                          : SERVER_OBJECT_EVENT_AUDIO_STREAM_CREATED));
        }
    }
}

// Returns null without a factory, so users of a stream entry must check its model.
VideoStream* ServerObjectBase::makeStreamModel(const vn_guid* activeGuid,
                                               const MediaStreamDescriptor& stream) {
    const VideoStreamFactory factory = g_videoStreamFactory.load();
    return factory ? factory(m_user, this, activeGuid, stream) : nullptr;
}

void ServerObjectBase::dropDeviceListStreams() {
    if (!checkLockHeld()) return;
    if (findActiveGuid(nullptr, true)) return;  // another device-list GUID still holds them
    // Video entries stay in the table until their events are taken, because nextEvent() must still
    // find the models to end them. Audio has no model here and is simply reset, without an event.
    for (const auto& stream : m_videoStreams) {
        auto event =
            std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_VIDEO_STREAM_DESTROYED);
        event->streamGuid = stream.first;
        queueEvent(std::move(event));
    }
    m_audio = MediaStreamDescriptor{};
}

// Takes the complete list of connections from this object: new or changed ones are announced,
// missing ones are reported as destroyed. An empty list therefore reports all of them as gone.
void ServerObjectBase::updateConnections(const DeviceConnectionRecord* connections, size_t count) {
    if (!checkLockHeld()) return;
    std::set<vn_guid, VnGuidLess> seen;
    for (size_t i = 0; i < count; ++i) {
        const DeviceConnectionRecord& record = connections[i];
        // Marked as seen before the early exits below; otherwise an unchanged connection would be
        // mistaken for a missing one at the end.
        seen.insert(record.guid);
        auto known = m_connections.find(record.guid);
        auto announced = m_announcedConnections.find(record.guid);
        ServerObject* peer = nullptr;
        if (known != m_connections.end()) {
            if (sameParameters(known->second.parameters, record.parameters)) continue;
            peer = known->second.peer;
        } else if (announced != m_announcedConnections.end()) {
            if (sameParameters(announced->second.parameters, record.parameters)) continue;
            peer = announced->second.peer;
        } else {
            peer = m_user->findServerObjectByActiveGuid(record.sinkActiveGuid);
            // The connection is not remembered, so a later list that still names it tries the
            // lookup again, by which time the sink may be known.
            if (!peer) {
                m_user->logRefusedInput("Connection %G of %p: no object holds sink %G; skipped\n",
                                        &record.guid, static_cast<void*>(this),
                                        &record.sinkActiveGuid);
                continue;
            }
        }
        m_announcedConnections[record.guid] = Connection{peer, record.parameters};
        m_user->queueEvent(
            UserModels::Event::connectionCreated(this, peer, record.guid, record.parameters));
    }
    for (auto it = m_announcedConnections.begin(); it != m_announcedConnections.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        // Announced entries are forgotten at once, since they never reached the established table.
        // Established ones, in the loop after this, keep their entry until removeConnection().
        m_user->queueEvent(
            UserModels::Event::connectionDestroyed(this, it->second.peer, it->first));
        it = m_announcedConnections.erase(it);
    }
    for (const auto& connection : m_connections) {
        if (seen.count(connection.first)) continue;
        m_user->queueEvent(
            UserModels::Event::connectionDestroyed(this, connection.second.peer, connection.first));
    }
}

void ServerObjectBase::addConnection(
    const vn_guid& connection, ServerObject* peer,
    const VnManagementClientMessages::ResourceConnectionParameters& parameters) {
    checkLockHeld();
    // Moves the connection from announced to established, or replaces its parameters if already
    // there. The request to the peer is thereby settled; the peer's matching note is cleared
    // separately by forgetIncomingRequest().
    m_connections[connection] = Connection{peer, parameters};
    m_announcedConnections.erase(connection);
    m_outgoingRequests.erase(peer);
}

void ServerObjectBase::removeConnection(const vn_guid& connection, ServerObject* peer) {
    if (!checkLockHeld()) return;
    auto it = m_connections.find(connection);
    // An unknown connection is ignored, so a repeated destroyed event changes nothing.
    if (it == m_connections.end()) return;
    if (it->second.peer != peer) {
        // The service named the connection with another destination.
        m_user->logRefusedInput("Server object %p: connection %G is not to %p; kept\n",
                                static_cast<void*>(this), &connection, static_cast<void*>(peer));
        return;
    }
    m_connections.erase(it);
}

void ServerObjectBase::forgetIncomingRequest(ServerObject* source) {
    if (!checkLockHeld()) return;
    m_incomingRequests.erase(source);
}

ServerObject* ServerObjectBase::connectionPeer(const vn_guid& connection) const {
    checkLockHeld();
    auto it = m_connections.find(connection);
    return it == m_connections.end() ? nullptr : it->second.peer;
}

// Only answers whether the object may go; checkDestroy() acts on it. An object is kept while it is
// on a list, has a configured GUID or holds a GUID named by the device or management list. A GUID
// known only from a conference join does not keep it.
bool ServerObjectBase::possiblyDestroy() {
    checkLockHeld();
    if (isOnList() || getConfiguredGuid()) return false;
    for (const ActiveGuidSlot& slot : m_activeGuids) {
        if (slot.onDeviceList || slot.onManagementList) return false;
    }
    // Streams are models of their own and go with the object; still worth
    // a line, as they are normally given up first. Only when the object
    // goes: a listed object with streams is asked often.
    if (!m_videoStreams.empty())
        vn_stdout_printf("Call to Call::possiblyDestroy() with video streams still existing!\n");
    return true;
}

void ServerObjectBase::checkDestroy() {
    if (!checkLockHeld()) return;
    // Worth calling after clearing anything possiblyDestroy() tests; the first condition keeps
    // destruction from being signalled twice.
    if (!isDestroySignalled() && possiblyDestroy()) signalDestroy();
}

void ServerObjectBase::queueEvent(std::unique_ptr<ServerObjectEvent> event) {
    if (!checkLockHeld()) return;
    m_events.push(*this, std::move(event));
}

// Sends prepared requests, then takes events until one is worth returning; null means the queue is
// empty. Events that no longer apply are swallowed, so fewer may come out than were queued.
std::unique_ptr<ServerObjectEvent> ServerObjectBase::nextEvent() {
    // Requests prepared under the lock by the writers leave here.
    flushConnectionRequests();
    for (;;) {
        // Taken afresh on each turn, so that applyEvent() and the ending of a stream model run
        // without it.
        TreeLock tree(*m_user);
        std::unique_ptr<ServerObjectEvent> event = m_events.popLocked();
        if (!event) {
            return nullptr;
        }
        if (event->kind == SERVER_OBJECT_EVENT_VIDEO_STREAM_CREATED) {
            // A duplicate announcement, or a stream of a participation the
            // device list has dropped since, is not taken in.
            const bool listed = findActiveGuid(&event->activeGuid, true);
            // The lookup has also overwritten event->activeGuid with the first device-list GUID
            // held now, so the model is built with a current GUID even if the announced one has
            // changed.
            if (!listed || m_videoStreams.count(event->streamGuid)) continue;
            StreamEntry entry;
            entry.descriptor = event->stream;
            entry.model = makeStreamModel(&event->activeGuid, event->stream);
            m_videoStreams[event->streamGuid] = entry;
            event->videoStream = entry.model;
            return event;
        }
        if (event->kind == SERVER_OBJECT_EVENT_VIDEO_STREAM_DESTROYED) {
            auto known = m_videoStreams.find(event->streamGuid);
            // Repeated updates can queue several destroyed events for one stream; only the first
            // finds the entry.
            if (known == m_videoStreams.end()) continue;
            VideoStream* model = known->second.model;
            // Removed under the lock first, so no later reader can find the model in the table
            // while it is being ended outside the lock.
            m_videoStreams.erase(known);
            tree.unlock();
            event->videoStream = model;
            if (model) model->detachAndDestroy();
            return event;
        }
        tree.unlock();
        // Depends on the order of the enum: kinds up to this one are complete and returned as they
        // are, later ones go to applyEvent(), which can reject them by returning false.
        if (event->kind <= SERVER_OBJECT_EVENT_AUDIO_STREAM_DESTROYED) return event;
        if (applyEvent(event.get())) return event;
    }
}

// --- connections --------------------------------------------------------------------

std::vector<ServerObjectBase::ConnectionEntry> ServerObjectBase::connectionEntries() const {
    // Takes no lock itself, unlike findConnection(), so the caller has to hold it.
    std::vector<ConnectionEntry> entries;
    for (const auto& connection : m_connections)
        entries.push_back(ConnectionEntry{connection.first, connection.second.peer});
    return entries;
}

// With several connections to the same peer the first in GUID order decides. The output may be
// null when only existence matters.
bool ServerObjectBase::findConnection(
    const ServerObject* peer, VnManagementClientMessages::ResourceConnectionParameters* out) {
    TreeLock tree(*m_user);
    for (const auto& connection : m_connections) {
        if (connection.second.peer != peer) continue;
        if (out) *out = connection.second.parameters;
        return true;
    }
    return false;
}

uint32_t ServerObjectBase::enumerateConnections(ServerObjectListEnumerator* visitor) {
    TreeLock tree(*m_user);
    std::vector<ServerObject*> peers;
    // Copied so that the visitor runs without the lock. A peer reached by two connections is
    // visited and counted twice.
    for (const auto& connection : m_connections) peers.push_back(connection.second.peer);
    tree.unlock();
    if (visitor) {
        for (ServerObject* peer : peers) visitor->visit(peer);
    }
    return static_cast<uint32_t>(peers.size());
}

// Whatever is not a call is cast to Resource without a check, here and in
// connectionParametersFor(); a further kind of object would need its own branch in both.
bool ServerObjectBase::mayConnectTo(const ServerObject* peer) const {
    if (getKind() == KIND_CALL) return static_cast<const Call*>(this)->canConnectTo(peer);
    return static_cast<const Resource*>(this)->canConnectTo(peer);
}

void ServerObjectBase::connectionParametersFor(
    VnManagementClientMessages::ResourceConnectionParameters* out, const ServerObject* peer) const {
    if (getKind() == KIND_CALL) {
        static_cast<const Call*>(this)->getConnectionParameters(out, peer);
        return;
    }
    static_cast<const Resource*>(this)->getConnectionParameters(out);
}

// Prepares a create request if both ends have an active GUID. Otherwise it returns false with
// nothing queued, and the request waits for setManagementListGuids() to try again.
bool ServerObjectBase::tryConnectionCreate(ServerObject* peer) {
    auto* sink = dynamic_cast<ServerObjectBase*>(peer);
    vn_guid source{}, sinkGuid{};
    if (!sink || !findActiveGuid(&source, false) || !sink->findActiveGuid(&sinkGuid, false))
        return false;
    // GUIDs and parameters are copied in, so the later flush needs neither object's state.
    PendingRequest request{};
    request.create = true;
    request.source = source;
    request.sink = sinkGuid;
    connectionParametersFor(&request.parameters, peer);
    m_pendingRequests.push_back(request);
    // The writer's thread holds the lock: the pop of the next event sends.
    queueStateEvaluation();
    return true;
}

// True means the request was accepted, not that it was sent. If the peer has no active GUID yet,
// both sides note the request as unattempted and the result is still true.
bool ServerObjectBase::requestConnection(ServerObject* peer) {
    if (!checkLockHeld() || !peer || peer == this) return false;
    if (!mayConnectTo(peer)) return false;
    const bool attempted = tryConnectionCreate(peer);
    m_outgoingRequests[peer] = attempted;
    // The sink's note lets it restart the request when it gains a GUID, and lets either side clear
    // the other's pointer in signalDestroy().
    if (auto* sink = dynamic_cast<ServerObjectBase*>(peer))
        sink->m_incomingRequests[this] = attempted;
    return true;
}

// Withdraws the notes of a waiting request on both sides and prepares a destroy for each
// established connection to the peer. The connections themselves stay in the table until
// removeConnection().
void ServerObjectBase::disconnectFrom(ServerObject* peer) {
    if (!checkLockHeld() || !peer) return;
    m_outgoingRequests.erase(peer);
    if (auto* sink = dynamic_cast<ServerObjectBase*>(peer)) sink->m_incomingRequests.erase(this);
    bool any = false;
    for (const auto& connection : m_connections) {
        if (connection.second.peer != peer) continue;
        PendingRequest request{};
        request.create = false;
        request.connection = connection.first;
        m_pendingRequests.push_back(request);
        any = true;
    }
    // Without a prepared request there is nothing to flush, so no event is queued.
    if (any) queueStateEvaluation();
}

// The swap under the lock gives each request to exactly one flushing thread; sending then runs
// unlocked and in the order of preparation. Call it without relying on requests surviving when no
// services are registered, as the swapped list is then discarded.
void ServerObjectBase::flushConnectionRequests() {
    TreeLock tree(*m_user);
    std::vector<PendingRequest> requests;
    requests.swap(m_pendingRequests);
    tree.unlock();
    if (requests.empty()) return;
    ConnectionServices* send = connectionServices(m_user);
    if (!send) return;
    for (const PendingRequest& request : requests) {
        if (request.create) {
            send->sendConnectionCreate(request.source, request.sink, request.parameters);
        } else {
            send->sendConnectionDestroy(request.connection);
        }
    }
}

// No index of incoming connections is kept, so the function asks every listed object whether it
// has a connection to this one. The kind is ignored unless onlyKind is set.
uint32_t ServerObjectBase::countIncoming(ServerObjectListEnumerator* visitor, bool onlyKind,
                                         uint32_t kind) {
    struct Collect : ServerObjectListEnumerator {
        void visit(ServerObject* object) override { objects.insert(object); }
        // A set, so an object on more than one list is counted once.
        std::set<ServerObject*> objects;
    } collect;
    for (ServerObjectList* list :
         {m_user->getResourceList(), m_user->getCallList(), m_user->getEndpointList()}) {
        if (list) list->enumerate(&collect);
    }
    std::vector<ServerObject*> holders;
    for (ServerObject* object : collect.objects) {
        auto* source = dynamic_cast<ServerObjectBase*>(object);
        if (!source || source == this) continue;
        // The kind is tested first, so getResourceKind() is asked only of resources.
        if (onlyKind && (source->getKind() != KIND_RESOURCE || source->getResourceKind() != kind))
            continue;
        if (source->findConnection(this, nullptr)) holders.push_back(source);
    }
    if (visitor) {
        for (ServerObject* holder : holders) visitor->visit(holder);
    }
    return static_cast<uint32_t>(holders.size());
}

uint32_t ServerObjectBase::countIncomingConnections(ServerObjectListEnumerator* visitor) {
    return countIncoming(visitor, false, 0);
}

uint32_t ServerObjectBase::countIncomingConnections(ServerObjectListEnumerator* visitor,
                                                    uint32_t resourceKind) {
    return countIncoming(visitor, true, resourceKind);
}

void ServerObjectBase::disconnectIncomingResources(uint32_t resourceKind) {
    struct Holders : ServerObjectListEnumerator {
        void visit(ServerObject* object) override {
            if (auto* base = dynamic_cast<ServerObjectBase*>(object)) objects.push_back(base);
        }
        std::vector<ServerObjectBase*> objects;
    } holders;
    // Holders are gathered before the first disconnect, so the lists are not being enumerated
    // while connections are given up.
    countIncomingConnections(&holders, resourceKind);
    for (ServerObjectBase* holder : holders.objects) {
        TreeLock tree(*m_user);
        holder->disconnectFrom(this);
        tree.unlock();
        // Sends at once instead of waiting for the holder's next nextEvent(); it must follow the
        // unlock because the flush takes the lock and sends outside it.
        holder->flushConnectionRequests();
    }
}

// --- video stream models ---------------------------------------------------------------

uint32_t ServerObjectBase::enumerateVideoStreams(VideoStreamListEnumerator* visitor) {
    TreeLock tree(*m_user);
    std::vector<VideoStream*> models;
    for (const auto& stream : m_videoStreams) {
        // Streams without a model are neither visited nor counted, so the result can be smaller
        // than the number of descriptors.
        if (stream.second.model) models.push_back(stream.second.model);
    }
    tree.unlock();
    if (visitor) {
        for (VideoStream* model : models) visitor->visit(model);
    }
    return static_cast<uint32_t>(models.size());
}

std::vector<MediaStreamDescriptor> ServerObjectBase::videoStreamDescriptors() const {
    std::vector<MediaStreamDescriptor> descriptors;
    for (const auto& stream : m_videoStreams) descriptors.push_back(stream.second.descriptor);
    return descriptors;
}

// Unlinks the object before the base class signals its destruction. Peers hold raw pointers to it
// in their request maps, so those entries are erased first: an outgoing request here is an
// incoming one there, and the reverse.
void ServerObjectBase::signalDestroy() {
    if (!checkLockHeld()) return;
    for (const auto& request : m_outgoingRequests) {
        if (auto* peer = dynamic_cast<ServerObjectBase*>(request.first))
            peer->m_incomingRequests.erase(this);
    }
    for (const auto& request : m_incomingRequests) {
        if (auto* source = dynamic_cast<ServerObjectBase*>(request.first))
            source->m_outgoingRequests.erase(this);
    }
    m_outgoingRequests.clear();
    m_incomingRequests.clear();
    for (auto& stream : m_videoStreams) {
        VideoStream* model = stream.second.model;
        // A stream model may have been signalled already on its own, and must not be signalled
        // again.
        if (model && !model->isDestroySignalled()) model->signalDestroy();
    }
    m_videoStreams.clear();
    ServerObject::signalDestroy();
}

void ServerObjectBase::dumpConnectionParameters(
    TextWriter* writer, const VnManagementClientMessages::ResourceConnectionParameters& p) {
    writer->printf("    ");
    if (p.main) {
        writer->printf("Main video layout ");
        VnMessages::writeLayoutName(*writer, p.layout);
        writer->printf("; ");
    }
    if (p.presentation)
        writer->printf("Presentation video %s", p.alwaysCombineStreams ? "(combined)" : "");
    writer->printf("\n");
}

void ServerObjectBase::dump(TextWriter* writer) {
    checkLockHeld();
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("  Configured guid: %G\n", &m_configuredGuid);
    for (const ActiveGuidSlot& slot : m_activeGuids) {
        if (!slot.counts()) continue;
        // The letters show who named the GUID: d for the device list, m for the management list, c
        // for a conference join. A GUID on both lists prints as dm.
        writer->printf("  Active guid:     %G %s%s%s\n", &slot.guid, slot.onDeviceList ? "d" : "",
                       slot.onManagementList ? "m" : "", slot.fromConferenceJoin ? "c" : "");
    }
    if (!vn_guid_null(&m_audio.guid)) writer->printf("  Audio stream:    %G\n", &m_audio.guid);
    for (const auto& stream : m_videoStreams)
        writer->printf("  Video stream:    %G\n", &stream.first);
    for (const auto& connection : m_connections) {
        writer->printf("  Connection %G to %p\n", &connection.first,
                       static_cast<void*>(connection.second.peer));
        dumpConnectionParameters(writer, connection.second.parameters);
    }
    // An attempted value of 0 marks a request that found no active GUID on one side and is still
    // waiting; 1 means a create request was prepared but the connection has not been taken in yet.
    for (const auto& request : m_outgoingRequests) {
        writer->printf("  Awaiting connection to %p (attempted %u)\n",
                       static_cast<void*>(request.first), request.second ? 1u : 0u);
    }
    for (const auto& request : m_incomingRequests) {
        writer->printf("  Awaiting connection from %p (attempted %u)\n",
                       static_cast<void*>(request.first), request.second ? 1u : 0u);
    }
}

}  // namespace Models
}  // namespace ClientCore
