// UserModels: the account's active call and active endpoint, the object
// viewed while no call is active, the presentation of local sources through
// them, the sign-out clean-up, the branding record and the TURN servers.
//
// The active call and endpoint are the account's: this client publishes a
// choice on the account's state and takes it over only when the item comes
// back (the user-level events 0 and 1, popped on the GUI thread). The client
// that chose them connects the endpoint to the call (or to the viewed
// object while no call is active) and disconnects them again.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/local_video_source.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/resource.h"
#include "client_core/models/src/text_copy.h"
#include "client_core/models/user_models.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace Models {
namespace {

// The cast gives null both for a null object and for one that is not a ServerObjectBase, so
// callers test the result rather than the argument.
ServerObjectBase* objectBase(ServerObject* object) {
    return dynamic_cast<ServerObjectBase*>(object);
}

// Null is accepted and comes back as null. The kind is tested before the cast, so an object of
// another kind yields null.
Resource* objectAsResource(ServerObject* object) {
    return object && object->getKind() == ServerObject::KIND_RESOURCE
               ? dynamic_cast<Resource*>(object)
               : nullptr;
}

Call* objectAsCall(ServerObject* object) {
    return object && object->getKind() == ServerObject::KIND_CALL ? dynamic_cast<Call*>(object)
                                                                  : nullptr;
}

}  // namespace

// --- branding and TURN servers -------------------------------------------------

void UserModels::getBrandingOptions(Branding::BrandingOptions* out) {
    if (!out) return;
    // The copy is made under the tree lock, so a concurrent setBrandingOptions cannot change the
    // options halfway through it.
    TreeLock tree(*this);
    *out = *m_brandingOptions;
}

void UserModels::setBrandingOptions(const Branding::BrandingOptions& options) {
    TreeLock tree(*this);
    *m_brandingOptions = options;
}

bool UserModels::getTurnServers(VnManagementClientMessages::TurnServerList* out) {
    TreeLock tree(*this);
    // Until a list has arrived the result is false and out stays untouched. A caller may pass null
    // for out just to ask whether the list is there.
    if (!m_turnServersReceived) return false;
    if (out) *out = *m_turnServers;
    return true;
}

// --- choices of the user ----------------------------------------------------------

bool UserModels::setActiveCall(ServerObject* call) {
    TreeLock tree(*this);
    // m_activeCall is only compared here, not assigned. A successful return means that the choice
    // was accepted, while the field changes later in enterActiveCall.
    if (call == m_activeCall) return true;
    vn_guid active{};
    if (call) {
        ServerObjectBase* base = objectBase(call);
        // The choice is published by GUID, so a call without an active one cannot be published
        // yet.
        if (!base || !base->findActiveGuid(&active, false)) {
            // Not running yet: the call becomes active through its own
            // activation.
            if (Call* c = objectAsCall(call)) c->setShouldBeActiveCall(true);
            call->queueStateEvaluation();
            return true;
        }
    }
    // The GUID has been copied into a local, so nothing of the call is needed once the lock is
    // released. A null call publishes a null pointer, which stands for no active call.
    tree.unlock();
    m_services->publishActiveCall(call ? &active : nullptr);
    return true;
}

bool UserModels::setActiveEndpoint(ServerObject* endpoint) {
    // A null endpoint passes the kind check below and clears the choice. A non-null object that is
    // no SIP endpoint is refused with false before any state is touched.
    Resource* resource = objectAsResource(endpoint);
    if (endpoint &&
        (!resource || resource->getResourceKind() != ServerObject::RESOURCE_KIND_SIP_ENDPOINT))
        return false;
    TreeLock tree(*this);
    if (endpoint == m_activeEndpoint) return true;
    vn_guid active{};
    if (resource && !resource->findActiveGuid(&active, false)) {
        // activate() runs with the tree lock released. The registry can change in that gap, which
        // is why membership in m_endpoints is looked up again after relocking, before the resource
        // is used.
        tree.unlock();
        resource->activate();
        tree.lock();
        // Kept only while the endpoint is still registered.
        if (m_endpoints.count(resource)) resource->setBecomingActiveEndpoint(true);
        // Nothing has been published on this path. The flag set above only records that the
        // endpoint is meant to become the active one.
        return true;
    }
    tree.unlock();
    if (ResourceServices* services = getResourceServices(this))
        services->publishActiveEndpoint(resource ? &active : nullptr, false, false);
    return true;
}

bool UserModels::setViewedResource(ServerObject* object) {
    {
        TreeLock tree(*this);
        if (object == m_viewedResource) return true;
        // The viewed object is tied to the endpoint only while no call is active. This must run
        // before m_viewedResource is overwritten, since afterwards the old object could no longer
        // be found to disconnect it.
        if (!m_activeCall && m_activeEndpoint && m_viewedResource) {
            if (ServerObjectBase* viewed = objectBase(m_viewedResource)) {
                viewed->disconnectFrom(m_activeEndpoint);
                // The request is only noted under the lock. flushActiveConnections sends it once
                // the scope has ended.
                m_connectionsToFlush.push_back(viewed);
            }
        }
        m_viewedResource = object;
        // The same condition as for the old object applies, so with an active call the viewed
        // object changes without any connection being made or dropped.
        if (!m_activeCall && m_activeEndpoint && object) {
            if (ServerObjectBase* viewed = objectBase(object)) {
                viewed->requestConnection(m_activeEndpoint);
                m_connectionsToFlush.push_back(viewed);
            }
        }
    }
    flushActiveConnections();
    return true;
}

ServerObject* UserModels::getViewedResource() {
    TreeLock tree(*this);
    return m_viewedResource;
}

// An active call takes precedence over the endpoint, and with neither nothing happens. A null
// source ends the presentation. The endpoint branch has no use for withSound and reports the
// change itself, for a null source as well.
void UserModels::presentLocalSource(LocalVideoSource* source, bool withSound) {
    TreeLock tree(*this);
    Call* call = objectAsCall(m_activeCall);
    Resource* endpoint = objectAsResource(m_activeEndpoint);
    tree.unlock();
    if (call) {
        // A started presentation is reported by the call itself.
        call->presentLocalSource(source, withSound);
        // The call reports only a start, so the end of a presentation has to be queued here.
        if (!source) {
            tree.lock();
            queueEvent(Event::localSourcePresented(nullptr));
        }
    } else if (endpoint) {
        endpoint->presentLocalSource(source);
        tree.lock();
        queueEvent(Event::localSourcePresented(source));
    }
}

LocalVideoSource* UserModels::getPresentedLocalSource() {
    TreeLock tree(*this);
    Call* call = objectAsCall(m_activeCall);
    Resource* endpoint = objectAsResource(m_activeEndpoint);
    // The endpoint is asked while the lock is held, the call only after it is released. When both
    // are active the call's answer wins and this value is dropped.
    LocalVideoSource* presented = endpoint ? endpoint->getPresentedLocalSource() : nullptr;
    tree.unlock();
    if (call) return call->getPresentedLocalSource();
    return presented;
}

void UserModels::setCallLayout(bool mainVideo, uint32_t layout, bool presentation) {
    TreeLock tree(*this);
    Call* call = objectAsCall(m_activeCall);
    const bool endpoint = m_activeEndpoint != nullptr;
    tree.unlock();
    // The layout is passed on only when a call and an endpoint are both active; otherwise the
    // request is dropped silently.
    if (call && endpoint) call->setCallLayout(mainVideo, layout, presentation);
}

void UserModels::signOutCleanup() {
    TreeLock tree(*this);
    Call* call = objectAsCall(m_activeCall);
    const bool endpoint = m_activeEndpoint != nullptr;
    tree.unlock();
    // The call is a candidate for leaving only when no endpoint is active and it is not being
    // maintained on hold. With an active endpoint the call is left running.
    if (call && !endpoint && !call->isMaintainingOnHold()) {
        // Left when this client's is the one online participation of the
        // account, or when the account's participations are not known at
        // all: nothing says that another of its devices carries the call.
        const uint32_t online = call->enumerateOnlineParticipations(nullptr);
        // Traced through the test below: one online participation that is this client's own leaves
        // the call, while one belonging to another device does not. Two online never leave it.
        // None online leaves it only if participationCount() is also 0; none online out of three
        // known keeps it.
        AddressParticipation own;
        bool ownOnline = false;
        const bool ours = online == 1 ? call->findOwnParticipation(&own, &ownOnline) && ownOnline
                                      : online == 0 && call->participationCount() == 0;
        if (ours) call->leave();
    }
    tree.lock();
    // The loop works on a copy of the registry because the calls it makes run with the lock
    // released.
    const std::vector<ServerObject*> desktops = registeredObjects(REGISTRY_RESOURCES);
    tree.unlock();
    for (ServerObject* object : desktops) {
        Resource* desktop = objectAsResource(object);
        if (!desktop) continue;
        // Only the media request depends on a session. The presentation is ended on every resource
        // in the list.
        if (desktop->hasMediaSession()) desktop->derequestMedia();
        desktop->presentLocalSource(nullptr);
    }
}

// --- connections between the active objects ------------------------------------------

void UserModels::connectActiveEndpointLocked(ServerObject* endpoint) {
    ServerObjectBase* base = objectBase(endpoint);
    if (!base) return;
    // With a call both sides request the connection; with a viewed object only that object does.
    // The caller holds the tree lock and must call flushActiveConnections after releasing it, or
    // the requests stay queued.
    if (ServerObjectBase* call = objectBase(m_activeCall)) {
        base->requestConnection(call);
        call->requestConnection(base);
        m_connectionsToFlush.push_back(base);
        m_connectionsToFlush.push_back(call);
    } else if (ServerObjectBase* viewed = objectBase(m_viewedResource)) {
        viewed->requestConnection(base);
        m_connectionsToFlush.push_back(viewed);
    }
}

// Mirrors connectActiveEndpointLocked, but takes the call as an argument. A null call selects the
// viewed object, so callers must pass the call as it was when the connections were made, before
// clearing the field.
void UserModels::disconnectActiveObjectsLocked(ServerObject* call, ServerObject* endpoint) {
    ServerObjectBase* base = objectBase(endpoint);
    if (!base) return;
    if (ServerObjectBase* c = objectBase(call)) {
        base->disconnectFrom(c);
        c->disconnectFrom(base);
        m_connectionsToFlush.push_back(base);
        m_connectionsToFlush.push_back(c);
    } else if (ServerObjectBase* viewed = objectBase(m_viewedResource)) {
        viewed->disconnectFrom(base);
        m_connectionsToFlush.push_back(viewed);
    }
}

void UserModels::flushActiveConnections() {
    std::vector<ServerObject*> objects;
    {
        TreeLock tree(*this);
        // Swapping empties the shared queue in one step. Requests added after the lock is released
        // wait for the next flush.
        objects.swap(m_connectionsToFlush);
        // std::unique removes only neighbouring duplicates, hence the sort. A queue of B, A, B
        // becomes A, B, B and then A, B, so each object is flushed once even if several changes
        // queued it.
        std::sort(objects.begin(), objects.end());
        objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
        // Only objects still registered are reached.
        objects.erase(std::remove_if(objects.begin(), objects.end(),
                                     [this](ServerObject* o) VN_REQUIRES(modelTree) {
                                         // An object is dropped only when it is in none of the
                                         // three registries; being in one is enough to keep it.
                                         return !m_calls.count(o) && !m_endpoints.count(o) &&
                                                !m_resources.count(o);
                                     }),
                      objects.end());
    }
    // The GUI thread alone gives objects up, so they stay while this runs.
    for (ServerObject* object : objects)
        if (ServerObjectBase* base = objectBase(object)) base->flushConnectionRequests();
}

// --- the changes, as the GUI thread pops them ------------------------------------

void UserModels::leaveActiveEndpoint() {
    TreeLock tree(*this);
    Resource* endpoint = objectAsResource(m_activeEndpoint);
    if (!m_activeEndpoint) return;
    // The client that chose the endpoint made its connections.
    if (m_activeEndpointSetLocally) disconnectActiveObjectsLocked(m_activeCall, m_activeEndpoint);
    // Cleared only after the disconnection, which depends on m_activeEndpointSetLocally still
    // holding its old value.
    m_activeEndpoint = nullptr;
    m_activeEndpointSetLocally = false;
    tree.unlock();
    flushActiveConnections();
    if (endpoint) {
        // The event is queued before the endpoint is told to stop. The presentation must be
        // checked before deactivation, which comes last.
        if (endpoint->getPresentedLocalSource()) {
            tree.lock();
            queueEvent(Event::localSourcePresented(nullptr));
            tree.unlock();
            endpoint->presentLocalSource(nullptr);
        }
        // Deactivation does not depend on who chose the endpoint, unlike the disconnection above.
        endpoint->deactivate();
    }
    updateMuteStates(true);
}

void UserModels::enterActiveEndpoint(ServerObject* endpoint, bool setLocally) {
    TreeLock tree(*this);
    Resource* resource = objectAsResource(endpoint);
    // Only a registered SIP endpoint that is active (or viewing) is taken.
    if (!resource || !m_endpoints.count(resource) ||
        resource->getState() < Resource::RESOURCE_STATE_ACTIVE)
        resource = nullptr;
    // An endpoint that fails the checks leaves null here, so the account then has no active
    // endpoint instead of keeping the previous one. The local flag is false in that case too.
    m_activeEndpoint = resource;
    m_activeEndpointSetLocally = resource && setLocally;
    // An endpoint chosen elsewhere becomes active here but is not connected, since its connections
    // belong to the client that chose it.
    if (resource && resource->isConnected() && setLocally) connectActiveEndpointLocked(resource);
    tree.unlock();
    flushActiveConnections();
    updateMuteStates(true);
}

void UserModels::leaveActiveCall() {
    TreeLock tree(*this);
    // The pointer is kept for the whole method, because m_activeCall is cleared only at the end
    // and the lock is released in between.
    ServerObject* left = m_activeCall;
    if (!left) {
        // The viewed object was connected to the endpoint instead.
        if (m_viewedResource && m_activeEndpoint && m_activeEndpointSetLocally) {
            if (ServerObjectBase* viewed = objectBase(m_viewedResource)) {
                viewed->disconnectFrom(m_activeEndpoint);
                m_connectionsToFlush.push_back(viewed);
            }
        }
        tree.unlock();
        flushActiveConnections();
        return;
    }
    // Both this and givenUp are read under the lock and remembered, so the later steps use the
    // state at the moment of leaving.
    const bool disconnectEndpoint = m_activeEndpoint && m_activeEndpointSetLocally;
    if (disconnectEndpoint) disconnectActiveObjectsLocked(left, m_activeEndpoint);
    Call* call = objectAsCall(left);
    const bool givenUp = left->isDestroySignalled();
    tree.unlock();
    flushActiveConnections();
    if (call) {
        if (disconnectEndpoint) call->disconnectIncomingResources(ServerObject::RESOURCE_KIND_RDP);
        if (call->getPresentedLocalSource()) {
            call->presentLocalSource(nullptr);
            tree.lock();
            queueEvent(Event::localSourcePresented(nullptr));
            tree.unlock();
        }
        if (ParticipantList* participants = call->getParticipantList())
            participants->setActiveCall(false);
        // A call already signalled for destruction is not asked to stop its media.
        if (!givenUp) call->stopMedia();
    }
    tree.lock();
    // The lock was released above, so the call is looked up in the registry before it is touched
    // again. Its evaluation is queued and the active call cleared under the same lock.
    if (m_calls.count(left)) left->queueStateEvaluation();
    m_activeCall = nullptr;
    m_activeCallSetLocally = false;
}

void UserModels::enterActiveCall(ServerObject* call, bool setLocally) {
    TreeLock tree(*this);
    // An unregistered call or one being destroyed is ignored, and the current values stay. Null
    // passes and clears the active call.
    if (call && (!m_calls.count(call) || call->isDestroySignalled())) return;
    m_activeCall = call;
    m_activeCallSetLocally = setLocally;
    tree.unlock();
    Call* c = objectAsCall(call);
    if (c) {
        if (ParticipantList* participants = c->getParticipantList())
            participants->setActiveCall(true);
    }
    tree.lock();
    // Registration is checked again because the participant list was updated with the lock
    // released.
    if (call && m_calls.count(call)) call->queueStateEvaluation();
    Resource* endpoint = objectAsResource(m_activeEndpoint);
    // Only the client that chose the call goes on to connect the endpoint. Without an endpoint
    // there is nothing to connect.
    if (!setLocally || !m_activeEndpoint) return;
    tree.unlock();
    // A presentation through the endpoint gives way to the call.
    if (endpoint && endpoint->getPresentedLocalSource()) {
        tree.lock();
        queueEvent(Event::localSourcePresented(nullptr));
        tree.unlock();
        endpoint->presentLocalSource(nullptr);
    }
    tree.lock();
    // m_activeEndpoint is read again, since it may have changed while the lock was released. If
    // the call is null, this connects the endpoint to the viewed object instead.
    if (m_activeEndpoint) connectActiveEndpointLocked(m_activeEndpoint);
    tree.unlock();
    flushActiveConnections();
}

// --- the last login ----------------------------------------------------------------

void UserModels::reportLastLogin(const Event& event) {
    const uint32_t lastLogin = event.getLastLogin();
    // Zero means that no earlier login was reported, so nothing is shown or remembered.
    if (lastLogin == 0) return;
    char own[kLastHelloJidSize] = {};
    if (m_xmppClient) {
        // A length that does not fit the buffer means a truncated JID. It is replaced by an empty
        // string so that the comparison below never runs on a partial one.
        const size_t length = m_xmppClient->getFullJid(own, sizeof own);
        if (length >= sizeof own) own[0] = '\0';
    }
    TreeLock tree(*this);
    // The message needs the branding option, a last login from a different full JID, a time not
    // seen before and a server contact to carry it.
    const bool report = m_brandingOptions->lastLoginMessage &&
                        strcmp(event.getLastHelloJid(), own) != 0 && lastLogin != m_lastLoginTime &&
                        m_serverContact;
    // The time is stored even when nothing is reported, so a repeated event with the same time
    // stays silent later.
    m_lastLoginTime = lastLogin;
    if (!report) return;
    const time_t when = static_cast<time_t>(lastLogin);
    struct tm local {};
    char timeText[128] = {};
    // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // so it is emptied.
    if (!localtime_r(&when, &local) || strftime(timeText, sizeof timeText, "%c", &local) == 0)
        timeText[0] = '\0';
    char text[1024];
    const int length = snprintf(
        text, sizeof text, "Last login at %s; failed attempts since last successful login %u\n",
        timeText, static_cast<unsigned>(event.getFailedAttempts()));
    if (length <= 0) return;
    // snprintf returns the length the full text would need, not what was stored. A result of 1100
    // would be cut to 1023, the bytes actually in the buffer.
    const size_t bodyLength = std::min(static_cast<size_t>(length), sizeof text - 1);
    m_serverContact->messageReceived(m_clock->wallSeconds(), 4, text, bodyLength, nullptr, 0,
                                     nullptr, 0, nullptr, 0);
}

}  // namespace Models
}  // namespace ClientCore
