// Sends the service's state-changing requests; the interfaces it shares with the user models are in
// client_core/session_api/request_handlers.h.
#pragma once

#include <cstdint>

#include "client_core/session_api/request_handlers.h"

namespace Xmpp {
// A declaration is enough here because the functions below only take pointers to it.
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// ---- Conferences, participants, resources (management server) ----

bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters& conference,
                          CreateConferenceResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                          const char* address);
// Takes the configured GUID, which a conference list entry keeps for its whole life, and not the
// instance GUID, which an update can replace.
bool sendConferenceDestroy(const vn_guid& configuredGuid, SimpleResponseHandler* handler,
                           ::Xmpp::CommonInterface* xmpp, const char* address);
// Starts from the configured GUID and answers through a GUID handler, whereas sendDeinstantiate
// takes an instance GUID and a simple handler. Both parameters are plain vn_guid, so the compiler
// does not catch a mix-up.
bool sendInstantiate(const vn_guid& configuredGuid, GuidResponseHandler* handler,
                     ::Xmpp::CommonInterface* xmpp, const char* address);
// The list entry's getInstanceGuid returns false and leaves its output alone when there is no
// instance, so check that result before passing the GUID here.
bool sendDeinstantiate(const vn_guid& instanceGuid, SimpleResponseHandler* handler,
                       ::Xmpp::CommonInterface* xmpp, const char* address);
// The address text is cut to 255 characters.
bool sendAddConferenceParticipant(const vn_guid& instanceGuid, uint32_t addressType,
                                  const char* address, ParticipantInviteResponseHandler* handler,
                                  ::Xmpp::CommonInterface* xmpp, const char* serverAddress);
// Identifies the participant by participation GUID alone, while adding one goes by address type
// and address text; a caller that wants to remove someone later has to keep that GUID.
bool sendRemoveConferenceParticipant(const vn_guid& participationGuid,
                                     SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                     const char* address);
// participant null: unset the focus.
bool sendResourceSetFocus(const vn_guid& resourceGuid, const vn_guid* participant,
                          SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                          const char* address);
// The block flag is a parameter, so one function covers both directions; audio and video have
// separate functions and need one call each.
bool sendBlockAllExceptSelfAudio(const vn_guid& conferenceGuid, bool block,
                                 SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                 const char* address);
bool sendBlockAllExceptSelfVideo(const vn_guid& conferenceGuid, bool block,
                                 SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                 const char* address);
// The conference comes first and the participant second. Both are const vn_guid references, so
// swapped arguments still compile.
bool sendBlockOtherAudio(const vn_guid& conferenceGuid, const vn_guid& participantGuid, bool block,
                         SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                         const char* address);
bool sendBlockOtherVideo(const vn_guid& conferenceGuid, const vn_guid& participantGuid, bool block,
                         SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                         const char* address);
// Needs no participant GUID, unlike sendBlockOtherAudio, because the request concerns the caller's
// own audio.
bool sendBlockSelfAudio(const vn_guid& conferenceGuid, bool block, SimpleResponseHandler* handler,
                        ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendBlockSelfVideo(const vn_guid& conferenceGuid, bool block, SimpleResponseHandler* handler,
                        ::Xmpp::CommonInterface* xmpp, const char* address);
// Takes the configured GUID of the resource and answers through a GUID handler;
// sendDeactivateResource below takes the active GUID instead.
bool sendActivateResource(const vn_guid& configuredGuid, GuidResponseHandler* handler,
                          ::Xmpp::CommonInterface* xmpp, const char* address);
bool sendDeactivateResource(const vn_guid& activeGuid, SimpleResponseHandler* handler,
                            ::Xmpp::CommonInterface* xmpp, const char* address);

// ---- Call-control notifications (control server; the answer is dropped) ----

bool sendResourceCancel(const vn_guid& resourceGuid, ::Xmpp::CommonInterface* xmpp,
                        const char* address);
// There is no handler parameter, so the returned bool is the only feedback a caller gets.
bool sendResourceRinging(const vn_guid& resourceGuid, ::Xmpp::CommonInterface* xmpp,
                         const char* address);
bool sendResourceIgnore(const vn_guid& resourceGuid, ::Xmpp::CommonInterface* xmpp,
                        const char* address);

// ---- Huddlets (management server, huddlet namespace) ----

bool sendHuddletCreate(const VnHuddletMessages::HuddletCreate& huddlet,
                       CreateHuddletResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                       const char* address);
// HuddletListEntry::getGuid can supply the GUID; it returns false for a null one, in which case
// its output must not be used here.
bool sendHuddletDestroy(const vn_guid& huddletGuid, SimpleResponseHandler* handler,
                        ::Xmpp::CommonInterface* xmpp, const char* address);
// Has no separate GUID parameter, so the huddlet to change has to be named inside the edit
// structure.
bool sendHuddletEdit(const VnHuddletMessages::HuddletEdit& huddlet, SimpleResponseHandler* handler,
                     ::Xmpp::CommonInterface* xmpp, const char* address);
// The member JID is cut to 255 characters.
bool sendAddHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                          HuddletMemberAddResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                          const char* address);
// Needs the huddlet GUID together with the member JID, since members are addressed by JID here and
// not by a GUID of their own as conference participants are.
bool sendRemoveHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                             SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                             const char* address);

// ---- Disconnect information and scheduling (management server) ----

// Prints nothing; success carries the reason code (0 when none is given).
bool requestDisconnectInfo(const vn_guid& participationGuid, DisconnectInfoResponseHandler* handler,
                           ::Xmpp::CommonInterface* xmpp, const char* address);
// Has its own response handler type, so a handler written for sendConferenceCreate cannot be
// passed here.
bool sendConferenceSchedule(const VnManagementClientMessages::ConferenceSchedule& schedule,
                            ScheduleConferenceResponseHandler* handler,
                            ::Xmpp::CommonInterface* xmpp, const char* address);
// Takes the scheduled GUID, a different identifier from the configured and instance GUIDs used
// above, although all three share the type vn_guid.
bool sendDestroySchedule(const vn_guid& scheduledGuid, SimpleResponseHandler* handler,
                         ::Xmpp::CommonInterface* xmpp, const char* address);
// The address text is cut to 255 characters.
bool sendAddScheduledParticipant(const vn_guid& scheduledGuid, uint32_t addressType,
                                 const char* address, GuidResponseHandler* handler,
                                 ::Xmpp::CommonInterface* xmpp, const char* serverAddress);
// The scheduled participant's own GUID is enough; unlike sendAddScheduledParticipant, it does not
// ask for the schedule's GUID or an address.
bool sendRemoveScheduledParticipant(const vn_guid& scheduledParticipantGuid,
                                    SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                    const char* address);

}  // namespace VnControl
}  // namespace ClientCore
