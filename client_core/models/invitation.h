// Invitations of one call: each invited contact becomes a CallParticipation
// in the call's participant list at once (shown as invited), and
// "addConferenceParticipant" asks the service to bring it in. Invitations
// made before the conference runs wait in a queue of at most 32 and leave,
// in order, when the call's media session connects (flushQueue).
//
// Ownership: the call owns its CallInvitations; the ParticipantInvitor of
// one request is owned by the request until its answer, then ends itself.
// Threads: inviteParticipants and flushQueue run on the GUI thread without
// the tree lock (they take it per participation and send after releasing
// it); answers arrive on the XMPP receive thread and take the lock.
#pragma once

#include <cstdint>

#include "client_core/models/contact.h"
#include "client_core/models/participant_call.h"

namespace ClientCore {
namespace Models {

class ParticipantList;
class CallParticipation;

// What callers pass: the contact (required) and the method to use, or null.
struct InvitationItem {
    Contact* contact = nullptr;
    const ContactMethod* method = nullptr;
};

// The invitation type for a CONTACT_METHOD_TYPE: xmpp 1, sip 2, phone 3,
// mailto 4, anything else 0. False for a meeting (type 5): not invitable.
bool invitationTypeFor(uint32_t methodType, uint32_t* invitationType);

// The service's answer for one invitation (a
// VnControl::ParticipantInviteResponseHandler, made per request in
// invitation.cpp): success gives the participation its GUID, or queues the
// duplicate event when the list knows that GUID already; failure removes it
// with disconnect reason 5.
class ParticipantInvitor;

class CallInvitations {
public:
    static constexpr uint32_t kMaxQueued = 32;

    // All outlive this object (the call owns both).
    CallInvitations(UserModels* user, ParticipantCall* call, ParticipantList* list,
                    ParticipantServices* services);
    ~CallInvitations();
    CallInvitations(const CallInvitations&) = delete;
    CallInvitations& operator=(const CallInvitations&) = delete;

    // GUI thread, no lock. out (may be null) gets one participation per item,
    // null for items that found no room in the queue. Nothing for a call
    // that is not a server call.
    void inviteParticipants(const InvitationItem* items, CallParticipation** out, uint32_t count);
    // GUI thread: the media session connected; the queued invitations leave
    // with the instance GUID known now.
    void flushQueue();
    uint32_t queuedCount() const { return m_queued; }
    // Sends one invitation; true when a request was sent.
    bool sendInvitation(const InvitationItem& item, CallParticipation* participation);

private:
    CallParticipation* makeInvited(const InvitationItem& item) VN_REQUIRES(modelTree);

    UserModels* const m_user;
    ParticipantCall* const m_call;
    ParticipantList* const m_list;
    ParticipantServices* const m_services;
    // The queue (GUI thread only): the method copies and the participations
    // made for them, in order.
    ContactMethod m_methods[kMaxQueued];
    bool m_hasMethod[kMaxQueued] = {};
    CallParticipation* m_participations[kMaxQueued] = {};
    uint32_t m_queued = 0;
};

}  // namespace Models
}  // namespace ClientCore
