// Resource: an endpoint or desktop the user drives from the client: a SIP
// room system (URI and screens) or an RDP desktop. The service lists them on
// the account's resource list; the user may create, modify and delete them,
// activate them on the call bridge, make one the active endpoint and let it
// present a local video source through a media session of its own.
//
// Threads: the session layer's receive threads reach a resource through the
// user models' list handlers with the tree lock held, and through its media
// session's handler (which takes the lock itself); the GUI thread calls the
// user operations (they take the lock only to read GUIDs and send after
// releasing it) and pops the events (applyEvent takes the lock for the state
// evaluation).
//
// Secrets: an RDP desktop's record holds the desktop's credentials. They are
// kept only to be handed to the session layer: never logged, never dumped,
// and wiped when the resource goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client_core/models/server_object.h"
#include "protocols/vn_management_client_messages/call_messages.h"

namespace ClientCore {
namespace VnControl {
class ResourceListEntryInterface;
}  // namespace VnControl
namespace Models {

class LocalVideoSource;
class Resource;

// The resource-list entry as the resource reads it (filled by the list
// handler from the session layer's entry).
struct ResourceListEntryData {
    vn_guid configuredGuid{};
    uint32_t kind = ServerObject::RESOURCE_KIND_SIP_ENDPOINT;  // the entry's type
    int64_t lastUsed = 0;
    VnManagementClientMessages::SipConnectionParameters sip{};  // for kind 0
    VnManagementClientMessages::RdpConnectParameters rdp{};     // for kind 1
    vn_guid activeGuids[2] = {};
    uint32_t activeGuidCount = 0;  // at most 2 count
};

// Reads one entry of the session layer's resource list (the details of the
// entry's own type only; at most two active GUIDs). Any thread.
ResourceListEntryData readResourceListEntry(const VnControl::ResourceListEntryInterface& entry);

// The answer to a resource's create request, reported once (any thread).
class ResourceCreationHandler {
public:
    virtual ~ResourceCreationHandler() = default;
    virtual void createSucceeded(const vn_guid& configuredGuid) = 0;
    virtual void createFailed() = 0;
};

// What a resource create request carries.
struct ResourceCreateRequest {
    uint32_t kind = ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
    std::string name;  // at most 255 bytes
    VnManagementClientMessages::SipConnectionParameters sip{};
    VnManagementClientMessages::RdpConnectParameters rdp{};
};

// A resource's media session, as the resource drives it.
class ResourceMediaSession {
public:
    virtual ~ResourceMediaSession() = default;
    // Which of the session's streams this client offers (all false: none).
    virtual void advertiseStreams(bool mainAudio, bool mainVideo, bool extendedVideo) = 0;
    // Drops the session's stream selection.
    virtual void clearStreamSelection() = 0;
    // Ends the session; the object is not used afterwards.
    virtual void destroy() = 0;
    // Every operation takes the media sessions' own lock, which comes before
    // the tree lock: a resource calls them only without the tree lock.
};

// The media session's notifications to its resource (the session's threads;
// no tree lock held). A resource hands its session a forwarder that outlives
// it: once the resource is gone the forwarder does nothing.
class ResourceMediaSessionHandler {
public:
    virtual ~ResourceMediaSessionHandler() = default;
    virtual void sessionConnected() = 0;
    virtual bool streamsSelected() = 0;
    virtual void sessionFailed(uint32_t code) = 0;
    virtual void mediaFailed() = 0;
};

// The requests and services resources use; implemented by the session
// layer and the user models for one tree, called without the tree lock
// unless said. A send that answers false reports nothing afterwards.
class ResourceServices {
public:
    virtual ~ResourceServices() = default;
    virtual bool sendResourceCreate(const ResourceCreateRequest& request,
                                    ResourceCreationHandler* handler) = 0;
    virtual bool sendResourceModify(const vn_guid& configuredGuid, const char* name,
                                    const char* value) = 0;
    virtual bool sendResourceDestroy(const vn_guid& configuredGuid) = 0;
    virtual bool sendActivateResource(const vn_guid& configuredGuid) = 0;
    virtual bool sendDeactivateResource(const vn_guid& activeGuid) = 0;
    // The media session of activeGuid, found or made with handler as its
    // event handler (kept as long as the session may call it); null when none
    // can be made.
    virtual ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid& activeGuid, std::shared_ptr<ResourceMediaSessionHandler> handler) = 0;
    // Tree lock held (a resource going away with its session still there):
    // destroy session once the lock has been released.
    virtual void discardMediaSession(ResourceMediaSession* session) = 0;
    // What the screen grab captures (a window or a monitor by handle) and
    // whether the machine's sound goes with it; for the tree's calls as well
    // as its resources.
    virtual void setScreenGrabOptions(bool window, uintptr_t windowHandle, bool monitor,
                                      uintptr_t monitorHandle, bool withSound) = 0;
    // The account's active endpoint (client state); null for none.
    virtual void publishActiveEndpoint(const vn_guid* endpoint, bool audioMuted,
                                       bool videoMuted) = 0;
};

// The services of one tree's resources; null to stop. Not owned.
void setResourceServices(UserModels* user, ResourceServices* services);
// The services set for user's resources; null when none (any thread).
ResourceServices* getResourceServices(UserModels* user);
// Points the screen grab at what source shares (its window, or its
// monitor), with the machine's sound when asked; nothing when either is
// null. GUI thread, tree lock not held.
void grabScreenOf(ResourceServices* services, const LocalVideoSource* source,
                  bool withSound = false);

// The account's device list names an endpoint or desktop by its active GUID
// (any thread; takes the tree lock): the GUID counts as on the device list
// and the connected flag follows the entry; its removal takes both back. An
// entry that no resource holds is logged and dropped.
void deviceResourceReported(UserModels* user, const vn_guid& activeGuid, bool connected);
void deviceResourceRemoved(UserModels* user, const vn_guid& activeGuid);

class Resource : public ServerObjectBase, public ResourceMediaSessionHandler {
    class SessionForwarder;

public:
    enum RESOURCE_STATE : uint32_t {
        RESOURCE_STATE_NONEXISTENT = 0,  // no configured GUID
        RESOURCE_STATE_CREATING = 1,     // create request outstanding
        RESOURCE_STATE_FAILURE = 2,      // in the enumeration; never entered
        RESOURCE_STATE_INACTIVE = 3,     // known to the service, not active
        RESOURCE_STATE_ACTIVE = 4,       // an active GUID on the device list
        RESOURCE_STATE_VIEWING = 5,      // active, with a media session
    };

    // Tree lock held. With an entry: its configured GUID, active GUIDs,
    // last-used time, kind and details; state 4 with an active GUID, else 3.
    // Without: nothing known, state 0 (then sendCreate).
    Resource(UserModels* user, const ResourceListEntryData* entry);
    // Tree lock held; requires the resource to have been given up.
    ~Resource() override;

    uint32_t getKind() const override { return KIND_RESOURCE; }
    uint32_t getResourceKind() const override { return m_kind; }

    // --- readers (tree lock held; those the GUI thread alone writes, the
    // state, the media session and the presented source, also there) ------
    RESOURCE_STATE getState() const { return m_state; }
    bool isConnected() const { return m_connected; }
    int64_t getLastUsed() const { return m_lastUsed; }
    bool isCreating() const { return m_creating; }
    bool isBecomingActiveEndpoint() const { return m_becomingActiveEndpoint; }
    bool hasMediaSession() const { return m_mediaSession != nullptr; }
    bool isSessionConnected() const { return m_sessionConnected; }
    LocalVideoSource* getPresentedLocalSource() const { return m_presentedSource; }
    // Copies the SIP URI (cut, terminated) and stores the number of screens.
    void getUri(char* buffer, size_t length, uint32_t* screens) const VN_REQUIRES(modelTree);
    // The URI of a named SIP endpoint (true), else "Unnamed endpoint" or
    // "Unnamed desktop" (false); cut and terminated.
    using ServerObjectBase::getName;
    bool getName(char* buffer, size_t size) const VN_REQUIRES(modelTree);
    // List order: most recently used first (the whole 64-bit times), then
    // SIP endpoints before RDP desktops, then SIP URIs in byte order.
    int compare(const Resource& other) const VN_REQUIRES(modelTree);
    // The name or the SIP URI begins with text, ignoring ASCII case; a text
    // over 256 bytes matches nothing.
    bool matchesSearch(const char* text) const VN_REQUIRES(modelTree);
    // A call can always be connected to; a resource only when it is a SIP
    // endpoint.
    bool canConnectTo(const ServerObject* peer) const;
    // The parameters of a connection to this resource; answers whether the
    // endpoint has screens.
    bool getConnectionParameters(
        VnManagementClientMessages::ResourceConnectionParameters* out) const VN_REQUIRES(modelTree);

    // The whole description a modify request carries: the resource's kind,
    // name and details with property set to value ("name", "uri",
    // "screens", "hostname", "username", "password"; texts cut to their
    // fields). False (out untouched) for another property, a property of
    // the other kind, or a resource without a configured GUID. Tree lock
    // held.
    bool modifyRequest(const char* property, const char* value,
                       VnManagementClientMessages::ResourceModifyRequest* out) const
        VN_REQUIRES(modelTree);

    // --- user operations (GUI thread, no lock held) -------------------------------
    // Called right after construction without an entry: stores the kind and
    // details, enters the tree's endpoints (0) or resources (1), state 1, and
    // sends the request. False when it could not be sent (state stays 1).
    bool sendCreate(uint32_t kind, const char* name,
                    const VnManagementClientMessages::SipConnectionParameters* sip,
                    const VnManagementClientMessages::RdpConnectParameters* rdp);
    void activate();
    void deactivate();
    void modify(const char* name, const char* value);
    void requestDelete();
    // Presents source through the resource's own media session (null: stop).
    // Only asked of an active resource.
    void presentLocalSource(LocalVideoSource* source);
    void derequestMedia();

    // --- writers (tree lock held) ----------------------------------------------
    void updateFromResourceListEntry(const ResourceListEntryData& entry) VN_REQUIRES(modelTree);
    // The device list's connected flag for this endpoint.
    void updateConnectedFromDeviceList(bool connected);
    void deviceListEntryRemoved();
    void setBecomingActiveEndpoint(bool on) { m_becomingActiveEndpoint = on; }

    // Also held while a create request is outstanding.
    bool possiblyDestroy() override;
    void dump(TextWriter* writer) override;

    // --- the media session's handler (tree lock held: the session's forwarder
    // takes it) ------------------------------------------------------------------
    void sessionConnected() override;
    bool streamsSelected() override { return true; }
    void sessionFailed(uint32_t code) override;
    void mediaFailed() override;

protected:
    bool applyEvent(ServerObjectEvent* event) override;
    void managementGuidDropped() override;

private:
    class Creator;
    friend class Creator;
    ResourceServices* services() const;
    void enterRegistry();
    void queue(uint32_t kind, bool connected = false);
    void takeDetails(uint32_t kind, const VnManagementClientMessages::SipConnectionParameters* sip,
                     const VnManagementClientMessages::RdpConnectParameters* rdp)
        VN_REQUIRES(modelTree);
    // Takes the session out (tree lock held or GUI thread); the caller
    // destroys it without the tree lock.
    ResourceMediaSession* takeMediaSession();
    // Tree lock held.
    bool isActiveEndpoint(bool* setLocally = nullptr);
    void createAnswered(bool succeeded, const vn_guid& configuredGuid);
    // Tree lock held, configured GUID set: takes over the listed state of
    // early, made from the list entry before the create answer came, and
    // gives early up.
    void takeOverEntryOf(Resource* early) VN_REQUIRES(modelTree);

    // Set under the tree lock before the resource enters a registry (made
    // from an entry, or sendCreate right after construction) and never
    // changed after: read without the lock.
    uint32_t m_kind = RESOURCE_KIND_SIP_ENDPOINT;
    VnManagementClientMessages::SipConnectionParameters m_sip VN_GUARDED_BY(modelTree){};
    VnManagementClientMessages::RdpConnectParameters m_rdp VN_GUARDED_BY(modelTree){};  // secret
    RESOURCE_STATE m_state = RESOURCE_STATE_NONEXISTENT;  // written on the GUI thread
    bool m_connected = false;
    // The device list's last connected flag, before the event applies it.
    bool m_reportedConnected VN_GUARDED_BY(modelTree) = false;
    int64_t m_lastUsed = 0;
    bool m_becomingActiveEndpoint = false;
    LocalVideoSource* m_presentedSource = nullptr;
    bool m_creating = false;
    bool m_registered = false;
    ResourceMediaSession* m_mediaSession = nullptr;  // GUI thread; owned until destroy()
    std::shared_ptr<SessionForwarder> m_sessionHandler VN_GUARDED_BY(modelTree);
    bool m_sessionConnected = false;
    // The details an information event applies when popped (tree lock).
    bool m_pendingDetails VN_GUARDED_BY(modelTree) = false;
    uint32_t m_pendingKind VN_GUARDED_BY(modelTree) = RESOURCE_KIND_SIP_ENDPOINT;
    VnManagementClientMessages::SipConnectionParameters m_pendingSip VN_GUARDED_BY(modelTree){};
    VnManagementClientMessages::RdpConnectParameters m_pendingRdp
        VN_GUARDED_BY(modelTree){};  // secret
};

}  // namespace Models
}  // namespace ClientCore
