// vnmsg-parse's table of the conference messages: the conference list and
// lifecycle, participants, their media blocks and the extras items.
#include "common/text_utils/text_writer.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

using namespace VnManagementClientMessages;

namespace VnmsgParse {
namespace {

using GuidWriter = void (*)(TextWriter&, const vn_guid&);

template <class Reader>
int runGuidRequest(GuidWriter write) {
    Reader r;
    return run<ConferenceGuidRequestReader, vn_guid>(
        r, &ConferenceGuidRequestReader::getRequest,
        [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

template <class Reader>
int runGuidAnswer(GuidWriter write) {
    Reader r;
    return runCheckedAnswer<Reader, vn_guid>(
        r, [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

template <class Reader>
int runExtrasEntry(GuidWriter write) {
    Reader r;
    return run<ConferenceExtrasEntryReader, vn_guid>(
        r, &ConferenceExtrasEntryReader::getEntry,
        [write](TextWriter& w, const vn_guid& g) { write(w, g); });
}

template <class Receiver>
int runExtrasList(GuidWriter write) {
    ListPrinter<Receiver, vn_guid> r([write](TextWriter& w, const vn_guid& g) { write(w, g); });
    return r.runItem();
}

template <class Reader, class Record>
int runRequest(void (*write)(TextWriter&, const Record&)) {
    Reader r;
    return run<Reader, Record>(r, &Reader::getRequest,
                               [write](TextWriter& w, const Record& record) { write(w, record); });
}

}  // namespace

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
             [] { return runGuidAnswer<ConferenceCreateResponseReader>(writeConferenceCreating); }},
            {f, "conferenceDestroy",
             [] { return runGuidRequest<ConferenceDestroyRequestReader>(writeConferenceDestroy); }},
            {f, "instantiate",
             [] { return runGuidRequest<InstantiateConferenceRequestReader>(writeInstantiate); }},
            {f, "instantiating",
             [] { return runGuidAnswer<InstantiateConferenceResponseReader>(writeInstantiating); }},
            {f, "deinstantiate",
             [] {
                 return runGuidRequest<DeinstantiateConferenceRequestReader>(writeDeinstantiate);
             }},
            {f, "conferenceParticipantListEntry",
             [] {
                 ConferenceParticipantListEntryReader r;
                 return run<ConferenceParticipantListEntryReader, ConferenceParticipantListEntry>(
                     r, &ConferenceParticipantListEntryReader::getEntry,
                     [](W& w, const ConferenceParticipantListEntry& e) {
                         writeConferenceParticipantListEntry(w, e, true);
                     });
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
