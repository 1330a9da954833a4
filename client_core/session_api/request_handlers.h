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

}  // namespace VnControl
}  // namespace ClientCore
