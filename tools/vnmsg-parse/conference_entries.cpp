// vnmsg-parse's table of the conference messages: the conference list and
// lifecycle, participants, their media blocks and the extras items.
#include <string>
#include "common/text_utils/text_writer.h"

#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

using namespace VnManagementClientMessages;

namespace VnmsgParse {
namespace {

using GuidWriter = void (*)(TextWriter&, const vn_guid&);

// Reader must derive from ConferenceGuidRequestReader: run() is given the base type and the base's
// getRequest, so destroy, instantiate and deinstantiate differ in the concrete reader and the
// writer alone.
template <class Reader>
int runConferenceGuidRequest(GuidWriter write) {
    Reader r;
    return run<ConferenceGuidRequestReader, vn_guid>(
        r, &ConferenceGuidRequestReader::getRequest,
        [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

// For answers that carry a guid. No getter is named here: runCheckedAnswer() gets the reader and a
// writer, so Reader has to offer the interface that template expects.
template <class Reader>
int runCheckedGuidAnswer(GuidWriter write) {
    Reader r;
    return runCheckedAnswer<Reader, vn_guid>(
        r, [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

// The same scheme as the guid requests, but through getEntry of the shared base
// ConferenceExtrasEntryReader.
template <class Reader>
int runExtrasEntry(GuidWriter write) {
    Reader r;
    return run<ConferenceExtrasEntryReader, vn_guid>(
        r, &ConferenceExtrasEntryReader::getEntry,
        [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

// Takes a receiver, not a reader, and lets ListPrinter drive it; runItem() supplies the exit
// status. The table passes the same writer as for the single entry, so a guid prints alike in both
// forms.
template <class Receiver>
int runExtrasList(GuidWriter write) {
    // write is captured by value, so the callback does not depend on this function's parameter.
    ListPrinter<Receiver, vn_guid> r([write](TextWriter& w, const vn_guid& g) { write(w, g); });
    return r.runItem();
}

// Both template arguments must be named at the call, because Reader cannot be deduced from the
// writer. Record has to be the type that both getRequest and the writer use.
template <class Reader, class Record>
int runRequest(void (*write)(TextWriter&, const Record&)) {
    Reader r;
    return run<Reader, Record>(r, &Reader::getRequest,
                               [write](TextWriter& w, const Record& record) { write(w, record); });
}

// The two receivers below take a stream even when left unsubscribed; the
// in-memory one stands in (nothing is sent).
class PrintingParticipants : public ConferenceParticipantListReceiver {
public:
    explicit PrintingParticipants(Xmpp::CommonInterface& xmpp)
        : ConferenceParticipantListReceiver(vn_guid{}, xmpp, nullptr, true) {}
    // The entry is turned into text at once, so nothing refers to it after the callback. Clearing
    // first means that two entries in one payload leave the last one in the record, not both run
    // together.
    void entryReceived(const ConferenceParticipantListEntry& entry) override {
        record.text.clear();
        writeConferenceParticipantListEntry(record, entry, true);
        received = true;
    }
    void entryRetracted(const vn_guid&) override {}
    void itemRequestComplete() override {}
    StringWriter record;
    bool received = false;
};

// Builds one line from three callbacks: messageStarted writes the head and the opening quote,
// messageText appends escaped pieces, messageComplete adds the closing quote. Pieces "ab" and "c"
// therefore end as text "abc".
class PrintingConferenceWall : public ConferenceWallReceiver {
public:
    explicit PrintingConferenceWall(Xmpp::CommonInterface& xmpp)
        : ConferenceWallReceiver(vn_guid{}, xmpp, nullptr, true) {}
    void messageStarted(const vn_guid& sender, const char* itemId, int64_t timestamp) override {
        record.text.clear();
        // %G takes the address of a guid, hence &sender. The temporary from to_string lives until
        // printf returns, so its c_str() is valid for the call.
        record.printf("message item %s from %G timestamp %s text \"", itemId, &sender,
                      std::to_string(timestamp).c_str());
    }
    // length must not be negative: the cast to size_t would turn -1 into the largest size.
    void messageText(const char* text, int length) override {
        VnMessages::writeEscapedN(record, text, static_cast<size_t>(length));
    }
    // complete is set here alone, so an item that starts but never ends is reported as failed, and
    // its record lacks the closing quote.
    void messageComplete() override {
        record.writeString("\"");
        complete = true;
    }
    StringWriter record;
    bool complete = false;
};

}  // namespace

// Fills the table without reading any payload: each lambda builds its own reader when main calls
// run(). The element name is a lookup key that is not passed on, so the reader decides which XML
// is accepted. main takes the first match and adds the huddlet entries earlier, so plain
// "creating" or "message" does not reach the ones here; "conference:creating" does, as its
// 10-character family is followed by a colon.
void addConferenceEntries(std::vector<Entry>& table) {
    using W = TextWriter;
    const char* f = "conference";
    table.insert(
        table.end(),
        {
            {f, "conferenceListEntry",
             [] {
                 ConferenceListEntryReader r;
                 return run<ConferenceListEntryReader, ConferenceListEntry>(
                     r, &ConferenceListEntryReader::getEntry, writeConferenceListEntry);
             }},
            {f, "conferenceList",
             [] {
                 ListPrinter<ConferenceListReceiver, ConferenceListEntry> r(
                     writeConferenceListEntry);
                 return r.runItem();
             }},
            {f, "conferenceCreate",
             [] {
                 return runRequest<ConferenceCreateRequestReader, ConferenceParameters>(
                     writeConferenceCreate);
             }},
            {f, "creating",
             [] {
                 return runCheckedGuidAnswer<ConferenceCreateResponseReader>(
                     writeConferenceCreating);
             }},
            {f, "conferenceDestroy",
             [] {
                 return runConferenceGuidRequest<ConferenceDestroyRequestReader>(
                     writeConferenceDestroy);
             }},
            {f, "instantiate",
             [] {
                 return runConferenceGuidRequest<InstantiateConferenceRequestReader>(
                     writeInstantiate);
             }},
            {f, "instantiating",
             [] {
                 return runCheckedGuidAnswer<InstantiateConferenceResponseReader>(
                     writeInstantiating);
             }},
            {f, "deinstantiate",
             [] {
                 return runConferenceGuidRequest<DeinstantiateConferenceRequestReader>(
                     writeDeinstantiate);
             }},
            {f, "conferenceParticipantListEntry",
             [] {
                 // Reads the bare entry, without a receiver. The flag given to the writer is the
                 // same true as in PrintingParticipants, so both forms print alike; change them
                 // together.
                 ConferenceParticipantListEntryReader r;
                 return run<ConferenceParticipantListEntryReader, ConferenceParticipantListEntry>(
                     r, &ConferenceParticipantListEntryReader::getEntry,
                     [](W& w, const ConferenceParticipantListEntry& e) {
                         writeConferenceParticipantListEntry(w, e, true);
                     });
             }},
            // A participant list item, read as the receiver reads it.
            {f, "conferenceParticipantListEntry.item",
             [] {
                 // Declared before the receiver that is built on it, so that it is destroyed after
                 // it.
                 XmppTesting::FakeStream stream;
                 PrintingParticipants r(stream);
                 // feedItem() announces a pubsub item before it parses and calls parseAborted() on
                 // bad XML, which plain feed() does not. Its false becomes status 2, and finish()
                 // is not reached.
                 if (!feedItem(r)) return 2;
                 // finish() prints the record even on failure: well-formed XML that yields no
                 // entry gives an empty record, "result: failed" and status 1.
                 return finish(r.received, [&](W& w) { w.writeString(r.record.text.c_str()); });
             }},
            // A conference wall item.
            {f, "message",
             [] {
                 XmppTesting::FakeStream stream;
                 PrintingConferenceWall r(stream);
                 if (!feedItem(r)) return 2;
                 return finish(r.complete, [&](W& w) { w.writeString(r.record.text.c_str()); });
             }},
            {f, "conferenceActiveSpeaker",
             [] {
                 return runExtrasEntry<ConferenceActiveSpeakerReader>(writeConferenceActiveSpeaker);
             }},
            {f, "conferenceActivePresenter",
             [] {
                 return runExtrasEntry<ConferenceActivePresenterReader>(
                     writeConferenceActivePresenter);
             }},
            {f, "participant",
             [] {
                 return runExtrasEntry<ConferenceFocussedParticipantReader>(
                     writeFocussedParticipant);
             }},
            {f, "conferenceActiveSpeakerList",
             [] {
                 return runExtrasList<ConferenceActiveSpeakerReceiver>(
                     writeConferenceActiveSpeaker);
             }},
            {f, "conferenceActivePresenterList",
             [] {
                 return runExtrasList<ConferenceActivePresenterReceiver>(
                     writeConferenceActivePresenter);
             }},
            {f, "conferenceFocussedParticipantList",
             [] {
                 return runExtrasList<ConferenceFocussedParticipantReceiver>(
                     writeFocussedParticipant);
             }},
            {f, "addConferenceParticipant",
             [] {
                 return runRequest<AddConferenceParticipantRequestReader, AddConferenceParticipant>(
                     writeAddConferenceParticipant);
             }},
            {f, "adding",
             [] {
                 // Spelt out because the record is read from the reader itself, not filled in by a
                 // getter. The lambda captures r by reference, which holds because finish() calls
                 // it before returning.
                 AddConferenceParticipantResponseReader r;
                 if (!feed(r)) return 2;
                 return finish(!r.failed(), [&](W& w) { writeAdding(w, r.record()); });
             }},
            {f, "removeConferenceParticipant",
             [] {
                 return runRequest<RemoveConferenceParticipantRequestReader, vn_guid>(
                     writeRemoveConferenceParticipant);
             }},
            {f, "participantRxMediaBlockOther",
             [] {
                 return runRequest<ParticipantRxMediaBlockOtherRequestReader,
                                   ParticipantRxMediaBlockOther>(writeParticipantRxMediaBlockOther);
             }},
            {f, "participantRxMediaBlockSelf",
             [] {
                 // This reader and the all-except-self one share a base class, getter and record
                 // type. run() is given the base, so the concrete reader and the writer alone tell
                 // the two apart and must change as a pair.
                 ParticipantRxMediaBlockSelfRequestReader r;
                 return run<ParticipantRxMediaBlockRequestReader, ParticipantRxMediaBlock>(
                     r, &ParticipantRxMediaBlockRequestReader::getRequest,
                     writeParticipantRxMediaBlockSelf);
             }},
            {f, "participantRxMediaBlockAllExceptSelf",
             [] {
                 ParticipantRxMediaBlockAllExceptSelfRequestReader r;
                 return run<ParticipantRxMediaBlockRequestReader, ParticipantRxMediaBlock>(
                     r, &ParticipantRxMediaBlockRequestReader::getRequest,
                     writeParticipantRxMediaBlockAllExceptSelf);
             }},
        });
}

}  // namespace VnmsgParse
