// Feeds arbitrary bytes, as XML, to every reader of this module in turn: no
// input may crash a reader, leave it in a state that breaks the next payload,
// or make a result operation read past its record.
#include <cstddef>
#include <cstdint>

#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "tools/fuzz_support/payload.h"

using namespace VnManagementClientMessages;

namespace {

// The base class leaves endDocument and parseAborted to the derived reader and keeps its parse
// state between payloads. Without these resets the second feed would start in whatever state the
// first one ended.
class Results : public DirectoryServiceSetResultsRequestReader {
public:
    void resultsHeader(const DirectoryResultsHeader&) override {}
    void recordReceived(const DirectoryServiceRecord&) override {}
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
};

// Built through the protected default constructor, so it holds no subscription and no
// registration; the loop below has to announce items itself.
class Status : public ServerStatusReceiver {
public:
    void serverUp() override {}
    void serverDown(uint32_t) override {}
};

}  // namespace

// The readers are locals, so no reader state carries over from one input to the next; reuse is
// exercised only by the double feed inside a call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    PreHelloRequestReader preHello;
    HelloRequestReader hello;
    KeepaliveRequestReader keepalive;
    PreHelloResponseReader preHelloResponse;
    HelloResponseReader helloResponse;
    TurnServerResponseReader turn;
    DirectoryServiceSearchRequestReader search;
    DirectoryServiceLookupRequestReader lookup;
    ConferenceUriLookupRequestReader uriLookup;
    BrandingResourceLocationLookupRequestReader branding;
    Results results;
    ConferenceUriLookupResultRequestReader uriResult;
    BrandingResourceLocationLookupResultRequestReader brandingResult;
    DirectoryServiceSearchResponseReader searching;
    CallConferenceRequestReader call;
    SipConnectionParametersReader sip;
    RdpConnectParametersReader rdp;
    ResourceCreateRequestReader create(sip, rdp);
    ResourceModifyRequestReader modify(sip, rdp);
    ResourceDestroyRequestReader destroy;
    ResourceConnectionParametersParser parameters;
    ResourceConnectionCreateRequestReader connectionCreate(parameters);
    ResourceConnectionConfigureRequestReader configure(parameters);
    ConnectionListEntryReader connection(parameters);
    CallConferenceResponseReader calling;
    UserProfileReader profile;
    ConferenceInfoParser info;
    ConferenceParameters conferenceRecord{};
    // The parser keeps a reference and writes straight into conferenceRecord, so the record must
    // be declared first and outlive it.
    ConferenceParametersParser conference(conferenceRecord);
    Status status;
    // Only readers listed here are fed, so a new reader needs an entry as well as a declaration.
    Xml::XmlParserClient* readers[] = {
        &preHello,         &hello,     &keepalive,  &preHelloResponse, &helloResponse, &turn,
        &search,           &lookup,    &uriLookup,  &branding,         &results,       &uriResult,
        &brandingResult,   &searching, &call,       &create,           &modify,        &destroy,
        &connectionCreate, &configure, &connection, &calling,          &profile,       &info,
        &conference,       &status,
    };
    for (Xml::XmlParserClient* reader : readers) {
        // Only status needs an item start before its payload; the call touches no other reader, so
        // repeating it on each pass is simpler than singling status out.
        status.itemStart(nullptr, nullptr, 0, nullptr, 0);
        FuzzSupport::feedPayload(*reader, data, size);
        FuzzSupport::feedPayload(*reader, data, size);  // reused readers start clean
    }
    char term[100];
    // The results are ignored because arbitrary input often yields no term: takeTerm returns false
    // until a directorySearch element was read. The buffer fits the longest term, 99 characters
    // plus the terminator.
    search.takeTerm(term, sizeof term);
    ResourceCreateRequest createRequest;
    create.getRequest(&createRequest);
    ConnectionListEntry entry;
    connection.getEntry(&entry);
    // libFuzzer expects 0 here; failures show as crashes or sanitizer reports, not through the
    // return value.
    return 0;
}
