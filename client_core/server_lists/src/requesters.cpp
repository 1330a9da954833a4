/*
 * Sends conference, participant, resource, huddlet and scheduling requests as IQ sets and passes
 * the answers to the caller's handlers. A send function writes its request into a stack buffer and
 * gives it to sendSet together with a heap-allocated requester. When the answer arrives, the
 * requester's responseComplete reads the result, calls success or failure on the handler and
 * deletes itself. Handlers are borrowed, so a handler must stay alive until its answer has been
 * delivered. A true return means only that the request was sent; the call-control notifications
 * have no requester, so that is all their callers learn.
 */
#include "client_core/server_lists/requesters.h"

#include <cstring>
#include <memory>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;
namespace Hm = VnHuddletMessages;

namespace {

// Buffer size for requests that carry little more than a GUID, a flag set or one address. It is a
// template argument, so it is fixed at compile time and the buffer sits on the stack.
constexpr uint32_t kSmallBuffer = 512;
// Used for conference creation and for the four scheduling requests. Huddlet requests use neither
// constant; their sizes come from the message definitions.
constexpr uint32_t kLargeBuffer = 1024;

// A request whose answer carries a GUID: success(guid) or failure(code).
template <class ResponseBase, class Result>
class GuidRequester : public ResponseBase {
public:
    // Only the pointers to the two lines are kept, so the text must outlive the request. The
    // derived classes pass string literals, which last for the whole program.
    GuidRequester(Result* handler, const char* successLine, const char* failureLine)
        : m_handler(handler), m_successLine(successLine), m_failureLine(failureLine) {}

    // Runs when the answer is in. The result code decides the path: 0 prints the GUID and calls
    // success, anything else goes unchanged to failure. A null handler still gets the outcome
    // printed.
    void responseComplete() override {
        vn_guid guid{};
        // The base class is a template parameter, so this-> is required; without it the compiler
        // would not look for getResult in the base.
        uint32_t code = this->getResult(&guid);
        if (code == 0) {
            // The success line is itself the format string and must hold exactly one %G, which
            // takes the address of the GUID. The failure line is plain text and goes through %s.
            vn_stdout_printf(m_successLine, &guid);
            if (m_handler) m_handler->success(guid);
        } else {
            vn_stdout_printf("%s", m_failureLine);
            if (m_handler) m_handler->failure(code);
        }
        // The requester must have come from new, and no member may be touched after this line. The
        // handler is called first because its pointer lives in this object.
        delete this;
    }

private:
    Result* m_handler;  // not owned; may be null
    const char* m_successLine;
    const char* m_failureLine;
};

// A request whose answer carries nothing that is read.
template <class ResponseBase, class Result>
class SimpleRequester : public ResponseBase {
public:
    // As in GuidRequester, the lines are stored by pointer. Here both are printed through %s, so
    // neither may rely on format arguments.
    SimpleRequester(Result* handler, const char* successLine, const char* failureLine)
        : m_handler(handler), m_successLine(successLine), m_failureLine(failureLine) {}

    void responseComplete() override {
        // Only the error code is looked at, so success takes no argument. A caller that needs a
        // value from the answer has to use GuidRequester or a class of its own.
        uint32_t code = this->errorCode();
        if (code == 0) {
            vn_stdout_printf("%s", m_successLine);
            if (m_handler) m_handler->success();
        } else {
            vn_stdout_printf("%s", m_failureLine);
            if (m_handler) m_handler->failure(code);
        }
        // The same rule as in GuidRequester: this ends the object's life, so it has to stay the
        // last statement.
        delete this;
    }

private:
    Result* m_handler;  // not owned; may be null
    const char* m_successLine;
    const char* m_failureLine;
};

// Sends the composed text as an IQ set; the requester (null for the
// notifications) belongs to the stream once the send succeeded, and is
// deleted here otherwise.
template <uint32_t N, class Requester>
bool sendSet(Xmpp::CommonInterface* xmpp, const char* address,
             const VnMessages::RequestBuffer<N>& text, const char* element,
             std::unique_ptr<Requester> requester) {
    // Returning here destroys the requester through its unique_ptr. The null check also has to
    // come before strlen, which must not be given a null address.
    if (!xmpp || !address) return false;
    // get() only lends the pointer. Ownership stays with the unique_ptr until the result is known,
    // so a failed send does not leak the requester.
    int result = VnMessages::sendRequest(*xmpp, address, strlen(address), Xmpp::IQ_SET, text,
                                         element, requester.get());
    // Deleting the requester does not call its handler, so on this path the false return is the
    // caller's only news of the failure.
    if (result != VnMessages::VNMSG_OK) return false;
    // Without the release the unique_ptr would delete the requester on return, and
    // responseComplete would later run on freed memory and delete it again. For an empty pointer
    // the release does nothing.
    requester.release();  // now the stream's until its responseComplete
    return true;
}

}  // namespace

// ---- Requester classes ----

class ConferenceCreater
    : public GuidRequester<Mc::ConferenceCreateResponseHandler, CreateConferenceResponseHandler> {
public:
    // The base name needs no template arguments here because it is the injected class name. The
    // derived class adds only the response type, the handler type and the two lines.
    explicit ConferenceCreater(CreateConferenceResponseHandler* handler)
        : GuidRequester(handler, "Create conference succeeded with GUID %G\n",
                        "Create conference failed\n") {}
};

// Destroying yields nothing to hand back, so the answer is reduced to its error code.
class ConferenceDestroyer
    : public SimpleRequester<Mc::ConferenceDestroyResponseHandler, SimpleResponseHandler> {
public:
    explicit ConferenceDestroyer(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Destroy conference succeeded\n",
                          "Destroy conference failed\n") {}
};

// Instantiating answers with a GUID of its own, which reaches the caller through success.
class ConferenceInstantiater
    : public GuidRequester<Mc::InstantiateConferenceResponseHandler, GuidResponseHandler> {
public:
    explicit ConferenceInstantiater(GuidResponseHandler* handler)
        : GuidRequester(handler, "Instantiate conference succeeded with GUID %G\n",
                        "Instantiate conference failed\n") {}
};

class ConferenceDeinstantiater
    : public SimpleRequester<Mc::DeinstantiateConferenceResponseHandler, SimpleResponseHandler> {
public:
    explicit ConferenceDeinstantiater(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Deinstantiate conference succeeded\n",
                          "Deinstantiate conference failed\n") {}
};

// The handler type differs from GuidResponseHandler, which the template allows: it only needs
// success taking a GUID and failure taking a code.
class ParticipantInviter : public GuidRequester<Mc::AddConferenceParticipantResponseHandler,
                                                ParticipantInviteResponseHandler> {
public:
    explicit ParticipantInviter(ParticipantInviteResponseHandler* handler)
        : GuidRequester(handler, "Add participant succeeded with guid %G\n",
                        "Add participant failed\n") {}
};

class ParticipantUninviter : public SimpleRequester<Mc::RemoveConferenceParticipantResponseHandler,
                                                    SimpleResponseHandler> {
public:
    explicit ParticipantUninviter(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Remove participant succeeded\n",
                          "Remove participant failed\n") {}
};

// The response base comes from the resource-control messages, not the management ones. It fits the
// same template because it offers errorCode and responseComplete too.
class ParticipantFocuser
    : public SimpleRequester<VnControlMessages::ResourceSetFocusResponseHandler,
                             SimpleResponseHandler> {
public:
    explicit ParticipantFocuser(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Focus participant succeeded\n", "Focus participant failed\n") {}
};

// One class serves mute and unmute for both audio and video, so the printed line does not tell
// which of the four was requested.
class ConferenceRemoteMediaBlocker
    : public SimpleRequester<Mc::ParticipantRxMediaBlockAllExceptSelfResponseHandler,
                             SimpleResponseHandler> {
public:
    explicit ConferenceRemoteMediaBlocker(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Remote mute conference succeeded\n",
                          "Remote mute conference failed\n") {}
};

// Used for another participant's media, again for all four combinations of block or unblock and
// audio or video.
class ParticipantRemoteMediaBlocker
    : public SimpleRequester<Mc::ParticipantRxMediaBlockOtherResponseHandler,
                             SimpleResponseHandler> {
public:
    explicit ParticipantRemoteMediaBlocker(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Remote block/unblock participant succeeded\n",
                          "Remote block/unblock participant failed\n") {}
};

// The counterpart for the caller's own media. It is a separate class because its answer has a
// response type of its own.
class ParticipantRemoteMediaSelfBlocker
    : public SimpleRequester<Mc::ParticipantRxMediaBlockSelfResponseHandler,
                             SimpleResponseHandler> {
public:
    explicit ParticipantRemoteMediaSelfBlocker(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Remote block/unblock self succeeded\n",
                          "Remote block/unblock self failed\n") {}
};

// Activation answers with a GUID, while its counterpart below reads only the error code.
class ResourceActivater
    : public GuidRequester<Mc::ActivateResourceResponseHandler, GuidResponseHandler> {
public:
    explicit ResourceActivater(GuidResponseHandler* handler)
        : GuidRequester(handler, "Activate resource succeeded with GUID %G\n",
                        "Activate resource failed\n") {}
};

class ResourceDeactivater
    : public SimpleRequester<Mc::DeactivateResourceResponseHandler, SimpleResponseHandler> {
public:
    explicit ResourceDeactivater(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Deactivate resource succeeded\n",
                          "Deactivate resource failed\n") {}
};

// The response base comes from the huddlet messages, but the flow is the same as for creating a
// conference.
class HuddletCreater
    : public GuidRequester<Hm::HuddletCreateResponseHandler, CreateHuddletResponseHandler> {
public:
    explicit HuddletCreater(CreateHuddletResponseHandler* handler)
        : GuidRequester(handler, "Create huddlet succeeded with GUID %G\n",
                        "Create huddlet failed\n") {}
};

class HuddletDestroyer
    : public SimpleRequester<Hm::HuddletDestroyResponseHandler, SimpleResponseHandler> {
public:
    explicit HuddletDestroyer(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Destroy huddlet succeeded\n", "Destroy huddlet failed\n") {}
};

class HuddletEditor
    : public SimpleRequester<Hm::HuddletEditResponseHandler, SimpleResponseHandler> {
public:
    explicit HuddletEditor(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Edit huddlet succeeded\n", "Edit huddlet failed\n") {}
};

// Adding a member has its own handler type, unlike removal, which uses SimpleResponseHandler. Its
// success still takes no argument.
class HuddletMemberAdder
    : public SimpleRequester<Hm::AddHuddletMemberResponseHandler, HuddletMemberAddResponseHandler> {
public:
    explicit HuddletMemberAdder(HuddletMemberAddResponseHandler* handler)
        : SimpleRequester(handler, "Add huddlet member succeeded\n",
                          "Add huddlet member failed\n") {}
};

class HuddletMemberRemover
    : public SimpleRequester<Hm::RemoveHuddletMemberResponseHandler, SimpleResponseHandler> {
public:
    explicit HuddletMemberRemover(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Remove huddlet member succeeded\n",
                          "Remove huddlet member failed\n") {}
};

// Scheduling yields a GUID. Cancelling, adding a participant to the schedule and destroying it all
// start from a scheduled GUID.
class ConferenceScheduler
    : public GuidRequester<Mc::CreateScheduleResponseHandler, ScheduleConferenceResponseHandler> {
public:
    explicit ConferenceScheduler(ScheduleConferenceResponseHandler* handler)
        : GuidRequester(handler, "Schedule conference succeeded with GUID %G\n",
                        "Schedule conference failed\n") {}
};

class ConferenceCanceller
    : public SimpleRequester<Mc::DestroyScheduledResponseHandler, SimpleResponseHandler> {
public:
    explicit ConferenceCanceller(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Destroy scheduled conference succeeded\n",
                          "Destroy scheduled conference failed\n") {}
};

// Unlike ParticipantInviter this one reports through the general GuidResponseHandler, although
// both answers carry a GUID.
class ScheduledParticipantInviter
    : public GuidRequester<Mc::AddScheduledParticipantResponseHandler, GuidResponseHandler> {
public:
    explicit ScheduledParticipantInviter(GuidResponseHandler* handler)
        : GuidRequester(handler, "Invite participant succeeded with GUID %G\n",
                        "Invite participant failed\n") {}
};

// Prints the same two lines as ParticipantUninviter, so the output alone does not tell a scheduled
// removal from one in a running conference.
class ScheduledParticipantRemover
    : public SimpleRequester<Mc::RemoveScheduledParticipantResponseHandler, SimpleResponseHandler> {
public:
    explicit ScheduledParticipantRemover(SimpleResponseHandler* handler)
        : SimpleRequester(handler, "Remove participant succeeded\n",
                          "Remove participant failed\n") {}
};

// Reports the reason code and prints nothing.
class DisconnectInfoRequester : public Mc::DisconnectCallInfoResponseHandler {
public:
    // Derives from the response type directly because the result is a 32-bit reason, not a GUID,
    // so neither template fits.
    explicit DisconnectInfoRequester(DisconnectInfoResponseHandler* handler) : m_handler(handler) {}

    void responseComplete() override {
        uint32_t reason = 0;
        uint32_t code = getResult(&reason);
        if (m_handler) {
            if (code == 0) {
                // The handler gets the address of a local variable. It is valid only during the
                // call, so a handler that needs the reason later must copy the value.
                m_handler->success(&reason);
            } else {
                m_handler->failure(code);
            }
        }
        delete this;
    }

private:
    DisconnectInfoResponseHandler* m_handler;  // not owned; may be null
};

// ---- Conferences, participants, resources ----

bool sendConferenceCreate(const Mc::ConferenceParameters& conference,
                          CreateConferenceResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                          const char* address) {
    // The writer is given a local copy, so the caller's record stays as it was.
    Mc::ConferenceParameters record = conference;
    VnMessages::RequestBuffer<kLargeBuffer> text;
    Mc::writeConferenceCreate(text, record);
    // The requester is wrapped in a unique_ptr at once, so it has an owner on each way out of
    // sendSet. A null handler is allowed: the request still goes out and the outcome is only
    // printed.
    return sendSet(xmpp, address, text, "conferenceCreate",
                   std::unique_ptr<ConferenceCreater>(new ConferenceCreater(handler)));
}

bool sendConferenceDestroy(const vn_guid& configuredGuid, SimpleResponseHandler* handler,
                           Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeConferenceDestroy(text, configuredGuid);
    return sendSet(xmpp, address, text, "conferenceDestroy",
                   std::unique_ptr<ConferenceDestroyer>(new ConferenceDestroyer(handler)));
}

// Takes the configured GUID, while sendDeinstantiate below takes the instance GUID. Both have the
// type vn_guid, so the compiler will not notice a mix-up.
bool sendInstantiate(const vn_guid& configuredGuid, GuidResponseHandler* handler,
                     Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeInstantiate(text, configuredGuid);
    return sendSet(xmpp, address, text, "instantiate",
                   std::unique_ptr<ConferenceInstantiater>(new ConferenceInstantiater(handler)));
}

bool sendDeinstantiate(const vn_guid& instanceGuid, SimpleResponseHandler* handler,
                       Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeDeinstantiate(text, instanceGuid);
    return sendSet(
        xmpp, address, text, "deinstantiate",
        std::unique_ptr<ConferenceDeinstantiater>(new ConferenceDeinstantiater(handler)));
}

// Two addresses are in play: address names the participant and goes into the record, while
// serverAddress is where the request is sent. Both are plain char pointers, so their order
// matters.
bool sendAddConferenceParticipant(const vn_guid& instanceGuid, uint32_t addressType,
                                  const char* address, ParticipantInviteResponseHandler* handler,
                                  Xmpp::CommonInterface* xmpp, const char* serverAddress) {
    Mc::AddConferenceParticipant record{};
    record.instanceGuid = instanceGuid;
    // The copy is given the field's size as its limit. A null participant address becomes an empty
    // string and does not stop the request, whereas a null serverAddress makes sendSet return
    // false.
    vn_string_copy(record.uri, sizeof record.uri, address ? address : "");
    record.type = addressType;
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeAddConferenceParticipant(text, record);
    return sendSet(xmpp, serverAddress, text, "addConferenceParticipant",
                   std::unique_ptr<ParticipantInviter>(new ParticipantInviter(handler)));
}

// Needs the participation GUID, which stands for one participant's presence, so no conference GUID
// is passed along.
bool sendRemoveConferenceParticipant(const vn_guid& participationGuid,
                                     SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                                     const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeRemoveConferenceParticipant(text, participationGuid);
    return sendSet(xmpp, address, text, "removeConferenceParticipant",
                   std::unique_ptr<ParticipantUninviter>(new ParticipantUninviter(handler)));
}

// A participant pointer sets the focus to that participant, and null asks for the focus to be
// removed.
bool sendResourceSetFocus(const vn_guid& resourceGuid, const vn_guid* participant,
                          SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                          const char* address) {
    VnControlMessages::ResourceSetFocus record;
    // Zeroing first leaves both flags false, so the branch below turns on exactly one of them: the
    // present flag with a GUID, or unsetFocus with the GUID left zero.
    memset(&record, 0, sizeof record);
    record.guid = resourceGuid;
    if (participant) {
        record.setFocusParticipantGuidPresent = true;
        record.setFocusParticipantGuid = *participant;
    } else {
        record.unsetFocus = true;
    }
    VnMessages::RequestBuffer<kSmallBuffer> text;
    VnControlMessages::writeResourceSetFocus(text, record);
    return sendSet(xmpp, address, text, "resourceSetFocus",
                   std::unique_ptr<ParticipantFocuser>(new ParticipantFocuser(handler)));
}

namespace {

// Fills one medium and marks the other as untouched. With block true and video false, audio
// becomes MUTE and video NOTHING; with block false and video true, audio becomes NOTHING and video
// UNMUTE. A single request therefore never changes both media.
Mc::ParticipantRxMediaBlock blockRecord(const vn_guid& conferenceGuid, bool block, bool video) {
    Mc::ParticipantRxMediaBlock record{};
    record.conferenceGuid = conferenceGuid;
    uint32_t action = block ? Mc::MEDIA_BLOCK_MUTE : Mc::MEDIA_BLOCK_UNMUTE;
    record.audio = video ? Mc::MEDIA_BLOCK_NOTHING : action;
    record.video = video ? action : Mc::MEDIA_BLOCK_NOTHING;
    return record;
}

bool sendBlockAllExceptSelf(const vn_guid& conferenceGuid, bool block, bool video,
                            SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                            const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeParticipantRxMediaBlockAllExceptSelf(text, blockRecord(conferenceGuid, block, video));
    return sendSet(
        xmpp, address, text, "participantRxMediaBlockAllExceptSelf",
        std::unique_ptr<ConferenceRemoteMediaBlocker>(new ConferenceRemoteMediaBlocker(handler)));
}

// The record for another participant is a type of its own, so the shared fields are copied over
// from blockRecord one by one. That keeps the choice of actions in one place.
bool sendBlockOther(const vn_guid& conferenceGuid, const vn_guid& participantGuid, bool block,
                    bool video, SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                    const char* address) {
    Mc::ParticipantRxMediaBlock base = blockRecord(conferenceGuid, block, video);
    Mc::ParticipantRxMediaBlockOther record{};
    record.conferenceGuid = base.conferenceGuid;
    record.audio = base.audio;
    record.video = base.video;
    record.participantGuid = participantGuid;
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeParticipantRxMediaBlockOther(text, record);
    return sendSet(
        xmpp, address, text, "participantRxMediaBlockOther",
        std::unique_ptr<ParticipantRemoteMediaBlocker>(new ParticipantRemoteMediaBlocker(handler)));
}

// No participant GUID is passed: the request element itself says that the sender is meant.
bool sendBlockSelf(const vn_guid& conferenceGuid, bool block, bool video,
                   SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                   const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeParticipantRxMediaBlockSelf(text, blockRecord(conferenceGuid, block, video));
    return sendSet(xmpp, address, text, "participantRxMediaBlockSelf",
                   std::unique_ptr<ParticipantRemoteMediaSelfBlocker>(
                       new ParticipantRemoteMediaSelfBlocker(handler)));
}

}  // namespace

// The two neighbouring bools are block and then video. Swapping them would still compile but turn
// an audio mute into a video unmute.
bool sendBlockAllExceptSelfAudio(const vn_guid& conferenceGuid, bool block,
                                 SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                                 const char* address) {
    return sendBlockAllExceptSelf(conferenceGuid, block, false, handler, xmpp, address);
}

// Passing true for video leaves the audio action at NOTHING.
bool sendBlockAllExceptSelfVideo(const vn_guid& conferenceGuid, bool block,
                                 SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                                 const char* address) {
    return sendBlockAllExceptSelf(conferenceGuid, block, true, handler, xmpp, address);
}

// The conference GUID comes before the participant GUID, and both have the same type, so the order
// must be kept.
bool sendBlockOtherAudio(const vn_guid& conferenceGuid, const vn_guid& participantGuid, bool block,
                         SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                         const char* address) {
    return sendBlockOther(conferenceGuid, participantGuid, block, false, handler, xmpp, address);
}

bool sendBlockOtherVideo(const vn_guid& conferenceGuid, const vn_guid& participantGuid, bool block,
                         SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                         const char* address) {
    return sendBlockOther(conferenceGuid, participantGuid, block, true, handler, xmpp, address);
}

bool sendBlockSelfAudio(const vn_guid& conferenceGuid, bool block, SimpleResponseHandler* handler,
                        Xmpp::CommonInterface* xmpp, const char* address) {
    return sendBlockSelf(conferenceGuid, block, false, handler, xmpp, address);
}

// Touches video only; muting both media takes this call and sendBlockSelfAudio.
bool sendBlockSelfVideo(const vn_guid& conferenceGuid, bool block, SimpleResponseHandler* handler,
                        Xmpp::CommonInterface* xmpp, const char* address) {
    return sendBlockSelf(conferenceGuid, block, true, handler, xmpp, address);
}

bool sendActivateResource(const vn_guid& configuredGuid, GuidResponseHandler* handler,
                          Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeActivate(text, configuredGuid);
    return sendSet(xmpp, address, text, "activate",
                   std::unique_ptr<ResourceActivater>(new ResourceActivater(handler)));
}

// Expects the GUID of the active resource, not the configured one that sendActivateResource takes.
bool sendDeactivateResource(const vn_guid& activeGuid, SimpleResponseHandler* handler,
                            Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeDeactivate(text, activeGuid);
    return sendSet(xmpp, address, text, "deactivate",
                   std::unique_ptr<ResourceDeactivater>(new ResourceDeactivater(handler)));
}

// ---- Call-control notifications ----

namespace {

// Shared body of the three notifications. The writer comes in as a function pointer and must match
// the element name given beside it, since nothing here checks that the two belong together.
bool sendNotification(void (*write)(TextWriter&, const vn_guid&), const char* element,
                      const vn_guid& resourceGuid, Xmpp::CommonInterface* xmpp,
                      const char* address) {
    VnMessages::RequestBuffer<kSmallBuffer> text;
    write(text, resourceGuid);
    // The empty pointer is typed because sendSet deduces its Requester parameter from it, which a
    // bare nullptr would not allow. No requester means that no handler is told how the peer
    // answered.
    return sendSet(xmpp, address, text, element, std::unique_ptr<Xmpp::IqResponseHandler>());
}

}  // namespace

// True says only that the cancel was sent; a caller that must know whether it took effect cannot
// learn it here.
bool sendResourceCancel(const vn_guid& resourceGuid, Xmpp::CommonInterface* xmpp,
                        const char* address) {
    return sendNotification(&VnControlMessages::writeResourceCancel, "resourceCancel", resourceGuid,
                            xmpp, address);
}

bool sendResourceRinging(const vn_guid& resourceGuid, Xmpp::CommonInterface* xmpp,
                         const char* address) {
    return sendNotification(&VnControlMessages::writeResourceRinging, "resourceRinging",
                            resourceGuid, xmpp, address);
}

bool sendResourceIgnore(const vn_guid& resourceGuid, Xmpp::CommonInterface* xmpp,
                        const char* address) {
    return sendNotification(&VnControlMessages::writeResourceIgnore, "resourceIgnore", resourceGuid,
                            xmpp, address);
}

// ---- Huddlets ----

bool sendHuddletCreate(const Hm::HuddletCreate& huddlet, CreateHuddletResponseHandler* handler,
                       Xmpp::CommonInterface* xmpp, const char* address) {
    // The buffer size comes with the huddlet messages, so a change to the message layout and its
    // size can be made together there.
    VnMessages::RequestBuffer<Hm::kHuddletCreateBufferSize> text;
    Hm::writeHuddletCreate(text, huddlet);
    return sendSet(xmpp, address, text, "huddletCreate",
                   std::unique_ptr<HuddletCreater>(new HuddletCreater(handler)));
}

bool sendHuddletDestroy(const vn_guid& huddletGuid, SimpleResponseHandler* handler,
                        Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<Hm::kHuddletDestroyBufferSize> text;
    Hm::writeHuddletDestroy(text, huddletGuid);
    return sendSet(xmpp, address, text, "huddletDestroy",
                   std::unique_ptr<HuddletDestroyer>(new HuddletDestroyer(handler)));
}

// Only the error code comes back, so the caller does not receive the edited huddlet through its
// handler.
bool sendHuddletEdit(const Hm::HuddletEdit& huddlet, SimpleResponseHandler* handler,
                     Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<Hm::kHuddletEditBufferSize> text;
    Hm::writeHuddletEdit(text, huddlet);
    return sendSet(xmpp, address, text, "huddletEdit",
                   std::unique_ptr<HuddletEditor>(new HuddletEditor(handler)));
}

namespace {

// Adding and removing a member use the same record; only the writer and the element name tell the
// two requests apart.
Hm::HuddletMemberChange memberRecord(const vn_guid& huddletGuid, const char* memberJid) {
    Hm::HuddletMemberChange record{};
    record.huddlet = huddletGuid;
    // The copy is limited to the field's size. A null JID turns into an empty string, so the
    // request is still sent and a caller that wants to refuse it must check beforehand.
    vn_string_copy(record.jid, sizeof record.jid, memberJid ? memberJid : "");
    return record;
}

}  // namespace

bool sendAddHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                          HuddletMemberAddResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                          const char* address) {
    VnMessages::RequestBuffer<Hm::kAddMemberBufferSize> text;
    // The temporary record lives until the end of this statement, which covers the whole write.
    Hm::writeAddMember(text, memberRecord(huddletGuid, memberJid));
    return sendSet(xmpp, address, text, "addMember",
                   std::unique_ptr<HuddletMemberAdder>(new HuddletMemberAdder(handler)));
}

bool sendRemoveHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                             SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                             const char* address) {
    VnMessages::RequestBuffer<Hm::kRemoveMemberBufferSize> text;
    Hm::writeRemoveMember(text, memberRecord(huddletGuid, memberJid));
    return sendSet(xmpp, address, text, "removeMember",
                   std::unique_ptr<HuddletMemberRemover>(new HuddletMemberRemover(handler)));
}

// ---- Disconnect information and scheduling ----

bool requestDisconnectInfo(const vn_guid& participationGuid, DisconnectInfoResponseHandler* handler,
                           Xmpp::CommonInterface* xmpp, const char* address) {
    // The participation GUID identifies the call. The answer's reason goes to success as a
    // pointer, and a request that fails reports its error code instead.
    VnMessages::RequestBuffer<kSmallBuffer> text;
    Mc::writeDisconnectedCallInfo(text, participationGuid);
    return sendSet(xmpp, address, text, "disconnectedCallInfo",
                   std::unique_ptr<DisconnectInfoRequester>(new DisconnectInfoRequester(handler)));
}

bool sendConferenceSchedule(const Mc::ConferenceSchedule& schedule,
                            ScheduleConferenceResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                            const char* address) {
    // The schedule is passed to the writer as it is, without the local copy that
    // sendConferenceCreate makes.
    VnMessages::RequestBuffer<kLargeBuffer> text;
    Mc::writeConferenceSchedule(text, schedule);
    return sendSet(xmpp, address, text, "conferenceSchedule",
                   std::unique_ptr<ConferenceScheduler>(new ConferenceScheduler(handler)));
}

// Takes the scheduled GUID, the same kind that sendAddScheduledParticipant needs.
bool sendDestroySchedule(const vn_guid& scheduledGuid, SimpleResponseHandler* handler,
                         Xmpp::CommonInterface* xmpp, const char* address) {
    VnMessages::RequestBuffer<kLargeBuffer> text;
    Mc::writeDestroySchedule(text, scheduledGuid);
    return sendSet(xmpp, address, text, "destroySchedule",
                   std::unique_ptr<ConferenceCanceller>(new ConferenceCanceller(handler)));
}

// Works like sendAddConferenceParticipant: address goes into the record and serverAddress receives
// the request. The difference is the scheduled GUID in place of an instance GUID.
bool sendAddScheduledParticipant(const vn_guid& scheduledGuid, uint32_t addressType,
                                 const char* address, GuidResponseHandler* handler,
                                 Xmpp::CommonInterface* xmpp, const char* serverAddress) {
    Mc::AddScheduledParticipant record{};
    record.scheduledGuid = scheduledGuid;
    // Null becomes an empty address here as well, and the request is still sent.
    vn_string_copy(record.uri, sizeof record.uri, address ? address : "");
    record.type = addressType;
    VnMessages::RequestBuffer<kLargeBuffer> text;
    Mc::writeAddScheduledParticipant(text, record);
    return sendSet(
        xmpp, serverAddress, text, "addScheduledParticipant",
        std::unique_ptr<ScheduledParticipantInviter>(new ScheduledParticipantInviter(handler)));
}

// The GUID names the participant's entry in the schedule, so neither the schedule's GUID nor an
// address is needed to remove it.
bool sendRemoveScheduledParticipant(const vn_guid& scheduledParticipantGuid,
                                    SimpleResponseHandler* handler, Xmpp::CommonInterface* xmpp,
                                    const char* address) {
    VnMessages::RequestBuffer<kLargeBuffer> text;
    Mc::writeRemoveScheduledParticipant(text, scheduledParticipantGuid);
    return sendSet(
        xmpp, address, text, "removeScheduledParticipant",
        std::unique_ptr<ScheduledParticipantRemover>(new ScheduledParticipantRemover(handler)));
}

}  // namespace VnControl
}  // namespace ClientCore
