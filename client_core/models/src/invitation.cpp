// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/session_api/request_handlers.h"

#include "client_core/models/invitation.h"

#include "client_core/models/participant_call_participation.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Models {

namespace {
constexpr const char* kInvitationPath = "client_core/models/client_core_models_invitation";
}  // namespace

// Returns false for the meeting type alone and then leaves *invitationType untouched, so callers
// must test the result before using it. A type the switch does not know still returns true, with
// INVITATION_TYPE_UNKNOWN, and is sent.
bool invitationTypeFor(uint32_t methodType, uint32_t* invitationType) {
    switch (methodType) {
        case CONTACT_METHOD_TYPE_MEETING:
            return false;
        case CONTACT_METHOD_TYPE_XMPP:
            *invitationType = INVITATION_TYPE_XMPP;
            return true;
        case CONTACT_METHOD_TYPE_SIP:
            *invitationType = INVITATION_TYPE_SIP;
            return true;
        case CONTACT_METHOD_TYPE_PHONE:
            *invitationType = INVITATION_TYPE_PHONE;
            return true;
        case CONTACT_METHOD_TYPE_MAILTO:
            *invitationType = INVITATION_TYPE_EMAIL;
            return true;
        default:
            *invitationType = INVITATION_TYPE_UNKNOWN;
            return true;
    }
}

// --- ParticipantInvitor -------------------------------------------------------

class ParticipantInvitor : public VnControl::ParticipantInviteResponseHandler {
public:
    // Tree lock held; participation is required.
    explicit ParticipantInvitor(CallParticipation* participation);
    ~ParticipantInvitor() override;
    // XMPP receive thread; take the tree lock, then end the invitor.
    void success(const vn_guid& participationGuid) override;
    void failure(uint32_t code) override;
    // Tree lock held: the participation is being deleted before the answer.
    void participationGone() { m_participation = nullptr; }

private:
    CallParticipation* m_participation;  // a model of the tree; null once gone
    // Kept apart from the participation because the answer must still take the tree lock after
    // m_participation has become null.
    UserModels* const m_user;
};

// The class is defined in this source file, so other code can reach participationGone only through
// this function. The tree lock must be held.
void invitorParticipationGone(ParticipantInvitor* invitor) {
    invitor->participationGone();
}

ParticipantInvitor::ParticipantInvitor(CallParticipation* participation)
    : m_participation(participation),
      m_user(participation ? participation->getUserModels() : nullptr) {
    // The link goes both ways: the participation can tell the invitor that it is going, and the
    // invitor clears this pointer before it deletes itself.
    if (m_participation) m_participation->setInvitor(this);
}

ParticipantInvitor::~ParticipantInvitor() = default;

// Ends in one of two ways: the guid is already listed under another participation and this one is
// queued for removal as a duplicate, or this one takes the guid. If the participation has gone or
// has left its call or list, only the invitor is cleaned up.
void ParticipantInvitor::success(const vn_guid& participationGuid) {
    TreeLock tree(*m_user);
    CallParticipation* p = m_participation;
    // Cleared under the lock before the delete below, or the participation would keep a pointer to
    // a dead invitor.
    if (p) p->setInvitor(nullptr);
    if (p && p->getCall() && p->getList()) {
        CallParticipation* existing = p->getList()->findParticipantByGuid(participationGuid);
        if (existing && existing != p) {
            vn_stdout_printf("Invited participant duplicate of existing participant\n");
            // The listed participation stands for this client's invitation
            // from now on: the call still waits for it.
            existing->setInvitedLocally(true);
            p->getList()->queueEvent(ParticipantList::KIND_PARTICIPANT_DUPLICATE, p, existing);
            // Its pop releases it: nothing else may remove it twice.
            p->m_removalQueued = true;
        } else {
            p->setParticipationGuid(participationGuid);
            vn_stdout_printf("Participant invite succeeded with guid %G\n", &participationGuid);
        }
    }
    tree.unlock();
    delete this;
}

// The code is ignored: every failure is recorded with the same kInvitationFailedReason.
void ParticipantInvitor::failure(uint32_t) {
    TreeLock tree(*m_user);
    CallParticipation* p = m_participation;
    if (p) p->setInvitor(nullptr);
    if (p && p->getCall() && p->getList()) {
        if (p->isLocal()) p->getCall()->invitationOfSelfFailed();
        // A participation whose removal is already queued gets no second removal event.
        if (!p->m_removalQueued) {
            p->m_removalQueued = true;
            p->getList()->queueEvent(ParticipantList::KIND_INVITED_PARTICIPANT_REMOVED, p);
        }
    }
    // Set even when the participation has no call or list any more; only the events above depend
    // on those.
    if (p) p->setDisconnectReason(kInvitationFailedReason, true);
    tree.unlock();
    delete this;
}

// --- CallInvitations -------------------------------------------------------------

CallInvitations::CallInvitations(UserModels* user, ParticipantCall* call, ParticipantList* list,
                                 ParticipantServices* services)
    : m_user(user), m_call(call), m_list(list), m_services(services) {}

CallInvitations::~CallInvitations() = default;

// Tree lock held by the callers. Returns null, with no event queued, when the item has no contact,
// there is no list or the list adds nobody.
CallParticipation* CallInvitations::makeInvited(const InvitationItem& item) {
    if (!item.contact || !m_list) return nullptr;
    CallParticipation* p = m_list->addInvitedParticipant(item.contact, item.method, nullptr);
    if (!p) return nullptr;
    p->setInvitedLocally(true);
    m_list->queueEvent(ParticipantList::KIND_PARTICIPANT_INVITED_LOCALLY, p);
    return p;
}

// Works in one of two ways: without an instance guid the invitations wait in fixed slots until
// flushQueue sends them, with one they are sent at once. Where the function returns before either,
// out is left as it was.
void CallInvitations::inviteParticipants(const InvitationItem* items, CallParticipation** out,
                                         uint32_t count) {
    if (!m_call || !items) return;
    TreeLock tree(*m_user);
    const bool serverCall = m_call->isServerCall();
    const vn_guid instance = m_call->getInstanceGuid();
    tree.unlock();
    if (!serverCall) return;
    if (vn_guid_null(&instance)) {
        // The slots still free. With 3 free and 5 items, the first 3 are taken and out[3] and
        // out[4] become null.
        const uint32_t room = kMaxQueued - m_queued;
        uint32_t taken = count;
        if (count > room) {
            vn_stdout_printf("Truncating invited participants\n");
            if (out)
                for (uint32_t i = room; i < count; ++i) out[i] = nullptr;
            taken = room;
        }
        tree.lock();
        for (uint32_t i = 0; i < taken; ++i) {
            const uint32_t slot = m_queued + i;
            m_hasMethod[slot] = items[i].method != nullptr;
            // The method is copied into the slot because the caller's items need not outlive this
            // call; m_hasMethod remembers whether there was one at all.
            m_methods[slot] = items[i].method ? *items[i].method : ContactMethod();
            // This may be null; the slot is used up all the same and flushQueue passes over it.
            m_participations[slot] = makeInvited(items[i]);
            if (out) out[i] = m_participations[slot];
        }
        tree.unlock();
        m_queued += taken;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        tree.lock();
        CallParticipation* p = makeInvited(items[i]);
        if (out) out[i] = p;
        // Released for each item before sending, so that the request does not go out under the
        // tree lock.
        tree.unlock();
        if (p) sendInvitation(items[i], p);
    }
}

// Picks the address under the tree lock, then sends without it. True means the request went out
// and the invitor now waits for its answer; on false no invitor is left behind.
bool CallInvitations::sendInvitation(const InvitationItem& item, CallParticipation* participation) {
    if (!m_services || !participation || !item.contact) return false;
    TreeLock tree(*m_user);
    const ContactMethod* method = item.method;
    if (item.contact->isLocalContact()) {
        // Bringing the user's own account in needs its XMPP address named.
        if (!method || method->type != CONTACT_METHOD_TYPE_XMPP) {
            return false;
        }
    }
    if (!method) {
        // Without a named method the lowest numbered type the contact has wins, from XMPP up to
        // MAILTO; the preferred method is asked for only when none of these exists.
        for (uint32_t type = CONTACT_METHOD_TYPE_XMPP;
             !method && type <= CONTACT_METHOD_TYPE_MAILTO; ++type)
            method = item.contact->findMethodByType(type);
        if (!method) method = item.contact->getPreferredMethod();
    }
    uint32_t type = 0;
    if (!method || !invitationTypeFor(method->type, &type)) {
        return false;
    }
    // Address and instance are copied while the lock is held, since the contact's method may
    // change once it is released.
    const std::string address = method->address;
    const vn_guid instance = m_call ? m_call->getInstanceGuid() : vn_guid{};
    // Once the request is sent the invitor owns itself and is deleted by success or failure. If
    // sending fails, it is deleted below.
    auto* invitor = new ParticipantInvitor(participation);
    tree.unlock();
    if (m_services->sendAddConferenceParticipant(instance, type, address.c_str(), invitor))
        return true;
    tree.lock();
    participation->setInvitor(nullptr);
    tree.unlock();
    delete invitor;
    return false;
}

// Sends what inviteParticipants stored while the call had no instance guid. Each slot is emptied
// as it is read, so an invitation is tried once.
void CallInvitations::flushQueue() {
    const uint32_t queued = m_queued;
    m_queued = 0;
    for (uint32_t i = 0; i < queued; ++i) {
        CallParticipation* p = m_participations[i];
        m_participations[i] = nullptr;
        if (!p) continue;
        // The participation may have gone while it waited (an instance
        // change removes every participant); its contact lives while it does.
        TreeLock tree(*m_user);
        const bool known = m_list && m_list->isKnown(p);
        InvitationItem item;
        item.contact = known ? p->getContact() : nullptr;
        // Null when the caller named no method, so that sendInvitation chooses one from the
        // contact as it is now.
        item.method = m_hasMethod[i] ? &m_methods[i] : nullptr;
        tree.unlock();
        if (!known || !item.contact) continue;
        sendInvitation(item, p);
    }
    (void)kInvitationPath;
}

}  // namespace Models
}  // namespace ClientCore
