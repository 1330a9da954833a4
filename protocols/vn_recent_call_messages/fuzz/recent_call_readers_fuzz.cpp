// Arbitrary bytes, as XML, into the recent-call readers and the conference
// readers, receivers and response handlers that no other target reaches.
// Each gets the payload as the stream hands it over: receivers after
// itemStart, response handlers after resultReceived; a payload that parses
// ends in one endDocument, one that breaks off in parseAborted. Every reader
// gets the input twice, so that a state left over breaks the second pass.
#include <cstddef>
#include <cstdint>

#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"
#include "tools/fuzz_support/payload.h"

using namespace VnManagementClientMessages;

namespace {

// Makes a receiver concrete by filling in its entry callback, so the base class's own item
// handling is what runs. Entry must be the type that Base hands to entryReceived; with another
// type the override does not compile.
template <class Base, class Entry>
struct Entries : Base {
    void entryReceived(const Entry&) override { ++count; }
    int count = 0;
};

// Makes a response handler concrete with an empty completion callback. Results are read afterwards
// through getResult, so nothing has to happen at completion.
template <class Handler>
struct Answer : Handler {
    void responseComplete() override {}
};

void item(Xmpp::PubSubReceiverHandler& receiver, const uint8_t* data, size_t size) {
    // The numbers are the string lengths without the terminator: "pubsub.example.com" has 18
    // characters and "item1" has 5. Change a string and its length together, or the receiver is
    // told to read past the end or to stop short.
    receiver.itemStart(nullptr, "pubsub.example.com", 18, "item1", 5);
    FuzzSupport::feedPayload(receiver, data, size);
}

void answer(Xmpp::IqResponseHandler& handler, const uint8_t* data, size_t size) {
    // The result is announced before the payload because the handler is driven in stream order.
    handler.resultReceived(0);
    FuzzSupport::feedPayload(handler, data, size);
}

}  // namespace

// libFuzzer calls this many times in one process, and size may be 0. The readers, receivers and
// handlers are locals of the inner block, so their state ends with each input and a failure can be
// replayed from that input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set before the first payload, since the readers compare root elements with a namespace and
    // not just a local name.
    VnMessages::setBaseUri("urn:f");
    {
        RecentInvitationListEntryReader recent;
        DisconnectedCallInfoRequestReader disconnected;
        ConferenceListEntryReader conference;
        ConferenceCreateRequestReader create;
        ConferenceDestroyRequestReader destroy;
        InstantiateConferenceRequestReader instantiate;
        DeinstantiateConferenceRequestReader deinstantiate;
        ConferenceParticipantListEntryReader participant;
        ConferenceActiveSpeakerReader speaker;
        ConferenceActivePresenterReader presenter;
        ConferenceFocussedParticipantReader focussed;
        AddConferenceParticipantRequestReader addParticipant;
        RemoveConferenceParticipantRequestReader removeParticipant;
        ParticipantRxMediaBlockOtherRequestReader blockOther;
        ParticipantRxMediaBlockSelfRequestReader blockSelf;
        ParticipantRxMediaBlockAllExceptSelfRequestReader blockAllExceptSelf;
        // Base pointers let one loop drive unrelated reader types. A new reader has to be both
        // declared above and listed here, or it gets no input.
        Xml::XmlParserClient* readers[] = {
            &recent,
            &disconnected,
            &conference,
            &create,
            &destroy,
            &instantiate,
            &deinstantiate,
            &participant,
            &speaker,
            &presenter,
            &focussed,
            &addParticipant,
            &removeParticipant,
            &blockOther,
            &blockSelf,
            &blockAllExceptSelf,
        };
        for (Xml::XmlParserClient* reader : readers) {
            // Nothing is reset between the two passes. The recent reader, for example, relies on
            // its own endDocument or parseAborted to bring the depth back to 0 before the second
            // root arrives.
            FuzzSupport::feedPayload(*reader, data, size);
            FuzzSupport::feedPayload(*reader, data, size);
        }
        // getEntry copies the whole entry even when it returns false, so the copy is exercised for
        // rejected payloads too. Its result depends on the input and is therefore dropped.
        RecentInvitation invitation;
        (void)recent.getEntry(&invitation);

        // RecentCallsReceiver parses with its own entry reader, so this run shares no state with
        // the reader named recent above.
        Entries<RecentCallsReceiver, RecentInvitation> recentCalls;
        Entries<ConferenceActiveSpeakerReceiver, vn_guid> speakers;
        Entries<ConferenceActivePresenterReceiver, vn_guid> presenters;
        Entries<ConferenceFocussedParticipantReceiver, vn_guid> focus;
        Xmpp::PubSubReceiverHandler* receivers[] = {&recentCalls, &speakers, &presenters, &focus};
        for (Xmpp::PubSubReceiverHandler* receiver : receivers) {
            // Two items in a row go to the same receiver, so the second one meets whatever the
            // first left behind.
            item(*receiver, data, size);
            item(*receiver, data, size);
        }

        Answer<DisconnectCallInfoResponseHandler> disconnectAnswer;
        Answer<CreateScheduleResponseHandler> scheduleAnswer;
        Answer<AddScheduledParticipantResponseHandler> scheduledParticipantAnswer;
        Answer<DestroyScheduledResponseHandler> destroyScheduledAnswer;
        Answer<RemoveScheduledParticipantResponseHandler> removeScheduledAnswer;
        Answer<ConferenceCreateResponseHandler> createAnswer;
        Answer<InstantiateConferenceResponseHandler> instantiateAnswer;
        Answer<ConferenceDestroyResponseHandler> destroyAnswer;
        Answer<DeinstantiateConferenceResponseHandler> deinstantiateAnswer;
        Answer<AddConferenceParticipantResponseHandler> addParticipantAnswer;
        Answer<RemoveConferenceParticipantResponseHandler> removeParticipantAnswer;
        Answer<ParticipantRxMediaBlockOtherResponseHandler> blockOtherAnswer;
        Answer<ParticipantRxMediaBlockSelfResponseHandler> blockSelfAnswer;
        Answer<ParticipantRxMediaBlockAllExceptSelfResponseHandler> blockAllAnswer;
        Xmpp::IqResponseHandler* handlers[] = {
            &disconnectAnswer,       &scheduleAnswer,          &scheduledParticipantAnswer,
            &destroyScheduledAnswer, &removeScheduledAnswer,   &createAnswer,
            &instantiateAnswer,      &destroyAnswer,           &deinstantiateAnswer,
            &addParticipantAnswer,   &removeParticipantAnswer, &blockOtherAnswer,
            &blockSelfAnswer,        &blockAllAnswer,
        };
        // Each handler is fed once, unlike the readers and receivers above.
        for (Xmpp::IqResponseHandler* handler : handlers) answer(*handler, data, size);
        // getResult is called only after the payload has been fed. It stores the reader's record
        // whatever the error code, so the reason is written for a broken answer as well.
        uint32_t reason = 0;
        (void)disconnectAnswer.getResult(&reason);
        // Needs no starting value: both getResult calls below overwrite it without reading it
        // first.
        vn_guid guid;
        (void)scheduleAnswer.getResult(&guid);
        (void)scheduledParticipantAnswer.getResult(&guid);
    }
    return 0;
}
