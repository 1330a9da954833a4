// Pre-hello, the call-bridge choice and hello against a fake stream, a TURN
// chooser whose measurements the test sets and a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client_core/vn_control/call_bridge_choice.h"
#include "client_core/vn_control/hello.h"
#include "client_core/vn_control/tests/session_fakes.h"
#include "common/text_utils/text_writer.h"

namespace {

using namespace ClientCore::VnControl;
using SessionTest::guidOf;
using SessionTest::ns;
using SessionTest::StringWriter;

const char kA[] = "bridge-a.example.test";
const char kB[] = "bridge-b.example.test";
const char kC[] = "bridge-c.example.test";
// The id under which a TURN server's measurement is set: tests pass it to turn() for the answer
// and to setRtt() for the local time.
const char kTurnGuid[] = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";

// Reads the log through the public function. The log is kept for the whole process, so this is the
// one stored by the latest choice.
std::string choiceLog() {
    StringWriter w;
    writeCallBridgeChoiceLog(&w);
    return w.text;
}

std::string preHelloAnswer(const std::string& attributes, const std::string& children = "") {
    return "<clientPreHelloResponse xmlns=\"" + ns() + "\" " + attributes + ">" + children +
           "</clientPreHelloResponse>";
}

// The port is an int rather than a 16-bit value so that a test can write one that is out of range,
// such as 70000.
std::string host(const char* address, int port) {
    return "<host address=\"" + std::string(address) + "\" port=\"" + std::to_string(port) + "\"/>";
}

// remoteMs is the part of the round trip that the bridge reports. The local part comes from the
// chooser, and the sender adds the two.
std::string turn(const char* guid, const char* address, int remoteMs) {
    return "<turnServer id=\"" + std::string(guid) + "\" address=\"" + address +
           "\" port=\"3478\" roundTripTimeMs=\"" + std::to_string(remoteMs) + "\"/>";
}

class PreHelloTest : public testing::Test {
protected:
    void SetUp() override {
        // The chooser and both bridge names are process-wide, so they are set to a known state
        // here and put back in TearDown; otherwise one test would change the choice in the next.
        ClientCore::Media::setCallBridgeChooser(&chooser);
        setForcedCallBridge(nullptr);
        setFallbackCallBridge("");
    }
    void TearDown() override {
        // The sender goes first, while the chooser is still installed, because deleting it takes
        // its probes out of the chooser.
        sender.reset();
        ClientCore::Media::setCallBridgeChooser(nullptr);
        setForcedCallBridge(nullptr);
        setFallbackCallBridge("");
    }
    void start(const std::vector<std::string>& bridges) {
        // The lookup is only started by the constructor; the bridges become known when
        // finishLookup answers it, and that sends the clientPreHello requests.
        sender = std::make_unique<PreHelloSender>(clock.timers, &stream, &recorder);
        ASSERT_FALSE(sender->isFinished());
        stream.finishLookup(bridges);
    }
    // Answers the clientPreHello sent to jid.
    void answer(const char* jid, const std::string& payload) {
        long i = stream.find(jid, "clientPreHello");
        ASSERT_GE(i, 0) << jid;
        ASSERT_TRUE(stream.deliverResult(static_cast<size_t>(i), payload));
    }
    void fail(const char* jid, uint32_t condition) {
        long i = stream.find(jid, "clientPreHello");
        ASSERT_GE(i, 0) << jid;
        // No response is not an error stanza from the server but the client's own time-out, so it
        // takes a different way through the stream.
        ASSERT_TRUE(condition == Xmpp::STANZA_ERROR_NO_RESPONSE
                        ? stream.deliverTimeout(static_cast<size_t>(i))
                        : stream.deliverError(static_cast<size_t>(i), condition));
    }

    SessionTest::SessionStream stream;
    SessionTest::FakeChooser chooser;
    SessionTest::TestClock clock;
    SessionTest::Recorder recorder;
    // Declared last so that it is also destroyed before the stream, clock and recorder it points
    // to.
    std::unique_ptr<PreHelloSender> sender;
};

// How each bridge answers: "ok", "never", "timeout", "error".
struct ReasonCase {
    const char* name;
    // Entry i is the answer of names[i], so the length also sets how many bridges the lookup
    // returns. "wait" stands for a temporary error from the server.
    std::vector<std::string> answers;
    std::string report;
};

// One usable bridge wins over any failure. Without one, a silent or unreachable bridge gives 3,
// otherwise a refusal gives 1, and plain errors or no bridge at all give 0. The order of the
// answers does not matter: "error" before "never" still gives 1.
TEST_F(PreHelloTest, FailureReasonsFollowTheirPrecedence) {
    const std::vector<ReasonCase> cases = {
        {"no bridge", {}, "preHelloFailed 0"},
        {"only an error", {"error"}, "preHelloFailed 0"},
        {"refused", {"never"}, "preHelloFailed 1"},
        {"refused and error", {"error", "never"}, "preHelloFailed 1"},
        {"silent", {"timeout"}, "preHelloFailed 3"},
        {"silent beats refused", {"never", "timeout"}, "preHelloFailed 3"},
        // The server answers for a bridge it cannot reach just now ("wait"):
        // as silent, so that discovery is tried again.
        {"unreachable", {"wait"}, "preHelloFailed 3"},
        {"unreachable beats refused", {"never", "wait"}, "preHelloFailed 3"},
        {"one usable beats all", {"timeout", "ok", "never"}, std::string("preHelloComplete ") + kB},
    };
    const char* names[] = {kA, kB, kC};
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTest::SessionStream s;
        SessionTest::Recorder r;
        {
            PreHelloSender p(clock.timers, &s, &r);
            // Takes as many names as there are answers. With none the lookup finishes empty, and
            // the report must come without a single request.
            std::vector<std::string> bridges(names, names + c.answers.size());
            s.finishLookup(bridges);
            for (size_t i = 0; i < c.answers.size(); ++i) {
                long iq = s.find(names[i], "clientPreHello");
                ASSERT_GE(iq, 0);
                const std::string& a = c.answers[i];
                if (a == "ok") s.deliverResult(iq, preHelloAnswer("score=\"7\""));
                if (a == "never") s.deliverResult(iq, preHelloAnswer("choice=\"never\""));
                if (a == "timeout") s.deliverTimeout(iq);
                if (a == "error") s.deliverError(iq, Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE);
                if (a == "wait") {
                    s.deliverError(iq, Xmpp::STANZA_ERROR_REMOTE_SERVER_TIMEOUT,
                                   Xmpp::STANZA_ERROR_TYPE_WAIT);
                }
            }
            ASSERT_TRUE(r.waitCount(1));
            // Compares the whole list, so an additional report fails the case as well as a wrong
            // one.
            EXPECT_EQ(std::vector<std::string>{c.report}, r.lines());
        }
    }
}

// A refusal from kA settles nothing while kB is still open. The time-out of kB completes the pass,
// and its reason, 3, takes precedence over the refusal.
TEST_F(PreHelloTest, TheChoiceWaitsForTheLastAnswer) {
    start({kA, kB});
    answer(kA, preHelloAnswer("choice=\"never\""));
    EXPECT_TRUE(recorder.lines().empty());
    fail(kB, Xmpp::STANZA_ERROR_NO_RESPONSE);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ("preHelloFailed 3", recorder.lines()[0]);
    // The log is written even when there is nothing to choose from. It shows 0ms because the test
    // clock was not moved, and an empty name because no fallback is set.
    EXPECT_EQ("Choosing from 0 servers after 0ms\nFallback server \n Couldn't find a call bridge\n",
              choiceLog());
}

// Nothing is reported in this case, so a caller has to look at isFinished() after construction
// instead of waiting for an event.
TEST_F(PreHelloTest, ALookupThatCannotStartIsFinishedAtOnce) {
    stream.lookupStarts = false;
    PreHelloSender p(clock.timers, &stream, &recorder);
    EXPECT_TRUE(p.isFinished());
    EXPECT_TRUE(recorder.lines().empty());
}

// With a single candidate there is nothing to compare, so the choice does not wait for probes and
// the clock is not moved. The score from the answer is logged as ignored.
TEST_F(PreHelloTest, OneCandidateIsChosenAtOnceByTheDraw) {
    start({kA});
    answer(kA, preHelloAnswer("score=\"9\""));
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kA, recorder.lines()[0]);
    const std::string log = choiceLog();
    EXPECT_NE(std::string::npos, log.find(std::string(" Server ") + kA +
                                          " (score (ignored) 9):\n  RTT direct: Unreachable\n"))
        << log;
    // The search text ends before the number, so the test does not depend on the score that was
    // drawn.
    EXPECT_NE(std::string::npos,
              log.find(std::string(" Chosen best server ") + kA + " with score "))
        << log;
}

// kB and kC both ask to be chosen, and kB comes first in the lookup as well as in the answers. It
// wins although kA is the forced bridge; the second request is only logged as an error.
TEST_F(PreHelloTest, TheFirstRequestingCandidateWinsOverEverything) {
    setForcedCallBridge(kA);
    start({kA, kB, kC});
    answer(kA, preHelloAnswer("score=\"1\"", host("10.0.0.1", 443)));
    answer(kB, preHelloAnswer("choice=\"always\""));
    answer(kC, preHelloAnswer("choice=\"always\""));
    chooser.setRtt(chooser.idOf("10.0.0.1"), 1);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kB, recorder.lines()[0]);
    const std::string log = choiceLog();
    EXPECT_NE(std::string::npos,
              log.find(std::string(" Server ") + kB + " chosen by request of server\n"));
    EXPECT_NE(std::string::npos,
              log.find(std::string("  ERROR: ") + kC + " also requests to be chosen\n"));
}

// kB has no host to measure and kA is given 1 ms, yet kB wins because it is forced. Its log line
// shows RTT 0 in place of a measured time.
TEST_F(PreHelloTest, AForcedBridgeAmongTheCandidatesBeatsMeasurements) {
    setForcedCallBridge(kB);
    start({kA, kB});
    answer(kA, preHelloAnswer("", host("10.0.0.1", 443)));
    answer(kB, preHelloAnswer(""));
    chooser.setRtt(chooser.idOf("10.0.0.1"), 1);
    // Two candidates without a request to be chosen wait for the probes, so the clock has to pass
    // the 500 ms before a report can come.
    clock.advance(500);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kB, recorder.lines()[0]);
    EXPECT_NE(std::string::npos,
              choiceLog().find(std::string(" Chosen best server ") + kB + " with RTT 0\n"));
}

// A forced name that is not among the candidates is passed over and the measurements decide: 20 ms
// for kB against 200 ms for kA.
TEST_F(PreHelloTest, AForcedBridgeThatDidNotAnswerChangesNothing) {
    setForcedCallBridge("elsewhere.example.test");
    start({kA, kB});
    answer(kA, preHelloAnswer("", host("10.0.0.1", 443)));
    answer(kB, preHelloAnswer("", host("10.0.0.2", 443)));
    chooser.setRtt(chooser.idOf("10.0.0.1"), 200);
    chooser.setRtt(chooser.idOf("10.0.0.2"), 20);
    clock.advance(500);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kB, recorder.lines()[0]);
}

// The small additions cannot change the result: kA ends between 100 and 103, kB at 30 + 40 = 70
// plus 4 to 7, so between 74 and 77.
TEST_F(PreHelloTest, TheLowestTotalWinsDirectOrThroughTurn) {
    // A: direct 100 (+0..3). B: unreachable directly, 30 local + 40 remote (+4..7) via TURN.
    start({kA, kB});
    answer(kA, preHelloAnswer("", host("10.0.0.1", 443)));
    answer(kB,
           preHelloAnswer("", host("10.0.0.2", 443) + turn(kTurnGuid, "turn.example.test", 40)));
    chooser.setRtt(chooser.idOf("10.0.0.1"), 100);
    chooser.setRtt(guidOf(kTurnGuid), 30);
    EXPECT_TRUE(recorder.lines().empty());  // two candidates: the probes get 500 ms
    // The two steps add up to exactly 500 ms, the time that the first line of the log must show.
    clock.advance(499);
    clock.advance(1);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kB, recorder.lines()[0]);
    const std::string log = choiceLog();
    // Position 0 means that the log begins with this line, so nothing is left in front of it from
    // an earlier choice.
    EXPECT_EQ(0u, log.find("Choosing from 2 servers after 500ms\n")) << log;
    // The search stops at the plus sign because the addition behind it varies from run to run.
    EXPECT_NE(std::string::npos, log.find("  RTT direct: 100ms + ")) << log;
    EXPECT_NE(std::string::npos,
              log.find("  RTT via turn.example.test: 30ms local + 40ms remote + "))
        << log;
}

// kA totals 1 + 65535 = 65536, which is over the limit, and kB has nothing to measure. With no
// usable measurement left, the fallback name decides.
TEST_F(PreHelloTest, TotalsOf65535OrMoreAreNeverChosenByMeasurement) {
    setFallbackCallBridge(kB);
    start({kA, kB});
    answer(kA, preHelloAnswer("", turn(kTurnGuid, "far.example.test", 65535)));
    answer(kB, preHelloAnswer(""));
    chooser.setRtt(guidOf(kTurnGuid), 1);
    clock.advance(500);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kB, recorder.lines()[0]);
    EXPECT_NE(std::string::npos,
              choiceLog().find(std::string(" Chosen fallback server ") + kB + "\n"));
}

// Both answers name the same id, so one probe serves both bridges and its 5 ms local time is used
// twice. The remote parts differ: 5 + 10 = 15 for kA against 5 + 90 = 95 for kB, before the small
// additions.
TEST_F(PreHelloTest, ATurnServerListedByTwoBridgesIsMeasuredOnce) {
    start({kA, kB});
    answer(kA, preHelloAnswer("", turn(kTurnGuid, "turn.example.test", 10)));
    answer(kB, preHelloAnswer("", turn(kTurnGuid, "turn.example.test", 90)));
    EXPECT_EQ(1, ClientCore::Media::callBridgeProbeCount());
    chooser.setRtt(guidOf(kTurnGuid), 5);
    clock.advance(500);
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kA, recorder.lines()[0]);
    const std::string log = choiceLog();
    EXPECT_NE(std::string::npos, log.find("5ms local + 10ms remote")) << log;
    EXPECT_NE(std::string::npos, log.find("5ms local + 90ms remote")) << log;
}

TEST_F(PreHelloTest, UnmeasurableHostsAreNotProbedAndTheTableIsEmptiedWithTheSender) {
    start({kA});
    // Port 0 and an address that did not parse cannot be measured.
    answer(kA, preHelloAnswer(
                   "", host("10.0.0.1", 0) + host("not-an-address", 443) + host("10.0.0.3", 443)));
    // Of the three hosts only the last has both a usable address and a usable port.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.3"}), chooser.hosts());
    // Probes last as long as the sender: deleting it must empty the shared table and withdraw the
    // hosts from the chooser.
    sender.reset();
    EXPECT_EQ(0, ClientCore::Media::callBridgeProbeCount());
    EXPECT_TRUE(chooser.hosts().empty());
}

TEST_F(PreHelloTest, ExcessAndMalformedInputFromABridgeIsCutOrIgnored) {
    start({kA});
    std::string children;
    for (int i = 1; i <= 5; ++i) {
        // The second host gets a port above 65535. It fails to parse but still uses up one of the
        // four places.
        children += host(("10.0.0." + std::to_string(i)).c_str(), i == 2 ? 70000 : 443);
    }
    for (unsigned i = 0; i < 11; ++i) {
        char guid[37];
        // The two digits at the end make each id different and keep it at 36 characters, which
        // with the terminating zero fills the array exactly.
        snprintf(guid, sizeof guid, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0%02u", i % 100);
        children += turn(guid, ("turn" + std::to_string(i) + ".example.test").c_str(), 5);
    }
    children +=
        "<turnServer id=\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff\" address=\"bad.example.test\" "
        "port=\"99999\"/>";
    // The messages are printed while the answer is being read, so capturing around this one call
    // is enough.
    testing::internal::CaptureStdout();
    answer(kA, preHelloAnswer("score=\"2\" colour=\"blue\"",
                              children + "<host address=\"10.9.9.9\" port=\"-1\"/>"));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recorder.waitCount(1));
    EXPECT_EQ(std::string("preHelloComplete ") + kA, recorder.lines()[0]);
    EXPECT_NE(std::string::npos,
              printed.find("Unknown attribute colour in client PreHello response\n"))
        << printed;
    EXPECT_NE(
        std::string::npos,
        printed.find("Failed to parse attribute port as preHello response host port number\n"))
        << printed;
    // 4 hosts and 10 TURN servers at most; the extra ones were never read,
    // and the host whose port did not parse is not probed.
    const std::vector<std::string> hosts = chooser.hosts();
    ASSERT_EQ(13u, hosts.size());
    EXPECT_EQ("10.0.0.1", hosts[0]);
    EXPECT_EQ("10.0.0.4", hosts[2]);
    EXPECT_EQ("turn9.example.test", hosts[12]);
    const std::string log = choiceLog();
    // turn10 is the eleventh TURN server and the one with the bad port the twelfth, so both lie
    // beyond the limit of ten.
    EXPECT_EQ(std::string::npos, log.find("turn10.example.test")) << log;
    EXPECT_EQ(std::string::npos, log.find("bad.example.test")) << log;
}

TEST_F(PreHelloTest, DeletingTheSenderMidPassStopsItsReports) {
    start({kA, kB});
    answer(kA, preHelloAnswer(""));
    sender.reset();  // kB's clientPreHello is still out
    long i = stream.find(kB, "clientPreHello");
    ASSERT_GE(i, 0);
    // The stream still finds a receiver for this answer after the sender is gone, so the request
    // must not depend on the deleted sender.
    EXPECT_TRUE(stream.deliverResult(static_cast<size_t>(i), preHelloAnswer("")));
    // Twice the 500 ms wait, so a timer left running would have fired by now.
    clock.advance(1000);
    EXPECT_TRUE(recorder.lines().empty());
}

// kA is usable and kB silent, so the expected report is the same whichever thread comes last. The
// many rounds give the two threads a chance to meet in different orders.
TEST_F(PreHelloTest, AnswersAndTimeOutsOnTwoThreadsGiveOneReport) {
    // The receive thread answers one bridge while the housekeeping thread
    // times the other out; whichever is last runs the choice, exactly once.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        SessionTest::SessionStream s;
        SessionTest::Recorder r;
        {
            PreHelloSender p(nullptr, &s, &r);  // no timer: the choice runs at once
            s.finishLookup({kA, kB});
            // Both requests are looked up before the threads start, so the threads do nothing but
            // deliver.
            const long a = s.find(kA, "clientPreHello");
            const long b = s.find(kB, "clientPreHello");
            ASSERT_GE(a, 0);
            ASSERT_GE(b, 0);
            std::thread receive(
                [&] { s.deliverResult(static_cast<size_t>(a), preHelloAnswer("")); });
            std::thread housekeeping([&] { s.deliverTimeout(static_cast<size_t>(b)); });
            // Both threads must have ended before the block is left, as they use the stream and
            // the indexes by reference.
            receive.join();
            housekeeping.join();
            ASSERT_TRUE(r.waitCount(1));
            EXPECT_EQ((std::vector<std::string>{std::string("preHelloComplete ") + kA}), r.lines());
        }
    }
}

// ---- Hello ----

std::string helloAnswer(const char* display) {
    return "<clientHelloResponse xmlns=\"" + ns() + "\" protocol=\"1\"><name><display>" + display +
           "</display></name></clientHelloResponse>";
}

// A bridge given by name needs no lookup, so the hello is sent from the constructor. The announced
// time is twice the period: 30 becomes 60 and 600 becomes 1200.
TEST(HelloSenderTest, ANamedBridgeGetsProtocol1AndTwiceThePeriod) {
    const struct {
        uint32_t period;
        const char* announced;
    } cases[] = {{30, "nextKeepalive=\"60\""}, {600, "nextKeepalive=\"1200\""}};
    for (const auto& c : cases) {
        SessionTest::SessionStream stream;
        SessionTest::Recorder recorder;
        auto hello = std::make_unique<HelloSender>(&stream, &recorder, kA, c.period);
        ASSERT_FALSE(hello->isFinished());
        // Unlike PreHelloSender, whose deletion stops the reports, this object may go away at once
        // and the answer is still reported.
        hello.reset();  // the hello goes on by itself
        ASSERT_EQ(1u, stream.sent().size());
        const XmppTesting::SentIq iq = stream.sent()[0];
        EXPECT_EQ(kA, iq.to);
        EXPECT_EQ(Xmpp::IQ_GET, iq.type);
        EXPECT_EQ(16u, iq.id.size());
        EXPECT_NE(std::string::npos, iq.payload.find("<clientHello xmlns=\"" + ns() + "\""));
        EXPECT_NE(std::string::npos, iq.payload.find("protocol=\"1\""));
        EXPECT_NE(std::string::npos, iq.payload.find(c.announced)) << iq.payload;
        ASSERT_TRUE(stream.deliverResult(0, helloAnswer("Alice")));
        EXPECT_EQ(std::vector<std::string>{std::string("helloComplete ") + kA + " Alice"},
                  recorder.lines());
    }
}

// Each bridge that accepts gives its own helloComplete, and failures are then not reported. If
// none accepts there is one helloFailed: 2 for not acceptable goes before 3 for unreachable, and 3
// before 0. A time-out counts as 0 here, whereas in the pre-hello it gives 3.
TEST(HelloSenderTest, OutcomesOfAHelloToEveryBridge) {
    // A temporary error ("wait") in the table below.
    constexpr uint32_t kUnreachable = 1000;
    struct Case {
        const char* name;
        std::vector<uint32_t> answers;  // 0 success, else an error condition (1: time-out)
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {"two accept",
         {0, 0},
         {std::string("helloComplete ") + kA + " A", std::string("helloComplete ") + kB + " A"}},
        {"one accepts",
         {Xmpp::STANZA_ERROR_NOT_ACCEPTABLE, 0},
         {std::string("helloComplete ") + kB + " A"}},
        {"not acceptable",
         {Xmpp::STANZA_ERROR_NO_RESPONSE, Xmpp::STANZA_ERROR_NOT_ACCEPTABLE},
         {"helloFailed 2"}},
        {"nobody",
         {Xmpp::STANZA_ERROR_FORBIDDEN, Xmpp::STANZA_ERROR_NO_RESPONSE},
         {"helloFailed 0"}},
        {"no bridge at all", {}, {"helloFailed 0"}},
        // The server could not reach the bridge just now: tried again later.
        {"unreachable", {kUnreachable, Xmpp::STANZA_ERROR_FORBIDDEN}, {"helloFailed 3"}},
        {"not acceptable beats unreachable",
         {kUnreachable, Xmpp::STANZA_ERROR_NOT_ACCEPTABLE},
         {"helloFailed 2"}},
    };
    const char* names[] = {kA, kB};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTest::SessionStream stream;
        SessionTest::Recorder recorder;
        {
            // The sender is deleted before the lookup has even finished, so the whole exchange
            // below runs without it.
            HelloSender hello(&stream, &recorder, 30);
            ASSERT_FALSE(hello.isFinished());
        }
        stream.finishLookup(std::vector<std::string>(names, names + c.answers.size()));
        for (size_t i = 0; i < c.answers.size(); ++i) {
            long iq = stream.find(names[i], "clientHello");
            ASSERT_GE(iq, 0);
            if (c.answers[i] == 0) {
                stream.deliverResult(iq, helloAnswer("A"));
            } else if (c.answers[i] == Xmpp::STANZA_ERROR_NO_RESPONSE) {
                stream.deliverTimeout(iq);
            } else if (c.answers[i] == kUnreachable) {
                stream.deliverError(iq, Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE,
                                    Xmpp::STANZA_ERROR_TYPE_WAIT);
            } else {
                stream.deliverError(iq, c.answers[i]);
            }
        }
        // Also checks the order: with two accepting bridges the reports follow the order of their
        // answers.
        EXPECT_EQ(c.reports, recorder.lines());
    }
}

// Covers both ways to fail at the start: the send to a named bridge is refused, or the lookup does
// not start. Neither gives a report, so isFinished() is the only sign the caller gets.
TEST(HelloSenderTest, ARefusedSendOrLookupIsFinishedAtOnce) {
    SessionTest::SessionStream stream;
    SessionTest::Recorder recorder;
    stream.setAcceptSends(false);
    EXPECT_TRUE(HelloSender(&stream, &recorder, kA, 30).isFinished());
    stream.lookupStarts = false;
    EXPECT_TRUE(HelloSender(&stream, &recorder, 30).isFinished());
    EXPECT_TRUE(recorder.lines().empty());
}

}  // namespace
