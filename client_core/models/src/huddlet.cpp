/*
 * Models one huddlet: its name, permissions, members, calls and message board, and the requests
 * that create, edit or delete it and invite members. Entry callbacks and request results take the
 * tree lock, record what must be known at once and queue an event; nextEvent later pops the events
 * and brings the remaining fields up to date. Member records are reference counted, and records,
 * calls, activity items and the list all keep the huddlet in use; it signals its own destruction
 * when the last of them lets go. Invitations made before the guid is known wait in a queue until
 * the huddlet exists.
 */
#include "client_core/models/huddlet.h"

#include <cstdio>
#include <cstring>

// Before contact.h, whose ClientCore::Xmpp would capture the requesters' Xmpp.
#include "client_core/session_api/huddlet_list_interface.h"
#include "client_core/session_api/request_handlers.h"

#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/huddlet_participant.h"
#include "client_core/models/message_board.h"
#include "client_core/models/src/text_copy.h"
#include "client_core/models/user_models.h"
#include "client_core/session_api/branding_uri_handler.h"
#include "common/data_structures/vn_utf8.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"

namespace ClientCore {
namespace Models {
namespace {

constexpr const char* kHuddletPath = "client_core/models/huddlet";
// Texts of a request are cut to 99 bytes.
constexpr size_t kRequestText = 100;

// Flattens the entry's permission struct into HUDDLET_PERMISSION_COUNT flags; out must have room
// for that many. The struct starts zeroed, so a flag that getPermissions leaves alone reads as
// denied.
void permissionsOf(const VnControl::HuddletListEntryInterface* entry, bool* out) {
    VnControl::HuddletPermissions p{};
    entry->getPermissions(&p);
    // The position here is the permission's index: canEdit looks up
    // HUDDLET_PERMISSION_POST_MESSAGES in the result and dump labels the flags by position, so a
    // change of order has to be made there as well.
    const bool values[HUDDLET_PERMISSION_COUNT] = {
        p.destroy,          p.changeName, p.changeUri,    p.changeDialInNumber, p.changePasscode,
        p.addRemoveMembers, p.removeSelf, p.postMessages, p.deleteAllMessages};
    memcpy(out, values, sizeof values);
}

}  // namespace

// The outstanding create request (XMPP receive or housekeeping thread, lock
// not held).
class HuddletCreator : public VnControl::CreateHuddletResponseHandler {
public:
    explicit HuddletCreator(Huddlet* huddlet) : m_huddlet(huddlet) {}
    // Either result ends in delete this, so the handler must come from new and must not be touched
    // once a result may have arrived. The failure code is not passed on.
    void success(const vn_guid& guid) override { createSucceeded(guid); }
    void failure(uint32_t) override { createFailed(); }
    void createSucceeded(const vn_guid& guid);
    void createFailed();

private:
    Huddlet* const m_huddlet;  // outlives its requests
};

// One outstanding add-member request.
class HuddletParticipantInvitor : public VnControl::HuddletMemberAddResponseHandler {
public:
    HuddletParticipantInvitor(Huddlet* huddlet, HuddletParticipant* member)
        : m_huddlet(huddlet), m_member(member) {}
    void success() override { addMemberSucceeded(); }
    void failure(uint32_t) override { addMemberFailed(); }
    void addMemberSucceeded();
    void addMemberFailed();

private:
    Huddlet* const m_huddlet;
    // The reference taken in makeMember stands for this request: a failure gives it back, a
    // success leaves it to the member's list entry.
    HuddletParticipant* const m_member;
};

// A missing or empty name gets a fixed grey. Otherwise the bytes are summed and the sum is folded
// by xor before it picks a colour: "Team" gives 84 + 101 + 97 + 109 = 391 = 0x187, and 0x187 ^ 0x1
// = 0x186. Names with the same letters in another order share a colour.
uint32_t huddletAvatarColour(const char* name) {
    if (!name || !name[0]) return 0xFFB2B2B2u;
    int32_t sum = 0;
    // The cast makes bytes above 0x7F count as negative whether or not plain char is signed, so a
    // non-ASCII name gets the same colour on each platform.
    for (const char* c = name; *c; ++c) sum += static_cast<signed char>(*c);
    const uint32_t s = static_cast<uint32_t>(sum);
    // The contacts' palette.
    return avatarColour(s ^ (s >> 8) ^ (s >> 16) ^ (s >> 24));
}

// ---- construction ----

Huddlet::Huddlet(UserModels* user, const void* entryPointer) : Model(user, "Huddlet") {
    // The cast from void cannot be checked, so the caller must pass null or a
    // HuddletListEntryInterface. With an entry the huddlet starts out as existing, and a state
    // check that finds only the guid has nothing new to report.
    const auto* entry = static_cast<const VnControl::HuddletListEntryInterface*>(entryPointer);
    if (entry) {
        m_state = HUDDLET_STATE_EXISTS;
        entry->getName(m_name, sizeof m_name);
        entry->getGuid(&m_guid);
        char server[256] = {};
        entry->getPubsubServer(server, sizeof server);
        m_pubsubServer = server;
        permissionsOf(entry, m_permissions);
    }
    // Without a registered factory the huddlet has no board, which is why the other methods test
    // m_messageBoard before they use it.
    if (huddletModelFactories().newMessageBoard)
        m_messageBoard = huddletModelFactories().newMessageBoard(user, nullptr, this);
    computeAvatar();
}

Huddlet::~Huddlet() {
    VN_MODEL_CHECK(m_user, kHuddletPath, m_activityListItems.empty());
    VN_MODEL_CHECK(m_user, kHuddletPath, isDestroySignalled());
    m_user->unregisterHuddlet(this);
    if (m_messageBoard) {
        // The board is signalled at most once, but its link to this huddlet is cut in either case,
        // since the huddlet is about to be gone.
        if (!m_messageBoard->isDestroySignalled()) m_messageBoard->signalDestroy();
        m_messageBoard->clearHuddlet();
    }
}

// Reads m_name, so it has to run after the name is set. The initials are cleared first: an empty
// name, or one whose first character cannot be copied, leaves them empty instead of stale.
void Huddlet::computeAvatar() {
    m_avatarColour = huddletAvatarColour(m_name);
    m_avatarSecondColour = 0xFFFFFFFFu;
    m_avatarInitials[0] = '\0';
    if (!m_name[0]) return;
    char first[8] = {};
    uint32_t status = 0;
    // Seven bytes are enough for one UTF-8 character. The uppercase copy below also gets one byte
    // less than its buffer, so that the terminator written at the returned length still fits.
    int length = vn_utf8_copy_char(first, sizeof first - 1, m_name, strlen(m_name), 0, &status);
    if (length <= 0) return;
    size_t written = vn_utf8_copy_uppercase(m_avatarInitials, sizeof m_avatarInitials - 1, first,
                                            static_cast<size_t>(length), &status);
    m_avatarInitials[written] = '\0';
}

// ---- queueing ----

void Huddlet::queue(std::unique_ptr<Event> event) {
    // Takes no lock itself; the callers hold the tree lock when they get here.
    m_events.push(*this, std::move(event));
}

// The event carries no state. nextEvent works it out from the fields when the event is popped, so
// several checks queued in a row lead to one report at most.
void Huddlet::queueStateCheck() {
    if (!checkLockHeld()) return;
    queue(std::unique_ptr<Event>(new Event(Event::KIND_STATE)));
}

// Copies all that nextEvent needs out of the entry, so the entry need not outlive this call. The
// model's own name, permissions and branding id stay as they are until the event is popped.
void Huddlet::queueInformation(const VnControl::HuddletListEntryInterface* entry) {
    if (!checkLockHeld() || !entry) return;
    std::unique_ptr<Event> event(new Event(Event::KIND_INFORMATION));
    entry->getName(event->m_name, sizeof event->m_name);
    event->m_messageBoardEnabled = entry->isMessageBoardEnabled();
    permissionsOf(entry, event->m_permissions);
    // An entry without a branding id yields the null guid, which getBrandingArchiveId and
    // lookupBrandingUri take to mean that there is none.
    if (!entry->getCallBrandingId(&event->m_brandingId)) event->m_brandingId = vn_guid{};
    queue(std::move(event));
}

// The server name is stored at once, ahead of the queued event, because nextEvent needs it to open
// the member list and attach the message board. A huddlet already signalled for destruction is
// taken back into use when an entry for it turns up.
void Huddlet::updateFromEntry(const VnControl::HuddletListEntryInterface* entry) {
    if (!checkLockHeld() || !entry) return;
    char server[256] = {};
    entry->getPubsubServer(server, sizeof server);
    m_pubsubServer = server;
    queueInformation(entry);
    if (isDestroySignalled()) revive();
}

void Huddlet::addActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld()) return;
    // Unlike addCall, this does not revive the huddlet: an item for one that is already signalled
    // for destruction is refused.
    if (!VN_MODEL_CHECK(m_user, kHuddletPath, !isDestroySignalled())) return;
    m_activityListItems.insert(item);
}

void Huddlet::removeActivityListItem(ActivityListItem* item) {
    if (!checkLockHeld()) return;
    if (!VN_MODEL_CHECK(m_user, kHuddletPath,
                        m_activityListItems.find(item) != m_activityListItems.end()))
        return;
    m_activityListItems.erase(item);
    releaseIfUnused();
}

// A call is a reason to keep the huddlet, so one that was on its way out is revived. The call
// stays in m_calls until removeCall.
void Huddlet::addCall(Call* call) {
    if (!checkLockHeld() || !call) return;
    m_calls.insert(call);
    if (isDestroySignalled()) revive();
}

void Huddlet::removeCall(Call* call) {
    if (!checkLockHeld()) return;
    // Only a call that was really held can have been the last holder; for an unknown one nothing
    // happens.
    if (m_calls.erase(call)) releaseIfUnused();
}

// Hands the call to nextEvent for merging the activity items. It does not add it to m_calls; that
// is done by addCall.
void Huddlet::queueCallAdded(Call* call) {
    if (!checkLockHeld()) return;
    std::unique_ptr<Event> event(new Event(Event::KIND_CALL_ADDED));
    event->m_call = call;
    queue(std::move(event));
}

// To be called after a holder has been let go. With one holder left it does nothing, and the test
// of isDestroySignalled keeps a second call from signalling again, so calling it once too often
// does no harm.
void Huddlet::releaseIfUnused() {
    if (!checkLockHeld()) return;
    // An outstanding create request keeps the huddlet: its result must not
    // reach a deleted model.
    if (m_activityListItems.empty() && !m_onList && !isDestroySignalled() && !m_memberList &&
        m_participants.empty() && m_calls.empty() && !m_creator)
        signalDestroy();
}

// Refuses while items, members, calls or the member list remain, even when called directly.
// m_onList and m_creator are tested in releaseIfUnused only. The board's wall is detached before
// the base class signals, and nextEvent does not attach it again afterwards.
void Huddlet::signalDestroy() {
    if (!checkLockHeld()) return;
    if (!VN_MODEL_CHECK(m_user, kHuddletPath, m_activityListItems.empty())) return;
    if (!VN_MODEL_CHECK(m_user, kHuddletPath, m_participants.empty())) return;
    if (!VN_MODEL_CHECK(m_user, kHuddletPath, m_calls.empty())) return;
    if (!VN_MODEL_CHECK(m_user, kHuddletPath, m_memberList == 0)) return;
    if (m_messageBoard) m_messageBoard->attachHuddletWall(nullptr, nullptr);
    Model::signalDestroy();
}

// ---- members ----

HuddletParticipant* Huddlet::findByJid(const char* jid) const {
    // Walks m_participants, which other threads change, so the caller must hold the tree lock.
    // Records without a contact cannot match.
    for (HuddletParticipant* member : m_participants) {
        Contact* contact = member->getContact();
        if (contact && contact->hasMethodAddress(CONTACT_METHOD_TYPE_XMPP, jid, 0)) return member;
    }
    return nullptr;
}

HuddletParticipant* Huddlet::findByContact(const Contact* contact) const {
    for (HuddletParticipant* member : m_participants)
        if (member->getContact() == contact) return member;
    return nullptr;
}

// The new record comes back with one reference, which belongs to whatever the caller made it for:
// a queued invitation, a sent one or a list entry. It counts in m_participants at once but reaches
// m_notifiedMembers only through a popped event. The result is null if no factory is registered or
// the factory makes nothing.
HuddletParticipant* Huddlet::makeMember(Contact* contact) {
    if (!huddletModelFactories().newHuddletMember) return nullptr;
    HuddletParticipant* member = huddletModelFactories().newHuddletMember(m_user, this, contact);
    if (!member) return nullptr;
    member->addReference();
    m_participants.insert(member);
    return member;
}

// Gives back one reference and needs the tree lock. A record that was invited and is also held by
// a list entry goes from 2 to 1 and stays; at 0 it is signalled and leaves m_participants, which
// may in turn release the huddlet. Null and records no longer held are ignored.
void Huddlet::dropMember(HuddletParticipant* member) {
    if (!member || m_participants.count(member) == 0) return;
    if (member->dropReference() > 0) return;
    member->signalDestroy();
    m_participants.erase(member);
    releaseIfUnused();
}

void Huddlet::entryAdded(const VnControl::HuddletMemberListEntryInterface* entry) {
    char jid[257] = {};
    entry->getJid(jid, sizeof jid);
    char name[256] = {};
    entry->getName(name, sizeof name);
    const bool member = entry->isMember();
    const bool administrator = entry->isAdministrator();
    TreeLock tree(*m_user);
    HuddletParticipant* record = findByJid(jid);
    if (record) {
        // The record may already be on show, so the new values go through its own queue instead of
        // being written directly.
        record->queueUpdate(member, administrator, name);
        if (record->isInvitationAccepted()) {
            // The entry takes over the reference of the accepted invitation: the count stays 1,
            // and the one drop on removal ends the record. Adding another here would leave it at 1
            // for ever.
            record->setInvitationAccepted(false);  // the invitation's reference stands for it
        } else {
            // A record that has lost its last reference has to be taken back before it is counted
            // again.
            if (record->referenceCount() == 0 && record->isDestroySignalled()) record->revive();
            record->addReference();
        }
    } else {
        Contact* contact = findOrCreateHuddletContact(m_user, CONTACT_METHOD_TYPE_XMPP, jid, name);
        if (!contact) {
            // An address that is no valid JID cannot be a member: skip it
            // and keep the others.
            m_user->logRefusedInput("Huddlet member with an invalid JID skipped\n");
            return;
        }
        record = makeMember(contact);
        if (!record) {
            return;
        }
        // Nobody has been told of this record yet, so its values can be set directly, before the
        // event that announces it.
        record->setInitialInformation(member, administrator, name);
    }
    std::unique_ptr<Event> event(new Event(Event::KIND_MEMBER_ADDED));
    event->m_member = record;
    queue(std::move(event));
    // The user's own entry is recognised by its contact. It turns the state into
    // HUDDLET_STATE_MEMBER, which the queued check reports after the member itself.
    if (record->getContact() && record->getContact()->isLocalContact()) {
        m_selfMember = record;
        queueStateCheck();
    }
}

// The reference is not dropped here but when nextEvent pops the event, so the record is still held
// while the removal waits in the queue. An unknown address is ignored.
void Huddlet::entryRemoved(const VnControl::HuddletMemberListEntryInterface* entry) {
    char jid[257] = {};
    entry->getJid(jid, sizeof jid);
    TreeLock tree(*m_user);
    if (HuddletParticipant* record = findByJid(jid)) {
        std::unique_ptr<Event> event(new Event(Event::KIND_MEMBER_REMOVED));
        event->m_member = record;
        queue(std::move(event));
    }
}

void Huddlet::entryChanged(const VnControl::HuddletMemberListEntryInterface* entry) {
    char jid[257] = {};
    entry->getJid(jid, sizeof jid);
    char name[256] = {};
    entry->getName(name, sizeof name);
    TreeLock tree(*m_user);
    // The change goes to the record's own queue; the huddlet itself gets no event. Entries without
    // a record are ignored.
    if (HuddletParticipant* record = findByJid(jid))
        record->queueUpdate(entry->isMember(), entry->isAdministrator(), name);
}

// Called by the list without the tree lock, after it has cleared m_onList; otherwise a later
// information event would open a new member list.
void Huddlet::removedFromList() {
    if (m_memberList) {
        m_memberList->setLowTraffic(true);
        delete m_memberList;
        m_memberList = nullptr;
    }
    TreeLock tree(*m_user);
    // Each record loses one reference when its event is popped. With members left, the release
    // below does nothing, and the last dropMember releases the huddlet instead.
    for (HuddletParticipant* member : m_participants) {
        std::unique_ptr<Event> event(new Event(Event::KIND_MEMBER_REMOVED));
        event->m_member = member;
        queue(std::move(event));
    }
    releaseIfUnused();
}

void Huddlet::setLowTraffic(bool lowTraffic) {
    // Without a member list there is nothing to set: a list opened later takes the setting from
    // the HuddletList.
    if (m_memberList) m_memberList->setLowTraffic(lowTraffic);
}

// ---- popping ----

std::unique_ptr<Huddlet::Event> Huddlet::nextEvent() {
    // Loops until an event is worth reporting: those of members already gone and state checks
    // without a change are swallowed. Null means that the queue is empty.
    for (;;) {
        TreeLock tree(*m_user);
        std::unique_ptr<Event> event = m_events.popLocked();
        if (event &&
            (event->m_kind == Event::KIND_MEMBER_ADDED ||
             event->m_kind == Event::KIND_MEMBER_REMOVED) &&
            m_participants.count(event->m_member) == 0) {
            tree.unlock();
            continue;  // the member has gone meanwhile
        }
        tree.unlock();
        if (!event) return nullptr;
        switch (event->m_kind) {
            case Event::KIND_MEMBER_ADDED:
                // m_notifiedMembers holds what has been reported so far. It is changed here
                // without the lock, just as enumerateMembers and isMember read it, so all three
                // belong on the same thread.
                m_notifiedMembers.insert(event->m_member);
                return event;
            case Event::KIND_MEMBER_REMOVED:
                m_notifiedMembers.erase(event->m_member);
                // dropMember may release the huddlet, and both need the lock, which goes again
                // when tree leaves scope.
                tree.lock();
                dropMember(event->m_member);
                return event;
            case Event::KIND_INFORMATION: {
                // The member list is opened on the first information event of a listed huddlet,
                // with this object as the receiver of its entries. Later events find m_memberList
                // set and do not open a second one.
                if (!m_memberList && m_onList) {
                    bool lowTraffic = false;
                    if (HuddletList* list = m_user->getHuddletList())
                        lowTraffic = list->isLowTraffic();
                    m_memberList = m_user->session().createHuddletMemberList(
                        this, m_guid, m_user->getXmppClient(), m_pubsubServer.c_str(), lowTraffic);
                }
                copyCut(m_name, sizeof m_name, event->m_name);
                m_brandingId = event->m_brandingId;
                // Once destruction is signalled the wall has been detached, and an information
                // event still in the queue must not attach it again.
                if (!isDestroySignalled() && m_messageBoard) {
                    if (event->m_messageBoardEnabled) {
                        m_messageBoard->attachHuddletWall(&m_guid, m_pubsubServer.c_str());
                    } else {
                        m_messageBoard->attachHuddletWall(nullptr, nullptr);
                    }
                }
                memcpy(m_permissions, event->m_permissions, sizeof m_permissions);
                return event;
            }
            case Event::KIND_STATE: {
                HUDDLET_STATE state;
                // The order decides: membership outranks the guid, and the guid outranks a failed
                // creation. So a create that succeeds after an earlier failure gives
                // HUDDLET_STATE_EXISTS although m_creationFailed is still set.
                if (m_selfMember) {
                    state = HUDDLET_STATE_MEMBER;
                } else if (!vn_guid_null(&m_guid)) {
                    state = HUDDLET_STATE_EXISTS;
                } else if (m_creationFailed) {
                    // The queued invitations will not be sent, so each gives back the reference of
                    // its record. This comes before the comparison with m_state: a second failed
                    // create empties its queue even though the state stays the same and nothing is
                    // reported.
                    tree.lock();
                    for (uint32_t i = 0; i < m_queuedCount; ++i) {
                        HuddletParticipant* member = m_queuedMembers[i];
                        m_queuedMembers[i] = nullptr;
                        dropMember(member);
                    }
                    m_queuedCount = 0;
                    releaseIfUnused();
                    tree.unlock();
                    state = HUDDLET_STATE_CREATION_FAILED;
                } else {
                    state = HUDDLET_STATE_NOT_CREATED;
                }
                if (state == m_state) continue;
                event->m_state = state;
                event->m_oldState = m_state;
                m_state = state;
                // Reached on the change to this state only. The tree lock is not held here, as
                // sendQueuedInvitations takes it itself and sends without it.
                if (state == HUDDLET_STATE_EXISTS) sendQueuedInvitations();
                return event;
            }
            case Event::KIND_CALL_ADDED:
                tree.lock();
                if (HuddletList* list = m_user->getHuddletList())
                    list->services()->mergeHuddletItems(this, event->m_call);
                return event;
            default:
                return event;
        }
    }
}

// ---- queries ----

void Huddlet::getName(char* buffer, size_t size) const {
    // The substitute is for display only: m_name stays empty, and matchesSearch looks at m_name.
    if (!buffer || size == 0) return;
    vn_string_copy(buffer, size, m_name[0] ? m_name : "Anonymous huddlet");
}

// out may be null when only the answer matters. If there is no branding, it receives the null guid
// and the result is false.
bool Huddlet::getBrandingArchiveId(vn_guid* out) const {
    if (out) *out = m_brandingId;
    return !vn_guid_null(&m_brandingId);
}

// The calls join and leave on the protocol threads: the GUI thread reads
// them under the lock and visits a copy without it. The calls themselves stay
// while it works with them, since only the GUI thread deletes models.
Call* Huddlet::findCall() const {
    TreeLock tree(*m_user);
    return m_calls.empty() ? nullptr : *m_calls.begin();
}

uint32_t Huddlet::enumerateCalls(HuddletCallsEnumerator* enumerator) const {
    TreeLock tree(*m_user);
    const std::vector<Call*> calls(m_calls.begin(), m_calls.end());
    tree.unlock();
    // A null enumerator just asks for the number of calls.
    if (enumerator)
        for (Call* call : calls) enumerator->visit(call);
    return static_cast<uint32_t>(calls.size());
}

uint32_t Huddlet::enumerateMembers(HuddletParticipantsEnumerator* enumerator) const {
    // Shows the reported members, not m_participants: somebody invited or just added appears once
    // nextEvent has popped the event. Null just counts.
    if (enumerator)
        for (HuddletParticipant* member : m_notifiedMembers) enumerator->visit(member);
    return static_cast<uint32_t>(m_notifiedMembers.size());
}

bool Huddlet::isMember(const Contact* contact) const {
    for (HuddletParticipant* member : m_notifiedMembers)
        if (member->getContact() == contact) return true;
    return false;
}

bool Huddlet::matchesSearch(const char* text) const {
    return text && vn_string_list_has_prefix_nocase(m_name, text, ' ');
}

// Posting messages is no editing: with that flag alone the result is false, while the right to
// rename, for example, makes it true.
bool Huddlet::canEdit() const {
    for (uint32_t i = 0; i < HUDDLET_PERMISSION_COUNT; ++i)
        if (i != HUDDLET_PERMISSION_POST_MESSAGES && m_permissions[i]) return true;
    return false;
}

// ---- requests ----

std::string Huddlet::managementServer() const {
    // Asked for anew by each request, so a changed server applies from the next request on.
    char server[UserModels::kServerTextSize];
    m_user->getManagementServer(server, sizeof server);
    return server;
}

void Huddlet::create(const HuddletSettings& settings) {
    VnHuddletMessages::HuddletCreate request{};
    copyCut(request.name, kRequestText, settings.name);
    request.uriPresent = true;
    request.uriExact = settings.uriFlag;
    copyCut(request.uri, kRequestText, settings.uri);
    copyCut(request.passcode, kRequestText, settings.passcode);
    // The name is taken over at once, so the huddlet can be shown under it before the server has
    // answered.
    request.assignDialIn = true;
    copyCut(m_name, sizeof m_name, settings.name);
    auto* creator = new HuddletCreator(this);
    TreeLock tree(*m_user);
    // Has to be set before the request goes out: the result can arrive on another thread straight
    // away, and it is accepted only if m_creator is this handler. After a successful send the
    // handler may already be deleted, so it is not used again.
    m_creator = creator;
    tree.unlock();
    const std::string server = managementServer();
    if (!m_user->session().sendHuddletCreate(request, creator, m_user->getXmppClient(),
                                             server.c_str())) {
        // No result will come: the creator goes now instead of staying
        // attached for ever; the huddlet stays not created.
        tree.lock();
        if (m_creator == creator) m_creator = nullptr;
        tree.unlock();
        delete creator;
    }
    computeAvatar();
}

// Sends the changes without a response handler and leaves the model alone; name and permissions
// change when an information event is popped. The address is sent only if the flag is set and the
// text is not empty, whereas the passcode is sent even when empty.
void Huddlet::edit(const HuddletSettings& settings) {
    VnHuddletMessages::HuddletEdit request{};
    request.guid = m_guid;
    copyCut(request.name, kRequestText, settings.name);
    request.uriPresent = settings.uriFlag && settings.uri[0];
    if (request.uriPresent) copyCut(request.uri, kRequestText, settings.uri);
    request.uriExact = false;
    request.passcodePresent = true;
    copyCut(request.passcode, kRequestText, settings.passcode);
    request.assignDialIn = true;
    const std::string server = managementServer();
    m_user->session().sendHuddletEdit(request, nullptr, m_user->getXmppClient(), server.c_str());
}

// Tells only whether the request was sent. The huddlet stays as it is until the list removes it.
bool Huddlet::requestDelete() {
    const std::string server = managementServer();
    return m_user->session().sendHuddletDestroy(m_guid, nullptr, m_user->getXmppClient(),
                                                server.c_str());
}

bool Huddlet::lookupBrandingUri(VnControl::BrandingUriRequestResponseHandler* handler) {
    // Without a branding id no request is started, and the handler is not passed on.
    if (vn_guid_null(&m_brandingId)) return false;
    const std::string server = managementServer();
    return m_user->session().startBrandingUriLookup(m_brandingId, handler, m_user->getXmppClient(),
                                                    server.c_str()) != nullptr;
}

// Gets or makes a record for each contact, and returns it in out, which may be null but otherwise
// needs count places. Without a guid there is nothing to invite to yet, so the invitations are
// queued; with one they are sent right away.
void Huddlet::inviteMembers(const HuddletInvitation* invitations, HuddletParticipant** out,
                            uint32_t count) {
    if (!invitations) return;
    if (vn_guid_null(&m_guid)) {
        // With room for 3 and a count of 5, the first 3 are handled and out[3] and out[4] become
        // null, so the caller never reads an unset pointer.
        uint32_t room = kMaxQueuedInvitations - m_queuedCount;
        if (count > room) {
            vn_stdout_printf("Truncating invited participants\n");
            if (out)
                for (uint32_t i = room; i < count; ++i) out[i] = nullptr;
            count = room;
        }
        TreeLock tree(*m_user);
        for (uint32_t i = 0; i < count; ++i) {
            Contact* contact = invitations[i].contact;
            HuddletParticipant* member = findByContact(contact);
            if (!member && contact) {
                member = makeMember(contact);
                if (member) {
                    // Each queued invitation holds the one reference of its
                    // own record; a contact already queued is not queued
                    // again, so no reference is dropped twice.
                    m_queuedInvitations[m_queuedCount] = invitations[i];
                    m_queuedMembers[m_queuedCount] = member;
                    ++m_queuedCount;
                }
            }
            if (out) out[i] = member;
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Contact* contact = invitations[i].contact;
        TreeLock tree(*m_user);
        HuddletParticipant* member = findByContact(contact);
        // Only a contact without a record is invited; an existing one is just returned. The lock
        // is released before sendInvitation, which takes it itself.
        const bool existed = member != nullptr;
        if (!member && contact) member = makeMember(contact);
        tree.unlock();
        if (out) out[i] = member;
        if (!existed && member) sendInvitation(contact, member);
    }
}

void Huddlet::sendInvitation(Contact* contact, HuddletParticipant* member) {
    TreeLock tree(*m_user);
    const ContactMethod* method = contact->findMethodByType(CONTACT_METHOD_TYPE_XMPP);
    char jid[256] = {};
    // The address is copied under the lock because method points into the contact, which must not
    // be relied on after the unlock.
    if (method) vn_string_copy(jid, sizeof jid, method->address.c_str());
    auto* invitor = method ? new HuddletParticipantInvitor(this, member) : nullptr;
    // Registered before sending, since the result looks itself up in m_invitors and may come
    // before the send returns.
    if (invitor) m_invitors.insert(invitor);
    tree.unlock();
    if (!invitor) return;  // no XMPP address: the record stays until the huddlet leaves the list
    const std::string server = managementServer();
    if (!m_user->session().sendAddHuddletMember(m_guid, jid, invitor, m_user->getXmppClient(),
                                                server.c_str())) {
        // No result will come: the invitor goes now; the record stays as
        // for a contact that cannot be invited.
        tree.lock();
        m_invitors.erase(invitor);
        tree.unlock();
        delete invitor;
    }
}

// Moves the queue into local arrays under the lock and empties it, then sends without the lock.
// The references pass to the invitations, and with m_queuedCount at 0 the cleanup after a failed
// creation cannot drop them a second time.
void Huddlet::sendQueuedInvitations() {
    TreeLock tree(*m_user);
    const uint32_t count = m_queuedCount;
    HuddletInvitation invitations[kMaxQueuedInvitations];
    HuddletParticipant* members[kMaxQueuedInvitations];
    for (uint32_t i = 0; i < count; ++i) {
        invitations[i] = m_queuedInvitations[i];
        members[i] = m_queuedMembers[i];
        m_queuedMembers[i] = nullptr;
    }
    m_queuedCount = 0;
    tree.unlock();
    for (uint32_t i = 0; i < count; ++i)
        if (members[i] && invitations[i].contact)
            sendInvitation(invitations[i].contact, members[i]);
}

// ---- request results ----

void HuddletCreator::createSucceeded(const vn_guid& guid) {
    // The guid is set before the state check is queued, so the check finds it when popped. A
    // handler that is not the current m_creator changes nothing but still deletes itself, after
    // the unlock and as the last step.
    UserModels* user = m_huddlet->getUserModels();
    TreeLock tree(*user);
    if (VN_MODEL_CHECK(user, kHuddletPath, m_huddlet->m_creator == this)) {
        m_huddlet->m_creator = nullptr;
        m_huddlet->m_guid = guid;
        m_huddlet->queueStateCheck();
        user->registerHuddlet(guid, m_huddlet);
    }
    tree.unlock();
    delete this;
}

void HuddletCreator::createFailed() {
    // Only marks the failure. The queued members are dropped and the huddlet is released when
    // nextEvent pops the check, so the failure can still be reported.
    UserModels* user = m_huddlet->getUserModels();
    TreeLock tree(*user);
    if (VN_MODEL_CHECK(user, kHuddletPath, m_huddlet->m_creator == this)) {
        m_huddlet->m_creator = nullptr;
        m_huddlet->m_creationFailed = true;
        m_huddlet->queueStateCheck();
    }
    tree.unlock();
    delete this;
}

void HuddletParticipantInvitor::addMemberSucceeded() {
    UserModels* user = m_huddlet->getUserModels();
    TreeLock tree(*user);
    auto invitorIt = m_huddlet->m_invitors.find(this);
    if (VN_MODEL_CHECK(user, kHuddletPath, invitorIt != m_huddlet->m_invitors.end())) {
        m_huddlet->m_invitors.erase(invitorIt);
        // The record keeps its reference; the flag tells entryAdded not to add another for the
        // same member.
        m_member->setInvitationAccepted(true);
    }
    tree.unlock();
    delete this;
}

void HuddletParticipantInvitor::addMemberFailed() {
    UserModels* user = m_huddlet->getUserModels();
    TreeLock tree(*user);
    auto invitorIt = m_huddlet->m_invitors.find(this);
    if (VN_MODEL_CHECK(user, kHuddletPath, invitorIt != m_huddlet->m_invitors.end())) {
        m_huddlet->m_invitors.erase(invitorIt);
        // Gives back the reference of the invitation. A record without other references goes, and
        // the huddlet with it if nothing else holds it.
        m_huddlet->dropMember(m_member);
    }
    tree.unlock();
    delete this;
}

// ---- dump ----

void Huddlet::dump(TextWriter* writer) {
    if (!checkLockHeld()) return;
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("ActivityListItems %u\n", static_cast<unsigned>(m_activityListItems.size()));
    writer->printf("  Name: %s\n", m_name);
    writer->printf("  Guid: %G\n", &m_guid);
    if (!vn_guid_null(&m_brandingId)) writer->printf("  Branding archive ID: %G\n", &m_brandingId);
    writer->printf("  State: %d\n", static_cast<int>(m_state));
    writer->printf("  Members: %u (notified %u)\n", static_cast<unsigned>(m_participants.size()),
                   static_cast<unsigned>(m_notifiedMembers.size()));
    if (m_onList) writer->printf("  On list\n");
    writer->printf("    Member list %p\n", static_cast<void*>(m_memberList));
    writer->printf("    Calls %u\n", static_cast<unsigned>(m_calls.size()));
    writer->printf("  Permissions:\n");
    static const char* const kNames[] = {"Destroy",       "Rename",          "Change URI",
                                         "Change Number", "Change passcode", "Add/remove",
                                         "Remove self",   "Post messages"};
    for (uint32_t i = 0; i < 8; ++i)
        writer->printf("    %s %u\n", kNames[i], m_permissions[i] ? 1u : 0u);
}

}  // namespace Models
}  // namespace ClientCore
