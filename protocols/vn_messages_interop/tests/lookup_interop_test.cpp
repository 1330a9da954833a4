// The two-phase lookups between two of our clients on the local service: the
// client's directory search, URI lookup and branding lookup are answered with
// a session GUID, then the service sends the findings as requests of its own
// that the client's readers take apart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/vn_messages_interop/request_responder.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"

namespace {

using namespace VnManagementClientMessages;
using InteropTest::kTricky;
using InteropTest::makeGuid;
using InteropTest::setText;
using InteropTest::written;
using VnInterop::NoData;
using VnInterop::Outcome;
using VnInterop::RequestResponder;

// Runs three lookups over a real server in two phases: the client asks and gets only a session
// GUID back, then the service sends the findings as requests of its own that carry that GUID. A
// RequestResponder at each end matches an incoming request to a route, parses it and leaves the
// result in the test's locals or in a collector. Routes have to be in place before the first
// request is sent. Those locals are filled while requests are being received, so the test waits on
// the responder's log before it reads them.
class LookupInterop : public InteropTest::TwoClients {
protected:
    // Sends one request and blocks until its outcome is in. The returned pointer can be empty, and
    // since gtest's ASSERT macros need a void function, this one only records the failure; callers
    // must ASSERT the pointer before they dereference it.
    template <class Handler, class Result, uint32_t N, class Write>
    std::shared_ptr<Outcome<Result>> ask(XmppTest::TestClient& from, const std::string& to,
                                         uint32_t type, const char* element, Write&& write) {
        VnMessages::RequestBuffer<N> payload;
        write(static_cast<TextWriter&>(payload));
        auto outcome =
            VnInterop::request<Handler, Result>(*from.client, to, type, payload, element);
        EXPECT_TRUE(outcome) << element;
        // EXPECT lets execution continue, so without this check an empty outcome would be
        // dereferenced.
        if (outcome) {
            EXPECT_TRUE(outcome->wait()) << element;
        }
        return outcome;
    }
};

// The client's reader of directory results keeps what it is handed.
class DirectoryResultsCollector : public DirectoryServiceSetResultsRequestReader {
public:
    void resultsHeader(const DirectoryResultsHeader& header) override { headers.push_back(header); }
    void recordReceived(const DirectoryServiceRecord& record) override {
        records.push_back(record);
    }
    // A finished parse and an aborted one both reset the inherited reader state. The two vectors
    // belong to this class and stay filled, so the test can read them after the request was
    // answered.
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    std::vector<DirectoryResultsHeader> headers;  // receive thread until answered
    std::vector<DirectoryServiceRecord> records;
};

// Builds a record whose text needs escaping in nearly every field. The number keeps records apart:
// person(1) has key "key&1" and person(2) has "key&2". The room GUIDs are new on each call, so a
// record to be compared later has to be kept, not built again.
DirectoryServiceRecord person(int n) {
    DirectoryServiceRecord r{};
    setText(r.name, std::string(kTricky) + " " + std::to_string(n));
    setText(r.key, "key&" + std::to_string(n));
    setText(r.jid, "zoë" + std::to_string(n) + "@example.test");
    setText(r.first, "Zoë");
    setText(r.last, "O'Neil & \"Partners\"");
    setText(r.display, kTricky);
    setText(r.jobTitle, "<Chief> Tester");
    setText(r.organisation, "Acme & Søn");
    setText(r.phone, "+44 (0)20 'home'");
    setText(r.email, "zoe@example.test");
    setText(r.sip, "sip:zoe@example.test");
    setText(r.dirId, "ldap-1");
    setText(r.dirName, "Company's LDAP");
    r.dirType = DIRECTORY_LDAP;
    // The loop fills exactly this many rooms, so the count must stay within the conferences array.
    // With 2, the rooms get the numbers 47110 and 47111.
    r.conferenceCount = 2;
    for (uint32_t i = 0; i < r.conferenceCount; ++i) {
        r.conferences[i].guid = makeGuid();
        setText(r.conferences[i].name, "Zoë's room " + std::to_string(i));
        setText(r.conferences[i].uri, "room" + std::to_string(i) + "&co");
        setText(r.conferences[i].number, "4711" + std::to_string(i));
    }
    return r;
}

TEST_F(LookupInterop, LookupsAreAnsweredWithASessionAndTheirFindingsFollow) {
    RequestResponder serviceEnd(*service.client, VnMessages::managementClientNamespace());
    DirectoryServiceSearchRequestReader searchReader;
    ConferenceUriLookupRequestReader uriReader;
    BrandingResourceLocationLookupRequestReader brandingReader;
    char termGot[100] = {};
    ConferenceUriLookupRequest uriGot{};
    BrandingResourceLocationLookupRequest brandingGot{};
    // Three different GUIDs, so an answer that reached the wrong lookup would fail its comparison.
    const vn_guid searchSession = makeGuid(), uriSession = makeGuid(), brandingSession = makeGuid();
    // A route holds the name used in the log, the test that recognises the request, its reader, a
    // step that takes the parsed value out of the reader, and the writer of the answer.
    serviceEnd.addRoute({"directorySearch", isDirectorySearch, &searchReader,
                         [&] { return searchReader.takeTerm(termGot, sizeof termGot); },
                         [&](TextWriter& w) { writeSearching(w, searchSession); }});
    serviceEnd.addRoute({"uriLookup", isUriLookup, &uriReader,
                         [&] { return uriReader.getRequest(&uriGot); },
                         [&](TextWriter& w) { writeLookingUp(w, uriSession); }});
    serviceEnd.addRoute(
        {"brandingResourceLookup", isBrandingResourceLookup, &brandingReader,
         [&] { return brandingReader.getRequest(&brandingGot); },
         [&](TextWriter& w) { writeBrandingResourceLookupResponse(w, brandingSession); }});

    RequestResponder clientEnd(*client.client, VnMessages::managementClientNamespace());
    DirectoryResultsCollector results;
    ConferenceUriLookupResultRequestReader uriResultReader;
    BrandingResourceLocationLookupResultRequestReader brandingResultReader;
    ConferenceUriLookupResultRequest uriResultGot{};
    BrandingResourceLocationLookupResult brandingResultGot{};
    // The collector stores header and records while they are parsed, so there is no value to take
    // out afterwards. None of the client's routes has an answer writer, because the service
    // expects a reply without data.
    clientEnd.addRoute({"directoryResults", isDirectoryResults, &results, nullptr, nullptr});
    clientEnd.addRoute({"uriLookupResult", isUriLookupResult, &uriResultReader,
                        [&] { return uriResultReader.getResult(&uriResultGot); }, nullptr});
    clientEnd.addRoute(
        {"brandingResourceLookupResult", isBrandingResourceLookupResult, &brandingResultReader,
         [&] { return brandingResultReader.getResult(&brandingResultGot); }, nullptr});

    // Phase one: the client's three requests and their session GUIDs.
    const std::string term = std::string("Zoë & 'co' <") + "\"x\">";
    auto searching =
        ask<DirectoryServiceSearchResponseHandler, vn_guid, kDirectorySearchBufferSize>(
            client, serviceJid, Xmpp::IQ_GET, "directorySearch",
            [&](TextWriter& w) { writeDirectorySearch(w, term.c_str()); });
    ASSERT_TRUE(searching);
    EXPECT_EQ(0u, searching->code());
    // A named copy gives vn_guid_equal an address to work on; the two later lookups reuse it.
    vn_guid got = searching->result();
    EXPECT_TRUE(vn_guid_equal(&searchSession, &got));

    ConferenceUriLookupRequest uri{};
    setText(uri.term, "sip:Łódź&'meet'@example.test");
    uri.type = URI_LOOKUP_MEETING_ID;
    auto lookingUp = ask<ConferenceUriLookupResponseHandler, vn_guid, kUriLookupBufferSize>(
        client, serviceJid, Xmpp::IQ_GET, "uriLookup",
        [&](TextWriter& w) { writeUriLookup(w, uri); });
    ASSERT_TRUE(lookingUp);
    EXPECT_EQ(0u, lookingUp->code());
    got = lookingUp->result();
    EXPECT_TRUE(vn_guid_equal(&uriSession, &got));

    const BrandingResourceLocationLookupRequest branding{makeGuid(), BRANDING_RESOURCE_HUDDLET};
    auto brandingLookup = ask<BrandingResourceLocationLookupResponseHandler, vn_guid,
                              kBrandingResourceLookupBufferSize>(
        client, serviceJid, Xmpp::IQ_GET, "brandingResourceLookup",
        [&](TextWriter& w) { writeBrandingResourceLookup(w, branding); });
    ASSERT_TRUE(brandingLookup);
    EXPECT_EQ(0u, brandingLookup->code());
    got = brandingLookup->result();
    EXPECT_TRUE(vn_guid_equal(&brandingSession, &got));

    // The outcomes above only show that the client got its answers. Three log entries, one for
    // each route, show that the service is done with its requests, and only then are termGot,
    // uriGot and brandingGot read.
    ASSERT_TRUE(serviceEnd.log.waitForCount(3));
    EXPECT_EQ(term, termGot);
    // Both structures are written out again and compared as XML, which leaves out padding and
    // leftover bytes behind string ends. A field the writer doesn't emit is not covered by this.
    EXPECT_EQ(written([&](TextWriter& w) { writeUriLookup(w, uri); }),
              written([&](TextWriter& w) { writeUriLookup(w, uriGot); }));
    EXPECT_EQ(written([&](TextWriter& w) { writeBrandingResourceLookup(w, branding); }),
              written([&](TextWriter& w) { writeBrandingResourceLookup(w, brandingGot); }));

    // Phase two: the findings, sent by the service to the client.
    const DirectoryResultsHeader header{searchSession, true, false, false};
    const std::vector<DirectoryServiceRecord> people = {person(1), person(2)};
    // The roles are swapped from here on: the service asks and the client's routes answer. The
    // outcome type depends only on NoData and not on handler or buffer size, so the same variable
    // serves all three sends.
    auto sent = ask<VnMessages::OutcomeResponseHandler, NoData, 16384>(
        service, clientJid, Xmpp::IQ_SET, "directoryResults", [&](TextWriter& w) {
            writeDirectoryResultsStart(w, header);
            for (const DirectoryServiceRecord& r : people) writeDirectoryRecord(w, r);
            writeDirectoryResultsEnd(w);
        });
    ASSERT_TRUE(sent);
    EXPECT_EQ(0u, sent->code());

    ConferenceUriLookupResultRequest uriResult{};
    // The session GUID handed out in phase one is what links this finding to the client's lookup.
    uriResult.sessionId = uriSession;
    uriResult.configuredGuid = makeGuid();
    setText(uriResult.name, kTricky);
    uriResult.passcodeProtected = true;
    sent = ask<VnMessages::OutcomeResponseHandler, NoData, 1024>(
        service, clientJid, Xmpp::IQ_SET, "uriLookupResult",
        [&](TextWriter& w) { writeUriLookupResult(w, uriResult); });
    ASSERT_TRUE(sent);
    EXPECT_EQ(0u, sent->code());

    BrandingResourceLocationLookupResult brandingResult{};
    brandingResult.session = brandingSession;
    brandingResult.found = true;
    brandingResult.resourceId = makeGuid();
    setText(brandingResult.location, "https://cdn.example.test/b?x=1&y='2'&z=\"Ł\"");
    sent = ask<VnMessages::OutcomeResponseHandler, NoData, 1024>(
        service, clientJid, Xmpp::IQ_SET, "brandingResourceLookupResult",
        [&](TextWriter& w) { writeBrandingResourceLookupResult(w, brandingResult); });
    ASSERT_TRUE(sent);
    EXPECT_EQ(0u, sent->code());

    ASSERT_TRUE(clientEnd.log.waitForCount(3));
    // The exact order can be expected because ask waits for each answer before the next request
    // goes out.
    EXPECT_EQ((std::vector<std::string>{"directoryResults answered", "uriLookupResult answered",
                                        "brandingResourceLookupResult answered"}),
              clientEnd.log.snapshot());
    // A fatal check, since headers[0] is read next; the record count below is fatal for the same
    // reason, as the loop indexes both vectors.
    ASSERT_EQ(1u, results.headers.size());
    EXPECT_TRUE(vn_guid_equal(&searchSession, &results.headers[0].sessionId));
    EXPECT_TRUE(results.headers[0].sessionComplete);
    ASSERT_EQ(people.size(), results.records.size());
    for (size_t i = 0; i < people.size(); ++i) {
        EXPECT_EQ(written([&](TextWriter& w) { writeDirectoryRecord(w, people[i]); }),
                  written([&](TextWriter& w) { writeDirectoryRecord(w, results.records[i]); }));
    }
    EXPECT_EQ(written([&](TextWriter& w) { writeUriLookupResult(w, uriResult); }),
              written([&](TextWriter& w) { writeUriLookupResult(w, uriResultGot); }));
    EXPECT_EQ(
        written([&](TextWriter& w) { writeBrandingResourceLookupResult(w, brandingResult); }),
        written([&](TextWriter& w) { writeBrandingResourceLookupResult(w, brandingResultGot); }));
}

}  // namespace
