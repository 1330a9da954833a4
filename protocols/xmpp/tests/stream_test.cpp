/*
 * Drives the stream core with raw XML and direct calls, and checks its state, the reason it gives
 * for ending, what it sends and what it prints. Input goes through feed(), which passes requests
 * to the handler registered for their namespace and returns false once reading should stop. An
 * ending has two steps: the first cause fixes the reason, and closing the transport then reports
 * it if it was not reported yet. Handlers and loggers are locals of the tests, so they are taken
 * off the stream before the test ends.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "common/logging/logging_interface.h"
#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

// Keeps starts and ends in separate lists, so an element whose end is not forwarded shows up as a
// name in one and not in the other.
struct PayloadHandler : Xmpp::IqRequestHandler {
    void requestStarted() override { ++started; }
    void startElement(const char*, int, const char* name, int nameLength, const Xml::XmlAttribute*,
                      int) override {
        elements.emplace_back(name, static_cast<size_t>(nameLength));
    }
    void endElement(const char*, int, const char* name, int nameLength) override {
        ends.emplace_back(name, static_cast<size_t>(nameLength));
    }
    void endDocument() override { ++completed; }
    void parseAborted() override { ++aborted; }
    int started = 0, completed = 0, aborted = 0;
    std::vector<std::string> elements, ends;
};

}  // namespace

TEST(StreamCore, StreamErrorsAndOrderlyEndGiveTheirReasons) {
    // A text element after the condition must not change the reason, and a condition without a
    // reason of its own, such as conflict, becomes the general stream error. The last case has no
    // error and ends in order.
    struct Case {
        const char* error;
        uint32_t reason;
    } cases[] = {
        {"<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
         "</stream:error>",
         Xmpp::DISCONNECT_SYSTEM_SHUTDOWN},
        {"<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>bye</text></stream:error>",
         Xmpp::DISCONNECT_SYSTEM_SHUTDOWN},
        {"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
         Xmpp::DISCONNECT_STREAM_ERROR},
        {"", Xmpp::DISCONNECT_ORDERLY},
    };
    for (const Case& c : cases) {
        StreamFixture f;
        testing::internal::CaptureStdout();
        // The error alone does not stop reading; the closing stream tag on the next line does.
        EXPECT_TRUE(f.stream->feed(c.error));
        EXPECT_FALSE(f.stream->feed("</stream:stream>"));  // stop reading: the peer ended
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(f.stream->state(), Xmpp::RS_CLOSING);
        // The reason given here must lose against the one already fixed by the stream error or the
        // orderly end.
        f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
        ASSERT_EQ(f.events.downs.size(), 1u);
        EXPECT_EQ(f.events.downs[0], c.reason) << c.error;
        if (*c.error) {
            EXPECT_NE(out.find("Stream error: "), std::string::npos);
        }
    }
}

TEST(StreamCore, NotWellFormedInputInAMessageEndsWithReasonSix) {
    StreamFixture f;
    struct NullMessages : Xmpp::MessageEventHandler {
        void messageReceived(const char*, size_t, const char*, size_t, const char*, size_t,
                             uint32_t, char* b, size_t, char* s, size_t, char* t, size_t,
                             int64_t) override {
            // The handler owns the three writable buffers and must release them with free(); the
            // const texts are not its to free.
            free(b);
            free(s);
            free(t);
        }
        void chatStateReceived(const char*, size_t, uint32_t) override {}
    } messages;
    f.stream->setMessageEventHandler(&messages);
    testing::internal::CaptureStdout();
    // The space inside the end tag makes it malformed while the body is being read, so the failure
    // happens in the middle of a message.
    EXPECT_FALSE(f.stream->feed("<message from='a@b/c'><body>x</bo dy></message>"));
    std::string out = testing::internal::GetCapturedStdout();
    // The printed report has to name the parser state, quote input on a line starting with "| ",
    // and name the sender of the message being handled.
    EXPECT_NE(out.find("Parsing failed in state 17"), std::string::npos) << out;
    EXPECT_NE(out.find("\n| "), std::string::npos);
    EXPECT_NE(out.find("While handling message from a@b/c"), std::string::npos);
    // The reason is fixed at the parse failure, before the transport closes, so the local close
    // below cannot replace it.
    EXPECT_EQ(f.stream->disconnectReason(), Xmpp::DISCONNECT_NOT_WELL_FORMED);
    f.stream->transportClosed(Xmpp::DISCONNECT_LOCAL);
    EXPECT_EQ(f.events.downs, (std::vector<uint32_t>{Xmpp::DISCONNECT_NOT_WELL_FORMED}));
    // The handler is declared after the fixture and so is destroyed before it; the stream must let
    // go of it first.
    f.stream->setMessageEventHandler(nullptr);
}

TEST(StreamCore, InnerIqEndAtTheWrongDepthIsNotForwarded) {
    StreamFixture f;
    PayloadHandler h;
    auto* reg = f.stream->registerIqRequestHandler(&h, "urn:t");
    testing::internal::CaptureStdout();
    // An iq element inside the payload is legal XML, but its end tag looks like the end of the
    // request while q is still open.
    f.stream->feed("<iq type='get' id='1' from='a@b'><q xmlns='urn:t'><iq/><x/></q></iq>");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("IQ parsing got in bad state!"), std::string::npos);
    EXPECT_EQ(h.elements, (std::vector<std::string>{"q", "iq", "x"}));
    // The inner iq is missing here though its start was forwarded. The elements after it are still
    // delivered and the request completes once.
    EXPECT_EQ(h.ends, (std::vector<std::string>{"x", "q"}));
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);
    f.stream->unregisterIqRequestHandler(reg);
}

TEST(StreamCore, DeepNestingIsForwardedAndTheStreamRecovers) {
    StreamFixture f;
    PayloadHandler h;
    auto* reg = f.stream->registerIqRequestHandler(&h, "urn:t");
    std::string deep;
    // Deep, but within the nesting bound of the stream.
    for (int i = 0; i < 100; ++i) deep += "<d>";
    for (int i = 0; i < 100; ++i) deep += "</d>";
    EXPECT_TRUE(
        f.stream->feed("<iq type='get' id='1' from='a@b'><q xmlns='urn:t'>" + deep + "</q></iq>"));
    // The 100 nested elements and the q around them.
    EXPECT_EQ(h.elements.size(), 101u);
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);
    f.stream->unregisterIqRequestHandler(reg);
}

TEST(StreamCore, EverySenderIsCheckedThoughTheLastValidOneIsRemembered) {
    // The last valid sender is compared, not parsed again: a malformed one
    // of the same length after it is still refused, in one chunk or apart.
    struct Case {
        const char* from;
        // Running total, not per request: each valid sender adds one and a malformed one leaves it
        // as it was, giving 1, 1, 2, 2, 3.
        int started;  // requests handled once it is read
    } cases[] = {{"a@b/r", 1}, {"a@b@c", 1}, {"a@b/r", 2}, {"a@b@c", 2}, {"c@b/r", 3}};
    // One stream gets a request per feed(), the other gets all five in one buffer, so a remembered
    // sender is tested both across calls and within one.
    StreamFixture apart, together;
    PayloadHandler h, all;
    auto* reg = apart.stream->registerIqRequestHandler(&h, "urn:t");
    auto* allReg = together.stream->registerIqRequestHandler(&all, "urn:t");
    std::string chunk;
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        std::string iq =
            std::string("<iq type='get' id='1' from='") + c.from + "'><q xmlns='urn:t'/></iq>";
        chunk += iq;
        // A malformed sender costs its own request only; the stream keeps reading.
        EXPECT_TRUE(apart.stream->feed(iq));
        EXPECT_EQ(h.started, c.started) << c.from;
    }
    EXPECT_TRUE(together.stream->feed(chunk));
    testing::internal::GetCapturedStdout();
    // With a single chunk just the final total can be checked, which is 3.
    EXPECT_EQ(all.started, cases[4].started);
    apart.stream->unregisterIqRequestHandler(reg);
    together.stream->unregisterIqRequestHandler(allReg);
}

TEST(StreamCore, RequestsWithinTheFieldBoundsAreHandledTheRestAnsweredWhereTheyCanBe) {
    // from/to hold 321 characters, an id 255 (servers send 75-character ids).
    // A request that cannot be handled is still answered when its sender
    // and id are whole; without them there is nobody or nothing to answer.
    const std::string jid321 = "n@" + std::string(319, 'd');
    const std::string jid322 = "n@" + std::string(320, 'd');
    const std::string id75(75, 'c');
    const std::string malformed =
        "<iq to=\"a@b\" id=\"i\" type=\"error\"><error type=\"modify\"><jid-malformed "
        "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
    struct Case {
        std::string from, to, id;
        bool handled;
        std::string reply;  // "" when nothing is sent
    } cases[] = {{jid321, "", std::string(255, 'i'), true, ""}, {"a@b", jid321, id75, true, ""},
                 {"a@b", jid322, "i", false, malformed},        {jid322, "", "i", false, ""},
                 {"a@b", "", std::string(256, 'i'), false, ""}, {"a@b@c", "", "i", false, ""}};
    for (const Case& c : cases) {
        StreamFixture f;
        PayloadHandler h;
        auto* reg = f.stream->registerIqRequestHandler(&h, "urn:t");
        // Clears what establishment sent, so that last() is empty unless this request was
        // answered.
        f.stream->net()->clear();
        testing::internal::CaptureStdout();
        // Spliced in right after the sender: it closes the quote of 'from' and opens that of 'to',
        // which the text behind it closes. For "a@b" this gives from='a@b' to='...'.
        std::string to = c.to.empty() ? "" : "' to='" + c.to;
        f.stream->feed("<iq type='get' id='" + c.id + "' from='" + c.from + to +
                       "'><q xmlns='urn:t'/></iq>");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(h.started, c.handled ? 1 : 0) << c.from.size() << " " << c.id.size();
        EXPECT_EQ(f.stream->net()->last(), c.reply) << c.from.size() << " " << c.id.size();
        // A refused request must not bring the stream down.
        EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);
        f.stream->unregisterIqRequestHandler(reg);
    }
}

TEST(StreamCore, AnswersCarryALongRequestIdWhole) {
    // A capability query with a 75-character id, for a namespace nobody
    // handles, gets its error with the id as sent.
    StreamFixture f;
    f.stream->net()->clear();
    // Six characters of prefix and 69 more make the 75.
    const std::string id = "disco-" + std::string(69, 'x');
    f.stream->feed("<iq type='get' id='" + id +
                   "' from='example.com'><query xmlns='urn:unknown'/></iq>");
    EXPECT_EQ(f.stream->net()->last(),
              "<iq to=\"example.com\" id=\"" + id +
                  "\" type=\"error\"><error type=\"cancel\"><service-unavailable "
                  "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
}

TEST(StreamCore, AStreamWithItsOwnAddressPutsItOnEveryStanzaAClientLeavesItOut) {
    // A component's server takes no stanza without 'from'; a client's server
    // stamps it, so a client sends none.
    struct Send {
        const char* name;
        std::function<bool(TestStream&)> send;
    } sends[] = {
        {"iq",
         [](TestStream& s) {
             return s.sendIq("x@y", 3, "1", 1, Xmpp::IQ_GET, "<q/>", 4, nullptr, 0);
         }},
        {"iq",
         [](TestStream& s) {
             // An iq built in pieces: a handle of 0 means it could not be started, and endIq()
             // finishes it.
             uint32_t handle = s.startIqRequest("x@y", 3, "2", 1, Xmpp::IQ_SET, nullptr, 0);
             return handle && s.endIq(handle);
         }},
        {"message", [](TestStream& s) { return s.sendMessage(nullptr, 0, "x@y", 3, 1, "hi", 2); }},
        {"presence", [](TestStream& s) { return s.sendPresenceProbe("x@y", 3, "3", 1); }},
        {"presence", [](TestStream& s) { return s.sendUnavailablePresence(); }},
        {"presence",
         [](TestStream& s) {
             // The fixed true says nothing about success here; the checks on the stanza sent do.
             s.setPresenceStatus(Xmpp::SHOW_AVAILABLE, "here");
             return true;
         }},
    };
    for (bool component : {true, false}) {
        for (const Send& c : sends) {
            StreamFixture f;
            // Giving the stream an address of its own is the one difference between the two runs.
            if (component) f.stream->addressAs("bridge.example.test");
            f.stream->net()->clear();
            ASSERT_TRUE(c.send(*f.stream)) << c.name;
            const std::string sent = f.stream->net()->last();
            // Position 0 makes sure the stanza sent last is the expected kind before its 'from' is
            // judged.
            EXPECT_EQ(0u, sent.find(std::string("<") + c.name)) << sent;
            EXPECT_EQ(component ? "bridge.example.test" : "<absent>", attributeOf(sent, "from"))
                << sent;
        }
    }
}

TEST(StreamCore, CertificateDecisionOnlyWhileWaitingForIt) {
    StreamFixture f(10, false);
    // Refused because no certificate question is open yet.
    EXPECT_FALSE(f.stream->certificateDecision(true));
    f.stream->connectTransport(false);
    f.stream->startTls();
    testing::internal::CaptureStdout();
    f.stream->notifyTlsNegotiationComplete(1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Xmpp::Common::notifyTlsNegotiationComplete 1 0\n");
    // The failed check does not end the connection: it is reported once and the stream waits for
    // an answer.
    EXPECT_EQ(f.stream->state(), Xmpp::RS_CERTIFICATE_WAIT);
    EXPECT_EQ(f.events.failures.size(), 1u);
    EXPECT_TRUE(f.stream->certificateDecision(true));
    EXPECT_EQ(f.stream->state(), Xmpp::RS_CONNECTING);
    // The decision must also reach the network layer, not just change the state.
    EXPECT_EQ(f.stream->net()->decisions, (std::vector<bool>{true}));
    // The first answer used up the question, so a second one is refused even though it says
    // otherwise.
    EXPECT_FALSE(f.stream->certificateDecision(false));
}

TEST(StreamCore, NotifyConnectOutsideConnectingOnlyPrints) {
    StreamFixture f;
    testing::internal::CaptureStdout();
    f.stream->notifyConnect();
    // The fixture is already established, which prints as state 7.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "notifyConnect in unexpected state 7\n");
    // Still the one start from setting up the fixture: the stray call must not open the stream
    // again.
    EXPECT_EQ(f.stream->streamStarts, 1);
}

TEST(StreamCore, FailedStreamReportsOnlyOnce) {
    StreamFixture f;
    testing::internal::CaptureStdout();
    f.stream->handshakeFailed(Xmpp::DISCONNECT_TLS_FAILED);
    // The transport closes after the failure was already reported, so this must add neither a
    // second event nor a second reset.
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.events.downs, (std::vector<uint32_t>{Xmpp::DISCONNECT_TLS_FAILED}));
    EXPECT_EQ(f.stream->resets, 1);
}

TEST(StreamCore, ConnectionUpIsReportedAtEstablishment) {
    StreamFixture f;
    EXPECT_EQ(f.events.ups, 1);
    EXPECT_TRUE(f.stream->isEstablished());
    // Closing asks the network to disconnect but reports nothing as yet; the event comes with
    // transportClosed().
    f.stream->closeTransport();
    EXPECT_EQ(f.stream->net()->disconnects, 1);
    f.stream->transportClosed(Xmpp::DISCONNECT_LOCAL);
    // A close the stream asked for itself counts as orderly, whatever reason the transport gives.
    EXPECT_EQ(f.events.downs, (std::vector<uint32_t>{Xmpp::DISCONNECT_ORDERLY}));
}

// There is no check on results: the test passes if the process survives, and a sanitizer build
// makes it stricter.
TEST(StreamCore, ArbitraryBytesAfterTheHeaderNeverCrash) {
    // A crude deterministic fuzz pass; the libFuzzer target goes further.
    uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        StreamFixture f;
        std::string bytes;
        for (int i = 0; i < 200; ++i) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every run.
            // The seed carries on between rounds, which gives each round different bytes.
            seed = seed * 1103515245u + 12345u;
            static const char alphabet[] = "<>/='\" iqmessagepresencebodyxmlns:id&;#\x80\xff";
            // The high bits are used because the low bits of such a generator repeat quickly.
            // Subtracting 1 keeps the terminator out of the choice.
            bytes += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        testing::internal::CaptureStdout();
        // The result is ignored since both outcomes are fine for random input.
        f.stream->feed(bytes);
        // Closing wherever the parser happens to be also exercises the clean-up of half-read
        // stanzas.
        f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
        testing::internal::GetCapturedStdout();
    }
}

TEST(StreamCore, LogLinesGoToTheInstalledLogger) {
    struct Lines : LoggingInterface {
        void vlog(int level, int, const char* format, va_list args) override {
            // Longer lines are cut to 299 characters by vsnprintf, which still terminates them.
            char text[300];
            vsnprintf(text, sizeof text, format, args);
            lines.push_back(std::to_string(level) + " " + text);
        }
        std::vector<std::string> lines;
    } logger;
    StreamFixture f;
    f.stream->setLogger(&logger);
    f.stream->log("value %d of %s", 5, "x");
    // Taken off before counting, so the one line expected is the one logged above.
    f.stream->setLogger(nullptr);
    ASSERT_EQ(logger.lines.size(), 1u);
    // Searches within the line instead of comparing it whole, because the level is put in front of
    // the text.
    EXPECT_NE(logger.lines[0].find("value 5 of x"), std::string::npos);
}
