// The keepalive sender on a timer system driven by a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/vn_control/keepalive.h"
#include "client_core/vn_control/tests/session_fakes.h"

namespace {

using namespace ClientCore::VnControl;

// Each test runs one sender on a clock it moves by hand, answers the sent requests by their index,
// and checks what is sent next and what the recorder was told. A result confirms the bridge; from
// then on failures are reported and the sender keeps trying. Before that, a missing answer or "not
// implemented" sets the interval to zero without a report. Setting an interval sends at once, so
// that send is counted directly, while sends expected from the timer are waited for.
const char kKeepaliveBridge[] = "bridge.example.test";
const char kOther[] = "bridge-2.example.test";

class KeepaliveTest : public testing::Test {
protected:
    // The JID is set before a test sets an interval, because setting one sends a keepalive
    // straight away.
    void SetUp() override {
        sender = new KeepaliveSender(&recorder, clock.timers, &stream);
        sender->setServerJid(kKeepaliveBridge);
    }
    void TearDown() override {
        // A test that destroyed the sender itself leaves null here, which prevents a second
        // destroy.
        if (sender) sender->destroy();
        // The stream completes whatever is still out (the sender then goes);
        // nothing is reported once it is being destroyed.
        const size_t reports = recorder.lines().size();
        // Goes over all requests, also those already answered, so the return value is not checked.
        for (size_t i = 0; i < stream.sent().size(); ++i) stream.deliverTimeout(i);
        EXPECT_EQ(reports, recorder.lines().size());
    }
    // Keepalives sent so far (each payload).
    std::vector<std::string> keepalives() {
        std::vector<std::string> out;
        for (const XmppTesting::SentIq& iq : stream.sent()) out.push_back(iq.payload);
        return out;
    }
    bool waitKeepalives(size_t n) {
        return stream.waitSent(
            [n](const std::vector<XmppTesting::SentIq>& s) { return s.size() >= n; });
    }
    // The value announced is not the period itself: a period of 30 announces 60, while
    // sendKeepalive(1200) writes 1200 as given.
    std::string expected(uint32_t next) {
        return "<clientKeepalive xmlns=\"" + SessionTest::ns() + "\" nextKeepalive=\"" +
               std::to_string(next) + "\"/>";
    }

    SessionTest::SessionStream stream;
    SessionTest::TestClock clock;
    SessionTest::Recorder recorder;
    KeepaliveSender* sender = nullptr;
};

TEST_F(KeepaliveTest, APeriodOf30SendsAtOnceThenEvery30Seconds) {
    sender->setInterval(30);
    ASSERT_EQ(1u, stream.sent().size());  // at once
    const XmppTesting::SentIq first = stream.sent()[0];
    EXPECT_EQ(kKeepaliveBridge, first.to);
    EXPECT_EQ(Xmpp::IQ_GET, first.type);
    EXPECT_EQ(expected(60), first.payload);
    ASSERT_TRUE(stream.deliverResult(0));

    // The clock counts milliseconds, so 29999 + 1 completes one period of 30 seconds.
    clock.advance(29999);
    clock.advance(1);
    ASSERT_TRUE(waitKeepalives(2));
    ASSERT_TRUE(stream.deliverResult(1));
    clock.advance(30000);
    ASSERT_TRUE(waitKeepalives(3));
    EXPECT_EQ(std::vector<std::string>(3, expected(60)), keepalives());
    EXPECT_TRUE(recorder.lines().empty());
}

TEST_F(KeepaliveTest, AZeroPeriodSendsNothingAndStopsTheTimer) {
    sender->setInterval(30);
    ASSERT_TRUE(stream.deliverResult(0));
    sender->setInterval(0);
    // Four periods of 30 seconds pass, so a timer still running would have fired by now.
    clock.advance(120000);
    // A single keepalive on request still goes: the timer firing would have come first.
    ASSERT_TRUE(sender->sendKeepalive(1200));
    ASSERT_EQ(2u, stream.sent().size());
    EXPECT_EQ(expected(1200), stream.sent()[1].payload);
}

TEST_F(KeepaliveTest, ABridgeWithoutKeepalivesIsLeftAloneSilently) {
    const uint32_t conditions[] = {Xmpp::STANZA_ERROR_NO_RESPONSE,
                                   Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED};
    // Both rounds use the same sender. No keepalive is confirmed in either, and the first round
    // leaves the interval at 0, so setting 30 again sends a new one.
    for (uint32_t condition : conditions) {
        SCOPED_TRACE(condition);
        sender->setInterval(30);
        // Index of the keepalive just sent: 0 in the first round, 1 in the second.
        const size_t last = stream.sent().size() - 1;
        ASSERT_TRUE(condition == Xmpp::STANZA_ERROR_NO_RESPONSE
                        ? stream.deliverTimeout(last)
                        : stream.deliverError(last, condition));
        EXPECT_EQ(0u, sender->interval());
        // Three periods pass without a send, so the count stays at last + 1.
        clock.advance(90000);
        EXPECT_EQ(last + 1, stream.sent().size());
        EXPECT_TRUE(recorder.lines().empty());
    }
}

TEST_F(KeepaliveTest, EveryFailureAfterAConfirmedKeepaliveIsReported) {
    sender->setInterval(30);
    // This result confirms the bridge; without it the timeout below would stop the keepalives
    // silently.
    ASSERT_TRUE(stream.deliverResult(0));
    clock.advance(30000);
    ASSERT_TRUE(waitKeepalives(2));
    ASSERT_TRUE(stream.deliverTimeout(1));
    EXPECT_EQ(std::vector<std::string>{"keepaliveFailed"}, recorder.lines());
    EXPECT_EQ(30u, sender->interval());  // still trying
    clock.advance(30000);
    ASSERT_TRUE(waitKeepalives(3));
    // A second failure in a row is reported too, and so is an error answer, not just a timeout.
    ASSERT_TRUE(stream.deliverError(2, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND));
    EXPECT_EQ((std::vector<std::string>{"keepaliveFailed", "keepaliveFailed"}), recorder.lines());
}

TEST_F(KeepaliveTest, ANewBridgeMustConfirmAgain) {
    sender->setInterval(30);
    ASSERT_TRUE(stream.deliverResult(0));
    // Changing the bridge drops the confirmation earned by the first one, so the timeout below is
    // handled as for a bridge that has not answered yet: no report, and the interval goes to 0.
    sender->setServerJid(kOther);
    sender->setInterval(30);
    ASSERT_EQ(2u, stream.sent().size());
    EXPECT_EQ(kOther, stream.sent()[1].to);
    ASSERT_TRUE(stream.deliverTimeout(1));
    EXPECT_TRUE(recorder.lines().empty());
    EXPECT_EQ(0u, sender->interval());
}

TEST_F(KeepaliveTest, AnUnsentKeepaliveIsNeitherCountedNorReported) {
    stream.setAcceptSends(false);
    // The immediate send is refused, but the interval stays set and the timer keeps running, which
    // the retry below depends on.
    sender->setInterval(30);
    EXPECT_FALSE(sender->sendKeepalive(60));
    EXPECT_TRUE(stream.sent().empty());
    stream.setAcceptSends(true);
    clock.advance(30000);  // the next firing tries again
    ASSERT_TRUE(waitKeepalives(1));
    EXPECT_TRUE(recorder.lines().empty());
}

TEST_F(KeepaliveTest, DestroyWithKeepalivesInFlightWaitsForThemAndReportsNothing) {
    sender->setInterval(30);
    ASSERT_TRUE(stream.deliverResult(0));
    // The first keepalive is answered, so this one, at index 1, is the one in flight when the
    // sender is destroyed.
    ASSERT_TRUE(sender->sendKeepalive(60));
    sender->destroy();
    // Keeps TearDown from destroying the sender again.
    sender = nullptr;
    // The sender still exists for the answer (ASan would see a freed one) and stays quiet.
    ASSERT_TRUE(stream.deliverTimeout(1));
    EXPECT_TRUE(recorder.lines().empty());
}

}  // namespace
