/*
 * Models one server-side resource, a SIP endpoint or an RDP desktop, from creation through
 * activation and viewing to deletion. User operations copy what they need under the tree lock,
 * release it and then call the ResourceServices registered for the tree. Reports from the resource
 * list and the device list change the GUID slots under the lock and queue events. applyEvent later
 * works out the new state from those slots, the media session and the creating flag, and sends
 * follow-up requests once the lock is released. The media session reaches the resource through a
 * forwarder that is detached before the resource goes.
 */
#include "client_core/models/resource.h"

// Before the models' headers, which declare a ClientCore::Xmpp namespace that
// would capture its Xmpp names.
#include "client_core/session_api/resource_list_interface.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "client_core/models/local_video_source.h"
#include "client_core/models/src/text_copy.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {

namespace {

// The longest search text matchesSearch accepts; a longer one matches nothing.
constexpr size_t kMaxSearchText = 256;

// A static inside a function is built on first use, so code that runs during static initialisation
// can already call this.
VnStdMutex& resourceServicesMutex() {
    static VnStdMutex mutex;
    return mutex;
}

// Access needs resourceServicesMutex. The map does not own the services; setResourceServices with
// null takes an entry out.
std::map<UserModels*, ResourceServices*>& resourceServicesByTree() {
    static std::map<UserModels*, ResourceServices*> services;
    return services;
}

// Secrets must not linger in freed memory; the compiler may not drop this
// store.
void wipe(void* data, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--) *p++ = 0;
}

// A prefix of length 0 matches whatever text is not null, so an empty search finds everything.
bool beginsNocase(const char* text, const char* prefix, size_t prefixLength) {
    return text && std::strlen(text) >= prefixLength &&
           strncasecmp(text, prefix, prefixLength) == 0;
}

}  // namespace

ResourceListEntryData readResourceListEntry(const VnControl::ResourceListEntryInterface& entry) {
    ResourceListEntryData data;
    // A getter that reports failure may have left its output partly written, so the value is reset
    // to zeros here and for the parameters below.
    if (!entry.getConfiguredGuid(&data.configuredGuid)) data.configuredGuid = vn_guid{};
    // Whatever is not TYPE_RDP is treated as a SIP endpoint.
    data.kind = entry.getType() == VnControl::ResourceListEntryInterface::TYPE_RDP
                    ? ServerObject::RESOURCE_KIND_RDP
                    : ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
    data.lastUsed = entry.getLastUsed();
    if (data.kind == ServerObject::RESOURCE_KIND_RDP) {
        if (!entry.getRdpParameters(&data.rdp)) data.rdp = {};
    } else if (!entry.getSipParameters(&data.sip)) {
        data.sip = {};
    }
    // The URI is later read as a C string, so it is terminated here regardless of what the entry
    // delivered.
    data.sip.uri[sizeof data.sip.uri - 1] = '\0';
    data.activeGuidCount = entry.getActiveGuids(data.activeGuids, 2);
    // The reported count may exceed the two slots offered, and later loops use it as an index
    // limit.
    if (data.activeGuidCount > 2) data.activeGuidCount = 2;
    return data;
}

// The mutex covers the map only. getResourceServices hands out the bare pointer, so the services
// must stay alive until calls already using them are done, even after they are unregistered.
void setResourceServices(UserModels* user, ResourceServices* services) {
    VnStdLock hold(resourceServicesMutex());
    if (services)
        resourceServicesByTree()[user] = services;
    else
        resourceServicesByTree().erase(user);
}

// The handler of one create request; deletes itself after its answer.
class Resource::Creator : public ResourceCreationHandler {
public:
    // Only one of the two answers may arrive, since each deletes the object. If the request is
    // never sent, sendCreate deletes it instead.
    explicit Creator(Resource* resource) : m_resource(resource) {}
    void createSucceeded(const vn_guid& configuredGuid) override {
        m_resource->createAnswered(true, configuredGuid);
        delete this;
    }
    void createFailed() override {
        m_resource->createAnswered(false, vn_guid{});
        delete this;
    }

private:
    Resource* const m_resource;  // kept alive by its creating flag
};

// The media session's handler: takes the tree lock before it looks at its
// resource, which clears the pointer (under the same lock) when it goes.
class Resource::SessionForwarder : public ResourceMediaSessionHandler {
public:
    // The media session shares ownership of this object, so it can outlive the resource. A late
    // callback then finds m_resource null under the lock and does nothing.
    SessionForwarder(UserModels* user, Resource* resource) : m_user(user), m_resource(resource) {}
    void sessionConnected() override {
        TreeLock tree(*m_user);
        if (m_resource) m_resource->sessionConnected();
    }
    // Does not touch the resource and so needs no lock.
    bool streamsSelected() override { return true; }
    void sessionFailed(uint32_t code) override {
        TreeLock tree(*m_user);
        if (m_resource) m_resource->sessionFailed(code);
    }
    void mediaFailed() override {
        TreeLock tree(*m_user);
        if (m_resource) m_resource->mediaFailed();
    }
    // Tree lock held.
    void detach() { m_resource = nullptr; }

private:
    UserModels* const m_user;  // outlives every model of its tree
    Resource* m_resource;      // tree lock
};

// With an entry the resource starts out known to the server and is registered at once. Without one
// it stays blank and unregistered until sendCreate fills it in.
Resource::Resource(UserModels* user, const ResourceListEntryData* entry)
    : ServerObjectBase(user, "Resource"),
      m_sessionHandler(std::make_shared<SessionForwarder>(user, this)) {
    if (entry) {
        setConfiguredGuid(&entry->configuredGuid);
        const uint32_t count = entry->activeGuidCount < 2 ? entry->activeGuidCount : 2;
        setManagementListGuids(entry->activeGuids, count);
        m_lastUsed = entry->lastUsed;
        // The state is set directly, without an event. One or two active GUIDs mean active, none
        // means inactive.
        m_state = count > 0 ? RESOURCE_STATE_ACTIVE : RESOURCE_STATE_INACTIVE;
        takeDetails(entry->kind, &entry->sip, &entry->rdp);
        // Must follow takeDetails, because the registry is chosen by m_kind.
        enterRegistry();
    }
}

Resource::~Resource() {
    checkLockHeld();
    VN_MODEL_CHECK(m_user, kModelsSourcePath, isDestroySignalled());
    // Done under the tree lock, which the forwarder also takes, so no callback can be using the
    // resource while it is being taken apart.
    m_sessionHandler->detach();
    if (ResourceMediaSession* session = takeMediaSession()) {
        // The tree lock is held here and the session's operations take the
        // media sessions' lock, which comes first.
        if (ResourceServices* s = services())
            s->discardMediaSession(session);
        else
            session->destroy();
    }
    // Both records can hold the desktop's credentials, the pending one if its event was never
    // applied.
    wipe(&m_rdp, sizeof m_rdp);
    wipe(&m_pendingRdp, sizeof m_pendingRdp);
}

ResourceServices* getResourceServices(UserModels* user) {
    VnStdLock hold(resourceServicesMutex());
    auto it = resourceServicesByTree().find(user);
    return it == resourceServicesByTree().end() ? nullptr : it->second;
}

// The source is either a monitor or a window, and the two flags are always opposite: a monitor
// source passes false for the window and true for the monitor.
void grabScreenOf(ResourceServices* services, const LocalVideoSource* source, bool withSound) {
    if (!services || !source) return;
    services->setScreenGrabOptions(!source->isMonitor(), source->getWindow(), source->isMonitor(),
                                   source->getMonitor(), withSound);
}

namespace {

Resource* resourceByActiveGuid(UserModels* user, const vn_guid& activeGuid) {
    // The active GUID does not tell the kind, so both registries are tried. The cast gives null
    // for an object that is not a Resource and also when nothing was found.
    ServerObject* found = user->findByActiveGuid(activeGuid, UserModels::REGISTRY_ENDPOINTS);
    if (!found) found = user->findByActiveGuid(activeGuid, UserModels::REGISTRY_RESOURCES);
    return dynamic_cast<Resource*>(found);
}

}  // namespace

void deviceResourceReported(UserModels* user, const vn_guid& activeGuid, bool connected) {
    TreeLock tree(*user);
    Resource* resource = resourceByActiveGuid(user, activeGuid);
    if (!resource) {
        user->logRefusedInput("Device entry of unknown resource %G dropped\n", &activeGuid);
        return;
    }
    // The GUID is noted before the connection flag and the evaluation, so that the queued events
    // find the slot already filled.
    resource->addActiveGuidFromDeviceList(activeGuid);
    resource->updateConnectedFromDeviceList(connected);
    resource->queueStateEvaluation();
}

void deviceResourceRemoved(UserModels* user, const vn_guid& activeGuid) {
    TreeLock tree(*user);
    Resource* resource = resourceByActiveGuid(user, activeGuid);
    if (!resource) return;
    // The slot is cleared first, so that the steps below judge the resource without this GUID.
    resource->removeActiveGuidFromDeviceList(activeGuid);
    resource->deviceListEntryRemoved();
    // The resource list may have dropped the entry while the device list
    // still held the GUID: the resource leaves its list now.
    user->dropUnlistedResource(resource);
    resource->queueStateEvaluation();
    // Comes last because it may start the destruction; the resource is not used after it.
    resource->checkDestroy();
}

ResourceServices* Resource::services() const {
    return getResourceServices(m_user);
}

void Resource::enterRegistry() {
    // Registration happens once. The kind picks the registry and must therefore be set before this
    // call and not change after it.
    if (m_registered) return;
    m_registered = true;
    m_user->registerServerObject(this, m_kind == RESOURCE_KIND_RDP
                                           ? UserModels::REGISTRY_RESOURCES
                                           : UserModels::REGISTRY_ENDPOINTS);
}

// Copies only the record that fits the kind. A null record leaves the stored one as it was.
void Resource::takeDetails(uint32_t kind,
                           const VnManagementClientMessages::SipConnectionParameters* sip,
                           const VnManagementClientMessages::RdpConnectParameters* rdp) {
    m_kind = kind;
    if (kind == RESOURCE_KIND_RDP) {
        if (rdp) m_rdp = *rdp;
    } else if (sip) {
        m_sip = *sip;
        m_sip.uri[sizeof m_sip.uri - 1] = '\0';
    }
}

// The callers here hold the tree lock. The connected flag is read only for connection status
// events.
void Resource::queue(uint32_t kind, bool connected) {
    auto event = std::make_unique<ServerObjectEvent>(kind);
    event->connected = connected;
    queueEvent(std::move(event));
}

// Without the tree lock the answer is false, whoever the active endpoint is. setLocally is passed
// on to be filled by activeEndpointLocked.
bool Resource::isActiveEndpoint(bool* setLocally) {
    return m_user->checkLockHeld(kModelsSourcePath, __LINE__) &&
           m_user->activeEndpointLocked(setLocally) == this;
}

// ---- readers ----------------------------------------------------------------------

void Resource::getUri(char* buffer, size_t length, uint32_t* screens) const {
    copyCut(buffer, length, m_sip.uri);
    if (screens) *screens = m_sip.numScreens;
}

// The request carries the whole record, so it starts from the current values and replaces the one
// named property. "uri" and "screens" exist only for SIP endpoints, "hostname", "username" and
// "password" only for desktops. On false the output is untouched.
bool Resource::modifyRequest(const char* property, const char* value,
                             VnManagementClientMessages::ResourceModifyRequest* out) const {
    const vn_guid* configured = getConfiguredGuid();
    if (!out || !property || !configured) return false;
    if (!value) value = "";
    VnManagementClientMessages::ResourceModifyRequest request{};
    request.guid = *configured;
    request.type = m_kind == RESOURCE_KIND_RDP ? VnManagementClientMessages::RESOURCE_TYPE_RDP
                                               : VnManagementClientMessages::RESOURCE_TYPE_SIP;
    copyCut(request.name, sizeof request.name, cutUtf8(getName().c_str(), 255).c_str());
    request.parameters.sip = m_sip;
    request.parameters.rdp = m_rdp;
    const bool sip = m_kind == RESOURCE_KIND_SIP_ENDPOINT;
    if (strcmp(property, "name") == 0) {
        copyCut(request.name, sizeof request.name, cutUtf8(value, 255).c_str());
    } else if (sip && strcmp(property, "uri") == 0) {
        copyCut(request.parameters.sip.uri, sizeof request.parameters.sip.uri, value);
    } else if (sip && strcmp(property, "screens") == 0) {
        char* end = nullptr;
        const unsigned long screens = strtoul(value, &end, 10);
        // The whole text has to be a number that fits 32 bits: "2" is taken, while "", "2x" and,
        // where unsigned long has 64 bits, "4294967296" are refused.
        if (end == value || *end != '\0' || screens > 0xffffffffu) return false;
        request.parameters.sip.numScreens = static_cast<uint32_t>(screens);
    } else if (!sip && strcmp(property, "hostname") == 0) {
        copyCut(request.parameters.rdp.hostname, sizeof request.parameters.rdp.hostname, value);
    } else if (!sip && strcmp(property, "username") == 0) {
        copyCut(request.parameters.rdp.username, sizeof request.parameters.rdp.username, value);
    } else if (!sip && strcmp(property, "password") == 0) {
        copyCut(request.parameters.rdp.password, sizeof request.parameters.rdp.password, value);
    } else {
        return false;
    }
    *out = request;
    wipe(&request, sizeof request);
    return true;
}

// True means the text is the endpoint's URI, false that it is a placeholder. A desktop gets the
// placeholder here even if it has a hostname.
bool Resource::getName(char* buffer, size_t size) const {
    if (m_kind == RESOURCE_KIND_SIP_ENDPOINT && m_sip.uri[0] != '\0') {
        copyCut(buffer, size, m_sip.uri);
        return true;
    }
    copyCut(buffer, size,
            m_kind == RESOURCE_KIND_SIP_ENDPOINT ? "Unnamed endpoint" : "Unnamed desktop");
    return false;
}

// The most recently used comes first: a resource last used at 100 compared with one at 200 gives 1
// and sorts behind it. With equal times endpoints precede desktops, and endpoints are ordered by
// URI. Two desktops with equal times compare as equal.
int Resource::compare(const Resource& other) const {
    // The whole times: a difference beyond 32 bits must not wrap into the
    // wrong order.
    if (m_lastUsed != other.m_lastUsed) return other.m_lastUsed > m_lastUsed ? 1 : -1;
    const bool sip = m_kind == RESOURCE_KIND_SIP_ENDPOINT;
    const bool otherSip = other.m_kind == RESOURCE_KIND_SIP_ENDPOINT;
    if (sip != otherSip) return sip ? -1 : 1;
    if (sip) return std::strcmp(m_sip.uri, other.m_sip.uri);
    return 0;
}

bool Resource::matchesSearch(const char* text) const {
    if (!text) return false;
    // Looks at one character more than the limit, which is enough to tell a text that is too long
    // without scanning all of it.
    const size_t length = strnlen(text, kMaxSearchText + 1);
    if (length > kMaxSearchText) return false;
    return beginsNocase(getName().c_str(), text, length) ||
           (m_kind == RESOURCE_KIND_SIP_ENDPOINT && beginsNocase(m_sip.uri, text, length));
}

bool Resource::canConnectTo(const ServerObject* peer) const {
    if (!peer) return false;
    // A call can be joined by either kind of resource. Any other peer has to be a SIP endpoint.
    if (peer->getKind() == KIND_CALL) return true;
    return peer->getResourceKind() == RESOURCE_KIND_SIP_ENDPOINT;
}

// The result says whether there is a SIP endpoint with screens, not whether the output was filled.
// An endpoint with 2 screens gives main, presentation and true; a desktop gives main only and
// false; an endpoint with 0 screens gives neither and false.
bool Resource::getConnectionParameters(
    VnManagementClientMessages::ResourceConnectionParameters* out) const {
    const bool screens = m_kind == RESOURCE_KIND_SIP_ENDPOINT && m_sip.numScreens > 0;
    if (out) {
        *out = VnManagementClientMessages::ResourceConnectionParameters{};
        out->layout = VnMessages::LAYOUT_NONE;
        out->main = m_kind == RESOURCE_KIND_RDP || screens;
        out->presentation = screens;
    }
    return screens;
}

// ---- user operations ----------------------------------------------------------------

bool Resource::sendCreate(uint32_t kind, const char* name,
                          const VnManagementClientMessages::SipConnectionParameters* sip,
                          const VnManagementClientMessages::RdpConnectParameters* rdp) {
    ResourceCreateRequest request;
    TreeLock tree(*m_user);
    // Set under the lock before the request goes out. While it is set, possiblyDestroy refuses,
    // which keeps the bare pointer in the Creator valid.
    m_creating = true;
    m_state = RESOURCE_STATE_CREATING;
    takeDetails(kind, sip, rdp);
    enterRegistry();
    request.kind = m_kind;
    request.name = cutUtf8(name ? name : "", 255);
    request.sip = m_sip;
    request.rdp = m_rdp;
    // Released before the service is called: createAnswered takes this lock, and the answer may
    // come on another thread before the send returns.
    tree.unlock();
    ResourceServices* s = services();
    auto* creator = new Creator(this);
    const bool sent = s && s->sendResourceCreate(request, creator);
    // This copy may contain the desktop's password and is no longer needed once the request was
    // handed over.
    wipe(&request.rdp, sizeof request.rdp);
    // A false result means the services did not keep the handler, so no answer will come to delete
    // it.
    if (!sent) delete creator;
    return sent;
}

void Resource::createAnswered(bool succeeded, const vn_guid& configuredGuid) {
    TreeLock tree(*m_user);
    // The Creator is about to delete itself, so from here on the resource may be destroyed like
    // any other.
    m_creating = false;
    if (succeeded) {
        // The list may bring the entry before the answer: the resource made
        // from it then gives way to this one, which the user holds.
        auto* early = dynamic_cast<Resource*>(m_user->findByConfiguredGuid(
            configuredGuid, m_kind == RESOURCE_KIND_RDP ? UserModels::REGISTRY_RESOURCES
                                                        : UserModels::REGISTRY_ENDPOINTS));
        // Comes after the search above, which could otherwise find this resource instead of the
        // early one.
        setConfiguredGuid(&configuredGuid);
        if (early && early != this) takeOverEntryOf(early);
        m_user->addResourceToList(this);
        queue(SERVER_OBJECT_EVENT_STATE_CHANGED);
    } else if (!isDestroySignalled()) {
        signalDestroy();
    }
}

// Moves everything the early resource learned over to this one: it collects the details and GUIDs,
// strips them from the early one and lets it go, then feeds them in through the normal update
// path. The tree lock is held throughout by createAnswered.
void Resource::takeOverEntryOf(Resource* early) {
    ResourceListEntryData entry;
    entry.configuredGuid = *getConfiguredGuid();
    // Details that still wait for their info event are newer than the applied ones and take
    // precedence.
    entry.kind = early->m_pendingDetails ? early->m_pendingKind : early->m_kind;
    entry.lastUsed = early->m_lastUsed;
    entry.sip = early->m_pendingDetails ? early->m_pendingSip : early->m_sip;
    entry.rdp = early->m_pendingDetails ? early->m_pendingRdp : early->m_rdp;
    std::vector<vn_guid> onDeviceList;
    for (size_t i = 0; i < kActiveGuidSlots; ++i) {
        const ActiveGuidSlot& slot = early->activeGuidSlot(i);
        // A GUID can be on both lists at once, so the two memberships are collected separately.
        // The entry has room for two management GUIDs.
        if (slot.onManagementList && entry.activeGuidCount < 2)
            entry.activeGuids[entry.activeGuidCount++] = slot.guid;
        if (slot.onDeviceList) onDeviceList.push_back(slot.guid);
    }
    const bool connected = early->m_reportedConnected;
    // The early resource gives up its GUIDs before this one receives them from the entry, so
    // lookups do not meet two owners.
    early->setConfiguredGuid(nullptr);
    early->setManagementListGuids(nullptr, 0);
    for (const vn_guid& guid : onDeviceList) {
        early->removeActiveGuidFromDeviceList(guid);
        addActiveGuidFromDeviceList(guid);
    }
    m_user->dropUnlistedResource(early);
    early->queueStateEvaluation();
    // The early resource may go from here on; its values were copied above.
    early->checkDestroy();
    updateFromResourceListEntry(entry);
    wipe(&entry.rdp, sizeof entry.rdp);
    // The connection flag means something only if the device list had reported one of the GUIDs.
    if (!onDeviceList.empty()) updateConnectedFromDeviceList(connected);
}

void Resource::activate() {
    TreeLock tree(*m_user);
    if (findActiveGuid(nullptr, false)) {
        tree.unlock();
        vn_stdout_printf("Trying to activate an already activated resource\n");
        return;
    }
    const vn_guid* configured = getConfiguredGuid();
    // The GUID is copied because the pointer leads into the resource and is good only while the
    // lock is held.
    const vn_guid guid = configured ? *configured : vn_guid{};
    tree.unlock();
    if (ResourceServices* s = services()) s->sendActivateResource(guid);
}

void Resource::deactivate() {
    // Deactivation addresses the running instance by its active GUID, while activate, modify and
    // requestDelete use the configured one.
    vn_guid active{};
    TreeLock tree(*m_user);
    const bool found = findActiveGuid(&active, false);
    tree.unlock();
    if (!found) {
        vn_stdout_printf("Trying to deactivate an inactive resource\n");
        return;
    }
    if (ResourceServices* s = services()) s->sendDeactivateResource(active);
}

// Here name is the name of the property to change. It is cut before sending, while the value is
// passed on as given.
void Resource::modify(const char* name, const char* value) {
    TreeLock tree(*m_user);
    const vn_guid* configured = getConfiguredGuid();
    const vn_guid guid = configured ? *configured : vn_guid{};
    tree.unlock();
    const std::string cutName = cutUtf8(name ? name : "", 255);
    if (ResourceServices* s = services()) s->sendResourceModify(guid, cutName.c_str(), value);
}

void Resource::requestDelete() {
    TreeLock tree(*m_user);
    const vn_guid* configured = getConfiguredGuid();
    const vn_guid guid = configured ? *configured : vn_guid{};
    tree.unlock();
    // Without a configured GUID the server does not know the resource yet, so there is nothing to
    // delete.
    if (vn_guid_null(&guid)) return;
    if (ResourceServices* s = services()) s->sendResourceDestroy(guid);
}

// Hands the session to the caller, who must then destroy it. Clearing the pointer first ensures
// that no one else here finds it and ends it a second time.
ResourceMediaSession* Resource::takeMediaSession() {
    ResourceMediaSession* session = m_mediaSession;
    m_mediaSession = nullptr;
    m_sessionConnected = false;
    return session;
}

void Resource::presentLocalSource(LocalVideoSource* source) {
    // Presenting the same source again changes nothing, and neither does null when nothing is
    // presented.
    if (source == m_presentedSource) return;
    m_presentedSource = source;
    ResourceServices* s = services();
    if (!source) {
        if (ResourceMediaSession* session = takeMediaSession()) {
            // The streams are withdrawn before the session that carries them is ended.
            session->advertiseStreams(false, false, false);
            session->destroy();
        }
        return;
    }
    if (m_mediaSession || !s) return;
    vn_guid active{};
    TreeLock tree(*m_user);
    const bool found = findActiveGuid(&active, false);
    // A shared copy, so the forwarder stays alive for the session independently of the resource.
    const std::shared_ptr<SessionForwarder> handler = m_sessionHandler;
    tree.unlock();
    // A session is made only for an active GUID: without one the source is
    // kept and nothing is presented.
    if (!found) return;
    // Called without the tree lock, because the media sessions' lock has to be taken before it.
    m_mediaSession = s->findOrCreateMediaSession(active, handler);
    if (!m_mediaSession) return;
    // The grab options must be in place before the stream is advertised, so that it starts with
    // the right window or monitor.
    grabScreenOf(s, source);
    m_mediaSession->advertiseStreams(false, true, false);
}

void Resource::derequestMedia() {
    if (!m_mediaSession) {
        vn_stdout_printf("Can't derequest media from resource; media not active\n");
        return;
    }
    // Taken out first, so the event queued below finds no session and the state falls from viewing
    // back to active.
    ResourceMediaSession* session = takeMediaSession();
    session->clearStreamSelection();
    session->advertiseStreams(false, false, false);
    session->destroy();
    // The lock is taken only now, after the session calls, and is needed for the event queue.
    TreeLock tree(*m_user);
    queue(SERVER_OBJECT_EVENT_STATE_CHANGED);
}

// ---- writers ------------------------------------------------------------------------

void Resource::updateFromResourceListEntry(const ResourceListEntryData& entry) {
    if (!checkLockHeld()) return;
    setConfiguredGuid(&entry.configuredGuid);
    const uint32_t count = entry.activeGuidCount < 2 ? entry.activeGuidCount : 2;
    setManagementListGuids(entry.activeGuids, count);
    // With no active GUID left on the management list the connection counts as gone, and this is
    // queued ahead of the state change.
    if (count == 0 && m_connected) queue(SERVER_OBJECT_EVENT_CONNECTION_STATUS, false);
    queue(SERVER_OBJECT_EVENT_STATE_CHANGED);
    m_lastUsed = entry.lastUsed;
    // The details are parked until the info event is applied. If another entry arrives before
    // that, it overwrites them; the first event then applies the newest values and the second
    // finds nothing pending.
    m_pendingDetails = true;
    m_pendingKind = entry.kind;
    m_pendingSip = entry.sip;
    m_pendingRdp = entry.rdp;
    queue(SERVER_OBJECT_EVENT_INFO_CHANGED);
}

void Resource::updateConnectedFromDeviceList(bool connected) {
    if (!checkLockHeld()) return;
    // Holds the latest report at once, while m_connected changes only when the event is applied.
    // takeOverEntryOf reads the reported value.
    m_reportedConnected = connected;
    if (connected != m_connected) queue(SERVER_OBJECT_EVENT_CONNECTION_STATUS, connected);
}

void Resource::deviceListEntryRemoved() {
    if (!checkLockHeld()) return;
    // Without a device list entry there is no report to rely on, so it falls back to not
    // connected.
    m_reportedConnected = false;
    if (m_connected) queue(SERVER_OBJECT_EVENT_CONNECTION_STATUS, false);
}

// The activation is treated as failed; the event then withdraws the published endpoint if this
// resource was or was becoming it.
void Resource::managementGuidDropped() {
    if (!checkLockHeld()) return;
    queue(SERVER_OBJECT_EVENT_ACTIVATE_FAILED);
}

// ---- the media session's handler ------------------------------------------------------

void Resource::sessionConnected() {
    if (!checkLockHeld()) return;  // the forwarder holds it
    queue(SERVER_OBJECT_EVENT_SESSION_CONNECTED);
}

void Resource::sessionFailed(uint32_t) {
    vn_stdout_printf("Todo: sessionFailed for Resources\n");
}

void Resource::mediaFailed() {
    vn_stdout_printf("Todo: mediaFailed for Resources\n");
}

// ---- events ----------------------------------------------------------------------------

bool Resource::applyEvent(ServerObjectEvent* event) {
    // Each case takes the tree lock itself where it needs it. False means nothing changed: the
    // same state, the same connection flag or an unknown kind of event.
    switch (event->kind) {
        case SERVER_OBJECT_EVENT_INFO_CHANGED: {
            TreeLock tree(*m_user);
            if (event->hasName) setName(event->name.c_str());
            if (m_pendingDetails) {
                // The kind decided the registry and stays fixed, so details of the other kind are
                // dropped.
                if (m_pendingKind == m_kind) {
                    if (m_kind == RESOURCE_KIND_RDP)
                        m_rdp = m_pendingRdp;
                    else
                        takeDetails(m_kind, &m_pendingSip, nullptr);
                }
                // The parked credentials are cleared whether they were applied or dropped.
                wipe(&m_pendingRdp, sizeof m_pendingRdp);
                m_pendingDetails = false;
            }
            return true;
        }
        case SERVER_OBJECT_EVENT_STATE_CHANGED: {
            TreeLock tree(*m_user);
            ResourceMediaSession* gone = nullptr;  // destroyed without the lock
            RESOURCE_STATE state;
            // The state is worked out anew instead of being carried by the event, so several
            // queued events end in the same result. An active GUID gives viewing with a media
            // session and active without. Otherwise the session is taken away, and a configured
            // GUID gives inactive, a running create request creating, and neither gives
            // nonexistent.
            if (findActiveGuid(nullptr, true)) {
                state = m_mediaSession ? RESOURCE_STATE_VIEWING : RESOURCE_STATE_ACTIVE;
            } else {
                gone = takeMediaSession();
                state = getConfiguredGuid() ? RESOURCE_STATE_INACTIVE
                        : m_creating        ? RESOURCE_STATE_CREATING
                                            : RESOURCE_STATE_NONEXISTENT;
            }
            const RESOURCE_STATE old = m_state;
            event->newState = state;
            event->oldState = old;
            if (state == old) {
                tree.unlock();
                // A session taken out above must be ended even when the state is the same, as
                // nothing else refers to it any more.
                if (gone) gone->destroy();
                return false;
            }
            m_state = state;
            bool activateAgain = false;
            bool publishNone = false;
            bool publishActive = false;
            vn_guid active{};
            const vn_guid* configured = getConfiguredGuid();
            const vn_guid configuredGuid = configured ? *configured : vn_guid{};
            // A resource that dropped to inactive while it was to become the active endpoint is
            // activated again. If it already was the active endpoint, that is withdrawn instead.
            if (state == RESOURCE_STATE_INACTIVE) {
                if (m_becomingActiveEndpoint)
                    activateAgain = true;
                else if (isActiveEndpoint())
                    publishNone = true;
            } else if (state == RESOURCE_STATE_ACTIVE && m_becomingActiveEndpoint) {
                // The wait is over: the GUID is copied for publishing and the flag cleared, so a
                // later change to active does not publish again.
                publishActive = findActiveGuid(&active, false);
                m_becomingActiveEndpoint = false;
            }
            // The decisions and GUIDs were copied under the lock; the session and the services are
            // called without it.
            tree.unlock();
            if (gone) gone->destroy();
            ResourceServices* s = services();
            if (s && activateAgain) s->sendActivateResource(configuredGuid);
            if (s && publishNone) s->publishActiveEndpoint(nullptr, false, false);
            if (s && publishActive) s->publishActiveEndpoint(&active, false, false);
            return true;
        }
        case SERVER_OBJECT_EVENT_SESSION_CONNECTED:
            m_sessionConnected = true;
            return true;
        case SERVER_OBJECT_EVENT_CONNECTION_STATUS: {
            // Under the lock: the device list compares with it on its thread.
            TreeLock tree(*m_user);
            if (event->connected == m_connected) {
                return false;
            }
            m_connected = event->connected;
            bool setLocally = false;
            // Connections are made only if the endpoint was chosen locally and has just come
            // online; one that went offline falls through to the updates below.
            if (isActiveEndpoint(&setLocally) && setLocally && m_connected)
                m_user->connectActiveEndpointLocked(this);
            // Flushing the connections and updating the mute states both happen after the lock is
            // released.
            tree.unlock();
            m_user->flushActiveConnections();
            m_user->updateMuteStates(true);
            return true;
        }
        case SERVER_OBJECT_EVENT_ACTIVATE_FAILED: {
            TreeLock tree(*m_user);
            // Covers an endpoint already in use and one still waiting for its activation. For
            // other resources a failed activation publishes nothing.
            const bool publishNone = isActiveEndpoint() || m_becomingActiveEndpoint;
            tree.unlock();
            if (publishNone)
                if (ResourceServices* s = services())
                    s->publishActiveEndpoint(nullptr, false, false);
            return true;
        }
        default:
            return false;
    }
}

bool Resource::possiblyDestroy() {
    // The Creator still points to this resource and will call createAnswered on it, so it has to
    // survive until then.
    if (m_creating) return false;
    return ServerObjectBase::possiblyDestroy();
}

void Resource::dump(TextWriter* writer) {
    if (!checkLockHeld()) return;
    char name[256];
    getName(name, sizeof name);
    writer->printf("  %s\n", name);
    writer->printf("  Last used: %L64d\n", m_lastUsed);
    if (m_kind == RESOURCE_KIND_SIP_ENDPOINT) {
        writer->printf("  SIP\n");
        writer->printf("  Num screens: %u\n", m_sip.numScreens);
        writer->printf("  URI: %s\n", m_sip.uri);
        writer->printf("  Connected: %u\n", m_connected ? 1u : 0u);
    } else {
        // Only the kind: the desktop's record holds its credentials.
        writer->printf("  RDP\n");
    }
    static const char* const kStates[] = {"  Nonexistent\n", "  Creating\n", "  Failure\n",
                                          "  Inactive\n",    "  Active\n",   "  Viewing\n"};
    // The table follows the order of the state values, with viewing as the last. The test keeps a
    // larger value from reading past its end, so a new state needs a text here and a new limit.
    if (m_state <= RESOURCE_STATE_VIEWING) writer->printf("%s", kStates[m_state]);
    if (isActiveEndpoint()) writer->printf("  Active endpoint\n");
    if (m_becomingActiveEndpoint) writer->printf("  Becoming active endpoint\n");
    ServerObjectBase::dump(writer);
}

}  // namespace Models
}  // namespace ClientCore
