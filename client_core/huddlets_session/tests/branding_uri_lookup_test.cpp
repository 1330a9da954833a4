// The branding URI lookup's two phases over an in-memory stream, with the
// management message handler taking the second phase.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client_core/huddlets_session/branding_uri_lookup.h"
#include "client_core/huddlets_session/tests/huddlets_test_support.h"
#include "client_core/vn_control/message_handlers.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "protocols/xmpp/xmpp_network.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Mc = VnManagementClientMessages;
using HuddletsTest::DroppableStream;
using HuddletsTest::FakeClock;
using HuddletsTest::guidOf;

// The fake bridge sees this GUID as text in the request, which is why the test searches the
// payload for the very same string.
const char kBranding[] = "44444444-5555-4666-8777-888888888888";
// The fake bridge hands out this GUID in its first answer and repeats it in its result. That
// repetition is what ties the second phase to the lookup it belongs to.
const char kLookupSession[] = "55555555-6666-4777-8888-999999999999";

// Turns each callback into one string in call order, so a single vector comparison checks which
// callback ran, how often and with what location. It takes no lock and therefore suits tests whose
// reports arrive on the test's own thread; SharedRecorder serves the others.
class Recorder : public ClientCore::VnControl::BrandingUriRequestResponseHandler {
public:
    void brandingUriReceived(const char* location) override {
        // The quotes keep an empty location visible: "" is recorded as received '' and can't be
        // mistaken for a missing report.
        reports.push_back(std::string("received '") + location + "'");
    }
    void brandingUriFailed() override { reports.push_back("failed"); }
    std::vector<std::string> reports;
};

// Keeps one stream with the message handlers registered on it for a whole test. The first phase is
// answered through the stream's pending request, the second arrives as a new request that the
// registered handlers take.
class BrandingUriLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before any second-phase delivery, since the result reaches the lookup through
        // these handlers and not through the IQ that started it.
        handlers = ClientCore::VnControl::registerMessageHandlers(&stream);
        ASSERT_NE(nullptr, handlers);
    }
    // Runs before the members are destroyed, so the handlers leave the stream while it still
    // exists.
    void TearDown() override { ClientCore::VnControl::unregisterMessageHandlers(handlers); }
    // The first-phase answer. It carries a session GUID and no location, so a lookup that receives
    // it still has nothing to report.
    std::string response() {
        FixedTextBuffer<512> b;
        Mc::writeBrandingResourceLookupResponse(b, guidOf(kLookupSession));
        return b.text();
    }
    // The bridge's second phase; answers the request's outcome.
    uint32_t deliverResult(bool found, const char* location, const char* from = "bridge.example") {
        Mc::BrandingResourceLocationLookupResult r{};
        // The same session that response() hands out; a result can only find its lookup through
        // it.
        r.session = guidOf(kLookupSession);
        r.found = found;
        // Cuts a location longer than the field and always ends it with a NUL, so the writer below
        // never reads past the array.
        snprintf(r.location, sizeof r.location, "%s", location);
        FixedTextBuffer<1024> b;
        Mc::writeBrandingResourceLookupResult(b, r);
        // True here means the request was delivered, not that the result was accepted: a refused
        // result passes this check too and shows only in the type of the answer.
        EXPECT_TRUE(
            stream.deliverRequest(from, "alice@example.test/pc", "r1", Xmpp::IQ_SET, b.text()));
        // The handler answers during the delivery, so its reply is the newest IQ sent. IQ_RESULT
        // means the result was taken, IQ_ERROR that it was refused.
        return stream.sent().back().type;
    }

    XmppTesting::FakeStream stream;
    Recorder recorder;
    ClientCore::VnControl::MessageHandlers* handlers = nullptr;
};

TEST_F(BrandingUriLookupTest, AskTheManagementServerForTheHuddletBranding) {
    ASSERT_NE(nullptr, ClientCore::VnControl::startBrandingUriLookup(guidOf(kBranding), &recorder,
                                                                     &stream, "bridge.example"));
    // A copy of the request, because the deliveries below append further IQs and back() would then
    // name an answer.
    const XmppTesting::SentIq sent = stream.sent().back();
    EXPECT_EQ("bridge.example", sent.to);
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_GET), sent.type);
    EXPECT_NE(std::string::npos, sent.payload.find("type=\"huddlet\""));
    EXPECT_NE(std::string::npos, sent.payload.find(kBranding));
    // Index 0 is the lookup's own request, the first IQ on this stream. Its answer only opens the
    // second phase, hence the empty reports that follow.
    ASSERT_TRUE(stream.deliverResult(0, response()));
    EXPECT_TRUE(recorder.reports.empty());
    // Only the bridge that was asked may answer.
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_ERROR), deliverResult(true, "x", "evil.example"));
    // A found result with an empty location still counts as success. It is accepted after the
    // refused one from evil.example, so a stranger's result doesn't use up the lookup, and 'x'
    // never shows in the reports.
    EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_RESULT), deliverResult(true, ""));
    EXPECT_EQ(std::vector<std::string>{"received ''"}, recorder.reports);
}

TEST_F(BrandingUriLookupTest, EachFailureReportsOnceAndLaterResultsAreRefused) {
    struct Case {
        const char* name;
        int kind;  // 0 error answer, 1 time-out, 2 a result with failure
    } cases[] = {{"error", 0}, {"time-out", 1}, {"failure result", 2}};
    for (const Case& c : cases) {
        // The recorder is shared by the three cases; without clearing, the second case would
        // already start with a "failed" from the first.
        recorder.reports.clear();
        ASSERT_NE(nullptr, ClientCore::VnControl::startBrandingUriLookup(
                               guidOf(kBranding), &recorder, &stream, "bridge.example"));
        // Earlier cases leave their requests and answers in sent(), so this case's request is the
        // last one, not number 0. The index is taken before anything is delivered, because each
        // answer moves the end.
        const size_t index = stream.sent().size() - 1;
        switch (c.kind) {
            case 0:
                ASSERT_TRUE(stream.deliverError(index, Xmpp::STANZA_ERROR_FORBIDDEN));
                break;
            case 1:
                ASSERT_TRUE(stream.deliverTimeout(index));
                break;
            default:
                ASSERT_TRUE(stream.deliverResult(index, response()));
                // The lookup fails, yet the stanza itself is well formed and expected, so it is
                // answered with IQ_RESULT and the failure goes to the recorder alone.
                EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_RESULT), deliverResult(false, ""));
                break;
        }
        EXPECT_EQ(std::vector<std::string>{"failed"}, recorder.reports) << c.name;
        // In the first two cases no session was ever handed out, in the third it has been used up.
        // Either way the late result matches no lookup, gets IQ_ERROR and adds no report.
        EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_ERROR), deliverResult(true, "late")) << c.name;
        EXPECT_EQ(std::vector<std::string>{"failed"}, recorder.reports) << c.name;
    }
}

TEST_F(BrandingUriLookupTest, NothingIsReportedWhenTheRequestCannotBeSent) {
    stream.setAcceptSends(false);
    // A null return is the only sign of a lookup that never started. The callbacks stay silent, so
    // a caller must check the return value and not wait for brandingUriFailed().
    EXPECT_EQ(nullptr, ClientCore::VnControl::startBrandingUriLookup(guidOf(kBranding), &recorder,
                                                                     &stream, "bridge.example"));
    EXPECT_EQ(nullptr, ClientCore::VnControl::startBrandingUriLookup(guidOf(kBranding), &recorder,
                                                                     &stream, ""));
    EXPECT_TRUE(recorder.reports.empty());
}

// A handler that the sweeping thread may report to while the test reads it.
class SharedRecorder : public ClientCore::VnControl::BrandingUriRequestResponseHandler {
public:
    void brandingUriReceived(const char* location) override {
        VnStdLock hold(m_mutex);
        m_reports.push_back(std::string("received '") + location + "'");
    }
    void brandingUriFailed() override {
        VnStdLock hold(m_mutex);
        m_reports.push_back("failed");
    }
    // Returns a copy made under the lock, so a test can compare it while another thread is still
    // adding reports.
    std::vector<std::string> reports() {
        VnStdLock hold(m_mutex);
        return m_reports;
    }

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_reports VN_GUARDED_BY(m_mutex);
};

TEST(BrandingSecondPhaseTest, AResultThatCannotComeEndsTheLookupOnce) {
    struct Case {
        const char* name;
        bool streamDown;  // else the bridge stays silent past the bound
    } cases[] = {{"stream down", true}, {"silent bridge", false}};
    for (const Case& c : cases) {
        // Each case has its own stream, which makes the lookup's request index 0 again and keeps a
        // dropped stream out of the next case.
        DroppableStream stream;
        ClientCore::VnControl::MessageHandlers* handlers =
            ClientCore::VnControl::registerMessageHandlers(&stream);
        ASSERT_NE(nullptr, handlers);
        // In place before the lookup starts, so that the wait for the second phase runs on fake
        // time.
        FakeClock clock;
        SharedRecorder recorder;
        ASSERT_NE(nullptr, ClientCore::VnControl::startBrandingUriLookup(
                               guidOf(kBranding), &recorder, &stream, "bridge.example"));
        FixedTextBuffer<512> response;
        Mc::writeBrandingResourceLookupResponse(response, guidOf(kLookupSession));
        // Brings the lookup into its second phase, the one state in which both a lost stream and a
        // silent bridge can leave it waiting for a request that never comes.
        ASSERT_TRUE(stream.deliverResult(0, response.text()));
        EXPECT_TRUE(recorder.reports().empty()) << c.name;
        if (c.streamDown) {
            // The failure is reported before drop() returns, so the reports can be compared at
            // once without waiting.
            stream.drop();
            EXPECT_EQ(std::vector<std::string>{"failed"}, recorder.reports()) << c.name;
        } else {
            // Moves time by the whole bound in one step instead of really waiting. The report then
            // comes from the sweeping thread, so the test has to poll for it.
            clock.advance(ClientCore::VnControl::kSecondPhaseTimeoutMs);
            ASSERT_TRUE(TestSupport::waitFor([&] { return !recorder.reports().empty(); }))
                << c.name;
        }
        stream.drop();  // nothing is left to end
        // The lookup is gone: a late result is refused.
        Mc::BrandingResourceLocationLookupResult late{};
        // The right session and a found result from the right server: the one thing left to refuse
        // it for is that the lookup has ended.
        late.session = guidOf(kLookupSession);
        late.found = true;
        FixedTextBuffer<1024> b;
        Mc::writeBrandingResourceLookupResult(b, late);
        ASSERT_TRUE(stream.deliverRequest("bridge.example", "alice@example.test/pc", "r1",
                                          Xmpp::IQ_SET, b.text()));
        EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_ERROR), stream.sent().back().type) << c.name;
        // Still exactly one report after the timeout or drop, the additional drop and the late
        // result together.
        EXPECT_EQ(std::vector<std::string>{"failed"}, recorder.reports()) << c.name;
        // Done by hand, as this test has no fixture, and before the stream of this round goes out
        // of scope.
        ClientCore::VnControl::unregisterMessageHandlers(handlers);
    }
}

}  // namespace
