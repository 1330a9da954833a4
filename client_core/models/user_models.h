// UserModels: the root of one signed-in user's model tree. It owns the tree
// lock (m_eventsMutex), the registry of live models and the registries by
// kind, the permanent models (the three server-object lists, the two contact
// lists, the local and the server contact, the huddlet list, the activity
// list and the local video sources), the user-level event queue and the
// state of discovery and hello.
//
// Ownership: the application shell makes one with create at start-up and
// keeps it for the life of the process. After shutDown the user models delete
// themselves on the GUI thread when the last model has gone (nextEvent
// answers EVENT_USER_MODELS_FINISHED, after which the pointer is dead).
//
// Threads:
// - the constructor runs on the caller of create;
// - protocol threads (XMPP receive and housekeeping, timers, the media
//   layer) queue events and write models with the lock held; operations that
//   take the lock themselves say so;
// - the GUI thread pops events (nextEvent), deletes models under a TreeLock,
//   and calls destroyAllModels, restartDiscovery, shutDown and the accessors.
//
// Lock order: m_eventsMutex, then the initialisation mutex. m_eventsMutex may
// be taken again by the thread that holds it. UserModelsServices are called
// without m_eventsMutex except where their comment says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/client_core_models.h"
#include "client_core/models/model_clock.h"
#include "client_core/models/model_factories.h"
#include "client_core/session_api/session_entry_interface.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

class LoggingInterface;

namespace Xmpp {
class CommonInterface;
class IqResponseHandler;
}  // namespace Xmpp

namespace VnManagementClientMessages {
struct DirectoryServiceRecord;
struct TurnServerList;
}  // namespace VnManagementClientMessages

namespace ClientCore {
namespace Branding {
struct BrandingOptions;
}  // namespace Branding
}  // namespace ClientCore

namespace ClientCore {
namespace Models {

class UserModels;
class ActivityPartners;
class Call;
struct AddressParticipation;
struct CallParameters;
struct ContactMethod;
class Huddlet;
struct HuddletSettings;
class Resource;
struct ResourceCreateRequest;
struct ResourceListEntryData;

// What the session and media layers do for the tree: the call-bridge
// discovery, the hello, the TURN request, the status watch, the keepalives,
// the own-account subscriptions and the device mute states. Implemented by
// the session layer; not owned; outlives the user models. Every operation is
// called on the GUI thread without the tree lock (attach, detach and the two
// mute queries excepted), and may call the user models' own operations.
// Defaults do nothing, so a tree without a session can be built.
class UserModelsServices {
public:
    virtual ~UserModelsServices() = default;
    // Construction: make the session-layer objects that feed the tree. They
    // may report at once; handlers that make models wait for the end of
    // construction (UserModels::whenConstructed).
    virtual void attach(UserModels* user) { (void)user; }
    // Destruction: end and delete them.
    virtual void detach(UserModels* user) { (void)user; }
    // Starts a pre-hello; false when it finished at once (nothing runs).
    virtual bool startPreHello() { return false; }
    // Ends the pre-hello that runs.
    virtual void stopPreHello() {}
    // Starts a hello to server with the keepalive period; false when it
    // finished at once.
    virtual bool startHello(const char* server, uint32_t keepaliveSeconds) {
        (void)server;
        (void)keepaliveSeconds;
        return false;
    }
    // Asks server for the TURN servers; false when the request was not sent.
    // The answer comes back through UserModels::turnRequestFinished.
    virtual bool requestTurnServers(const char* server) {
        (void)server;
        return false;
    }
    // Watches node on server (replacing any earlier watch).
    virtual void watchServerStatus(const char* server, const char* node) {
        (void)server;
        (void)node;
    }
    virtual void stopServerStatusWatch() {}
    // The XMPP stream was lost or the tree is torn down (destroyAllModels,
    // shutDown; GUI thread, without the tree lock): a discovery report held
    // back for a later retry is delivered now.
    virtual void endDiscoveryRetries() {}
    virtual void setKeepaliveServer(const char* jid) { (void)jid; }
    // 0: no periodic keepalive.
    virtual void setKeepaliveInterval(uint32_t seconds) { (void)seconds; }
    virtual void subscribeClientState(bool subscribe) { (void)subscribe; }
    // The session-layer lists and the client state follow low-traffic mode.
    virtual void setLowTraffic(bool lowTraffic) { (void)lowTraffic; }
    // The active call offers its media session again.
    virtual void reofferActiveCall() {}
    // Publishes the account's active call (a participation GUID of the call;
    // null: none) on the account's own state. The models change only when
    // the item comes back.
    virtual void publishActiveCall(const vn_guid* participation) { (void)participation; }
    // Device states (tree lock held).
    virtual bool isMicrophoneMuted() { return false; }
    virtual bool isCameraMuted() { return false; }
    // The session layer's entry (receivers, walls, media sessions,
    // requests); null: the tree makes and sends nothing through it. Asked
    // once, by the user models' constructor.
    virtual VnControl::SessionEntryInterface* sessionEntry() { return nullptr; }
};

// Given to create and copied by the constructor; filled by the shell.
struct UserModelsParameters {
    ModelEventHandler* eventHandler = nullptr;      // required; outlives the user models
    UserModelsServices* services = nullptr;         // null: nothing is discovered
    ::Xmpp::CommonInterface* xmppClient = nullptr;  // not owned; outlives the user models
    // Where input from the service that the tree refuses is reported; null:
    // standard output. Not owned; outlives the user models.
    LoggingInterface* modelLog = nullptr;
    const char* localDisplayName = nullptr;   // cut to 255 characters
    bool dummySource = false;                 // one "dummySource" instead of the real sources
    const char* clientDescription = nullptr;  // cut to 255 characters
    const char* clientVersion = nullptr;      // cut to 255 characters
    bool phone = false;
    // Where the models read the time; null: the system clock. Not owned;
    // outlives the user models.
    ModelClock* clock = nullptr;
    // The activity list's partners (setActivityPartners), in place before
    // the session layer can report anything; null: the defaults. Not owned;
    // outlives the user models.
    ActivityPartners* activityPartners = nullptr;
};

class UserModels {
public:
    enum EVENT : uint32_t {
        EVENT_ACTIVE_ENDPOINT_CHANGED = 0,
        EVENT_ACTIVE_CALL_CHANGED = 1,
        EVENT_LOCAL_SOURCE_PRESENTED = 2,
        EVENT_AUDIO_MUTE_CHANGED = 3,
        EVENT_MICROPHONE_VOLUME = 4,
        EVENT_AUDIO_ECHO_STATUS_CHANGED = 5,
        EVENT_VIDEO_MUTE_CHANGED = 6,
        EVENT_CONNECTION_CREATED = 7,
        EVENT_CONNECTION_DESTROYED = 8,
        EVENT_NO_MANAGEMENT_SERVER = 9,
        EVENT_MANAGEMENT_SERVER_TIMED_OUT = 10,
        EVENT_MANAGEMENT_SERVER_DISCOVERED = 11,
        EVENT_CONTROL_SERVER_CHANGED = 12,
        EVENT_USER_PROFILE_RECEIVED = 13,
        EVENT_KEEPALIVE_FAILED = 14,
        EVENT_SERVER_STATUS = 15,
        EVENT_ALL_MODELS_DESTROYED = 16,
        EVENT_USER_MODELS_FINISHED = 17,
        EVENT_HUDDLET_LIST_SERVER_CHANGED = 18,
    };

    // Hello failure reason that means the bridge did not answer in time.
    static constexpr uint32_t kHelloFailureTimedOut = 3;
    static constexpr uint32_t kLastHelloJidSize = 322;
    static constexpr uint32_t kServerTextSize = 256;
    // Keepalive periods announced by the hello, in seconds.
    static constexpr uint32_t kKeepalivePeriod = 30;
    static constexpr uint32_t kLowTrafficKeepalivePeriod = 600;

    // One user-level event. Made by the static makers, queued with
    // queueEvent; the record belongs to whoever popped it. Accessors take no
    // lock.
    class Event {
    public:
        static std::unique_ptr<Event> activeEndpointChanged(ServerObject* endpoint,
                                                            bool setLocally);
        static std::unique_ptr<Event> activeCallChanged(ServerObject* call, bool setLocally);
        static std::unique_ptr<Event> localSourcePresented(LocalVideoSource* source);
        static std::unique_ptr<Event> audioMuteChanged(MUTE_STATE state);
        static std::unique_ptr<Event> microphoneVolume(uint8_t volume);
        static std::unique_ptr<Event> audioEchoStatusChanged(bool echoDetected);
        static std::unique_ptr<Event> videoMuteChanged(MUTE_STATE state);
        static std::unique_ptr<Event> connectionCreated(
            ServerObject* source, ServerObject* peer, const vn_guid& connection,
            const VnManagementClientMessages::ResourceConnectionParameters& parameters);
        static std::unique_ptr<Event> connectionDestroyed(ServerObject* source, ServerObject* peer,
                                                          const vn_guid& connection);
        static std::unique_ptr<Event> noManagementServer(uint32_t reason);
        static std::unique_ptr<Event> managementServerTimedOut(uint32_t reason);
        // lastHelloJid is cut to 321 characters.
        static std::unique_ptr<Event> managementServerDiscovered(bool watchStatus,
                                                                 uint32_t lastLogin,
                                                                 const char* lastHelloJid,
                                                                 uint32_t failedAttempts);
        static std::unique_ptr<Event> userProfileReceived(
            const VnManagementClientMessages::UserProfile& permissions);
        static std::unique_ptr<Event> serverStatus(bool up);
        // Kinds without data: 12, 14, 16, 17, 18.
        static std::unique_ptr<Event> plain(EVENT kind);

        uint32_t getKind() const { return m_kind; }
        ServerObject* getActiveEndpoint(bool* setLocally = nullptr) const;
        ServerObject* getActiveCall(bool* setLocally = nullptr) const;
        LocalVideoSource* getLocalSource() const { return m_localSource; }
        MUTE_STATE getAudioMuteState() const { return m_muteState; }
        MUTE_STATE getVideoMuteState() const { return m_muteState; }
        uint8_t getMicrophoneVolume() const { return m_volume; }
        bool isEchoDetected() const { return m_flag; }
        ServerObject* getSource() const { return m_object; }
        ServerObject* getPeer() const { return m_peer; }
        bool isSourceResource() const;
        bool isPeerResource() const;
        const vn_guid& getConnectionGuid() const { return m_connection; }
        const VnManagementClientMessages::ResourceConnectionParameters& getConnectionParameters()
            const {
            return m_connectionParameters;
        }
        uint32_t getFailureReason() const { return m_number; }
        uint32_t getLastLogin() const { return m_lastLogin; }
        uint32_t getFailedAttempts() const { return m_number; }
        const char* getLastHelloJid() const { return m_lastHelloJid; }
        bool shouldWatchStatus() const { return m_flag; }
        const VnManagementClientMessages::UserProfile& getPermissions() const {
            return m_permissions;
        }
        bool isServerUp() const { return m_flag; }

    private:
        explicit Event(uint32_t kind) : m_kind(kind) {}

        uint32_t m_kind;
        ServerObject* m_object = nullptr;  // endpoint, call or connection source
        ServerObject* m_peer = nullptr;
        LocalVideoSource* m_localSource = nullptr;
        bool m_flag = false;  // set locally, echo, watch status, server up
        MUTE_STATE m_muteState = MUTE_STATE_NOT_MUTED;
        uint8_t m_volume = 0;
        uint32_t m_number = 0;  // failure reason or failed attempts
        uint32_t m_lastLogin = 0;
        char m_lastHelloJid[kLastHelloJidSize] = {};
        vn_guid m_connection{};
        VnManagementClientMessages::ResourceConnectionParameters m_connectionParameters{};
        VnManagementClientMessages::UserProfile m_permissions{};
    };

    // Null when the user models cannot be made: no factories registered, no
    // event handler, or a failed allocation.
    static UserModels* create(const UserModelsParameters& parameters);

    // --- the tree lock ------------------------------------------------------
    // Held for a scope through TreeLock (below); the lock analysis knows it
    // as modelTree (client_core_models.h). Any thread, no lock.
    VnMutex* treeMutex() const { return m_eventsMutex ? m_eventsMutex->handle() : nullptr; }

    // Where the models read the time. Any thread, no lock.
    ModelClock& clock() const { return *m_clock; }
    // True when the calling thread is known to hold the tree lock (mutex
    // debugging on); false when it does not or cannot be known.
    bool holdsTreeLock();
    // Reports text (through error) when the calling thread definitely does
    // not hold the tree lock (only known with mutex debugging on); false then.
    // The lock analysis takes the tree lock as held after it: the models'
    // handlers run under a lock their callers took out of its sight.
    bool checkLockHeld(
        const char* path, unsigned line,
        const char* text =
            "vn_mutex_get_status(m_eventsMutex) != VnMutexStatus_DefinitelyNotLocked")
        VN_ASSERT_CAPABILITY(modelTree);

    // --- errors and diagnostics ---------------------------------------------
    // Forwards to the event handler's error.
    void error(const char* file, unsigned line, const char* text);
    // Takes the tree lock.
    void dump(TextWriter* writer);
    // Every live user models, in address order.
    static void dumpAll(TextWriter* writer);

    // --- registry (internal; tree lock held) ----------------------------------
    void registerModel(const Model* model, const char* name) VN_REQUIRES(modelTree);
    void unregisterModel(const Model* model) VN_REQUIRES(modelTree);
    void registerContact(Contact* contact);
    void unregisterContact(Contact* contact);
    // Takes the tree lock (it may already be held).
    uint32_t modelCount();

    // Registries by kind of server object, each ordered by address.
    enum REGISTRY : uint32_t { REGISTRY_CALLS = 0, REGISTRY_RESOURCES = 1, REGISTRY_ENDPOINTS = 2 };
    // Calls and resources enter in their constructors and leave in their
    // destructors (tree lock held).
    void registerServerObject(ServerObject* object, REGISTRY registry);
    void unregisterServerObject(ServerObject* object);
    // A huddlet enters when its GUID becomes known; leaves in its destructor.
    void registerHuddlet(const vn_guid& guid, Model* huddlet);
    void unregisterHuddlet(Model* huddlet);

    // --- finders and lists (internal; tree lock held) ---------------------
    // The first object, in address order, holding guid in a counted
    // active-GUID slot; null when none.
    ServerObject* findByActiveGuid(const vn_guid& guid, REGISTRY registry);
    // The first whose configured GUID is guid.
    ServerObject* findByConfiguredGuid(const vn_guid& guid, REGISTRY registry);
    ServerObject* findCallByInstanceGuid(const vn_guid& guid);
    // Calls, then endpoints, then resources.
    ServerObject* findServerObjectByActiveGuid(const vn_guid& guid);
    Model* findHuddlet(const vn_guid& guid);
    // The objects of one registry, in address order.
    std::vector<ServerObject*> registeredObjects(REGISTRY registry);
    void addCallToList(ServerObject* call);
    // The resource list takes RDP resources, the endpoint list SIP
    // endpoints. A kind the tree does not know came from the service: it is
    // logged and the resource stays off the lists (false).
    bool addResourceToList(ServerObject* resource);
    // A resource with neither a configured nor an active GUID leaves its
    // list (false for an unknown kind, logged).
    bool dropUnlistedResource(ServerObject* resource);
    // Reports refused input from the service on the model log.
    void logRefusedInput(const char* format, ...);
    // Tree lock held: may a model that is not a local video source be made
    // now? (initialising, or not being torn down).
    bool mayCreateModels();

    // --- the user-level queue ----------------------------------------------
    // Tree lock held: appends the record and calls the handler's
    // eventsPending.
    void queueEvent(std::unique_ptr<Event> event);
    // GUI thread: the next event after its follow-up work, or null. After
    // EVENT_USER_MODELS_FINISHED this object no longer exists.
    std::unique_ptr<Event> nextEvent();
    // Tree lock held.
    void checkAllModelsDestroyed();
    // GUI thread, when the XMPP stream was lost (reason 0: orderly).
    void destroyAllModels(uint32_t reason);
    // GUI thread, when the XMPP stream is up again and every pending event has
    // been popped.
    void restartDiscovery();
    // GUI thread: the final teardown.
    void shutDown();
    // A TURN request ended (any thread, takes the tree lock); counts the
    // request out of the discovery in flight. servers: the answer (null, or
    // no server in it: none received).
    void turnRequestFinished(bool received,
                             const VnManagementClientMessages::TurnServerList* servers = nullptr);
    // Recomputes both mute states, storing them (queue false) or queuing the
    // changes (true). Takes the lock when queuing; else tree lock held.
    void updateMuteStates(bool queue);

    // Runs work (tree lock held) once construction has finished, unless the
    // final teardown has begun: every handler that may make models goes
    // through it. The teardown waits for work that runs (it cannot begin
    // halfway through), while work itself may ask mayCreateModels and the
    // other state of the initialisation mutex. Answers whether work ran.
    template <typename Work>
    bool whenConstructed(Work work) VN_REQUIRES(modelTree) {
        if (!beginConstructedWork()) return false;
        work();
        endConstructedWork();
        return true;
    }

    // --- accessors (GUI thread, no lock) ----------------------------------
    ServerObjectList* getCallList() const { return m_callList; }
    ServerObjectList* getResourceList() const { return m_resourceList; }
    ServerObjectList* getEndpointList() const { return m_endpointList; }
    ContactList* getContactList() const { return m_contactList; }
    ContactList* getRecentContactsList() const { return m_recentContactsList; }
    Contact* getLocalContact() const { return m_localContact; }
    Contact* getServerContact() const { return m_serverContact; }
    LocalVideoSourceList* getLocalVideoSourceList() const { return m_localVideoSourceList; }
    HuddletList* getHuddletList() const { return m_huddletList; }
    ActivityList* getActivityList() const { return m_activityList; }
    // Take the tree lock: for callers that do not hold it.
    ServerObject* getActiveCall(bool* setLocally = nullptr);
    ServerObject* getActiveEndpoint(bool* setLocally = nullptr);
    // The same for model code that holds the tree lock (taking it again
    // would be a recursive lock).
    ServerObject* activeCallLocked(bool* setLocally = nullptr) VN_REQUIRES(modelTree);
    ServerObject* activeEndpointLocked(bool* setLocally = nullptr) VN_REQUIRES(modelTree);
    // A call now holding the participation the account's active call item
    // named before any call held it becomes the active call.
    void claimNamedActiveCall(ServerObject* call) VN_REQUIRES(modelTree);
    void getUserPermissions(VnManagementClientMessages::UserProfile* out);
    // Copies the management server into out (size bytes, always terminated).
    void getManagementServer(char* out, size_t size);
    MUTE_STATE getAudioMuteState();
    MUTE_STATE getVideoMuteState();
    bool isGuest();
    // Whether EVENT_ALL_MODELS_DESTROYED has been announced.
    bool hasSignalledDestroyed();
    // Whether the final teardown has begun.
    bool isDestroying();
    // Whether construction has finished (any thread).
    bool isConstructed();
    // Whether the stream has ever been lost.
    bool wasDisconnected();
    // Whether this client is a phone (the start parameters; any thread).
    bool isPhone() const { return m_phone; }
    int32_t getAwaitingHelloResponse();
    // Copies the last TURN-server answer into out; false (out untouched)
    // when none was received since the last failed request.
    bool getTurnServers(VnManagementClientMessages::TurnServerList* out);

    // --- branding (GUI thread; takes the tree lock) --------------------------
    // The shell replaces the record once, after loading the brand and
    // before the first sign-in; the contacts read it through their services.
    void getBrandingOptions(Branding::BrandingOptions* out);
    void setBrandingOptions(const Branding::BrandingOptions& options);
    // The record itself, for the contacts' services (stable for the life of
    // the user models; read under the tree lock or on the GUI thread).
    const Branding::BrandingOptions& brandingOptions() const { return *m_brandingOptions; }

    // --- the active call and endpoint (GUI thread, no lock held) --------------
    // Publishes call (null: none) as the account's active call; nothing
    // when it already is. A call without an active GUID is marked to become
    // active and evaluates its state instead. Always true.
    bool setActiveCall(ServerObject* call);
    // Publishes endpoint (a SIP endpoint; null: none) as the account's active
    // endpoint; an endpoint without an active GUID is asked to activate
    // first and publishes itself once active. False for anything but a SIP
    // endpoint; true at once when it already is the active endpoint.
    bool setActiveEndpoint(ServerObject* endpoint);
    // The object the user looks at while no call is active: it is connected
    // to the active endpoint instead of a call. Always true.
    bool setViewedResource(ServerObject* object);
    ServerObject* getViewedResource();
    // Presents source (null: stop) through the active call, else through the
    // active endpoint; nothing without either. withSound: a call's share
    // sends the machine's sound with it (an endpoint's never does).
    void presentLocalSource(LocalVideoSource* source, bool withSound = false);
    // The active call's presented source, else the active endpoint's.
    LocalVideoSource* getPresentedLocalSource();
    // With a call and an endpoint both active: the call asks the endpoint's
    // connection for that layout.
    void setCallLayout(bool mainVideo, uint32_t layout, bool presentation);
    // Before the user signs out: an active call that only this client takes
    // part in (and that no endpoint carries or hold keeps) is left, and the
    // desktops stop their media. A call whose account participations are not
    // known at all counts as this client's alone.
    void signOutCleanup();
    // Tree lock held: endpoint, the locally chosen active endpoint, is
    // connected: it and the active call ask for connections to each other,
    // or without a call the viewed object asks for one to it. The requests
    // leave with flushActiveConnections.
    void connectActiveEndpointLocked(ServerObject* endpoint) VN_REQUIRES(modelTree);
    // No lock held: sends what the active objects prepared under the lock.
    void flushActiveConnections();

    // --- contacts --------------------------------------------------------------
    // What the contacts send through (roster list, server contact list, chat
    // stream, branding); set by the session layer before it feeds contacts,
    // null to stop. Not owned; outlives its use. Takes the tree lock, so a
    // handler that read the services under it is done before they are
    // cleared.
    void setContactServices(const ContactServices* services);
    // Any thread, without the tree lock: a contact's best name is read on
    // the GUI thread without it. The session layer sets and clears the
    // services on the GUI thread and frees them only after clearing them, so
    // the GUI thread and handlers holding the lock never see them freed.
    const ContactServices* getContactServices() const;
    const std::set<Contact*>& getContacts();
    bool isRosterReceived();
    void setRosterReceived(bool received);
    // Any thread, no lock.
    ::Xmpp::CommonInterface* getXmppClient() const { return m_xmppClient; }
    // What the models start in the session layer (any thread, no lock).
    VnControl::SessionEntryInterface& session() const { return *m_session; }

    // --- written by the session layer (takes the tree lock) ------------------
    void setManagementServer(const char* jid);
    void setStatusServer(const char* server, const char* node);
    void setGuest(bool guest);

    // --- creation (GUI thread, no lock held; each takes the lock itself) -------
    // A call the user places (state creating; activate sends the create
    // request). Null when no call factory is registered or the tree is
    // being torn down.
    Call* createCall(const CallParameters& parameters);
    // The call whose configured GUID is conference, when there is one
    // (nothing is sent); else a new call that joins conference by URI (empty
    // when null) or by numeric id with the passcode. Null, sending nothing,
    // for a text longer than a join request carries.
    Call* joinConferenceByUri(const vn_guid& conference, const char* uri, const char* passcode);
    Call* joinConferenceByNumericId(const vn_guid& conference, const char* numericId,
                                    const char* passcode);
    // An empty huddlet from the huddlet factory, which then sends its create
    // request. Null when no huddlet can be made now.
    Huddlet* createHuddlet(const HuddletSettings& settings);
    // An empty resource from the resource factory, which then sends its
    // create request with the kind, name and details of request. Null when
    // no resource can be made now.
    Resource* createResource(const ResourceCreateRequest& request);
    // For a SIP endpoint, the registered endpoint with the request's URI
    // (any case), when there is one; otherwise as createResource.
    Resource* findOrCreateResource(const ResourceCreateRequest& request);
    // An empty contact that stays only while something refers to it.
    Contact* createContact();
    // A contact made from a directory entry; stays only while referred to.
    Contact* createContactFromEntry(
        const VnManagementClientMessages::DirectoryServiceRecord& entry);

    // --- lookup (GUI thread, no lock held; each takes the lock itself) ---------
    // findContactByMethod for an XMPP address.
    Contact* findContactByJid(const char* jid);
    // The contact with address (type 0: the type comes from the address's
    // scheme, which is stripped), made when there is none; method (when
    // given) receives a copy of the contact's method, or is cleared. Null
    // for an XMPP address that is not valid.
    Contact* findOrCreateContactForAddress(const char* address, ContactMethod* method,
                                           uint32_t type);
    // The contact, not given up, with the entry's directory key or (when the
    // entry has one) its XMPP address; it takes the entry. Null when none.
    Contact* findContactForEntry(const VnManagementClientMessages::DirectoryServiceRecord& entry);

    // --- contact finders (internal; tree lock held) ------------------------------
    // For type 1 and the account's own bare JID (any case): the local contact
    // when it has that method. Otherwise the first registered contact, in
    // address order, with a method of type (0: any) and address (any case).
    // length 0: address is terminated.
    Contact* findContactByMethod(uint32_t type, const char* address, size_t length);
    // The first contact, not given up, with guid as a favourite-list GUID or
    // its pending added GUID.
    Contact* findContactByGuid(const vn_guid& guid);
    // The contact with that method, taking sources on it (and the display
    // name when it has no name yet), or a new one; method (when given)
    // receives a copy of the contact's method. Null for an invalid XMPP
    // address or when no contact can be made now.
    Contact* findOrCreateContact(uint32_t type, const char* address, size_t length,
                                 uint32_t sources, ContactMethod* method, const char* displayName);
    // A new contact with one method; null for an XMPP address that is not a
    // valid bare JID or when no contact can be made now.
    Contact* createContactWithMethod(uint32_t type, const char* address, size_t length,
                                     uint32_t sources, const char* displayName);
    // A new empty contact from the factory; null when none can be made now.
    Contact* makeContact();

    // --- the account's shared state (any thread; each takes the tree lock) -----
    // What the own-account receivers report. setBy: the full JID of the
    // endpoint that published the item; the change was made locally when it
    // is this client's own. participation: an active GUID of a call.
    // A call holding participation that is not the active call becomes it.
    void activeCallAdded(const vn_guid& participation, const char* setBy);
    void activeCallUpdated(const vn_guid& participation, const char* setBy);
    // The call holding participation stops being the active call, if it is.
    void activeCallRemoved(const vn_guid& participation, const char* setBy);
    // The registered endpoint holding endpoint (nil: none) becomes the
    // active endpoint.
    void activeEndpointChanged(const vn_guid& endpoint, const char* setBy);
    // One of the account's endpoints (participation.address) takes part in
    // the conference that a call holds among its active GUIDs, or that is
    // the call's instance: the call gets kind (one of the
    // SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ kinds) with the whole record
    // (the address cut to 256 bytes). A participation of no call of the tree
    // is dropped.
    // An added one waits for the end of construction.
    void callParticipationReported(uint32_t kind, const vn_guid& conference,
                                   const AddressParticipation& participation);

    // --- the huddlet list's publisher (any thread; takes the tree lock) --------
    // Stored (cut to 255 bytes) as the huddlet list server; the list counts
    // as received; EVENT_HUDDLET_LIST_SERVER_CHANGED is queued, whose pop
    // hands the server to the huddlet models and every huddlet's board.
    void setHuddletListServer(const char* server);
    // The conference list has been received (any thread; takes the lock).
    void setConferenceListReceived();
    // Tree lock held: a resource from the resource list's entry through the
    // resource factory; null when none can be made now.
    Resource* makeResource(const ResourceListEntryData& entry);

    // --- requests for the account (GUI thread, no lock held) -------------------
    // Low-traffic mode: stored, passed to the session layer, presence sent
    // again, keepalives stopped (0) or every 30 s again.
    void setLowTraffic(bool lowTraffic);
    // Asks the management server about text as a huddlet address, as a hint
    // (suggestions while typing) or exactly. huddlet: its GUID, or null for a
    // huddlet not made yet. The answer reaches handler on the XMPP receive
    // thread. False when nothing was sent: no XMPP client or management
    // server, a text longer than 255 characters, or a refused send.
    bool queryHuddletUriHint(const char* text, const vn_guid* huddlet,
                             ::Xmpp::IqResponseHandler* handler);
    bool queryHuddletUri(const char* text, const vn_guid* huddlet,
                         ::Xmpp::IqResponseHandler* handler);

private:
    explicit UserModels(const UserModelsParameters& parameters, const ModelFactories& factories);
    ~UserModels();
    bool construct();
    // Tree lock held. Waits until construction has finished; false once the
    // final teardown has begun, else counts one more work running (which
    // endConstructedWork counts out).
    bool beginConstructedWork();
    void endConstructedWork();
    // GUI thread, no tree lock. kind 10 adds one for the new pre-hello;
    // kinds 14 and 15 start only when idle.
    void startPreHello(bool whenIdle);
    void stopPreHello();
    void helloFollowUp(const Event& event);
    // GUI thread, no tree lock: the follow-up work of one popped event;
    // false when the event is dropped (it no longer reaches the interface).
    // After EVENT_USER_MODELS_FINISHED this object no longer exists.
    bool followUp(const Event& event);
    // Its stages by kind of event (each takes the tree lock as it needs).
    void followActiveEndpoint(const Event& event);
    bool followActiveCall(const Event& event);
    bool followMuteChange(const Event& event);
    void followConnection(const Event& event);
    void followManagementServerLost(bool timedOut);
    void followServerStatus(bool up);
    void followHuddletListServer();
    // Tree lock held: takes one answered chain out of the count; false (no
    // change) when no chain is outstanding.
    bool endDiscoveryChain() VN_REQUIRES(modelTree);
    void recomputeMuteStates(bool queue) VN_REQUIRES(modelTree);
    // Whether setBy is this client's own full JID.
    bool isOwnFullJid(const char* setBy);
    void activeCallNamed(const vn_guid& participation, const char* setBy);
    bool queryHuddletUriAs(bool hint, const char* text, const vn_guid* huddlet,
                           ::Xmpp::IqResponseHandler* handler);
    // The active call and endpoint changes, when the GUI thread pops them.
    void leaveActiveEndpoint();
    void enterActiveEndpoint(ServerObject* endpoint, bool setLocally);
    void leaveActiveCall();
    void enterActiveCall(ServerObject* call, bool setLocally);
    // Tree lock held: the two active objects and the viewed one drop their
    // connections to each other.
    void disconnectActiveObjectsLocked(ServerObject* call, ServerObject* endpoint)
        VN_REQUIRES(modelTree);
    // The last-login line for the server contact (branding permitting).
    void reportLastLogin(const Event& event);
    std::set<ServerObject*>* registryOf(REGISTRY registry);
    ServerObjectList* listOfResource(ServerObject* resource);
    // Permanent models for the teardown count (tree lock held).
    uint32_t permanentModelCount() const VN_REQUIRES(modelTree);

    const ModelFactories m_factories;
    ModelEventHandler* const m_eventHandler;  // the shell's; outlives this
    UserModelsServices m_noServices;
    VnControl::NoSessionEntry m_noSession;
    UserModelsServices* const m_services;               // the session layer's, or m_noServices
    VnControl::SessionEntryInterface* const m_session;  // the services' entry, or m_noSession
    ::Xmpp::CommonInterface* const m_xmppClient;        // may be null
    LoggingInterface* const m_modelLog;                 // may be null
    ModelClock* const m_clock;                          // the parameters' or the system's

    // The initialisation mutex, taken after the tree lock; never held while
    // other code runs.
    VnStdMutex m_initialisationMutex VN_ACQUIRED_AFTER(modelTree);
    // Signalled when construction ends and when the last constructed work
    // ends.
    std::condition_variable m_initialisationCondition;
    // whenConstructed work running now; the teardown starts at none.
    uint32_t m_constructedWork VN_GUARDED_BY(m_initialisationMutex) = 0;
    bool m_waitingForDestruction VN_GUARDED_BY(m_initialisationMutex) = false;
    bool m_destroying VN_GUARDED_BY(m_initialisationMutex) = false;
    bool m_signalledDestroyed = false;
    bool m_initialising VN_GUARDED_BY(m_initialisationMutex) = true;
    bool m_allModelsDestroyed VN_GUARDED_BY(m_initialisationMutex) = true;

    // Made by construct(): none while the tree is not built.
    std::unique_ptr<VnNamedMutex> m_eventsMutex;
    // Discovery requests in flight (pre-hello, hello, TURN request).
    int32_t m_awaitingHelloResponse VN_GUARDED_BY(modelTree) = 0;
    // Pre-hello and hello chains counted in m_awaitingHelloResponse and not
    // yet answered (a pre-hello's count carries over to its hello).
    int32_t m_discoveryChains VN_GUARDED_BY(modelTree) = 0;
    // Set by destroyAllModels and never cleared.
    bool m_disconnected VN_GUARDED_BY(modelTree) = false;
    // Set by destroyAllModels, cleared by restartDiscovery: the stream is down.
    bool m_connectionDown VN_GUARDED_BY(modelTree) = false;
    // A pre-hello runs (the session layer holds its sender). Set before the
    // count it belongs to is taken back, so that a count of 0 never meets a
    // running pre-hello.
    bool m_preHelloRunning VN_GUARDED_BY(modelTree) = false;
    uint32_t m_lastLoginTime VN_GUARDED_BY(modelTree) = 0;
    std::deque<std::unique_ptr<Event>> m_events VN_GUARDED_BY(modelTree);
    std::map<const Model*, std::string> m_models VN_GUARDED_BY(modelTree);

    char m_managementServer[kServerTextSize] VN_GUARDED_BY(modelTree) = {};
    char m_controlServer[kServerTextSize] VN_GUARDED_BY(modelTree) = {};
    char m_huddletListServer[kServerTextSize] VN_GUARDED_BY(modelTree) = {};
    char m_statusServer[kServerTextSize] VN_GUARDED_BY(modelTree) = {};
    char m_statusNode[kServerTextSize] VN_GUARDED_BY(modelTree) = {};
    bool m_conferenceListReceived VN_GUARDED_BY(modelTree) = false;
    bool m_huddletListReceived VN_GUARDED_BY(modelTree) = false;
    bool m_rosterReceived VN_GUARDED_BY(modelTree) = false;
    bool m_lowTraffic VN_GUARDED_BY(modelTree) = false;
    MUTE_STATE m_audioMuteState VN_GUARDED_BY(modelTree) = MUTE_STATE_NOT_MUTED;
    MUTE_STATE m_videoMuteState VN_GUARDED_BY(modelTree) = MUTE_STATE_NOT_MUTED;

    // The permanent models; written by the constructor only.
    ServerObjectList* m_callList = nullptr;
    ServerObjectList* m_resourceList = nullptr;
    ServerObjectList* m_endpointList = nullptr;
    ContactList* m_contactList = nullptr;
    ContactList* m_recentContactsList = nullptr;
    Contact* m_localContact = nullptr;
    Contact* m_serverContact = nullptr;
    LocalVideoSourceList* m_localVideoSourceList = nullptr;
    HuddletList* m_huddletList = nullptr;
    ActivityList* m_activityList = nullptr;

    // Registries by kind (tree lock). Calls, resources, endpoints, huddlets
    // and recent calls enter theirs from their own classes.
    std::set<Contact*> m_contacts VN_GUARDED_BY(modelTree);
    std::set<ServerObject*> m_calls VN_GUARDED_BY(modelTree);
    std::set<ServerObject*> m_resources VN_GUARDED_BY(modelTree);
    std::set<ServerObject*> m_endpoints VN_GUARDED_BY(modelTree);
    std::map<vn_guid, Model*, VnGuidLess> m_huddlets VN_GUARDED_BY(modelTree);
    std::set<const Model*> m_recentCalls VN_GUARDED_BY(modelTree);
    std::atomic<const ContactServices*> m_contactServices{nullptr};

    ServerObject* m_activeEndpoint VN_GUARDED_BY(modelTree) = nullptr;
    bool m_activeEndpointSetLocally VN_GUARDED_BY(modelTree) = false;
    ServerObject* m_activeCall VN_GUARDED_BY(modelTree) = nullptr;
    bool m_activeCallSetLocally VN_GUARDED_BY(modelTree) = false;
    // The participation the active call item names while no call holds it
    // yet (the item can come before the join's answer), and by whom.
    vn_guid m_namedActiveCall VN_GUARDED_BY(modelTree){};
    bool m_namedActiveCallSetLocally VN_GUARDED_BY(modelTree) = false;
    ServerObject* m_viewedResource VN_GUARDED_BY(modelTree) = nullptr;
    // Objects whose connection requests wait for flushActiveConnections.
    std::vector<ServerObject*> m_connectionsToFlush VN_GUARDED_BY(modelTree);
    std::unique_ptr<Branding::BrandingOptions> m_brandingOptions;  // never null
    bool m_turnServersReceived VN_GUARDED_BY(modelTree) = false;
    std::unique_ptr<VnManagementClientMessages::TurnServerList> m_turnServers
        VN_GUARDED_BY(modelTree);  // never null

    const bool m_phone;
    char m_clientDescription[kServerTextSize] = {};
    char m_clientVersion[kServerTextSize] = {};
    char m_localDisplayName[kServerTextSize] = {};
    const bool m_dummySource;
    bool m_guest VN_GUARDED_BY(modelTree) = false;
    VnManagementClientMessages::UserProfile m_userPermissions VN_GUARDED_BY(modelTree){};
    uint32_t m_canary = kModelCanaryAlive;

    friend class Model;
};

// Holds the tree lock of one user models for a scope:
//   TreeLock tree(*m_user);
// unlock() gives it up early, before the models call out of the tree (a
// handler, a send, a twin's delete); lock() takes it again; the destructor
// releases it when held. The mutex debugging reports the line that declares
// the holder, or that calls lock or unlock. Not shared between threads.
class VN_SCOPED_CAPABILITY TreeLock {
public:
    explicit TreeLock(UserModels& user, const char* file = VN_CALLER_FILE,
                      unsigned line = VN_CALLER_LINE) VN_ACQUIRE(modelTree)
        : m_mutex(user.treeMutex()), m_file(file), m_line(line) {
        vn_mutex_lock(m_mutex, m_file, m_line);
    }
    ~TreeLock() VN_RELEASE() {
        if (m_held) vn_mutex_unlock(m_mutex, m_file, m_line);
    }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

    void unlock(const char* file = VN_CALLER_FILE, unsigned line = VN_CALLER_LINE) VN_RELEASE() {
        m_held = false;
        vn_mutex_unlock(m_mutex, file, line);
    }
    void lock(const char* file = VN_CALLER_FILE, unsigned line = VN_CALLER_LINE) VN_ACQUIRE() {
        m_file = file;
        m_line = line;
        vn_mutex_lock(m_mutex, m_file, m_line);
        m_held = true;
    }

private:
    VnMutex* const m_mutex;
    const char* m_file;
    unsigned m_line;
    bool m_held = true;
};

// Splits a known scheme off address: "sip:" 2, "xmpp:" 1, "phone:" 3,
// "mailto:" 4 (exactly, in lower case). True and the scheme removed when one
// matched; else false, type 0 and the address unchanged. Any thread.
bool parseUriScheme(std::string* address, uint32_t* type);

// Contact-method types: 0 none, 1 XMPP, 2 SIP, 3 phone, 4 mailto, 5 meeting.
enum CONTACT_METHOD_TYPE : uint32_t {
    CONTACT_METHOD_TYPE_NONE = 0,
    CONTACT_METHOD_TYPE_XMPP = 1,
    CONTACT_METHOD_TYPE_SIP = 2,
    CONTACT_METHOD_TYPE_PHONE = 3,
    CONTACT_METHOD_TYPE_MAILTO = 4,
    CONTACT_METHOD_TYPE_MEETING = 5,
};
// 1 to 4 unchanged, anything else 0.
CONTACT_METHOD_TYPE contactMethodTypeFromWire(uint32_t value);
// 0 to 4 unchanged into value; false (value untouched) for a type that has no
// wire value.
bool contactMethodTypeToWire(CONTACT_METHOD_TYPE type, uint32_t* value);

}  // namespace Models
}  // namespace ClientCore
