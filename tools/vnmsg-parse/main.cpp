// vnmsg-parse [--base URI] ELEMENT < payload.xml
//
// Feeds the payload to the reader of ELEMENT (the service's messages,
// client and service sides alike) and prints what the reader reported, the
// record it read (written back with the element's own writer, so every field
// the element carries is shown) and the result. Exit status: 0 when the
// reader accepted the payload, 1 when it failed, 2 on a usage or XML error.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/session_description/jingle_description.h"
#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"

using namespace VnManagementClientMessages;
using namespace VnMediaMessages;

namespace {

class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

std::string g_payload;

bool feed(Xml::XmlParserClient& reader) {
    Xml::XmlParser parser;
    parser.setClient(&reader);
    int code = 0;
    int offset = 0;
    if (!parser.parse(g_payload.data(), static_cast<int>(g_payload.size()), true, &code, &offset)) {
        std::fflush(stdout);
        std::fprintf(stderr, "vnmsg-parse: payload is not well-formed XML (error %d at byte %d)\n",
                     code, offset);
        return false;
    }
    reader.endDocument();
    return true;
}

int finish(bool ok, const std::function<void(TextWriter&)>& write) {
    StringWriter record;
    write(record);
    std::fflush(stdout);
    std::cout << "record: " << record.text << "\nresult: " << (ok ? "ok" : "failed") << "\n";
    return ok ? 0 : 1;
}

template <class Reader, class Record>
int run(Reader& reader, bool (Reader::*get)(Record*) const,
        const std::function<void(TextWriter&, const Record&)>& write) {
    if (!feed(reader)) return 2;
    Record record{};
    bool ok = (reader.*get)(&record);
    return finish(ok, [&](TextWriter& w) { write(w, record); });
}

// Answers read by response handlers: the reader is the handler's XML side.
template <class Reader, class Record>
int runAnswer(const std::function<void(TextWriter&, const Record&)>& write) {
    Reader reader;
    if (!feed(reader)) return 2;
    return finish(true, [&](TextWriter& w) { write(w, reader.record()); });
}

template <class Reader>
int runGuidAnswer(const std::function<void(TextWriter&, const vn_guid&)>& write) {
    return runAnswer<Reader, vn_guid>(write);
}

class PrintingResults : public DirectoryServiceSetResultsRequestReader {
public:
    void resultsHeader(const DirectoryResultsHeader& header) override {
        StringWriter w;
        writeDirectoryResultsStart(w, header);
        std::fflush(stdout);
        std::cout << "header: " << w.text << "\n";
    }
    void recordReceived(const DirectoryServiceRecord& record) override {
        StringWriter w;
        writeDirectoryRecord(w, record);
        std::fflush(stdout);
        std::cout << "record: " << w.text << "\n";
    }
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
};

class PrintingStatus : public ServerStatusReceiver {
public:
    void serverUp() override { std::cout << "serverUp\n"; }
    void serverDown(uint32_t reason) override {
        std::cout << "serverDown reason " << reason << "\n";
    }
};

class PrintingDiagnostics : public VnControlMessages::DiagnosticsRequestReader {
public:
    void requestStarted(bool*) override { started = true; }
    void requestText(const char* text, size_t length) override { report.append(text, length); }
    void requestComplete() override {}
    void requestAborted() override {}
    bool started = false;
    std::string report;
};

struct Entry {
    const char* element;
    std::function<int()> run;
};

std::vector<Entry> entries() {
    using W = TextWriter;
    return {
        {"clientPreHello",
         [] {
             PreHelloRequestReader r;
             if (!feed(r)) return 2;
             return finish(r.succeeded(), [](W& w) { writeClientPreHello(w); });
         }},
        {"clientHello",
         [] {
             HelloRequestReader r;
             return run<HelloRequestReader, HelloRequest>(r, &HelloRequestReader::getRequest,
                                                          writeClientHello);
         }},
        {"clientKeepalive",
         [] {
             KeepaliveRequestReader r;
             return run<KeepaliveRequestReader, uint32_t>(
                 r, &KeepaliveRequestReader::getRequest,
                 [](W& w, const uint32_t& next) { writeClientKeepalive(w, next); });
         }},
        {"turnServerRequest",
         [] {
             TurnServerRequestReader r;
             if (!feed(r)) return 2;
             return finish(true, [](W& w) { writeTurnServerRequest(w); });
         }},
        {"clientPreHelloResponse",
         [] {
             return runAnswer<PreHelloResponseReader, PreHelloResponse>(
                 writeClientPreHelloResponse);
         }},
        {"clientHelloResponse",
         [] { return runAnswer<HelloResponseReader, HelloResponse>(writeClientHelloResponse); }},
        {"turnServerResponse",
         [] {
             TurnServerResponseReader r;
             if (!feed(r)) return 2;
             return finish(!r.malformed(), [&](W& w) { writeTurnServerResponse(w, r.record()); });
         }},
        {"directorySearch",
         [] {
             DirectoryServiceSearchRequestReader r;
             if (!feed(r)) return 2;
             char term[100] = {};
             bool ok = r.takeTerm(term, sizeof term);
             return finish(ok, [&](W& w) { writeDirectorySearch(w, term); });
         }},
        {"directorySearchTerm",
         [] {
             DirectoryServiceLookupRequestReader r;
             return run<DirectoryServiceLookupRequestReader, DirectoryServiceLookupRequest>(
                 r, &DirectoryServiceLookupRequestReader::getRequest,
                 [](W& w, const DirectoryServiceLookupRequest& request) {
                     writeDirectorySearchTerm(w, request.term);
                 });
         }},
        {"sip",
         [] {
             SipConnectionParametersReader r;
             return run<SipConnectionParametersReader, SipConnectionParameters>(
                 r, &SipConnectionParametersReader::getParameters, writeSipParameters);
         }},
        {"rdp",
         [] {
             RdpConnectParametersReader r;
             return run<RdpConnectParametersReader, RdpConnectParameters>(
                 r, &RdpConnectParametersReader::getParameters,
                 [](W& w, const RdpConnectParameters& p) { writeRdpParameters(w, p, true); });
         }},
        {"connectionParameters",
         [] {
             ResourceConnectionParametersParser r;
             ResourceConnectionParameters parameters{};
             r.bind(&parameters);
             if (!feed(r)) return 2;
             return finish(true, [&](W& w) { writeConnectionParameters(w, parameters); });
         }},
        {"directoryResults",
         [] {
             PrintingResults r;
             return feed(r) ? 0 : 2;
         }},
        {"searching",
         [] { return runGuidAnswer<DirectoryServiceSearchResponseReader>(writeSearching); }},
        {"uriLookup",
         [] {
             ConferenceUriLookupRequestReader r;
             return run<ConferenceUriLookupRequestReader, ConferenceUriLookupRequest>(
                 r, &ConferenceUriLookupRequestReader::getRequest, writeUriLookup);
         }},
        {"lookingUp",
         [] { return runGuidAnswer<ConferenceUriLookupResponseReader>(writeLookingUp); }},
        {"uriLookupResult",
         [] {
             ConferenceUriLookupResultRequestReader r;
             return run<ConferenceUriLookupResultRequestReader, ConferenceUriLookupResultRequest>(
                 r, &ConferenceUriLookupResultRequestReader::getResult, writeUriLookupResult);
         }},
        {"brandingResourceLookup",
         [] {
             BrandingResourceLocationLookupRequestReader r;
             return run<BrandingResourceLocationLookupRequestReader,
                        BrandingResourceLocationLookupRequest>(
                 r, &BrandingResourceLocationLookupRequestReader::getRequest,
                 writeBrandingResourceLookup);
         }},
        {"brandingResourceLookupResponse",
         [] {
             return runGuidAnswer<BrandingResourceLocationLookupResponseReader>(
                 writeBrandingResourceLookupResponse);
         }},
        {"brandingResourceLookupResult",
         [] {
             BrandingResourceLocationLookupResultRequestReader r;
             return run<BrandingResourceLocationLookupResultRequestReader,
                        BrandingResourceLocationLookupResult>(
                 r, &BrandingResourceLocationLookupResultRequestReader::getResult,
                 writeBrandingResourceLookupResult);
         }},
        {"callConference",
         [] {
             CallConferenceRequestReader r;
             return run<CallConferenceRequestReader, CallConferenceRequest>(
                 r, &CallConferenceRequestReader::getRequest, writeCallConference);
         }},
        {"calling", [] { return runGuidAnswer<CallConferenceResponseReader>(writeCalling); }},
        {"resourceCreate",
         [] {
             SipConnectionParametersReader sip;
             RdpConnectParametersReader rdp;
             ResourceCreateRequestReader r(sip, rdp);
             return run<ResourceCreateRequestReader, ResourceCreateRequest>(
                 r, &ResourceCreateRequestReader::getRequest, writeResourceCreate);
         }},
        {"creating", [] { return runGuidAnswer<ResourceCreateResponseReader>(writeCreating); }},
        {"resourceModify",
         [] {
             SipConnectionParametersReader sip;
             RdpConnectParametersReader rdp;
             ResourceModifyRequestReader r(sip, rdp);
             return run<ResourceModifyRequestReader, ResourceModifyRequest>(
                 r, &ResourceModifyRequestReader::getRequest, writeResourceModify);
         }},
        {"resourceDestroy",
         [] {
             ResourceDestroyRequestReader r;
             return run<GuidRequestReader, vn_guid>(r, &GuidRequestReader::getRequest,
                                                    writeResourceDestroy);
         }},
        {"connectionCreate",
         [] {
             ResourceConnectionParametersParser parser;
             ResourceConnectionCreateRequestReader r(parser);
             return run<ResourceConnectionCreateRequestReader, ConnectionCreateRequest>(
                 r, &ResourceConnectionCreateRequestReader::getRequest, writeConnectionCreate);
         }},
        {"connectionCreating",
         [] {
             return runGuidAnswer<ResourceConnectionCreateResponseReader>(writeConnectionCreating);
         }},
        {"connectionDestroy",
         [] {
             ResourceConnectionDestroyRequestReader r;
             return run<GuidRequestReader, vn_guid>(r, &GuidRequestReader::getRequest,
                                                    writeConnectionDestroy);
         }},
        {"resourceConnectionConfigure",
         [] {
             ResourceConnectionParametersParser parser;
             ResourceConnectionConfigureRequestReader r(parser);
             return run<ResourceConnectionConfigureRequestReader, ConnectionConfigureRequest>(
                 r, &ResourceConnectionConfigureRequestReader::getRequest,
                 writeResourceConnectionConfigure);
         }},
        {"connection",
         [] {
             ResourceConnectionParametersParser parser;
             ConnectionListEntryReader r(parser);
             return run<ConnectionListEntryReader, ConnectionListEntry>(
                 r, &ConnectionListEntryReader::getEntry, writeConnection);
         }},
        {"userProfile",
         [] {
             UserProfileReader r;
             return run<UserProfileReader, UserProfile>(r, &UserProfileReader::getProfile,
                                                        writeUserProfile);
         }},
        {"serverStatus",
         [] {
             PrintingStatus r;
             r.itemStart(nullptr, nullptr, 0, nullptr, 0);
             return feed(r) ? 0 : 2;
         }},
        {"conferenceInfo",
         [] {
             ConferenceInfoParser r;
             return run<ConferenceInfoParser, ConferenceInfo>(r, &ConferenceInfoParser::getInfo,
                                                              writeConferenceInfo);
         }},
        {"conference",
         [] {
             ConferenceParameters parameters{};
             ConferenceParametersParser r(parameters);
             if (!feed(r)) return 2;
             return finish(true, [&](W& w) { writeConferenceParameters(w, parameters); });
         }},
        {"diagnostics",
         [] {
             PrintingDiagnostics r;
             if (!feed(r)) return 2;
             return finish(r.started && !r.failed(), [&](W& w) {
                 VnControlMessages::writeDiagnosticsRequest(w, r.report.data(), r.report.size());
             });
         }},
        {"sessionOffer",
         [] {
             Xmpp::Jingle::SessionDescriptionReader jingle;
             SessionOfferReader r(jingle);
             if (!feed(r)) return 2;
             SessionOffer offer{};
             bool ok = r.getResult(&offer);
             int status = finish(ok, [&](W& w) { writeSessionOffer(w, offer); });
             SessionDescription::destroy(offer.description);
             return status;
         }},
        {"sessionAnswer",
         [] {
             Xmpp::Jingle::SessionDescriptionReader jingle;
             SessionAnswerReader r(jingle);
             if (!feed(r)) return 2;
             SessionAnswer answer{};
             bool ok = r.getResult(&answer);
             int status = finish(ok, [&](W& w) { writeSessionAnswer(w, answer); });
             SessionDescription::destroy(answer.description);
             return status;
         }},
        {"sessionMediaFailure",
         [] {
             SessionMediaFailureReader r;
             return run<SessionMediaFailureReader, vn_guid>(
                 r, &SessionMediaFailureReader::getResult, writeSessionMediaFailure);
         }},
        {"streamAdvertisement",
         [] {
             ClientStreamAdvertisementReader r;
             return run<ClientStreamAdvertisementReader, ClientStreamAdvertisement>(
                 r, &ClientStreamAdvertisementReader::getResult, writeStreamAdvertisement);
         }},
        {"streamSelection",
         [] {
             SelectedStreamConfigurationReader configuration;
             StreamSelectionReader r(configuration);
             return run<StreamSelectionReader, StreamSelectionList>(
                 r, &StreamSelectionReader::getResult, writeStreamSelection);
         }},
        {"streamConfiguration",
         [] {
             SelectedStreamConfigurationReader configuration;
             StreamConfigurationReader r(configuration);
             return run<StreamConfigurationReader, StreamConfigurationList>(
                 r, &StreamConfigurationReader::getResult, writeStreamConfiguration);
         }},
        {"configuration",
         [] {
             SelectedStreamConfigurationReader r;
             return run<SelectedStreamConfigurationReader, SelectedStreamConfiguration>(
                 r, &SelectedStreamConfigurationReader::getResult, writeConfiguration);
         }},
        {"sessionStatus",
         [] {
             MediaSessionStatusReader r;
             return run<MediaSessionStatusReader, MediaSessionStatus>(
                 r, &MediaSessionStatusReader::getResult, writeSessionStatus);
         }},
        {"dtmfData",
         [] {
             DtmfDataReader r;
             return run<DtmfDataReader, DtmfData>(r, &DtmfDataReader::getResult, writeDtmfData);
         }},
    };
}

int usage(const std::vector<Entry>& table) {
    std::fprintf(stderr, "usage: vnmsg-parse [--base URI] ELEMENT < payload.xml\nelements:");
    for (const Entry& e : table) std::fprintf(stderr, " %s", e.element);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Entry> table = entries();
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--base") == 0) {
        if (!VnMessages::setBaseUri(argv[arg + 1])) {
            std::fprintf(stderr, "vnmsg-parse: unusable base URI\n");
            return 2;
        }
        arg += 2;
    }
    if (arg + 1 != argc) return usage(table);
    for (const Entry& e : table) {
        if (std::strcmp(e.element, argv[arg]) != 0) continue;
        g_payload.assign(std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>());
        std::cout << "base: " << VnMessages::baseUri() << "\n";
        std::cout.flush();
        return e.run();
    }
    return usage(table);
}
