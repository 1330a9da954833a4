// The two-phase searches of the management server, fed as on a client: on
// an established XMPP stream a conference URI lookup and a directory search
// have been sent to bridge.example.com and the management-client handler
// is registered for their second phases; the fuzzer plays the bridge (the
// first-phase answers "lookingUp" and "searching", then "uriLookupResult"
// and "directoryResults" requests). Both are cancelled at the end.
//   Input: stanzas in chunks separated by NUL bytes. In a chunk "$0"-"$9"
//   stand for the ids of the last ten IQs the client sent ($1 the lookup,
//   $0 the search), "$G" for a fixed GUID (a session the answers may name).
//   VN_FUZZ_TRACE=1 shows what the client sent.
// The handlers check that a lookup reports at most once, that a search
// reports no entry after its end and ends at most once, that nothing is
// reported after a cancel, and that nothing is left waiting afterwards.
#include <cstdint>
#include <cstdlib>

#include "client_core/lookups/conference_lookups.h"
#include "client_core/vn_control/message_handlers.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/fuzz_support/checks.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

namespace Mc = VnManagementClientMessages;
using namespace ClientCore::VnControl;
using FuzzSupport::terminated;

constexpr char kBridge[] = "bridge.example.com";
constexpr uint32_t kCallerValue = 77;
const vn_guid kGuid = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

struct Uri : ConferenceUriLookupResponseHandler {
    void uriLookupSucceeded(const Mc::ConferenceUriLookupResultRequest& r) override {
        report();
        terminated(r.name);
    }
    void uriLookupFailed() override { report(); }
    void report() {
        if (reports++ || cancelled) std::abort();
    }
    int reports = 0;
    bool cancelled = false;
};

struct Directory : CorporateDirectoryLookupResponseHandler {
    void entryReceived(uint32_t value, const Mc::DirectoryServiceRecord& r) override {
        check(value);
        terminated(r.name);
        terminated(r.key);
        terminated(r.jid);
        terminated(r.first);
        terminated(r.last);
        terminated(r.display);
        terminated(r.jobTitle);
        terminated(r.organisation);
        terminated(r.phone);
        terminated(r.mobile);
        terminated(r.email);
        for (const Mc::DirectoryServiceConference& c : r.conferences) {
            terminated(c.name);
            terminated(c.uri);
            terminated(c.number);
        }
    }
    void partialResults(uint32_t value) override { check(value); }
    void searchComplete(uint32_t value, bool) override {
        check(value);
        ended = true;
    }
    void check(uint32_t value) {
        if (value != kCallerValue || ended || cancelled) std::abort();
    }
    bool ended = false;
    bool cancelled = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    // Outlive the stream: its end times out a first phase still waiting.
    Uri uri;
    Directory directory;
    FuzzSupport::StreamHarness harness(FuzzSupport::StreamHarness::kNodes);
    harness.setReference('G', kGuid);
    Xmpp::Common* stream = harness.stream();
    MessageHandlers* management = registerMessageHandlers(stream);
    ConferenceUriLookup* lookup =
        startConferenceUriLookup("weekly@example.com", 0, &uri, stream, kBridge);
    CorporateDirectoryLookup* search =
        startDirectorySearch("ann", kCallerValue, &directory, stream, kBridge);

    harness.feed(data, size);
    harness.close();
    cancelConferenceUriLookup(lookup);
    uri.cancelled = true;
    cancelDirectorySearch(search);
    directory.cancelled = true;
    unregisterMessageHandlers(management);
    harness.end();
    if (pendingConferenceUriLookups() != 0 || pendingDirectorySearches() != 0) std::abort();
    return 0;
}
