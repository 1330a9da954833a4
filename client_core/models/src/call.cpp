/*
 * Keeps a call in step with what the service reports and turns the user's actions into requests.
 * List updates and request answers change GUIDs and flags under the tree lock and queue events;
 * applyEvent later derives the call's state from those fields, and possiblyDestroy decides when
 * the call may go. Values a request needs are copied under the lock and sent after it is released.
 * Creator and Joiner carry the answers back into createAnswered and joinAnswered. Jingle calls
 * share the class but skip the conference parts.
 */
#include "client_core/models/call.h"

#include <cstring>
#include <map>

#include "client_core/models/activity_list.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/invitation.h"
#include "client_core/models/message_board.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {

namespace {

// Outcome reported for a request the stream refused to send (not code 13).
constexpr uint32_t kNotSent = 2;

// Guards both the factory and the services map below. It is a function-local static, so it exists
// as soon as the first caller needs it, whatever the order of static initialisation.
VnStdMutex& registryMutex() {
    static VnStdMutex mutex;
    return mutex;
}
CallFactory& registeredFactory() {
    static CallFactory factory = nullptr;
    return factory;
}
std::map<UserModels*, CallServices*>& servicesByTree() {
    static std::map<UserModels*, CallServices*> services;
    return services;
}

// Null counts as fitting, since the texts are optional. The scan stops one byte past the limit: a
// text of exactly kJoinTextMax bytes passes, one byte more is refused, and a huge text is never
// read to its end.
bool textFits(const char* text) {
    return !text || strnlen(text, kJoinTextMax + 1) <= kJoinTextMax;
}

// The factory pointer is copied out and called only after the registry mutex is released, because
// the Call constructor takes that same mutex in services(). The result is null when no factory is
// registered or the user's models may not create any, so callers have to check it.
Call* makeCall(UserModels* user, const CallCreation& creation) {
    CallFactory factory;
    {
        VnStdLock hold(registryMutex());
        factory = registeredFactory();
    }
    if (!factory || !user->mayCreateModels()) return nullptr;
    return factory(user, creation);
}

Call* asCall(ServerObject* object) {
    return dynamic_cast<Call*>(object);
}

}  // namespace

void registerCallFactory(CallFactory factory) {
    VnStdLock hold(registryMutex());
    registeredFactory() = factory;
}

// Null services remove the entry; anything else replaces it. The map holds plain pointers, so
// erasing one deletes nothing.
void setCallServices(UserModels* user, CallServices* services) {
    VnStdLock hold(registryMutex());
    if (services) {
        servicesByTree()[user] = services;
    } else {
        servicesByTree().erase(user);
    }
}

// The answer of one "conferenceCreate"; ends itself after it.
class Call::Creator : public CallCreationHandler {
public:
    explicit Creator(Call* call) : m_call(call) {}
    // Exactly one of the two answers may arrive, because each deletes the handler. The deletion
    // comes last, after m_call has been used.
    void createSucceeded(const vn_guid& configuredGuid) override {
        m_call->createAnswered(true, configuredGuid);
        delete this;
    }
    void createFailed(uint32_t) override {
        m_call->createAnswered(false, vn_guid{});
        delete this;
    }

private:
    Call* const m_call;  // held alive by m_attemptingToCreate
};

// The answer of one "callConference"; ends itself after it.
class Call::Joiner : public JoinConferenceResponseHandler {
public:
    explicit Joiner(Call* call) : m_call(call) {}
    void joinSucceeded(const vn_guid& participantGuid) override {
        m_call->joinAnswered(true, participantGuid, 0);
        delete this;
    }
    // Unlike a failed creation, the code is passed on: joinAnswered treats an authentication
    // failure differently from other refusals.
    void joinFailed(uint32_t code) override {
        m_call->joinAnswered(false, vn_guid{}, code);
        delete this;
    }

private:
    Call* const m_call;  // held alive by m_joinObject
};

// Runs with the tree lock held, as bindHuddlet checks. The source in creation decides the starting
// state: a Jingle session, local parameters, a device list entry or a conference list entry,
// tested in that order; with none of them the call counts as created locally. A Jingle call
// returns early and so gets no participant models, message board or huddlet.
Call::Call(UserModels* user, const CallCreation& creation) : ServerObjectBase(user, "Server call") {
    user->registerServerObject(this, UserModels::REGISTRY_CALLS);
    if (creation.jingleSession) {
        // Negotiated with the peer directly: no conference, no participants.
        m_callType = 1;
        m_jingleSession = creation.jingleSession;
        return;
    }
    if (creation.parameters) {
        // The cut leaves room for the terminator: a name of 300 bytes becomes at most 255, so the
        // copy below writes at most 256 bytes.
        const std::string name = cutUtf8(creation.parameters->name.c_str(), 255);
        memcpy(m_conferenceParameters.name, name.c_str(), name.size() + 1);
        m_conferenceParameters.pointToPoint = creation.parameters->pointToPoint;
        m_createdLocally = true;
    } else if (const DeviceParticipationData* entry = creation.deviceEntry) {
        m_huddletGuid = entry->huddletGuid;
        m_hasHuddletGuid = !vn_guid_null(&m_huddletGuid);
        m_instanceGuid = entry->instanceGuid;
        m_state = CALL_STATE_INVITED;
        setName(entry->name.c_str());
        m_pubSubServer = cutUtf8(entry->pubSubServer.c_str(), 255);
    } else if (const ConferenceEntryData* entry = creation.conferenceEntry) {
        setConfiguredGuid(&entry->configuredGuid);
        m_conferenceListed = true;
        m_instanceGuid = entry->instanceGuid;
        // An instance GUID means the conference is running, so an entry with one starts Active and
        // an entry without one starts Inactive.
        m_state = vn_guid_null(&m_instanceGuid) ? CALL_STATE_INACTIVE : CALL_STATE_ACTIVE;
        setName(entry->name.c_str());
        m_pubSubServer = cutUtf8(entry->pubSubServer.c_str(), 255);
        // The flag waits for the list's next update; the huddlet is joined now.
        m_huddletGuid = entry->huddletGuid;
    } else {
        m_createdLocally = true;
    }
    CallServices* const send = services();
    makeParticipantModels(send ? send->participantServices() : nullptr);
    makeMessageBoard();
    bindHuddlet();
    // An invitation shows on the activity list from the start.
    if (creation.deviceEntry) attachInvitation();
}

// Matches m_huddlet to m_huddletGuid and returns true only if the binding changed. A nil GUID, an
// unknown huddlet or a call already signalled for destruction all want no huddlet, so the same
// method also unbinds. A huddlet that isn't known yet is picked up later through huddletListed.
bool Call::bindHuddlet() {
    checkLockHeld();
    Huddlet* wanted = nullptr;
    if (!vn_guid_null(&m_huddletGuid) && !isDestroySignalled())
        wanted = dynamic_cast<Huddlet*>(m_user->findHuddlet(m_huddletGuid));
    if (wanted == m_huddlet) return false;
    // The old huddlet may give itself up once its last call has left.
    if (m_huddlet) m_huddlet->removeCall(this);
    m_huddlet = wanted;
    if (!m_huddlet) return true;
    m_huddlet->addCall(this);
    m_huddlet->queueCallAdded(this);
    return true;
}

// Covers a call that learned its huddlet GUID before the huddlet itself was known. The event is
// queued only when this attempt really bound one; applying it refreshes the conference binding.
void Call::huddletListed() {
    if (!checkLockHeld()) return;
    if (!bindHuddlet() || !m_huddlet) return;
    queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_INFO_CHANGED));
}

Call::~Call() {
    // A session still running ends with its call.
    if (m_jingleSession) m_jingleSession->hangUp();
    // Normally gone with the call's GUIDs, before the call ends.
    if (m_infoReceiver) m_user->session().destroyConferenceInfoReceiver(m_infoReceiver);
    // possiblyDestroy refuses while activity items remain, so a call that ended the normal way has
    // none left here.
    VN_MODEL_CHECK(m_user, kModelsSourcePath, m_activityListItems.empty());
    releaseMessageBoard();
    deleteParticipantModels();
}

// Looked up anew for each request, so a replacement made by setCallServices takes effect at once.
// Callers treat null as a request that could not be sent.
CallServices* Call::services() const {
    VnStdLock hold(registryMutex());
    auto it = servicesByTree().find(m_user);
    return it == servicesByTree().end() ? nullptr : it->second;
}

// The pointer leads into the call itself; copy the GUID before giving up the tree lock.
const vn_guid* Call::getInstanceGuid() const {
    return vn_guid_null(&m_instanceGuid) ? nullptr : &m_instanceGuid;
}

bool Call::getActiveGuid(vn_guid* out) {
    TreeLock tree(*m_user);
    const bool found = findActiveGuid(out, false);
    return found;
}

// Only a change between nil and set queues an evaluation, because applyEvent asks just whether an
// instance exists. Going from nil to a GUID can turn Inactive into Active; swapping one GUID for
// another can't change the state.
void Call::setInstanceGuid(const vn_guid* guid) {
    if (!checkLockHeld()) return;
    const bool wasNil = vn_guid_null(&m_instanceGuid);
    m_instanceGuid = guid ? *guid : vn_guid{};
    const bool isNil = vn_guid_null(&m_instanceGuid);
    if (wasNil != isNil) queueStateEvaluation();
}

// Marks the call as one to be joined, not created: activate sends a creation request only while
// all three values are empty. Null texts are stored as empty strings.
void Call::setJoinTarget(const vn_guid& conference, const char* uri, const char* numericId) {
    m_joiningGuid = conference;
    m_joinUri = uri ? uri : "";
    m_joinNumericId = numericId ? numericId : "";
}

// Needs the tree lock. It sets the joining flag and the handler together, and both stop
// possiblyDestroy from ending the call while the answer is out. After true, the caller must send
// the request or fail the handler itself, or the call would wait forever.
bool Call::makeJoinObject() {
    if (hasActiveGuid()) {
        m_user->logRefusedInput("Call %p already has an active GUID; not joined again\n",
                                static_cast<void*>(this));
        return false;
    }
    m_joiningConference = true;
    m_joinObject = new Joiner(this);
    return true;
}

// Sends at most one request. A call still being created, with no join target, asks for its
// conference; an Inactive or Active one joins through its configured GUID. In other states, or
// while a join is under way, nothing is sent.
void Call::activate() {
    CallServices* const send = services();
    TreeLock tree(*m_user);
    if (m_joiningConference || isDestroySignalled()) {
        return;
    }
    m_letGo = false;
    if (m_state == CALL_STATE_CREATING && !m_attemptingToCreate) {
        if (m_joinUri.empty() && m_joinNumericId.empty() && vn_guid_null(&m_joiningGuid)) {
            m_attemptingToCreate = true;
            const VnManagementClientMessages::ConferenceParameters parameters =
                m_conferenceParameters;
            Creator* creator = new Creator(this);
            tree.unlock();
            // When nothing was sent, no answer will come, so the failure is delivered here; that
            // clears m_attemptingToCreate and frees the handler. It relies on a false return
            // meaning that the services won't answer through the handler as well, since each
            // answer deletes it.
            if (!send || !send->sendConferenceCreate(parameters, creator))
                creator->createFailed(kNotSent);
            return;
        }
    }
    if (m_state == CALL_STATE_INACTIVE || m_state == CALL_STATE_ACTIVE) {
        const vn_guid* configured = getConfiguredGuid();
        if (configured && makeJoinObject()) {
            // Copied before unlocking, because configured points at data that another thread may
            // change once the lock is gone.
            const vn_guid guid = *configured;
            Joiner* joiner = m_joinObject;
            tree.unlock();
            if (!send || !send->sendCallConference(guid, nullptr, nullptr, nullptr, joiner))
                joiner->joinFailed(kNotSent);
            return;
        }
    }
}

// Joins the target stored by setJoinTarget, from the Creating or Inactive state only. False means
// no request went out: either a check refused it and no handler was made, or the send failed and
// joinFailed has already been run.
bool Call::joinConference(const char* passcode) {
    if (!textFits(passcode)) return false;
    CallServices* const send = services();
    TreeLock tree(*m_user);
    const bool allowed = !isDestroySignalled() && !m_joiningConference && !m_joinObject &&
                         (m_state == CALL_STATE_CREATING || m_state == CALL_STATE_INACTIVE) &&
                         !vn_guid_null(&m_joiningGuid) && textFits(m_joinUri.c_str()) &&
                         textFits(m_joinNumericId.c_str());
    if (!allowed || !makeJoinObject()) {
        return false;
    }
    m_letGo = false;
    // The target is copied under the lock, as the send below runs without it.
    const vn_guid guid = m_joiningGuid;
    const std::string uri = m_joinUri, numericId = m_joinNumericId;
    Joiner* joiner = m_joinObject;
    tree.unlock();
    // The numeric id wins if both are set, and the address is then passed as null. With neither
    // set, the address goes out as an empty string, not as null.
    const bool byNumber = !numericId.empty();
    if (!send ||
        !send->sendCallConference(guid, byNumber ? nullptr : uri.c_str(),
                                  byNumber ? numericId.c_str() : nullptr, passcode, joiner)) {
        joiner->joinFailed(kNotSent);
        return false;
    }
    return true;
}

// Success with a nil GUID counts as a failure. If the user let go in the meantime, the new GUID is
// neither stored nor listed, and m_createFailed stays unset; the evaluation queued here then ends
// the call through lettingGo.
void Call::createAnswered(bool succeeded, const vn_guid& configuredGuid) {
    TreeLock tree(*m_user);
    const bool made = succeeded && !vn_guid_null(&configuredGuid);
    const bool unwanted = made && m_letGo;
    if (made && !unwanted) {
        setConfiguredGuid(&configuredGuid);
        m_user->addCallToList(this);
    } else if (!made) {
        m_createFailed = true;
    }
    // Cleared only now, since this flag is what kept the call alive while its creation was out.
    m_attemptingToCreate = false;
    queueStateEvaluation();
    tree.unlock();
    // Cancelled while the service made it: nobody will take part in the
    // conference, and nothing else would ever remove it.
    CallServices* send = unwanted ? services() : nullptr;
    if (send) send->sendConferenceDestroy(configuredGuid);
}

void Call::joinAnswered(bool succeeded, const vn_guid& activeGuid, uint32_t code) {
    TreeLock tree(*m_user);
    // The handler deletes itself right after this method, so the pointer must go on every path.
    m_joinObject = nullptr;
    if (m_leftWhileJoining) {
        // The user left before the service answered: the participation the
        // join made goes again (one another call stands for stays), and the
        // call ends without it.
        const bool made = succeeded && !vn_guid_null(&activeGuid) &&
                          !m_user->findByActiveGuid(activeGuid, UserModels::REGISTRY_CALLS);
        m_leftWhileJoining = false;
        m_joiningConference = false;
        m_joinAnswered = true;
        queueStateEvaluation();
        tree.unlock();
        CallServices* send = made ? services() : nullptr;
        if (send) send->sendResourceCancel(activeGuid);
        return;
    }
    if (succeeded) {
        // The GUID may already belong to another call, for example one made from a device list
        // update that overtook this answer. The event carries that call in existingCall, and this
        // one checks for its own end when the event is applied.
        ServerObject* holder = m_user->findByActiveGuid(activeGuid, UserModels::REGISTRY_CALLS);
        if (holder && holder != this) {
            // Another call already stands for this conference; this one goes
            // once the interface has moved to it.
            m_joiningConference = false;
            auto event =
                std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_LOOKUP_ALREADY_KNOWN);
            event->existingCall = holder;
            queueEvent(std::move(event));
        } else if (addActiveGuidFromConferenceJoin(activeGuid)) {
            // m_joiningConference stays set here: the evaluation clears it once the device list
            // shows the participation, or once the call ends. Until then activate won't send a
            // second join.
            m_joinAnswered = true;
            if (!holder && !isOnList()) m_user->addCallToList(this);
        }
    } else if (code == kJoinAuthenticationFailure) {
        // The call isn't marked as failed, so it keeps its state and joinConference can be called
        // again with another passcode.
        m_joiningConference = false;
        queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_AUTHENTICATION_FAILURE));
    } else {
        // This leads to "Failed to create" only if the evaluation finds no listed participation,
        // instance GUID or configured GUID; any of those outranks the failure.
        m_createFailed = true;
        m_joiningConference = false;
        m_shouldBeActiveCall = false;
        queueStateEvaluation();
    }
}

// Requests already out can't be recalled, so flags tell their answers what to do. With a creation
// pending, createAnswered sees m_letGo and destroys the new conference; with a join pending,
// joinAnswered sees m_leftWhileJoining and cancels the participation. Until then possiblyDestroy
// keeps the call alive.
void Call::cancelCreation() {
    TreeLock tree(*m_user);
    if (m_state != CALL_STATE_CREATING) return;
    m_letGo = true;
    m_shouldBeActiveCall = false;
    if (m_joiningConference) m_leftWhileJoining = true;
    checkDestroy();
}

// Does nothing without an active GUID. The GUID is copied under the tree lock and the request is
// sent after its release.
void Call::sendToActiveGuid(bool (CallServices::*sendOne)(const vn_guid&)) {
    vn_guid guid{};
    if (!getActiveGuid(&guid)) return;
    if (CallServices* send = services()) (send->*sendOne)(guid);
}

void Call::ignore() {
    sendToActiveGuid(&CallServices::sendResourceIgnore);
}

void Call::sendRinging() {
    sendToActiveGuid(&CallServices::sendResourceRinging);
}

void Call::sendCancel() {
    sendToActiveGuid(&CallServices::sendResourceCancel);
}

// The flags are set first, so that an answer arriving during the later steps already finds the
// call given up. Media ends next, and only then is the service told, depending on the kind of
// participation.
void Call::leave() {
    {
        // Neither an activation still to come nor a join still out may bring
        // the call back after this.
        TreeLock tree(*m_user);
        m_shouldBeActiveCall = false;
        if (m_joiningConference) m_leftWhileJoining = true;
        // Its participation may be gone already: evaluated again, the call
        // ends now rather than at the next change.
        m_letGo = true;
        queueStateEvaluation();
    }
    // The account's other clients stop showing this as the active call.
    if (m_user->getActiveCall() == this) m_user->setActiveCall(nullptr);
    // Releasing the media session matters for the call's lifetime too: possiblyDestroy refuses
    // while m_mediaSession is set.
    if (m_callType == 1) {
        endJingleSession();
    } else {
        // The media session ends with the call's part in it, a failed one too.
        stopMedia();
        releaseMediaSession();
    }
    if (m_user->getActiveEndpoint()) m_user->setActiveEndpoint(nullptr);
    const uint32_t callType = m_conferenceParticipation.callType;
    vn_stdout_printf("Call type is %u\n", static_cast<unsigned>(callType));
    switch (callType) {
        case 0:  // point to point
        case 1:  // a transient invitation
            sendCancel();
            break;
        case 2: {
            // A persistent invitation stays for later unless the conference
            // is a configured one, or the user took part: joined it from
            // here or is in it (else the service would keep the user in a
            // conference the user left).
            const bool inCall = m_state == CALL_STATE_IN_CALL || m_state == CALL_STATE_ON_HOLD;
            TreeLock tree(*m_user);
            const bool configured = getConfiguredGuid() != nullptr;
            const bool joined = !vn_guid_null(&m_joiningGuid);
            tree.unlock();
            // For example, a call joined by address has a joining GUID and is cancelled, while an
            // invitation that was never answered and has no configured GUID sends nothing and
            // stays for later.
            if (configured || joined || inCall) sendCancel();
            break;
        }
        default:
            break;
    }
}

// Ends the running instance for everyone but leaves a configured conference in place. Without an
// instance nothing is sent, though the call is still marked as let go.
void Call::endConference() {
    if (m_callType == 1) {
        endJingleSession();
        return;
    }
    TreeLock tree(*m_user);
    const vn_guid instance = m_instanceGuid;
    m_letGo = true;
    queueStateEvaluation();
    tree.unlock();
    if (vn_guid_null(&instance)) return;
    if (CallServices* send = services()) send->sendDeinstantiate(instance);
}

// Works on the configured GUID, not the instance. The call's own fields stay as they are; they are
// cleared when the service reports the entry's removal through conferenceEntryRemoved.
void Call::destroyConference() {
    if (m_callType == 1) {
        endJingleSession();
        return;
    }
    TreeLock tree(*m_user);
    const vn_guid* configured = getConfiguredGuid();
    const vn_guid guid = configured ? *configured : vn_guid{};
    tree.unlock();
    if (vn_guid_null(&guid)) return;
    if (CallServices* send = services()) send->sendConferenceDestroy(guid);
}

// Pass existing as false only for a call just built from this entry: its name is then set directly
// and no events are queued, as the caller queues the evaluation itself. A call already known gets
// its changes through events. If the active GUID can't be added, the rest of the entry is ignored.
void Call::updateFromDeviceParticipation(const DeviceParticipationData& entry, bool existing) {
    if (!checkLockHeld()) return;
    if (!addActiveGuidFromDeviceList(entry.activeGuid)) return;
    m_huddletGuid = entry.huddletGuid;
    m_hasHuddletGuid = !vn_guid_null(&m_huddletGuid);
    m_pubSubServer = cutUtf8(entry.pubSubServer.c_str(), 255);
    // A nil GUID in the entry doesn't erase a known instance. That happens in
    // deviceParticipationRemoved or through the conference list.
    if (!vn_guid_null(&entry.instanceGuid) && !vn_guid_equal(&entry.instanceGuid, &m_instanceGuid))
        setInstanceGuid(&entry.instanceGuid);
    bindHuddlet();
    // An entry for a known call may lack a participation record; the current record is then taken
    // again, since a participation event follows in both cases.
    if (entry.hasParticipation)
        takeParticipation(entry.participation, existing);
    else if (existing)
        takeParticipation(m_conferenceParticipation, true);
    updateStreams(entry.activeGuid, entry.audio, entry.video.data(), entry.video.size(), existing);
    updateConnections(entry.connections.data(), entry.connections.size());
    if (!entry.name.empty()) {
        if (existing) {
            auto event = std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_INFO_CHANGED);
            event->hasName = true;
            event->name = cutUtf8(entry.name.c_str(), kNameSize - 1);
            queueEvent(std::move(event));
        } else {
            setName(entry.name.c_str());
        }
    }
    if (existing) {
        queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_PARTICIPATION_CHANGED));
        queueStateEvaluation();
    }
}

// An invitation with an instance GUID, no configured GUID and only this participation loses its
// instance too, so its evaluation finds nothing and gives Ended. A call with a configured GUID
// keeps its instance and goes back to Active.
void Call::deviceParticipationRemoved(const vn_guid& activeGuid) {
    if (!checkLockHeld()) return;
    removeActiveGuidFromDeviceList(activeGuid);
    dropDeviceListStreams();
    // The participation event below carries an all-zero record.
    m_pendingParticipations.push_back(VnControlMessages::ConferenceParticipationParameters{});
    // An invitation knows its conference only through the participation; a
    // conference off the conference list would otherwise keep the call
    // "Active" with nothing left to end it.
    if (!getConfiguredGuid() && !findActiveGuid(nullptr, true)) m_instanceGuid = vn_guid{};
    queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_PARTICIPATION_CHANGED));
    queueStateEvaluation();
}

// The conference list decides whether an instance is running, so a nil instance GUID clears the
// stored one here. Being listed also stops lettingGo from detaching the call, even after the user
// has left.
void Call::updateFromConferenceEntry(const ConferenceEntryData& entry) {
    if (!checkLockHeld()) return;
    setConfiguredGuid(&entry.configuredGuid);
    m_conferenceListed = true;
    setInstanceGuid(vn_guid_null(&entry.instanceGuid) ? nullptr : &entry.instanceGuid);
    m_huddletGuid = entry.huddletGuid;
    m_hasHuddletGuid = !vn_guid_null(&entry.huddletGuid);
    bindHuddlet();
    m_pubSubServer = cutUtf8(entry.pubSubServer.c_str(), 255);
    // Cut before the comparison: an overlong name compared whole would differ from its stored,
    // shortened form at each update and queue a needless event.
    const std::string name = cutUtf8(entry.name.c_str(), kNameSize - 1);
    if (!name.empty() && name != getName()) {
        auto event = std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_INFO_CHANGED);
        event->hasName = true;
        event->name = name;
        queueEvent(std::move(event));
    }
    queueStateEvaluation();
}

// Applies one queued event. A state event carries no state of its own: the new state is worked out
// from the call's current fields and written into the event along with the old one, and the result
// tells whether they differ.
bool Call::applyEvent(ServerObjectEvent* event) {
    switch (event->kind) {
        case SERVER_OBJECT_EVENT_STATE_CHANGED: {
            TreeLock tree(*m_user);
            // While this is set, possiblyDestroy doesn't queue another evaluation to release the
            // participant list, because this one gets to unbindParticipants below.
            m_evaluatingState = true;
            // A call the user is done with stands for its conference no more.
            const bool letGo = lettingGo();
            if (letGo) detachConference();
            // A call joined by address stays "Creating" until its participation
            // is listed; once the joined GUID is gone with nothing listed (left
            // before the device list reported it), it has ended too.
            const bool joinedAndGone = m_joinAnswered && !findActiveGuid(nullptr, false);
            // This is the fallback for when no branch below finds a reason to live. A new call
            // waiting for its first answer stays Creating, while an Inactive call that lost its
            // configured GUID matches no branch and becomes Ended. For server calls the branches
            // go by rank: listed participation, instance, configured GUID, then failure.
            CALL_STATE state = m_state != CALL_STATE_CREATING || joinedAndGone || letGo
                                   ? CALL_STATE_ENDED
                                   : CALL_STATE_CREATING;
            bool failed = false;
            if (m_callType != 0) {
                // A Jingle call is in call from the peer's accept until its
                // session ends; a defunct one has ended.
                state = m_callType == 1 && !m_jingleEnded
                            ? (m_jingleAccepted ? CALL_STATE_IN_CALL : CALL_STATE_CREATING)
                            : CALL_STATE_ENDED;
            } else if (findActiveGuid(nullptr, true)) {
                m_joiningConference = false;
                m_user->claimNamedActiveCall(this);
                state =
                    m_user->activeCallLocked() == this ? CALL_STATE_IN_CALL : CALL_STATE_INVITED;
            } else if (!vn_guid_null(&m_instanceGuid)) {
                state = CALL_STATE_ACTIVE;
            } else if (getConfiguredGuid()) {
                state = CALL_STATE_INACTIVE;
            } else if (m_createFailed) {
                state = CALL_STATE_FAILED_TO_CREATE;
                failed = true;
            }
            const CALL_STATE old = m_state;
            m_state = state;
            event->newState = state;
            event->oldState = old;
            inCallStatesChanged(old, state);
            if (state != old && (state == CALL_STATE_IN_CALL || old == CALL_STATE_IN_CALL))
                queueEvent(std::make_unique<ServerObjectEvent>(
                    SERVER_OBJECT_EVENT_OUTGOING_STATE_CHANGED));
            if (state != CALL_STATE_INVITED && state != CALL_STATE_IN_CALL &&
                state != CALL_STATE_ON_HOLD) {
                // The account's clients are no longer in this call.
                for (const auto& entry : m_addressParticipations) {
                    auto removed = std::make_unique<ServerObjectEvent>(
                        SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED);
                    // Only copies of the records are queued; the map isn't changed during the
                    // loop.
                    removed->participation = entry.second;
                    queueEvent(std::move(removed));
                }
            }
            if (state == CALL_STATE_ENDED && m_joiningConference) m_joiningConference = false;
            // Only an ended call leaves the list here; one that failed to create stays on it,
            // though both are checked for destruction below.
            if (isOnList() && state == CALL_STATE_ENDED) {
                if (ServerObjectList* list = m_user->getCallList()) list->remove(this);
            }
            if (failed || state == CALL_STATE_ENDED) checkDestroy();
            // A wish to be the active call is kept while the state is Creating and acted on once
            // the conference is there. It is used up here, under the lock, so the next evaluation
            // doesn't activate a second time. Invited and On hold use it up without activating.
            const bool activateNow = m_shouldBeActiveCall &&
                                     (state == CALL_STATE_INACTIVE || state == CALL_STATE_ACTIVE);
            if (m_shouldBeActiveCall &&
                (activateNow || state == CALL_STATE_INVITED || state == CALL_STATE_ON_HOLD))
                m_shouldBeActiveCall = false;
            m_evaluatingState = false;
            // The steps below run without the tree lock; activate, for one, takes it itself and
            // sends a request.
            tree.unlock();
            refreshConferenceBinding();
            unbindParticipants();
            jingleStateEvaluated(state);
            if (activateNow) activate();
            return state != old;
        }
        case SERVER_OBJECT_EVENT_OUTGOING_STATE_CHANGED:
            return evaluateOutgoingState(event);
        case SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED:
        case SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED:
        case SERVER_OBJECT_EVENT_CALL_PARTICIPATION_MODIFIED:
            return applyParticipationEvent(event);
        // Queued by joinAnswered when another call holds the GUID. Only now, with the event being
        // applied, may this duplicate go.
        case SERVER_OBJECT_EVENT_LOOKUP_ALREADY_KNOWN: {
            TreeLock tree(*m_user);
            checkDestroy();
            return true;
        }
        case SERVER_OBJECT_EVENT_INFO_CHANGED:
            if (event->hasName) {
                TreeLock tree(*m_user);
                setName(event->name.c_str());
            }
            refreshConferenceBinding();
            return true;
        case SERVER_OBJECT_EVENT_CONFERENCE_INFO_CHANGED:
        case SERVER_OBJECT_EVENT_PARTICIPATION_CHANGED:
        case SERVER_OBJECT_EVENT_SESSION_CONNECTED:
        case SERVER_OBJECT_EVENT_SESSION_FAILED:
        case SERVER_OBJECT_EVENT_MEDIA_FAILED:
            return applyMediaEvent(event);
        // Changes nothing in the call itself.
        case SERVER_OBJECT_EVENT_CONNECTION_STATUS:
            return false;
        default:
            return true;
    }
}

// A call that still has a participant list is refused once: m_unbindWanted is set, the evaluation
// lets the list go, and a later check can succeed. Requests still out, a media session or activity
// items each block the end, as their owners still point to this call.
bool Call::possiblyDestroy() {
    checkLockHeld();
    // A media session still reports to this call until it is ended.
    if (m_joiningConference || m_joinObject || m_attemptingToCreate || m_mediaSession) return false;
    // Shown on the activity list; a Jingle call lives as long as its session.
    if (!m_activityListItems.empty() || m_callType == 1) return false;
    if (!ServerObjectBase::possiblyDestroy()) return false;
    if (!m_participantList) return true;
    // The list is let go without the tree lock on the GUI thread (the state
    // evaluation), which then checks again.
    if (!m_unbindWanted) {
        m_unbindWanted = true;
        // Inside a running evaluation the release follows anyway, so nothing needs to be queued.
        if (!m_evaluatingState) queueStateEvaluation();
    }
    return false;
}

// Call with the tree lock held. Outside applyEvent an evaluation has to be queued afterwards,
// since the state itself isn't touched here.
void Call::detachConference() {
    setConfiguredGuid(nullptr);
    m_instanceGuid = vn_guid{};
    m_conferenceListed = false;
}

// True only when the user is done and nothing ties the call to a conference any longer. A creation
// or join still out holds it back until the answer, which queues the evaluation that asks again.
bool Call::lettingGo() {
    return m_letGo && !m_conferenceListed && !m_attemptingToCreate && !m_joiningConference &&
           !m_joinObject && !findActiveGuid(nullptr, false);
}

// After the base class has marked the call, bindHuddlet wants no huddlet, so a late list update
// can't bind it again.
void Call::signalDestroy() {
    checkLockHeld();
    // The board's walls report to the board; they end with the call.
    if (m_messageBoard) m_messageBoard->detachWalls();
    ServerObjectBase::signalDestroy();
    // Tree lock held: a huddlet is kept only by calls still wanted.
    if (m_huddlet) m_huddlet->removeCall(this);
    m_huddlet = nullptr;
}

// Expects the tree lock. If the check fails, the item count is printed as 0, and the active call
// and huddlet pointers are left out.
void Call::dump(TextWriter* writer) {
    static const char* const kStates[] = {
        "  Creating\n", "  Failed to create\n", "  Inactive\n", "  Active\n",
        "  Invited\n",  "  In call\n",          "  On hold\n",  "  Ended\n"};
    char name[kNameSize];
    nameLocked(name, sizeof name);  // the user models dump under the tree lock
    writer->printf("  %s\n", name);
    // The user models dump their models under the tree lock.
    const bool locked = m_user->checkLockHeld(kModelsSourcePath, __LINE__);
    writer->printf("ActivityListItems %u\n",
                   locked ? static_cast<unsigned>(m_activityListItems.size()) : 0u);
    if (locked && m_user->activeCallLocked() == this)
        writer->printf("  Active call\n");
    else if (m_shouldBeActiveCall)
        writer->printf("  Should be active call\n");
    else if (m_maintainingOnHold)
        writer->printf("  Maintaining on hold\n");
    if (m_attemptingToCreate) writer->printf("  Attempting to create\n");
    if (m_joiningConference)
        writer->printf("  Attempting to join (join conference object %p)\n",
                       static_cast<void*>(m_joinObject));
    // The state is used as an index, so kStates must keep the order of CALL_STATE, with Ended
    // last; a higher value prints as unknown.
    writer->printf("%s", m_state <= CALL_STATE_ENDED ? kStates[m_state] : "  Unknown\n");
    if (m_callType == 1) {
        writer->printf("  Jingle call\n");
        return;
    }
    if (m_callType != 0) return;  // defunct: nothing more to tell
    writer->printf("  Server call\n");
    if (locked && m_huddlet)
        writer->printf("  Part of huddlet %p\n", static_cast<void*>(m_huddlet));
    else if (m_hasHuddletGuid)
        writer->printf("  Huddlet GUID %G\n", &m_huddletGuid);
    writer->printf("  Instance guid:   %G\n", &m_instanceGuid);
    ServerObjectBase::dump(writer);
    writer->printf("  Media session %p%s\n", static_cast<void*>(m_mediaSession),
                   m_sessionFailed ? " (failed)" : "");
    writer->printf(m_conferenceParticipation.disconnectWillEndConference
                       ? "  Leaving will end conference\n"
                       : "  Conference will continue after leaving\n");
    if (m_conferenceParticipation.ringing) writer->printf("  Alerting the user!\n");
    for (const auto& entry : m_addressParticipations) dumpParticipation(writer, entry.second);
}

void Call::dumpParticipation(TextWriter* writer, const AddressParticipation& record) {
    // An offline address gets a single line, without its media details.
    if (!isOnline(record.address)) {
        writer->printf("  Offline participation %s\n", record.address.c_str());
        return;
    }
    writer->printf("  %s %sparticipating with ", record.address.c_str(),
                   record.phone ? "(phone) " : "");
    if (record.audio) writer->printf("audio; ");
    if (record.video) writer->printf("video: %u; ", static_cast<unsigned>(record.videoLayout));
    if (record.presenting) writer->printf("presenting; ");
    if (record.receivingPresentation) writer->printf("receiving presentation; ");
    if (!record.audio && !record.video && !record.presenting) writer->printf("no media");
    writer->printf("\n");
}

// --- the tree's call operations -------------------------------------------------

Call* createJingleCall(UserModels* user, JingleSession* session) {
    // With a null session nothing is made. Otherwise the session passes to the new call, whose
    // destructor hangs it up if it is still running.
    if (!session) return nullptr;
    CallCreation creation;
    creation.jingleSession = session;
    TreeLock tree(*user);
    Call* call = makeCall(user, creation);
    // The interface learns of it as of any other call.
    if (call && user->getCallList()) user->getCallList()->add(call);
    tree.unlock();
    // No call took the session, so it is ended here; nothing else would do it.
    if (!call) session->hangUp();
    return call;
}

// Sends nothing and doesn't list the call: activate sends the creation, and createAnswered lists
// the call once the conference exists. The parameters are read only during construction, so they
// needn't outlive this function.
Call* createCall(UserModels* user, const CallParameters& parameters) {
    CallCreation creation;
    creation.parameters = &parameters;
    TreeLock tree(*user);
    Call* call = makeCall(user, creation);
    return call;
}

namespace {

// The texts are checked before a call is made, so refused input leaves no half-made call behind.
// If a call already has this configured GUID, it is returned as it is, without joining. A new call
// is returned even when its join wasn't sent; its state tells the outcome later.
Call* joinConferenceBy(UserModels* user, const vn_guid& conferenceGuid, const char* uri,
                       const char* numericId, const char* passcode) {
    if (!textFits(uri) || !textFits(numericId) || !textFits(passcode)) {
        user->logRefusedInput("Join text longer than %u bytes; not sent\n",
                              static_cast<unsigned>(kJoinTextMax));
        return nullptr;
    }
    TreeLock tree(*user);
    if (Call* existing =
            asCall(user->findByConfiguredGuid(conferenceGuid, UserModels::REGISTRY_CALLS))) {
        return existing;
    }
    Call* call = makeCall(user, CallCreation{});
    if (call) call->setJoinTarget(conferenceGuid, uri, numericId);
    tree.unlock();
    if (call && !call->joinConference(passcode)) {
        tree.lock();
        // A join refused before a handler existed never reaches joinAnswered, so the evaluation is
        // queued here.
        call->queueStateEvaluation();
        tree.unlock();
    }
    return call;
}

}  // namespace

Call* joinConferenceByUri(UserModels* user, const vn_guid& conferenceGuid, const char* uri,
                          const char* passcode) {
    return joinConferenceBy(user, conferenceGuid, uri, nullptr, passcode);
}

Call* joinConferenceByNumericId(UserModels* user, const vn_guid& conferenceGuid,
                                const char* numericId, const char* passcode) {
    return joinConferenceBy(user, conferenceGuid, nullptr, numericId, passcode);
}

// Looks for a known call before making one. The configured GUID comes first, then the instance
// GUID, which finds a call that so far is known only from an invitation; without that second
// search the conference would appear twice.
void conferenceEntryAdded(UserModels* user, const ConferenceEntryData& entry) {
    TreeLock tree(*user);
    user->whenConstructed([&] {
        if (vn_guid_null(&entry.configuredGuid)) {
            user->logRefusedInput("Conference entry without a configured GUID dropped\n");
            return;
        }
        Call* call =
            asCall(user->findByConfiguredGuid(entry.configuredGuid, UserModels::REGISTRY_CALLS));
        if (!call && !vn_guid_null(&entry.instanceGuid))
            call = asCall(user->findCallByInstanceGuid(entry.instanceGuid));
        if (call) {
            call->updateFromConferenceEntry(entry);
            return;
        }
        CallCreation creation;
        creation.conferenceEntry = &entry;
        call = makeCall(user, creation);
        if (!call) return;
        user->addCallToList(call);
        call->queueStateEvaluation();
    });
}

// The call survives if the account still takes part in the conference: the evaluation then finds
// the listed participation, and otherwise gives Ended.
void conferenceEntryRemoved(UserModels* user, const vn_guid& configuredGuid) {
    TreeLock tree(*user);
    Call* call =
        vn_guid_null(&configuredGuid)
            ? nullptr
            : asCall(user->findByConfiguredGuid(configuredGuid, UserModels::REGISTRY_CALLS));
    if (!call) {
        user->logRefusedInput("Removal of unknown conference %G dropped\n", &configuredGuid);
    } else {
        call->detachConference();
        call->queueStateEvaluation();
        call->checkDestroy();
    }
}

// Takes only the instance GUID from the entry; a new name or huddlet is not applied here.
void conferenceEntryChanged(UserModels* user, const ConferenceEntryData& entry) {
    TreeLock tree(*user);
    Call* call =
        vn_guid_null(&entry.configuredGuid)
            ? nullptr
            : asCall(user->findByConfiguredGuid(entry.configuredGuid, UserModels::REGISTRY_CALLS));
    if (!call) {
        user->logRefusedInput("Change of unknown conference %G dropped\n", &entry.configuredGuid);
    } else {
        call->setInstanceGuid(vn_guid_null(&entry.instanceGuid) ? nullptr : &entry.instanceGuid);
    }
}

namespace {

// The instance GUID is tried first, because a call known from the conference list may have no
// active GUID yet. Null means that neither matched.
Call* callOfParticipation(UserModels* user, const DeviceParticipationData& entry) {
    Call* call = nullptr;
    if (!vn_guid_null(&entry.instanceGuid))
        call = asCall(user->findCallByInstanceGuid(entry.instanceGuid));
    if (!call) call = asCall(user->findByActiveGuid(entry.activeGuid, UserModels::REGISTRY_CALLS));
    return call;
}

}  // namespace

// A new call is filled in before it joins the list, so whoever watches the list sees it with its
// participation and streams.
void deviceParticipationAdded(UserModels* user, const DeviceParticipationData& entry) {
    TreeLock tree(*user);
    user->whenConstructed([&] {
        if (Call* call = callOfParticipation(user, entry)) {
            call->updateFromDeviceParticipation(entry, true);
            return;
        }
        CallCreation creation;
        creation.deviceEntry = &entry;
        Call* call = makeCall(user, creation);
        if (!call) return;
        call->updateFromDeviceParticipation(entry, false);
        user->addCallToList(call);
        call->queueStateEvaluation();
    });
}

// Searches by active GUID alone; an entry that matches no call is ignored.
void deviceParticipationChanged(UserModels* user, const DeviceParticipationData& entry) {
    TreeLock tree(*user);
    if (Call* call = asCall(user->findByActiveGuid(entry.activeGuid, UserModels::REGISTRY_CALLS)))
        call->updateFromDeviceParticipation(entry, true);
}

void deviceParticipationRemoved(UserModels* user, const vn_guid& activeGuid) {
    TreeLock tree(*user);
    Call* call = asCall(user->findByActiveGuid(activeGuid, UserModels::REGISTRY_CALLS));
    if (!call) {
        user->logRefusedInput("Removal of unknown participation %G dropped\n", &activeGuid);
    } else {
        // Queued before the call's own events, so the active call is given up before the removal
        // is evaluated.
        if (user->activeCallLocked() == call)
            user->queueEvent(UserModels::Event::activeCallChanged(nullptr, false));
        call->deviceParticipationRemoved(activeGuid);
        call->checkDestroy();
    }
}

}  // namespace Models
}  // namespace ClientCore
