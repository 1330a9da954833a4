// UserModels: the user-level event queue, its follow-up work on the GUI
// thread, the all-models-destroyed bookkeeping, the end and restart of a
// signed-in session and the final teardown.
#include <cstring>
#include <vector>

#include "client_core/models/huddlet.h"
#include "client_core/models/local_video_source.h"
#include "client_core/models/message_board.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/resource.h"
#include "client_core/models/src/text_copy.h"
#include "client_core/models/user_models.h"
#include "common/vn_environment/vn_environment.h"
#include "protocols/vn_management_client_messages/hello_messages.h"

namespace ClientCore {
namespace Models {
// --- event records -------------------------------------------------------------

std::unique_ptr<UserModels::Event> UserModels::Event::activeEndpointChanged(ServerObject* endpoint,
                                                                            bool setLocally) {
    // The endpoint is held as a bare pointer until nextEvent takes the record out of the queue.
    // Null is a legal value here: followActiveEndpoint compares it with m_activeEndpoint like any
    // other pointer.
    std::unique_ptr<Event> event(new Event(EVENT_ACTIVE_ENDPOINT_CHANGED));
    event->m_object = endpoint;
    event->m_flag = setLocally;
    return event;
}

// Shares m_object and m_flag with the endpoint record, so the event kind decides which of the two
// meanings applies.
std::unique_ptr<UserModels::Event> UserModels::Event::activeCallChanged(ServerObject* call,
                                                                        bool setLocally) {
    std::unique_ptr<Event> event(new Event(EVENT_ACTIVE_CALL_CHANGED));
    event->m_object = call;
    event->m_flag = setLocally;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::localSourcePresented(
    LocalVideoSource* source) {
    std::unique_ptr<Event> event(new Event(EVENT_LOCAL_SOURCE_PRESENTED));
    event->m_localSource = source;
    return event;
}

// Audio and video mute records both store their state in m_muteState, which lets followMuteChange
// read either kind through one accessor.
std::unique_ptr<UserModels::Event> UserModels::Event::audioMuteChanged(MUTE_STATE state) {
    std::unique_ptr<Event> event(new Event(EVENT_AUDIO_MUTE_CHANGED));
    event->m_muteState = state;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::microphoneVolume(uint8_t volume) {
    std::unique_ptr<Event> event(new Event(EVENT_MICROPHONE_VOLUME));
    event->m_volume = volume;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::audioEchoStatusChanged(bool echoDetected) {
    std::unique_ptr<Event> event(new Event(EVENT_AUDIO_ECHO_STATUS_CHANGED));
    event->m_flag = echoDetected;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::videoMuteChanged(MUTE_STATE state) {
    std::unique_ptr<Event> event(new Event(EVENT_VIDEO_MUTE_CHANGED));
    event->m_muteState = state;
    return event;
}

// The source goes into m_object and the peer into m_peer. The GUID and the parameters are copied,
// because the record is read after the caller has returned.
std::unique_ptr<UserModels::Event> UserModels::Event::connectionCreated(
    ServerObject* source, ServerObject* peer, const vn_guid& connection,
    const VnManagementClientMessages::ResourceConnectionParameters& parameters) {
    std::unique_ptr<Event> event(new Event(EVENT_CONNECTION_CREATED));
    event->m_object = source;
    event->m_peer = peer;
    event->m_connection = connection;
    event->m_connectionParameters = parameters;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::connectionDestroyed(
    ServerObject* source, ServerObject* peer, const vn_guid& connection) {
    std::unique_ptr<Event> event(new Event(EVENT_CONNECTION_DESTROYED));
    event->m_object = source;
    event->m_peer = peer;
    event->m_connection = connection;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::noManagementServer(uint32_t reason) {
    // m_number carries the reason code for this kind and for the timeout, but the failed attempts
    // for a discovered server; check the kind before reading it.
    std::unique_ptr<Event> event(new Event(EVENT_NO_MANAGEMENT_SERVER));
    event->m_number = reason;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::managementServerTimedOut(uint32_t reason) {
    std::unique_ptr<Event> event(new Event(EVENT_MANAGEMENT_SERVER_TIMED_OUT));
    event->m_number = reason;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::managementServerDiscovered(
    bool watchStatus, uint32_t lastLogin, const char* lastHelloJid, uint32_t failedAttempts) {
    std::unique_ptr<Event> event(new Event(EVENT_MANAGEMENT_SERVER_DISCOVERED));
    event->m_flag = watchStatus;
    event->m_lastLogin = lastLogin;
    // The text is copied into the record's own buffer, bounded by its size, since the caller's
    // pointer need not outlive the wait in the queue.
    copyCut(event->m_lastHelloJid, sizeof event->m_lastHelloJid, lastHelloJid);
    event->m_number = failedAttempts;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::userProfileReceived(
    const VnManagementClientMessages::UserProfile& permissions) {
    std::unique_ptr<Event> event(new Event(EVENT_USER_PROFILE_RECEIVED));
    event->m_permissions = permissions;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::serverStatus(bool up) {
    std::unique_ptr<Event> event(new Event(EVENT_SERVER_STATUS));
    event->m_flag = up;
    return event;
}

std::unique_ptr<UserModels::Event> UserModels::Event::plain(EVENT kind) {
    return std::unique_ptr<Event>(new Event(kind));
}

ServerObject* UserModels::Event::getActiveEndpoint(bool* setLocally) const {
    // The out parameter is optional; pass null when only the object matters.
    if (setLocally) *setLocally = m_flag;
    return m_object;
}

ServerObject* UserModels::Event::getActiveCall(bool* setLocally) const {
    if (setLocally) *setLocally = m_flag;
    return m_object;
}

bool UserModels::Event::isSourceResource() const {
    // The null test comes first because the record may carry no object, and then the answer is
    // false.
    return m_object && m_object->getKind() == ServerObject::KIND_RESOURCE;
}

bool UserModels::Event::isPeerResource() const {
    return m_peer && m_peer->getKind() == ServerObject::KIND_RESOURCE;
}

// --- queue -------------------------------------------------------------------

void UserModels::queueEvent(std::unique_ptr<Event> event) {
    // The caller must hold the tree lock. A null event, or a call without the lock, is dropped and
    // the handler is not told.
    if (!event || !checkLockHeld(kModelsSourcePath, __LINE__)) return;
    m_events.push_back(std::move(event));
    // Told after the push, so a handler that reacts at once finds the event queued. The caller's
    // tree lock is still held during this call, so the handler must not wait for a thread that
    // needs it.
    m_eventHandler->eventsPending();
}

// Takes events in queue order and does their follow-up before handing them out. An event whose
// follow-up returns false is swallowed and the loop goes on to the next, so null means the queue
// was empty, not that an event was dropped.
std::unique_ptr<UserModels::Event> UserModels::nextEvent() {
    for (;;) {
        std::unique_ptr<Event> event;
        {
            // The lock covers just the removal from the queue. The follow-ups take it themselves
            // and release it around their calls to m_services.
            TreeLock tree(*this);
            if (m_events.empty()) {
                return nullptr;
            }
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        // After EVENT_USER_MODELS_FINISHED this object is gone: only the
        // event is touched.
        if (followUp(*event)) return event;
    }
}

// The result says whether the interface gets to see the event. Active-call and mute events can be
// held back; the other kinds return true once their follow-up has run.
bool UserModels::followUp(const Event& event) {
    switch (event.getKind()) {
        case EVENT_ACTIVE_ENDPOINT_CHANGED:
            followActiveEndpoint(event);
            return true;
        case EVENT_ACTIVE_CALL_CHANGED:
            return followActiveCall(event);
        case EVENT_AUDIO_MUTE_CHANGED:
        case EVENT_VIDEO_MUTE_CHANGED:
            return followMuteChange(event);
        case EVENT_CONNECTION_CREATED:
        case EVENT_CONNECTION_DESTROYED:
            followConnection(event);
            return true;
        case EVENT_NO_MANAGEMENT_SERVER:
        case EVENT_MANAGEMENT_SERVER_TIMED_OUT:
            followManagementServerLost(event.getKind() == EVENT_MANAGEMENT_SERVER_TIMED_OUT);
            return true;
        case EVENT_MANAGEMENT_SERVER_DISCOVERED:
            helloFollowUp(event);
            return true;
        case EVENT_CONTROL_SERVER_CHANGED: {
            TreeLock tree(*this);
            const bool activeCall = m_activeCall != nullptr;
            // The flag is read under the lock, but the service is called without it.
            tree.unlock();
            if (activeCall) m_services->reofferActiveCall();
            return true;
        }
        case EVENT_USER_PROFILE_RECEIVED: {
            TreeLock tree(*this);
            m_userPermissions = event.getPermissions();
            return true;
        }
        case EVENT_KEEPALIVE_FAILED:
            // With whenIdle true, a failed keepalive starts no second pre-hello while one is
            // running or an answer is still awaited.
            startPreHello(true);
            return true;
        case EVENT_SERVER_STATUS:
            followServerStatus(event.isServerUp());
            return true;
        case EVENT_USER_MODELS_FINISHED:
            // This kind is queued by checkAllModelsDestroyed when no models and no awaited answers
            // remain. The event outlives the object because nextEvent holds it in a local pointer.
            delete this;
            return true;
        case EVENT_HUDDLET_LIST_SERVER_CHANGED:
            followHuddletListServer();
            return true;
        default:
            // 2, 4, 5 and 16 reach the interface unchanged.
            return true;
    }
}

void UserModels::followActiveEndpoint(const Event& event) {
    TreeLock tree(*this);
    bool setLocally = false;
    ServerObject* endpoint = event.getActiveEndpoint(&setLocally);
    // Compared under the lock, which is then released before the old endpoint is left and the new
    // one entered, in that order.
    const bool changed = endpoint != m_activeEndpoint;
    tree.unlock();
    if (changed) {
        leaveActiveEndpoint();
        enterActiveEndpoint(endpoint, setLocally);
    }
    // The same endpoint still reaches the interface.
}

bool UserModels::followActiveCall(const Event& event) {
    TreeLock tree(*this);
    bool setLocally = false;
    ServerObject* call = event.getActiveCall(&setLocally);
    // Null passes this test and means that there is no active call any more.
    if (call && !m_calls.count(call)) {
        // The call went while the event waited.
        return false;
    }
    // This must come after the registry test: m_calls.count merely compares the pointer, while
    // this branch uses the call itself.
    if (call == m_activeCall) {
        // The same call only re-evaluates its state.
        if (call) call->queueStateEvaluation();
        return false;
    }
    // A call's state depends on whether it is the active call: both the
    // call left and the call entered evaluate again.
    tree.unlock();
    leaveActiveCall();
    enterActiveCall(call, setLocally);
    return true;
}

bool UserModels::followMuteChange(const Event& event) {
    const bool audio = event.getKind() == EVENT_AUDIO_MUTE_CHANGED;
    const MUTE_STATE state = event.getAudioMuteState();
    {
        TreeLock tree(*this);
        // "Disabled for endpoint" may be stored only while an endpoint is active. Other states are
        // stored unconditionally, and the interface is told.
        if (state != MUTE_STATE_DISABLED_FOR_ENDPOINT || m_activeEndpoint) {
            (audio ? m_audioMuteState : m_videoMuteState) = state;
            return true;
        }
    }
    // "Disabled for endpoint" with no endpoint any more: what the devices
    // say now replaces it.
    updateMuteStates(true);
    // The stale event is swallowed. If the stored audio state is still "not muted" and the
    // microphone is not muted either, the recomputation finds no difference and the interface
    // hears nothing; otherwise a fresh event is already in the queue.
    return false;
}

void UserModels::followConnection(const Event& event) {
    TreeLock tree(*this);
    ServerObject* source = event.getSource();
    if (event.getKind() == EVENT_CONNECTION_DESTROYED) {
        if (source) source->removeConnection(event.getConnectionGuid(), event.getPeer());
        return;
    }
    if (source) {
        source->addConnection(event.getConnectionGuid(), event.getPeer(),
                              event.getConnectionParameters());
    }
    // The peer's pending request is settled by the connection that has now been made, so it is
    // dropped under the same lock that added the connection.
    if (event.getPeer()) event.getPeer()->forgetIncomingRequest(source);
}

void UserModels::followManagementServerLost(bool timedOut) {
    // Must precede checkAllModelsDestroyed, which expects no pre-hello to be running when it
    // announces the end.
    stopPreHello();
    if (!timedOut) m_services->setKeepaliveInterval(0);
    TreeLock tree(*this);
    // The failed attempt is taken out of the counters before a retry adds its own: with one
    // attempt out, the awaited count goes from 1 to 0 and back to 1. The check at the end then
    // sees the retry and announces nothing.
    endDiscoveryChain();
    if (timedOut) {
        // Retry while the stream is up; a stream that was lost and came
        // back retries too (restartDiscovery clears the down flag). Not in
        // the final teardown.
        bool retry = !m_connectionDown;
        tree.unlock();
        retry = retry && !isDestroying();
        if (retry) startPreHello(false);
        // checkAllModelsDestroyed requires the tree lock, so it is taken again after the retry.
        tree.lock();
    }
    checkAllModelsDestroyed();
}

void UserModels::followServerStatus(bool up) {
    if (!up) {
        startPreHello(true);
        return;
    }
    TreeLock tree(*this);
    if (m_preHelloRunning) {
        return;
    }
    // Counted before the lock is released, so that a check on another thread cannot see zero while
    // the hello is being sent. Both counters are taken back if the hello does not start.
    ++m_awaitingHelloResponse;
    ++m_discoveryChains;
    char server[kServerTextSize];
    // A local copy, because the member may be cleared by destroyAllModels once the lock is
    // released.
    copyCut(server, sizeof server, m_managementServer);
    const uint32_t period = m_lowTraffic ? kLowTrafficKeepalivePeriod : kKeepalivePeriod;
    tree.unlock();
    if (!m_services->startHello(server, period)) {
        tree.lock();
        --m_awaitingHelloResponse;
        --m_discoveryChains;
    }
}

void UserModels::followHuddletListServer() {
    // Where the huddlets' board requests go from now on.
    TreeLock tree(*this);
    // The list model may be gone already, and a huddlet may have no board; both are skipped. This
    // runs when the event queued by setHuddletListServer is taken from the queue.
    if (m_huddletList) m_huddletList->setHuddletListServer(m_huddletListServer);
    for (const auto& entry : m_huddlets) {
        auto* huddlet = dynamic_cast<Huddlet*>(entry.second);
        if (huddlet && huddlet->getMessageBoard())
            huddlet->getMessageBoard()->setWallServer(m_huddletListServer);
    }
}

// Starts the search for a management server. With whenIdle true it begins only if nothing is
// running or awaited; with false it always adds one more awaited answer, even when older ones are
// still out.
void UserModels::startPreHello(bool whenIdle) {
    {
        TreeLock tree(*this);
        if (whenIdle) {
            // m_awaitingHelloResponse also counts TURN requests, so one of those still out keeps
            // an idle start from happening too.
            if (m_preHelloRunning || m_awaitingHelloResponse != 0) return;
            m_awaitingHelloResponse = 1;
        } else {
            ++m_awaitingHelloResponse;
        }
        ++m_discoveryChains;
        m_preHelloRunning = true;
    }
    // The counters and the running flag are set before this call, so an answer that comes back at
    // once finds its chain counted. A refused start undoes all three.
    if (!m_services->startPreHello()) {
        TreeLock tree(*this);
        m_preHelloRunning = false;
        --m_awaitingHelloResponse;
        --m_discoveryChains;
    }
}

// The caller holds the tree lock. Discovery chains are counted apart from other awaited answers:
// with one chain and one TURN request the counters are 1 and 2. The first hello makes them 0 and
// 1; a second hello returns false here and leaves the TURN request's count alone.
bool UserModels::endDiscoveryChain() {
    // A hello sent to every bridge can be accepted by more than one: only
    // the first answer ends the chain it was counted in.
    if (m_discoveryChains == 0) return false;
    --m_discoveryChains;
    --m_awaitingHelloResponse;
    return true;
}

void UserModels::stopPreHello() {
    bool wasRunning;
    {
        TreeLock tree(*this);
        // Reading and clearing the flag in one hold of the lock means that, of two callers, just
        // one goes on to stop the service. Calling this with no pre-hello running does nothing.
        wasRunning = m_preHelloRunning;
        m_preHelloRunning = false;
    }
    if (wasRunning) m_services->stopPreHello();
}

void UserModels::helloFollowUp(const Event& event) {
    char server[kServerTextSize];
    char statusServer[kServerTextSize];
    char statusNode[kServerTextSize];
    bool lowTraffic;
    {
        TreeLock tree(*this);
        // The steps below call services without the lock, so they work on copies that a session
        // end cannot clear midway.
        copyCut(server, sizeof server, m_managementServer);
        copyCut(statusServer, sizeof statusServer, m_statusServer);
        copyCut(statusNode, sizeof statusNode, m_statusNode);
        lowTraffic = m_lowTraffic;
    }
    // 1. TURN servers, counted while the request is out.
    if (m_services->requestTurnServers(server)) {
        TreeLock tree(*this);
        // Added before step 3 takes the hello's own count away. With one chain out, the count goes
        // from 1 to 2 and back to 1, never touching zero, so the models are not announced as ended
        // while the TURN answer is pending.
        ++m_awaitingHelloResponse;
    }
    // 2. The status watch, when the hello named a new status server or node.
    if (event.shouldWatchStatus()) {
        m_services->stopServerStatusWatch();
        m_services->watchServerStatus(statusServer, statusNode);
    }
    // 3. The hello is answered.
    {
        TreeLock tree(*this);
        // The result is ignored on purpose of the steps that follow: they run for a later bridge's
        // answer as well.
        endDiscoveryChain();
    }
    // 4. The last login, to the user when the brand asks for it.
    reportLastLogin(event);
    // 5. The pre-hello has done its work.
    stopPreHello();
    // 6. Keepalives to the management server.
    m_services->setKeepaliveServer(server);
    m_services->setKeepaliveInterval(lowTraffic ? 0 : kKeepalivePeriod);
    // 7.
    TreeLock tree(*this);
    // Needed even after a successful hello: if no TURN request went out, the count may have
    // reached zero in step 3, and this call is what notices it. It comes after stopPreHello
    // because the check expects the pre-hello to have stopped.
    checkAllModelsDestroyed();
}

void UserModels::turnRequestFinished(bool received,
                                     const VnManagementClientMessages::TurnServerList* servers) {
    TreeLock tree(*this);
    // An answer without a server counts as none.
    m_turnServersReceived = received && servers && servers->count > 0;
    // Without a usable answer the earlier list stays in place, and m_turnServersReceived tells
    // whether it counts.
    if (m_turnServersReceived) *m_turnServers = *servers;
    // Balances the increment made in helloFollowUp. It happens for failed requests too, as the end
    // of a session waits for the count to reach zero.
    --m_awaitingHelloResponse;
    checkAllModelsDestroyed();
}

// With queue true, changes are sent as events and the stored states move when followMuteChange
// handles them. With queue false, the caller must already hold the tree lock, and the states are
// written directly with no event.
void UserModels::updateMuteStates(bool queue) {
    if (queue) {
        TreeLock tree(*this);
        recomputeMuteStates(true);
    } else {
        checkLockHeld(kModelsSourcePath, __LINE__);
        recomputeMuteStates(false);
    }
}

void UserModels::recomputeMuteStates(bool queue) {
    // A connected active endpoint carries the user's sound, and the picture
    // too once it reports its screens: this computer's devices are then
    // disabled for it.
    MUTE_STATE video = m_services->isCameraMuted() ? MUTE_STATE_MUTED : MUTE_STATE_NOT_MUTED;
    MUTE_STATE audio = m_services->isMicrophoneMuted() ? MUTE_STATE_MUTED : MUTE_STATE_NOT_MUTED;
    const Resource* endpoint =
        m_activeEndpoint && m_activeEndpoint->getKind() == ServerObject::KIND_RESOURCE
            ? dynamic_cast<const Resource*>(m_activeEndpoint)
            : nullptr;
    if (endpoint && endpoint->isConnected()) {
        audio = MUTE_STATE_DISABLED_FOR_ENDPOINT;
        // The call is made for the screen count; the address text is not used. A connected
        // endpoint reporting 0 screens disables the microphone but leaves the video state to the
        // camera.
        uint32_t screens = 0;
        char uri[8];
        endpoint->getUri(uri, sizeof uri, &screens);
        if (screens != 0) video = MUTE_STATE_DISABLED_FOR_ENDPOINT;
    }
    // Compared with the stored state, which a queued event has not changed yet. A second call
    // before that event is handled can therefore queue the same state again.
    if (video != m_videoMuteState) {
        if (queue) {
            queueEvent(Event::videoMuteChanged(video));
        } else {
            m_videoMuteState = video;
        }
    }
    if (audio != m_audioMuteState) {
        if (queue) {
            queueEvent(Event::audioMuteChanged(audio));
        } else {
            m_audioMuteState = audio;
        }
    }
}

// --- all models destroyed ----------------------------------------------------------

void UserModels::checkAllModelsDestroyed() {
    if (!checkLockHeld(kModelsSourcePath, __LINE__)) return;
    // Once the finishing event is queued, the object is about to be deleted, so further calls stop
    // here.
    if (!VN_MODEL_CHECK(this, kModelsSourcePath, !m_signalledDestroyed)) return;
    const uint32_t numModels = static_cast<uint32_t>(m_models.size());
    const uint32_t permanent = permanentModelCount();

    // Taken inside the tree lock, as in destroyAllModels and restartDiscovery; keep this order. It
    // stays held to the end of the function, including both queueEvent calls.
    VnStdLock hold(m_initialisationMutex);
    bool announce = false;
    // The end of a session: the permanent models may stay. Clearing m_waitingForDestruction makes
    // this a single announcement per destroyAllModels call.
    if (numModels == permanent && !m_destroying && m_waitingForDestruction &&
        m_awaitingHelloResponse == 0) {
        VN_MODEL_CHECK(this, kModelsSourcePath, !m_preHelloRunning);
        m_waitingForDestruction = false;
        announce = true;
    } else {
        bool decided = false;  // true: skip to the final-teardown step
        // The end was announced before. Taking 3 permanent models as an example: 4 models withdraw
        // the announcement; 3 change nothing in normal running, but withdraw it during teardown,
        // which needs a new one at 0.
        if (m_allModelsDestroyed) {
            if (numModels > permanent) {
                m_allModelsDestroyed = false;
                decided = true;
            } else if (numModels != 0 && !m_destroying) {
                return;
            } else if (numModels != 0 && m_destroying) {
                m_allModelsDestroyed = false;
                decided = true;
            }
        }
        if (!decided) {
            if (!m_destroying) return;
            // In the final teardown the permanent models must go too, so the target is 0 rather
            // than the permanent count.
            if (numModels == 0 && m_awaitingHelloResponse == 0) {
                VN_MODEL_CHECK(this, kModelsSourcePath, !m_preHelloRunning);
                announce = true;
            }
        }
    }
    if (announce) {
        m_allModelsDestroyed = true;
        queueEvent(Event::plain(EVENT_ALL_MODELS_DESTROYED));
    }
    // Reached in the same pass as the announcement, so the interface receives
    // EVENT_ALL_MODELS_DESTROYED first and EVENT_USER_MODELS_FINISHED, which deletes this object,
    // after it.
    if (m_destroying && m_allModelsDestroyed && m_awaitingHelloResponse == 0) {
        m_signalledDestroyed = true;
        VN_MODEL_CHECK(this, kModelsSourcePath, !m_preHelloRunning);
        VN_MODEL_CHECK(this, kModelsSourcePath, numModels == 0);
        queueEvent(Event::plain(EVENT_USER_MODELS_FINISHED));
    }
}

// --- session end, restart and teardown -----------------------------------------------

void UserModels::destroyAllModels(uint32_t reason) {
    {
        TreeLock tree(*this);
        m_disconnected = true;
        m_connectionDown = true;
        {
            VnStdLock hold(m_initialisationMutex);
            // Set before the check, so that a session with nothing but permanent models left is
            // announced straight away instead of waiting for a model to end.
            m_waitingForDestruction = true;
        }
        checkAllModelsDestroyed();
        m_managementServer[0] = '\0';
        m_controlServer[0] = '\0';
        m_huddletListServer[0] = '\0';
        m_statusServer[0] = '\0';
        m_statusNode[0] = '\0';
        m_conferenceListReceived = false;
        m_huddletListReceived = false;
        m_rosterReceived = false;
        m_lastLoginTime = 0;
        if (reason == 0) {
            // An orderly sign-out forgets what belonged to the account: the
            // messages and recent calls would otherwise keep their contacts
            // and activity items, and the models would never end.
            const std::vector<Contact*> contacts(m_contacts.begin(), m_contacts.end());
            // The loop runs over a copy, so it does not depend on m_contacts staying unchanged
            // while messages are cleared.
            for (Contact* contact : contacts) contact->clearMessages();
            releaseRecentCalls(this);
            if (m_localContact) m_localContact->clearNames();
            // Zeroed first, then given defaults; the other way round, the defaults would be wiped.
            // A nonzero reason skips this block and keeps the permissions, messages and recent
            // calls.
            memset(&m_userPermissions, 0, sizeof m_userPermissions);
            m_userPermissions.defaultMissingPermissions();
        }
        queueEvent(Event::localSourcePresented(nullptr));
    }
    m_services->stopServerStatusWatch();
    m_services->subscribeClientState(false);
    m_services->endDiscoveryRetries();
}

void UserModels::restartDiscovery() {
    {
        TreeLock tree(*this);
        // Events of the new stream (a flood of stored messages, say) may be
        // queued for the GUI already: they stay queued and are delivered.
        if (!VN_MODEL_CHECK(this, kModelsSourcePath, !m_preHelloRunning)) return;
        {
            VnStdLock hold(m_initialisationMutex);
            // Withdraws the last announcement. Nothing new is announced until destroyAllModels
            // sets m_waitingForDestruction again or the teardown begins.
            m_allModelsDestroyed = false;
        }
        // Cleared before the pre-hello starts, because followManagementServerLost retries after a
        // timeout only while this flag is false.
        m_connectionDown = false;
    }
    // Not the idle form: an answer still awaited from the previous session would make that one
    // return without starting.
    startPreHello(false);
    m_services->subscribeClientState(true);
}

void UserModels::shutDown() {
    {
        // Constructed work that runs now ends first: it made its models
        // before the teardown began, as the teardown expects.
        VnStdUniqueLock hold(m_initialisationMutex);
        // The wait releases the mutex while it sleeps, so running work can finish and lower the
        // count. m_destroying is set in the same hold that saw zero, leaving no gap between the
        // two.
        m_initialisationCondition.wait(hold.native(), [this]() VN_REQUIRES(m_initialisationMutex) {
            return m_constructedWork == 0;
        });
        m_destroying = true;
    }
    m_services->endDiscoveryRetries();

    // The desktop's thread takes the tree lock to reach the list, so its
    // callbacks end before the lock is taken here.
    TreeLock tree(*this);
    LocalVideoSourceList* sources = m_localVideoSourceList;
    tree.unlock();
    if (sources) sources->stopDesktopEvents();

    tree.lock();
    for (Model* model :
         {static_cast<Model*>(m_callList), static_cast<Model*>(m_contactList),
          static_cast<Model*>(m_recentContactsList), static_cast<Model*>(m_resourceList),
          static_cast<Model*>(m_endpointList), static_cast<Model*>(m_huddletList),
          static_cast<Model*>(m_activityList), static_cast<Model*>(m_localVideoSourceList)}) {
        // The initialiser list copies the pointers before the first call. List models that do not
        // exist are skipped.
        if (model) model->signalDestroy();
    }
    for (Contact* contact : {m_localContact, m_serverContact}) {
        if (contact) contact->markSafeToDestroy();
    }
    // A second pass, so that both contacts are marked before the lifetime of either is evaluated.
    for (Contact* contact : {m_localContact, m_serverContact}) {
        if (contact) contact->updateLifetime();
    }
    // Contacts go with their history (the server contact's last-login lines
    // too); those still used by a list, call or huddlet go when that model
    // does.
    const std::vector<Contact*> contacts(m_contacts.begin(), m_contacts.end());
    for (Contact* contact : contacts) contact->clearMessages();
    // Covers the case where nothing is left to wait for. Otherwise a later call, made when the
    // last model or answer is gone, queues the finishing event.
    checkAllModelsDestroyed();
}

}  // namespace Models
}  // namespace ClientCore
