// vnmsg-parse's table of the management-client messages (hello, lookup,
// call and profile families).
#include <cstdio>
#include <iostream>

#include "common/text_utils/text_writer.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"
#include "tools/vnmsg-parse/vnmsg_parse.h"

using namespace VnManagementClientMessages;

namespace VnmsgParse {
namespace {

// Fixes the record type to vn_guid, so a row names just its reader and writer. runAnswer builds
// the reader itself and passes true to finish once the payload has parsed; a payload that fails to
// parse returns 2 before the writer is called.
template <class Reader>
int runGuidAnswer(const std::function<void(TextWriter&, const vn_guid&)>& write) {
    return runAnswer<Reader, vn_guid>(write);
}

// Output happens during the parse: the base reader calls these overrides as it meets the header
// and each record, and nothing is kept for later. Lines already printed therefore stay on the
// output even if a later part of the payload makes feed return false.
class PrintingResults : public DirectoryServiceSetResultsRequestReader {
public:
    // The header is first written into a StringWriter, because the module's writer needs a
    // TextWriter and the text is then sent to cout in one statement.
    void resultsHeader(const DirectoryResultsHeader& header) override {
        StringWriter w;
        writeDirectoryResultsStart(w, header);
        // Flushes what stdio still holds before cout writes, so text from the two output layers
        // comes out in the order it was produced.
        std::fflush(stdout);
        std::cout << "header: " << w.text << "\n";
    }
    // Called once for each record the reader reports, with the same flush before cout as in
    // resultsHeader. A result set with no records gives no "record:" line.
    void recordReceived(const DirectoryServiceRecord& record) override {
        StringWriter w;
        writeDirectoryRecord(w, record);
        std::fflush(stdout);
        std::cout << "record: " << w.text << "\n";
    }
    // Both ends of a document, the normal one here and the aborted one below, go through
    // resetState(), so neither leaves half-read state in the reader.
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
};

// Like PrintingResults, this prints from the callbacks and holds no record, so the "serverStatus"
// row has nothing to pass to finish.
class PrintingStatus : public ServerStatusReceiver {
public:
    void serverUp() override { std::cout << "serverUp\n"; }
    // The reason is shown as the plain unsigned number received; no text is looked up for it.
    void serverDown(uint32_t reason) override {
        std::cout << "serverDown reason " << reason << "\n";
    }
};

// A request as shown: a remote-desktop password it carries prints as "****".
template <class Request>
Request masked(Request request) {
    // request was taken by value, so this pointer leads into a private copy and the overwrite
    // below leaves the caller's record unchanged.
    char* password = request.parameters.rdp.password;
    // An empty password is left empty, so the output still tells "none sent" from "one sent". A
    // password such as "abc" and a much longer one both print as "****", which hides the length
    // too. The sizeof names the member because sizeof on the local pointer would give the size of
    // a pointer.
    if (password[0] != '\0')
        std::snprintf(password, sizeof request.parameters.rdp.password, "****");
    return request;
}

}  // namespace

// Appends one row per element and parses nothing yet. Each row holds a lambda without captures
// that builds its reader when the row is run and returns the exit status, so rows share no state
// and can be added in any order.
void addManagementClientEntries(std::vector<Entry>& table) {
    using W = TextWriter;
    // Inserting at the end keeps the rows that other families have already put in the table.
    table.insert(
        table.end(),
        {
            {"management_client", "clientPreHello",
             [] {
                 // This message yields no record. The reader's succeeded() is the verdict, and the
                 // writer needs only the output. A payload that is not well-formed returns 2
                 // before succeeded() is asked.
                 PreHelloRequestReader r;
                 if (!feed(r)) return 2;
                 return finish(r.succeeded(), [](W& w) { writeClientPreHello(w); });
             }},
            {"management_client", "clientHello",
             [] {
                 HelloRequestReader r;
                 // The usual shape of a row: run feeds the payload, has the getter fill a zeroed
                 // record, and uses the getter's bool as the verdict. Both template arguments are
                 // spelled out because the compiler cannot deduce the record type inside
                 // std::function from a function name or a lambda.
                 return run<HelloRequestReader, HelloRequest>(r, &HelloRequestReader::getRequest,
                                                              writeClientHello);
             }},
            {"management_client", "clientKeepalive",
             [] {
                 KeepaliveRequestReader r;
                 // The record here is a bare uint32_t, which run starts at 0 before the getter
                 // fills it.
                 return run<KeepaliveRequestReader, uint32_t>(
                     r, &KeepaliveRequestReader::getRequest,
                     [](W& w, const uint32_t& next) { writeClientKeepalive(w, next); });
             }},
            {"management_client", "turnServerRequest",
             [] {
                 TurnServerRequestReader r;
                 if (!feed(r)) return 2;
                 // The verdict is fixed at true: this reader is asked for nothing after the parse,
                 // so a payload that feed accepts counts as good.
                 return finish(true, [](W& w) { writeTurnServerRequest(w); });
             }},
            {"management_client", "clientPreHelloResponse",
             [] {
                 // runAnswer default-constructs the reader and prints from its record() while that
                 // reader is still alive, so the row needs no object of its own.
                 return runAnswer<PreHelloResponseReader, PreHelloResponse>(
                     writeClientPreHelloResponse);
             }},
            {"management_client", "clientHelloResponse",
             [] {
                 return runAnswer<HelloResponseReader, HelloResponse>(writeClientHelloResponse);
             }},
            {"management_client", "turnServerResponse",
             [] {
                 // Follows the same steps as runCheckedAnswer, with malformed() as the verdict,
                 // but is written out because the record must be changed before it is printed.
                 TurnServerResponseReader r;
                 if (!feed(r)) return 2;
                 return finish(!r.malformed(), [&](W& w) {
                     // The relay credentials are secrets too.
                     TurnServerList list = r.record();
                     // Works on the copy in list, not on the reader's record. The loop is bounded
                     // twice: a count of 2 masks entries 0 and 1, and a count above kMaxServers
                     // stops at kMaxServers instead of indexing further.
                     for (uint32_t i = 0; i < list.count && i < list.kMaxServers; ++i) {
                         char* password = list.servers[i].password;
                         // The same rule as in masked(): an empty password stays empty, so the
                         // output shows that none was sent.
                         if (password[0] != '\0') {
                             std::snprintf(password, sizeof list.servers[i].password, "****");
                         }
                     }
                     // Must come after the loop, since the writer prints the list as it stands.
                     writeTurnServerResponse(w, list);
                 });
             }},
            {"management_client", "directorySearch",
             [] {
                 DirectoryServiceSearchRequestReader r;
                 if (!feed(r)) return 2;
                 // Zero-filled, so term is a valid empty string for the writer even when takeTerm
                 // puts nothing in it.
                 char term[100] = {};
                 // Taken once, before finish, because the bool is needed as its first argument.
                 // The lambda may hold term by reference, as finish runs inside this scope.
                 bool ok = r.takeTerm(term, sizeof term);
                 return finish(ok, [&](W& w) { writeDirectorySearch(w, term); });
             }},
            {"management_client", "directorySearchTerm",
             [] {
                 DirectoryServiceLookupRequestReader r;
                 return run<DirectoryServiceLookupRequestReader, DirectoryServiceLookupRequest>(
                     r, &DirectoryServiceLookupRequestReader::getRequest,
                     [](W& w, const DirectoryServiceLookupRequest& request) {
                         // The writer wants just the term, so the lambda picks it out of the
                         // request record that run filled.
                         writeDirectorySearchTerm(w, request.term);
                     });
             }},
            {"management_client", "sip",
             [] {
                 SipConnectionParametersReader r;
                 return run<SipConnectionParametersReader, SipConnectionParameters>(
                     r, &SipConnectionParametersReader::getParameters, writeSipParameters);
             }},
            {"management_client", "rdp",
             [] {
                 RdpConnectParametersReader r;
                 return run<RdpConnectParametersReader, RdpConnectParameters>(
                     r, &RdpConnectParametersReader::getParameters,
                     [](W& w, const RdpConnectParameters& p) {
                         // The dump masks the password; the record is never shown with it.
                         ResourceListEntry entry{};
                         // The dump takes a whole list entry, so the bare parameters are wrapped
                         // in one. The entry starts zeroed, and type and parameters.rdp are the
                         // only fields set.
                         entry.type = 1;
                         entry.parameters.rdp = p;
                         dumpResourceListEntry(w, entry);
                     });
             }},
            {"management_client", "connectionParameters",
             [] {
                 ResourceConnectionParametersParser r;
                 ResourceConnectionParameters parameters{};
                 // Must precede feed: the parser writes into this struct while it reads and has no
                 // getter to call afterwards. Fields the payload does not mention keep the zero
                 // they were given above.
                 r.bind(&parameters);
                 if (!feed(r)) return 2;
                 return finish(true, [&](W& w) { writeConnectionParameters(w, parameters); });
             }},
            {"management_client", "directoryResults",
             [] {
                 PrintingResults r;
                 // The overrides have printed everything by the time feed returns, so there is no
                 // finish call. The status is 0 for a well-formed payload, even one that reported
                 // no records.
                 return feed(r) ? 0 : 2;
             }},
            {"management_client", "searching",
             [] { return runGuidAnswer<DirectoryServiceSearchResponseReader>(writeSearching); }},
            {"management_client", "uriLookup",
             [] {
                 ConferenceUriLookupRequestReader r;
                 return run<ConferenceUriLookupRequestReader, ConferenceUriLookupRequest>(
                     r, &ConferenceUriLookupRequestReader::getRequest, writeUriLookup);
             }},
            {"management_client", "lookingUp",
             [] { return runGuidAnswer<ConferenceUriLookupResponseReader>(writeLookingUp); }},
            {"management_client", "uriLookupResult",
             [] {
                 ConferenceUriLookupResultRequestReader r;
                 // The same path as the request rows, with getResult as the getter whose bool
                 // decides the outcome.
                 return run<ConferenceUriLookupResultRequestReader,
                            ConferenceUriLookupResultRequest>(
                     r, &ConferenceUriLookupResultRequestReader::getResult, writeUriLookupResult);
             }},
            {"management_client", "brandingResourceLookup",
             [] {
                 BrandingResourceLocationLookupRequestReader r;
                 return run<BrandingResourceLocationLookupRequestReader,
                            BrandingResourceLocationLookupRequest>(
                     r, &BrandingResourceLocationLookupRequestReader::getRequest,
                     writeBrandingResourceLookup);
             }},
            {"management_client", "brandingResourceLookupResponse",
             [] {
                 // The answer carries just a GUID, so runGuidAnswer serves it as it does
                 // "searching" and "lookingUp".
                 return runGuidAnswer<BrandingResourceLocationLookupResponseReader>(
                     writeBrandingResourceLookupResponse);
             }},
            {"management_client", "brandingResourceLookupResult",
             [] {
                 BrandingResourceLocationLookupResultRequestReader r;
                 return run<BrandingResourceLocationLookupResultRequestReader,
                            BrandingResourceLocationLookupResult>(
                     r, &BrandingResourceLocationLookupResultRequestReader::getResult,
                     writeBrandingResourceLookupResult);
             }},
            {"management_client", "callConference",
             [] {
                 CallConferenceRequestReader r;
                 return run<CallConferenceRequestReader, CallConferenceRequest>(
                     r, &CallConferenceRequestReader::getRequest, writeCallConference);
             }},
            {"management_client", "calling",
             [] { return runGuidAnswer<CallConferenceResponseReader>(writeCalling); }},
            {"management_client", "resourceCreate",
             [] {
                 // The request reader is constructed from these two, so they are declared first.
                 // Locals are destroyed in reverse order, which means r goes before the readers it
                 // was given.
                 SipConnectionParametersReader sip;
                 RdpConnectParametersReader rdp;
                 ResourceCreateRequestReader r(sip, rdp);
                 return run<ResourceCreateRequestReader, ResourceCreateRequest>(
                     r, &ResourceCreateRequestReader::getRequest,
                     [](W& w, const ResourceCreateRequest& q) {
                         // q is a const reference to the record run filled; masked() copies it and
                         // returns the copy with its password covered, so the writer never
                         // receives the original text.
                         writeResourceCreate(w, masked(q));
                     });
             }},
            {"management_client", "creating",
             [] { return runGuidAnswer<ResourceCreateResponseReader>(writeCreating); }},
            {"management_client", "resourceModify",
             [] {
                 SipConnectionParametersReader sip;
                 RdpConnectParametersReader rdp;
                 ResourceModifyRequestReader r(sip, rdp);
                 return run<ResourceModifyRequestReader, ResourceModifyRequest>(
                     r, &ResourceModifyRequestReader::getRequest,
                     [](W& w, const ResourceModifyRequest& q) {
                         // masked() is a template, so it works here too: all it needs is a
                         // parameters.rdp.password member, which both the create and the modify
                         // request have.
                         writeResourceModify(w, masked(q));
                     });
             }},
            {"management_client", "resourceDestroy",
             [] {
                 ResourceDestroyRequestReader r;
                 // run is instantiated for GuidRequestReader, the class whose getter is named, and
                 // r binds to it as a base reference. The parser's callbacks are virtual, so the
                 // payload is still read by ResourceDestroyRequestReader.
                 return run<GuidRequestReader, vn_guid>(r, &GuidRequestReader::getRequest,
                                                        writeResourceDestroy);
             }},
            {"management_client", "connectionCreate",
             [] {
                 // The nested connection parameters have a reader of their own, which is handed to
                 // the request reader. No bind call is made here, unlike in
                 // "connectionParameters"; the result is fetched through getRequest.
                 ResourceConnectionParametersParser parser;
                 ResourceConnectionCreateRequestReader r(parser);
                 return run<ResourceConnectionCreateRequestReader, ConnectionCreateRequest>(
                     r, &ResourceConnectionCreateRequestReader::getRequest, writeConnectionCreate);
             }},
            {"management_client", "connectionCreating",
             [] {
                 return runGuidAnswer<ResourceConnectionCreateResponseReader>(
                     writeConnectionCreating);
             }},
            {"management_client", "connectionDestroy",
             [] {
                 ResourceConnectionDestroyRequestReader r;
                 // Runs through the base class's getter, as "resourceDestroy" does; the derived
                 // reader and the writer are what differ.
                 return run<GuidRequestReader, vn_guid>(r, &GuidRequestReader::getRequest,
                                                        writeConnectionDestroy);
             }},
            {"management_client", "resourceConnectionConfigure",
             [] {
                 // Declared before r for the same reason as in "connectionCreate": r is
                 // constructed from it and must be destroyed first.
                 ResourceConnectionParametersParser parser;
                 ResourceConnectionConfigureRequestReader r(parser);
                 return run<ResourceConnectionConfigureRequestReader, ConnectionConfigureRequest>(
                     r, &ResourceConnectionConfigureRequestReader::getRequest,
                     writeResourceConnectionConfigure);
             }},
            {"management_client", "connection",
             [] {
                 ResourceConnectionParametersParser parser;
                 ConnectionListEntryReader r(parser);
                 return run<ConnectionListEntryReader, ConnectionListEntry>(
                     r, &ConnectionListEntryReader::getEntry, writeConnection);
             }},
            {"management_client", "userProfile",
             [] {
                 UserProfileReader r;
                 return run<UserProfileReader, UserProfile>(r, &UserProfileReader::getProfile,
                                                            writeUserProfile);
             }},
            {"management_client", "serverStatus",
             [] {
                 PrintingStatus r;
                 // feed passes on only the document, so the start of the item is announced by hand
                 // before it. There is no registration, sender or id to give, hence the null
                 // pointers with zero lengths.
                 r.itemStart(nullptr, nullptr, 0, nullptr, 0);
                 // PrintingStatus has already printed whatever status was reported; the exit
                 // status says just whether the payload was well-formed.
                 return feed(r) ? 0 : 2;
             }},
            {"management_client", "conferenceInfo",
             [] {
                 ConferenceInfoParser r;
                 return run<ConferenceInfoParser, ConferenceInfo>(r, &ConferenceInfoParser::getInfo,
                                                                  writeConferenceInfo);
             }},
            {"management_client", "conference",
             [] {
                 // The parser gets this struct in its constructor and the writer reads it after
                 // the parse, so it is declared first and starts zeroed. There is no getter, and a
                 // successful feed is the whole verdict.
                 ConferenceParameters parameters{};
                 ConferenceParametersParser r(parameters);
                 if (!feed(r)) return 2;
                 return finish(true, [&](W& w) { writeConferenceParameters(w, parameters); });
             }},
        });
}

}  // namespace VnmsgParse
