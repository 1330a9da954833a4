/*
 * Tracks who is in a call and who is only invited, in two stages. The session layer's reports and
 * local invitations change m_participants under the tree lock and queue events; nextEvent() pops
 * them on the GUI thread and only then moves participations between the active and invited sets.
 * So the sets lag behind the reports, while m_lastWasInCall tells where a participation will stand
 * once its queued events are popped. Each participation is reference-counted, and a popped removal
 * drops one reference. After callDestroyed() the list lives on until its last participation is
 * released.
 */
#include "client_core/models/participant_list.h"

#include <cstring>

#include "client_core/models/server_object.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {

namespace {

constexpr const char* kListPath = "client_core/models/client_core_models_participant_list";

// A function-local static is built at first use, so the table exists even if a registration runs
// during static initialisation.
ParticipantFactories& factoryTable() {
    static ParticipantFactories table;
    return table;
}

// An unknown state counts as in the call, and so does on hold. Other states, such as ringing, put
// the entry among the invited.
bool inCallState(int32_t state) {
    return state == VnControl::ParticipantListEntryInterface::STATE_UNKNOWN ||
           state == VnControl::ParticipantListEntryInterface::STATE_CONNECTED ||
           state == VnControl::ParticipantListEntryInterface::STATE_ON_HOLD;
}

// Copies the values out during the report, so that queued events need not keep the entry.
ParticipationFlags flagsOf(const VnControl::ParticipantListEntryInterface* entry) {
    ParticipationFlags flags;
    flags.ringing = entry->getState() == VnControl::ParticipantListEntryInterface::STATE_RINGING;
    flags.badAudio = entry->isAudioBad();
    flags.muted = entry->isAudioMuted();
    flags.audioMuted = entry->isRxAudioRemoteMuted();
    flags.videoMuted = entry->isRxVideoRemoteMuted();
    flags.presenting = entry->isActivePresenter();
    flags.speaking = entry->isActiveSpeaker();
    flags.focused = entry->isFocused();
    flags.encryption = entry->getEncryption();
    return flags;
}

std::string entryName(const VnControl::ParticipantListEntryInterface* entry) {
    char name[256];
    entry->getName(name, sizeof name);
    return name;
}

}  // namespace

void registerParticipantFactories(const ParticipantFactories& factories) {
    factoryTable() = factories;
}

const ParticipantFactories& getParticipantFactories() {
    return factoryTable();
}

// Starts without a server list; setInstance() creates that once an instance GUID is known.
ParticipantList::ParticipantList(UserModels* user, ParticipantCall* call,
                                 ParticipantServices* services, bool lowTraffic)
    : Model(user, "Participant list"),
      m_call(call),
      m_services(services),
      m_lowTraffic(lowTraffic),
      m_contacts(user) {}

// Expects that callDestroyed() or setInstance() has released the server list and that the queued
// removals have been popped, which is what empties m_participants.
ParticipantList::~ParticipantList() {
    VN_MODEL_CHECK(m_user, kListPath, isDestroySignalled());
    VN_MODEL_CHECK(m_user, kListPath, m_participants.empty());
    VN_MODEL_CHECK(m_user, kListPath, m_participantList == nullptr);
}

// --- GUI thread ---------------------------------------------------------------

namespace {
// Returns the size even without a visitor, so a caller can just count. The walk uses the set it is
// given, so a visitor must not pop list events meanwhile: that could change the active or invited
// set under the loop.
uint32_t visitAll(const std::set<CallParticipation*>& set, ParticipantListEnumerator* visitor) {
    if (visitor)
        for (CallParticipation* p : set) visitor->visit(p);
    return static_cast<uint32_t>(set.size());
}
}  // namespace

uint32_t ParticipantList::enumerateActiveParticipants(ParticipantListEnumerator* visitor) {
    return visitAll(m_activeParticipants, visitor);
}

uint32_t ParticipantList::enumerateInvitedParticipants(ParticipantListEnumerator* visitor) {
    return visitAll(m_invitedParticipants, visitor);
}

// Reads m_participants, which the reports change too, so the matches are gathered under the tree
// lock. They are visited after unlocking, from a private copy.
uint32_t ParticipantList::enumerateLocallyInvitedParticipants(ParticipantListEnumerator* visitor) {
    TreeLock tree(*m_user);
    std::set<CallParticipation*> invited;
    for (CallParticipation* p : m_participants)
        if (p->isInvitedLocally() && !p->wasEverInCall()) invited.insert(p);
    tree.unlock();
    return visitAll(invited, visitor);
}

// Answers from the popped state: a participant whose added event is still queued is not active
// yet.
bool ParticipantList::isActiveParticipant(CallParticipation* participation) const {
    return m_activeParticipants.count(participation) != 0;
}

bool ParticipantList::isInvitedParticipant(CallParticipation* participation) const {
    return m_invitedParticipants.count(participation) != 0;
}

bool ParticipantList::hasActiveParticipantWithContact(Contact* contact) const {
    for (CallParticipation* p : m_activeParticipants)
        if (p->getContact() == contact) return true;
    return false;
}

CallParticipation* ParticipantList::findActiveParticipantByUid(uint32_t uid) const {
    for (CallParticipation* p : m_activeParticipants)
        if (p->getUid() == uid) return p;
    return nullptr;
}

// --- tree lock held -------------------------------------------------------------

CallParticipation* ParticipantList::findParticipantByGuid(const vn_guid& guid) const {
    // A null GUID identifies nobody, so it must not match a participation that has none.
    if (vn_guid_null(&guid)) return nullptr;
    for (CallParticipation* p : m_participants)
        if (vn_guid_equal(&p->getParticipationGuid(), &guid)) return p;
    return nullptr;
}

// Adds the user's own invitation before the server lists it. If an entry with the same GUID
// arrives later, entryAdded() finds this participation and makes no second one.
CallParticipation* ParticipantList::addInvitedParticipant(Contact* contact,
                                                          const ContactMethod* method,
                                                          const vn_guid* participationGuid) {
    if (!checkLockHeld()) return nullptr;
    if (!VN_MODEL_CHECK(m_user, kListPath, contact != nullptr)) return nullptr;
    const ParticipantFactories& factories = getParticipantFactories();
    // Nothing has been changed yet at this point, so a refusal leaves the list as it was.
    if (!factories.newCallParticipation || !m_user->mayCreateModels()) return nullptr;
    CallParticipationCreation creation;
    creation.list = this;
    creation.call = m_call;
    creation.contact = contact;
    creation.method = method;
    if (participationGuid) creation.participationGuid = *participationGuid;
    CallParticipation* participation = factories.newCallParticipation(m_user, creation);
    if (!participation) return nullptr;
    // This one reference belongs to the listing queued below; popping the matching removal drops
    // it.
    participation->m_refCount = 1;
    participation->m_lastWasInCall = false;
    // Must be in the set before its event is popped, because nextEvent() skips events of
    // participations it does not find there.
    m_participants.insert(participation);
    queueEvent(KIND_INVITED_PARTICIPANT_ADDED, participation);
    return participation;
}

void ParticipantList::queueEvent(uint32_t kind, CallParticipation* participation,
                                 CallParticipation* existing) {
    if (!checkLockHeld()) return;
    m_events.push(*this, std::make_unique<Event>(kind, participation, existing));
}

// The kind follows m_lastWasInCall and not the sets, which may lag. If an entry is added in the
// call and removed before anything is popped, the active set is still empty, yet
// PARTICIPANT_REMOVED is right: the added event is popped first.
void ParticipantList::queueRemoval(CallParticipation* participation) {
    participation->m_removalQueued = true;
    queueEvent(participation->m_lastWasInCall ? KIND_PARTICIPANT_REMOVED
                                              : KIND_INVITED_PARTICIPANT_REMOVED,
               participation);
}

void ParticipantList::removeAllKnown() {
    // One already queued for removal is skipped; a second removal event would have no reference of
    // its own to drop.
    for (CallParticipation* p : m_participants)
        if (!p->m_removalQueued) queueRemoval(p);
}

// Drops the reference of one popped removal. At 2 the participation stays, as it has been listed
// again; at 1 it leaves the list.
void ParticipantList::releaseParticipation(CallParticipation* participation) {
    if (!VN_MODEL_CHECK(m_user, kListPath, participation->m_refCount > 0)) return;
    if (--participation->m_refCount != 0) return;
    // Erased before the check in checkListDestroy(), which needs the set to be empty.
    m_participants.erase(participation);
    participation->releaseFromCall();
    checkListDestroy();
}

// The list ends only when the call is gone and no participation is left. Both callDestroyed() and
// the last release come here, since either may happen last.
void ParticipantList::checkListDestroy() {
    if (!m_call && m_participants.empty() && !isDestroySignalled()) signalDestroy();
}

// --- contacts -------------------------------------------------------------------

Contact* ParticipantList::contactFor(uint32_t type, const std::string& address, const char* name,
                                     bool create, bool guest, bool markGuest,
                                     const ContactMethod** method) {
    // Null lets entryContact() go on from an empty XMPP address to the URI.
    if (address.empty()) return nullptr;
    Contact* contact = m_contacts.findContactByMethod(type, address.data(), address.size());
    if (contact) {
        // Added entries mark the method as used by this model; updates
        // leave a found contact as it is.
        if (create)
            contact->addSourceMethod("", type, CONTACT_METHOD_SOURCE_OTHER_MODELS, address.data(),
                                     address.size());
    } else {
        // A contact made for an added entry gets the entry's name and the other-models source; one
        // made for an update is marked as coming from the network and gets no name.
        contact = m_contacts.createContactWithMethod(
            type, address.data(), address.size(),
            create ? CONTACT_METHOD_SOURCE_OTHER_MODELS : CONTACT_METHOD_SOURCE_NETWORK,
            create ? name : nullptr);
        // For an update, only a contact made just now is marked, not one that was found.
        if (contact && guest && !create && markGuest) contact->setParticipantOnly(true);
    }
    // For an added entry the mark is set on a found contact as well as on a new one.
    if (contact && guest && create && markGuest) contact->setParticipantOnly(true);
    // Looked up last, after the method has been added to the contact.
    if (contact && method) *method = contact->findMethod(type, address.c_str());
    return contact;
}

// Tries three ways in order: the user's own contact, the XMPP address, then the URI. Null means
// that none of them gave a contact.
Contact* ParticipantList::entryContact(const VnControl::ParticipantListEntryInterface* entry,
                                       bool create, const ContactMethod** method) {
    // Set first, so that the caller gets null on the paths that find no method, such as the user's
    // own entry.
    if (method) *method = nullptr;
    vn_guid guid;
    entry->getGuid(&guid);
    // A guest entry is not taken for the user, even if the call holds its GUID as its own.
    if (!entry->isGuest() && m_call && m_call->holdsOwnParticipation(guid))
        return m_user->getLocalContact();
    const std::string name = entryName(entry);
    char text[256];
    Contact* contact = nullptr;
    if (entry->getJid(text, sizeof text)) {
        // Only an address without a resource part is used to look up a contact, as the resource
        // names one connection and not the person.
        if (::Xmpp::validateJid(text, strlen(text), false) == ::Xmpp::JID_BARE) {
            contact = contactFor(CONTACT_METHOD_TYPE_XMPP, text, name.c_str(), create,
                                 entry->isGuest(), true, method);
        } else {
            m_user->logRefusedInput(
                "Participant %G: XMPP address %s is not bare; its URI is used\n", &guid, text);
        }
    }
    // Also reached when the XMPP address was present but gave no contact. Guests found by URI are
    // not marked as participant-only.
    if (!contact && entry->getUri(text, sizeof text)) {
        std::string address = text;
        uint32_t type = CONTACT_METHOD_TYPE_NONE;
        // Takes both by pointer, so the address and type used below are those the parser leaves
        // behind.
        parseUriScheme(&address, &type);
        contact = contactFor(type, address, name.c_str(), create, entry->isGuest(), false, method);
    }
    return contact;
}

// --- the session layer's reports (XMPP receive thread) ----------------------------

void ParticipantList::entryAdded(const VnControl::ParticipantListEntryInterface* entry) {
    TreeLock tree(*m_user);
    m_user->whenConstructed([&]() VN_REQUIRES(modelTree) {
        vn_guid guid;
        entry->getGuid(&guid);
        if (vn_guid_null(&guid)) {
            m_user->logRefusedInput("Participant list entry without a GUID dropped\n");
            return;
        }
        // Decides which set the participation is headed for; the cases below differ in whether it
        // is known already and whether its removal is pending.
        const bool inCall = inCallState(entry->getState());
        CallParticipation* participation = findParticipantByGuid(guid);
        bool created = false;
        if (participation && participation->m_removalQueued) {
            // Listed again before its removal was popped: the removal's pop
            // drops one of the two references and this event puts it back.
            ++participation->m_refCount;
            // Traced: the count is 1 with a removal queued, and the new listing makes it 2.
            // Popping the removal takes it out of its set and leaves 1; popping the added event
            // puts it back. Clearing the flag lets a later removal be queued again.
            participation->m_removalQueued = false;
            queueEvent(inCall ? KIND_PARTICIPANT_ADDED : KIND_INVITED_PARTICIPANT_ADDED,
                       participation);
            // Changed only now; the pending removal chose its kind from the old value.
            participation->m_lastWasInCall = inCall;
        } else if (participation) {
            if (participation->m_lastWasInCall) {
                m_user->logRefusedInput("Participant %G listed again while in the call: dropped\n",
                                        &guid);
                return;
            }
            // The user's own invitation, now listed by the server.
            if (inCall) {
                // Joined, not added: the invitation's own event has put it, or will have put it,
                // in the invited set, and nextEvent() requires that for a join. No reference is
                // added, as this is the same listing.
                queueEvent(KIND_PARTICIPANT_JOINED, participation);
                participation->m_lastWasInCall = true;
            }
        } else {
            const ParticipantFactories& factories = getParticipantFactories();
            // Without a factory the entry is dropped, and later changes to it find no
            // participation.
            if (!factories.newCallParticipation || !m_user->mayCreateModels()) return;
            const ContactMethod* method = nullptr;
            CallParticipationCreation creation;
            creation.list = this;
            creation.call = m_call;
            creation.contact = entryContact(entry, true, &method);
            creation.method = method;
            creation.participationGuid = guid;
            participation = factories.newCallParticipation(m_user, creation);
            if (!participation) return;
            created = true;
            participation->m_refCount = 1;
            m_participants.insert(participation);
            queueEvent(inCall ? KIND_PARTICIPANT_ADDED : KIND_INVITED_PARTICIPANT_ADDED,
                       participation);
            participation->m_lastWasInCall = inCall;
        }
        const ParticipationFlags flags = flagsOf(entry);
        if (created) {
            // Not shown yet: its flags are set at once.
            participation->setFlags(flags, entryName(entry).c_str());
        } else {
            // Shown already: the GUI thread takes the flags in when it pops.
            auto event = std::make_unique<CallParticipation::Event>(
                CallParticipation::Event::KIND_INFORMATION);
            event->flags = flags;
            event->name = entryName(entry);
            // The event carries no contact, so without this the pop would replace the present
            // contact with null.
            event->keepContact = true;
            participation->queueInformation(std::move(event));
        }
        // Holds the focus as last reported, ahead of the popped flags, so that entryChanged() can
        // tell a new focus from a repeated one.
        participation->m_writtenFocused = flags.focused;
        if (flags.focused) queueEvent(KIND_FOCUS_CHANGED, participation);
        if (m_call && !m_call->hasOwnName()) m_call->queueInformationChanged();
    });
}

// Turns one report into an information event and, where needed, a focus event and a move between
// the sets. The participation itself is updated when those events are popped.
void ParticipantList::entryChanged(const VnControl::ParticipantListEntryInterface* entry) {
    TreeLock tree(*m_user);
    m_user->whenConstructed([&]() VN_REQUIRES(modelTree) {
        vn_guid guid;
        entry->getGuid(&guid);
        if (vn_guid_null(&guid)) return;
        const ParticipationFlags flags = flagsOf(entry);
        const std::string name = entryName(entry);
        const bool inCall = inCallState(entry->getState());
        Contact* contact = nullptr;
        bool contactLooked = false;
        // A copy: queuing may not change the set, but stay safe against it.
        std::set<CallParticipation*> known = m_participants;
        for (CallParticipation* participation : known) {
            if (!vn_guid_equal(&participation->getParticipationGuid(), &guid)) continue;
            // Looked up on the first match only: entryContact() may create a contact, and a report
            // for an unknown GUID must not leave one behind.
            if (!contactLooked) {
                contact = entryContact(entry, false, nullptr);
                contactLooked = true;
            }
            auto event = std::make_unique<CallParticipation::Event>(
                CallParticipation::Event::KIND_INFORMATION);
            event->flags = flags;
            event->name = name;
            // An entry that names no contact keeps the participation's own.
            event->contact = contact;
            event->keepContact = contact == nullptr;
            // The new contact is told at once, the old one when the event is popped; in between,
            // both may list the participation.
            if (contact) contact->addCallParticipation(participation);
            const bool wasFocused = participation->m_writtenFocused;
            participation->m_writtenFocused = flags.focused;
            participation->queueInformation(std::move(event));
            // Queued only when focus is gained; losing it shows in the flags alone.
            if (flags.focused && !wasFocused) queueEvent(KIND_FOCUS_CHANGED, participation);
            // Only a change of side is queued. From connected to on hold both states count as in
            // the call, so nothing moves; from connected to ringing it queues a leave.
            if (inCall && !participation->m_lastWasInCall) {
                queueEvent(KIND_PARTICIPANT_JOINED, participation);
                participation->m_lastWasInCall = true;
            } else if (!inCall && participation->m_lastWasInCall) {
                // Leaving is not removal: the entry is still listed, so the participation keeps
                // its reference and goes back to the invited.
                queueEvent(KIND_PARTICIPANT_LEFT, participation);
                participation->m_lastWasInCall = false;
            }
        }
    });
}

void ParticipantList::entryRemoved(const VnControl::ParticipantListEntryInterface* entry) {
    TreeLock tree(*m_user);
    vn_guid guid;
    entry->getGuid(&guid);
    // Queuing a removal does not alter m_participants, only popping it does, so the loop may run
    // over the set itself.
    for (CallParticipation* participation : m_participants) {
        if (participation->m_removalQueued) continue;
        if (!vn_guid_equal(&participation->getParticipationGuid(), &guid)) continue;
        queueRemoval(participation);
        // One report takes away one listing, so the search ends at the first match that is not yet
        // being removed.
        break;
    }
    if (m_call && !m_call->hasOwnName()) m_call->queueInformationChanged();
}

// --- popping (GUI thread) -----------------------------------------------------------

void ParticipantList::updateAvatarContacts() {
    // Hands the call the contacts of up to three active participants other than the user, in the
    // order of the set.
    if (!m_call) return;
    Contact* found[3] = {nullptr, nullptr, nullptr};
    size_t count = 0;
    for (CallParticipation* p : m_activeParticipants) {
        if (count == 3) break;
        if (p->isLocal()) continue;
        // A participant without a contact still takes up a place, with null.
        found[count++] = p->getContact();
    }
    // The last two are passed in swapped order: with only two found, the middle argument is null
    // and the second contact comes last.
    m_call->setAvatarContacts(found[0], found[2], found[1]);
}

void ParticipantList::attachIfFirst() {
    // Called after the insertion, so a size of 1 means that the participant just added is the
    // first.
    if (!m_call || m_activeParticipants.size() != 1) return;
    const uint32_t state = m_call->getCallState();
    if (state == 4 || state == 5 || state == 6) return;  // invited, in call, on hold
    m_call->attachToActivityList();
}

// Tells the call only when active and invited together come to exactly the wanted number.
// Additions ask for 3, or for 2 as well if in the call; removals ask for 2. With one active and
// one invited the sum is 2, and a fourth participant causes no call.
void ParticipantList::tellRemoteContact(size_t wanted) {
    if (!m_call || m_call->hasHuddlet()) return;
    if (m_activeParticipants.size() + m_invitedParticipants.size() == wanted)
        m_call->remoteContactMayHaveChanged();
}

// Applies one queued event to the sets and returns it for display. Events that no longer fit are
// consumed and skipped, so null means that the queue is empty.
std::unique_ptr<ParticipantList::Event> ParticipantList::nextEvent() {
    for (;;) {
        TreeLock tree(*m_user);
        std::unique_ptr<Event> event = m_events.popLocked();
        if (!event) {
            return nullptr;
        }
        CallParticipation* p = event->getParticipant();
        // The participation may have been released since the event was queued, so the pointer is
        // only compared here and not followed.
        if (!m_participants.count(p)) {
            tree.unlock();
            continue;
        }
        // Both are read before the switch changes the sets, as the checks below concern the state
        // before the event.
        const bool active = m_activeParticipants.count(p) != 0;
        const bool invited = m_invitedParticipants.count(p) != 0;
        bool apply = true;
        switch (event->getKind()) {
            case KIND_PARTICIPANT_ADDED:
                // A failed check sets apply to false: the event leaves the sets alone and is not
                // returned, and the loop goes on to the next.
                if (!(apply = VN_MODEL_CHECK(m_user, kListPath, !active))) break;
                p->setInvitedLocally(false);
                // Stays set after the participant leaves, so enumerateLocallyInvitedParticipants()
                // does not offer it again.
                p->setEverInCall();
                m_activeParticipants.insert(p);
                attachIfFirst();
                tellRemoteContact(2);
                tellRemoteContact(3);
                updateAvatarContacts();
                break;
            case KIND_PARTICIPANT_REMOVED:
                if (!(apply = VN_MODEL_CHECK(m_user, kListPath, active))) break;
                m_activeParticipants.erase(p);
                // The call stays attached while a device list still has an active GUID, even with
                // nobody active.
                if (m_call && m_activeParticipants.empty() && !m_call->hasDeviceListActiveGuid())
                    m_call->detachFromActivityList();
                tellRemoteContact(2);
                updateAvatarContacts();
                // Comes last, since dropping the final reference may signal the destruction of the
                // participation and, without a call, of this list.
                releaseParticipation(p);
                break;
            case KIND_INVITED_PARTICIPANT_ADDED:
                if (!(apply = VN_MODEL_CHECK(m_user, kListPath, !invited))) break;
                m_invitedParticipants.insert(p);
                tellRemoteContact(3);
                break;
            case KIND_INVITED_PARTICIPANT_REMOVED:
                if (!(apply = VN_MODEL_CHECK(m_user, kListPath, invited))) break;
                m_invitedParticipants.erase(p);
                tellRemoteContact(2);
                releaseParticipation(p);
                break;
            case KIND_PARTICIPANT_JOINED:
                // A join moves the participation from one set to the other. The total is
                // unchanged, so tellRemoteContact() is not asked.
                if (!(apply = VN_MODEL_CHECK(m_user, kListPath, invited && !active))) break;
                p->setInvitedLocally(false);
                p->setEverInCall();
                m_invitedParticipants.erase(p);
                m_activeParticipants.insert(p);
                attachIfFirst();
                updateAvatarContacts();
                break;
            case KIND_PARTICIPANT_LEFT:
                if (!(apply = VN_MODEL_CHECK(m_user, kListPath, active && !invited))) break;
                m_activeParticipants.erase(p);
                // Back among the invited, which is what a later join or an invited removal expects
                // to find.
                m_invitedParticipants.insert(p);
                if (m_call && m_activeParticipants.empty() && !m_call->hasDeviceListActiveGuid())
                    m_call->detachFromActivityList();
                updateAvatarContacts();
                break;
            case KIND_PARTICIPANT_DUPLICATE:
                if (!(apply = VN_MODEL_CHECK(m_user, kListPath, invited))) break;
                m_invitedParticipants.erase(p);
                // Drops a reference as a removal does, but leaves the active set and the avatars
                // as they are.
                releaseParticipation(p);
                break;
            default:
                break;
        }
        // Still under the tree lock, and also done for an event that failed its check.
        if (m_call) m_call->queueOutgoingStateEvaluation();
        tree.unlock();
        if (apply) return event;
    }
}

// --- models' thread ---------------------------------------------------------------

void ParticipantList::setInstance(const vn_guid* instanceGuid, const char* pubsubServer) {
    vn_guid guid{};
    if (instanceGuid) guid = *instanceGuid;
    const std::string server = pubsubServer ? pubsubServer : "";
    TreeLock tree(*m_user);
    // Setting the same instance again must not drop and rebuild the participants.
    if (vn_guid_equal(&guid, &m_instanceGuid) && server == m_pubsubServer) {
        return;
    }
    VnControl::ParticipantListInterface* old = m_participantList;
    // Cleared under the lock and released after it, so that the release does not run with the tree
    // locked.
    m_participantList = nullptr;
    tree.unlock();
    // Released first, so that nothing of the old instance arrives after
    // its participants have been removed.
    if (old) old->release();
    tree.lock();
    // Only if there was a list before: invitations made ahead of the first instance are kept, so
    // that the server's entries can find them.
    if (old) removeAllKnown();
    m_instanceGuid = guid;
    m_pubsubServer = server;
    // A null GUID only takes the old instance down and leaves the object without a server list.
    const bool make = !vn_guid_null(&guid) && m_services;
    if (make && !VN_MODEL_CHECK(m_user, kListPath, !isDestroySignalled())) {
        return;
    }
    // Copied under the lock for use after it is released.
    const bool lowTraffic = m_lowTraffic;
    const bool activeCall = m_activeCall;
    tree.unlock();
    if (!make) return;
    // Created without the lock, because the new list reports to this object and those reports take
    // the tree lock.
    VnControl::ParticipantListInterface* list =
        m_services->createParticipantList(this, guid, server.c_str(), lowTraffic);
    if (!list) return;
    list->setExtrasEnabled(activeCall);
    tree.lock();
    m_participantList = list;
}

void ParticipantList::setLowTraffic(bool lowTraffic) {
    TreeLock tree(*m_user);
    // Stored even when there is no list; setInstance() hands it to the next one it creates.
    m_lowTraffic = lowTraffic;
    VnControl::ParticipantListInterface* list = m_participantList;
    tree.unlock();
    if (list) list->setLowTraffic(lowTraffic);
}

void ParticipantList::setActiveCall(bool activeCall) {
    TreeLock tree(*m_user);
    // Kept in the same way: setInstance() applies it to a new list before storing the pointer.
    m_activeCall = activeCall;
    VnControl::ParticipantListInterface* list = m_participantList;
    tree.unlock();
    if (list) list->setExtrasEnabled(activeCall);
}

void ParticipantList::callDestroyed() {
    TreeLock tree(*m_user);
    VnControl::ParticipantListInterface* old = m_participantList;
    m_participantList = nullptr;
    tree.unlock();
    // The server list goes first, so that it adds no entries after the removals below have been
    // queued.
    if (old) old->release();
    tree.lock();
    // This only queues removals; they still have to be popped, and nextEvent() therefore checks
    // for a null call throughout.
    removeAllKnown();
    // The participations may outlive the call: they forget it now.
    for (CallParticipation* p : m_participants) p->forgetCall();
    m_call = nullptr;
    // Ends the list now if it has no participations; otherwise the last releaseParticipation()
    // does it.
    checkListDestroy();
}

void ParticipantList::dump(TextWriter* writer) {
    checkLockHeld();
    if (!writer) return;
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("Instance GUID %G\n", &m_instanceGuid);
    char name[256];
    writer->printf("  Active participants %u\n",
                   static_cast<unsigned>(m_activeParticipants.size()));
    for (CallParticipation* p : m_activeParticipants) {
        p->getName(name, sizeof name);
        writer->printf("    %p: %s\n", static_cast<void*>(p), name);
    }
    writer->printf("  Invited participants %u\n",
                   static_cast<unsigned>(m_invitedParticipants.size()));
    for (CallParticipation* p : m_invitedParticipants) {
        p->getName(name, sizeof name);
        writer->printf("    %p: %s\n", static_cast<void*>(p), name);
    }
    // May exceed the active and invited counts together, as it includes participations whose first
    // event has not been popped.
    writer->printf("  Known participants %u\n", static_cast<unsigned>(m_participants.size()));
    writer->printf("  Call %p\n", static_cast<void*>(m_call));
}

}  // namespace Models
}  // namespace ClientCore
