// The client's side of the service's state-changing requests: one send
// function per request. Each writes the request element into a fixed buffer,
// sends it as an IQ "set" to the given service address and hands a new
// requester to the stream; the requester reports the outcome exactly once
// to the caller's result handler (which may be null), prints the request's
// "succeeded"/"failed" line and deletes itself.
//
// Outcome codes given to failure: 1 no answer within the stream's request
// time-out, 2 receive stream dropped or an answer that is not the expected
// element, 3 and above the condition of a stanza error (Xmpp::
// StanzaErrorCondition).
//
// A send function returns false, reporting nothing, when the stream refuses
// the request, when the address or the stream is null, or when the request
// text (after XML escaping) would not fit its buffer: a request is never
// sent cut short.
//
// Threads: send functions run on the caller's thread and take no lock.
// Result handlers are called on the XMPP receive thread (time-outs on the
// XMPP housekeeping thread) and must outlive the request.
#pragma once

#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

// ---- Result interfaces ----

class CreateConferenceResponseHandler {
public:
    virtual ~CreateConferenceResponseHandler() = default;
    virtual void success(const vn_guid& configuredGuid) = 0;
    virtual void failure(uint32_t code) = 0;
};

class ParticipantInviteResponseHandler {
public:
    virtual ~ParticipantInviteResponseHandler() = default;
    virtual void success(const vn_guid& participantGuid) = 0;
    virtual void failure(uint32_t code) = 0;
};

// An instance GUID, an active GUID or a scheduled participant's GUID.
class GuidResponseHandler {
public:
    virtual ~GuidResponseHandler() = default;
    virtual void success(const vn_guid& guid) = 0;
    virtual void failure(uint32_t code) = 0;
};

class SimpleResponseHandler {
public:
    virtual ~SimpleResponseHandler() = default;
    virtual void success() = 0;
    virtual void failure(uint32_t code) = 0;
};

class CreateHuddletResponseHandler {
public:
    virtual ~CreateHuddletResponseHandler() = default;
    virtual void success(const vn_guid& huddletGuid) = 0;
    virtual void failure(uint32_t code) = 0;
};

class HuddletMemberAddResponseHandler {
public:
    virtual ~HuddletMemberAddResponseHandler() = default;
    virtual void success() = 0;
    virtual void failure(uint32_t code) = 0;
};

class ScheduleConferenceResponseHandler {
public:
    virtual ~ScheduleConferenceResponseHandler() = default;
    virtual void success(const vn_guid& scheduledGuid) = 0;
    virtual void failure(uint32_t code) = 0;
};

// reason: a VnManagementClientMessages::DisconnectReason, valid during the call.
class DisconnectInfoResponseHandler {
public:
    virtual ~DisconnectInfoResponseHandler() = default;
    virtual void success(const uint32_t* reason) = 0;
    virtual void failure(uint32_t code) = 0;
};

// Address types of an invited participant.
enum ADDRESS_TYPE : uint32_t {
    ADDRESS_TYPE_UNKNOWN = 0,
    ADDRESS_TYPE_XMPP = 1,
    ADDRESS_TYPE_SIP = 2,
    ADDRESS_TYPE_PHONE = 3,
    ADDRESS_TYPE_EMAIL = 4,
};

// ---- Conferences, participants, resources (management server) ----

bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters& conference,
                          CreateConferenceResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                          const char* address);
bool sendConferenceDestroy(const vn_guid& configuredGuid, SimpleResponseHandler* handler,
                           ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendInstantiate(const vn_guid& configuredGuid, GuidResponseHandler* handler,
                     ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendDeinstantiate(const vn_guid& instanceGuid, SimpleResponseHandler* handler,
                       ::Xmpp::CommonInterface* xmpp, const char* address);
// The address text is cut to 255 characters.
bool sendAddConferenceParticipant(const vn_guid& instanceGuid, uint32_t addressType,
                                  const char* address, ParticipantInviteResponseHandler* handler,
                                  ::Xmpp::CommonInterface* xmpp, const char* serverAddress);
bool sendRemoveConferenceParticipant(const vn_guid& participationGuid,
                                     SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                     const char* address);
// participant null: unset the focus.
bool sendResourceSetFocus(const vn_guid& resourceGuid, const vn_guid* participant,
                          SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                          const char* address);
bool sendBlockAllExceptSelfAudio(const vn_guid& conferenceGuid, bool block,
                                 SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                 const char* address);
bool sendBlockAllExceptSelfVideo(const vn_guid& conferenceGuid, bool block,
                                 SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                 const char* address);
bool sendBlockOtherAudio(const vn_guid& conferenceGuid, const vn_guid& participantGuid, bool block,
                         SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                         const char* address);
bool sendBlockOtherVideo(const vn_guid& conferenceGuid, const vn_guid& participantGuid, bool block,
                         SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                         const char* address);
bool sendBlockSelfAudio(const vn_guid& conferenceGuid, bool block, SimpleResponseHandler* handler,
                        ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendBlockSelfVideo(const vn_guid& conferenceGuid, bool block, SimpleResponseHandler* handler,
                        ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendActivateResource(const vn_guid& configuredGuid, GuidResponseHandler* handler,
                          ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendDeactivateResource(const vn_guid& activeGuid, SimpleResponseHandler* handler,
                            ::Xmpp::CommonInterface* xmpp, const char* address);

// ---- Call-control notifications (control server; the answer is dropped) ----

bool sendResourceCancel(const vn_guid& resourceGuid, ::Xmpp::CommonInterface* xmpp,
                        const char* address);
bool sendResourceRinging(const vn_guid& resourceGuid, ::Xmpp::CommonInterface* xmpp,
                         const char* address);
bool sendResourceIgnore(const vn_guid& resourceGuid, ::Xmpp::CommonInterface* xmpp,
                        const char* address);

// ---- Huddlets (management server, huddlet namespace) ----

bool sendHuddletCreate(const VnHuddletMessages::HuddletCreate& huddlet,
                       CreateHuddletResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                       const char* address);
bool sendHuddletDestroy(const vn_guid& huddletGuid, SimpleResponseHandler* handler,
                        ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendHuddletEdit(const VnHuddletMessages::HuddletEdit& huddlet, SimpleResponseHandler* handler,
                     ::Xmpp::CommonInterface* xmpp, const char* address);
// The member JID is cut to 255 characters.
bool sendAddHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                          HuddletMemberAddResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                          const char* address);
bool sendRemoveHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                             SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                             const char* address);

// ---- Disconnect information and scheduling (management server) ----

// Prints nothing; success carries the reason code (0 when none is given).
bool requestDisconnectInfo(const vn_guid& participationGuid, DisconnectInfoResponseHandler* handler,
                           ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendConferenceSchedule(const VnManagementClientMessages::ConferenceSchedule& schedule,
                            ScheduleConferenceResponseHandler* handler,
                            ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendDestroySchedule(const vn_guid& scheduledGuid, SimpleResponseHandler* handler,
                         ::Xmpp::CommonInterface* xmpp, const char* address);
// The address text is cut to 255 characters.
bool sendAddScheduledParticipant(const vn_guid& scheduledGuid, uint32_t addressType,
                                 const char* address, GuidResponseHandler* handler,
                                 ::Xmpp::CommonInterface* xmpp, const char* serverAddress);
bool sendRemoveScheduledParticipant(const vn_guid& scheduledParticipantGuid,
                                    SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                    const char* address);

}  // namespace VnControl
}  // namespace ClientCore
