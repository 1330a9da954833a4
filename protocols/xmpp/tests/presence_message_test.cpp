/*
 * Feeds raw XML to a stream built by StreamFixture and checks what comes out on both sides: the
 * callbacks for incoming presence and chat messages, and the text of the stanzas the stream
 * writes. Two recording handlers copy the callback arguments into members, and the tests compare
 * these after feed returns, so they rely on delivery happening inside feed. Outgoing text is read
 * back through net(), which keeps the stanzas sent. A handler is installed before the first feed
 * and cleared at the end of its test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

// The callback arguments are copied into strings at once, so the checks made after feed don't
// depend on how long the stream keeps its buffers.
struct Presences : Xmpp::PresenceEventHandler {
    struct Seen {
        std::string bare, resource;
        // Kept apart from the resource string, because a null resource is stored there as "" and
        // the difference would be lost.
        bool resourceNull;
        uint32_t show;
        int priority;
        std::string status, capsVer;
    };
    void subscriptionRequest(const char* from, size_t fromLength, const char* id,
                             size_t idLength) override {
        requests.push_back(std::string(from, fromLength) + " " + std::string(id, idLength));
    }
    // caps is read without a null check, so the stream has to pass a CapsInfo even for a presence
    // that carries no c element, as with the later stanzas in the first test.
    void presenceReceived(const char* bare, size_t bareLength, const char* resource,
                          size_t resourceLength, const Xmpp::PresenceDetails* d,
                          const Xmpp::CapsInfo* caps) override {
        seen.push_back({std::string(bare, bareLength),
                        resource ? std::string(resource, resourceLength) : "",
                        resource == nullptr && resourceLength == 0, d->show, d->priority, d->status,
                        caps->ver});
    }
    std::vector<Seen> seen;
    std::vector<std::string> requests;
};

// Both callbacks append to the one order vector, which is how a test can tell whether a chat state
// came before or after the message of the same stanza.
struct Messages : Xmpp::MessageEventHandler {
    void messageReceived(const char* from, size_t fromLength, const char*, size_t, const char* id,
                         size_t idLength, uint32_t type, char* body, size_t bodyLength,
                         char* subject, size_t subjectLength, char* thread, size_t threadLength,
                         int64_t stamp) override {
        order.push_back("message");
        this->from.assign(from, fromLength);
        this->id.assign(id, idLength);
        this->type = type;
        // A missing text arrives as null and is stored as "". It must then have length 0, since
        // assign reads bodyLength bytes from whichever pointer it gets.
        this->body.assign(body ? body : "", bodyLength);
        this->subject.assign(subject ? subject : "", subjectLength);
        this->thread.assign(thread ? thread : "", threadLength);
        this->stamp = stamp;
        // The three texts belong to the handler once it is called, and it must release them with
        // free after copying. The sender address and id are only copied.
        free(body);
        free(subject);
        free(thread);
    }
    void chatStateReceived(const char*, size_t, uint32_t state) override {
        order.push_back("state " + std::to_string(state));
    }
    std::vector<std::string> order;
    std::string from, id, body, subject, thread;
    uint32_t type = 99;
    int64_t stamp = 0;
};

}  // namespace

TEST(Presence, AvailableAndUnavailableDetails) {
    StreamFixture f;
    Presences p;
    f.stream->setPresenceEventHandler(&p);
    f.stream->feed(
        "<presence from='a@b/r'><c xmlns='http://jabber.org/protocol/caps' "
        "hash='sha-1' node='n' ver='V='/></presence>");
    f.stream->feed("<presence from='a@b' type='unavailable'/>");
    // The entity in the status splits its character data, so "busy & away" also checks that the
    // pieces are joined in order.
    f.stream->feed(
        "<presence from='a@b/r'><show>dnd</show><priority>-5</priority>"
        "<status>busy &amp; away</status></presence>");
    // Text that isn't a number gives priority 0, and the presence is still delivered.
    f.stream->feed("<presence from='a@b/r'><priority>x</priority></presence>");
    // 300 lies outside the -128 to 127 that XMPP allows. It is reported as 0, not clamped to 127,
    // and the show element after it is still read.
    f.stream->feed("<presence from='a@b/r'><priority>300</priority><show>away</show></presence>");
    // Neither this stanza nor the next reaches presenceReceived: one is a subscription answer, the
    // other has an address with two @ signs. That is why seven feeds leave five entries.
    f.stream->feed("<presence from='a@b/r' type='subscribed'/>");
    f.stream->feed("<presence from='a@b@c/r'/>");
    // A fatal check, because the lines below index into seen.
    ASSERT_EQ(p.seen.size(), 5u);
    EXPECT_EQ(p.seen[0].bare, "a@b");
    EXPECT_EQ(p.seen[0].resource, "r");
    EXPECT_EQ(p.seen[0].show, Xmpp::SHOW_AVAILABLE);
    EXPECT_EQ(p.seen[0].priority, 0);
    EXPECT_EQ(p.seen[0].capsVer, "V=");
    EXPECT_EQ(p.seen[1].show, Xmpp::SHOW_NONE);
    EXPECT_TRUE(p.seen[1].resourceNull);
    EXPECT_EQ(p.seen[2].show, Xmpp::SHOW_DND);
    EXPECT_EQ(p.seen[2].priority, -5);
    EXPECT_EQ(p.seen[2].status, "busy & away");
    EXPECT_EQ(p.seen[3].priority, 0);
    EXPECT_EQ(p.seen[4].priority, 0);
    EXPECT_EQ(p.seen[4].show, Xmpp::SHOW_AWAY);
    // A subscribe goes to the other callback. Comparing the whole vector also shows that the
    // earlier 'subscribed' stanza made no request.
    f.stream->feed("<presence from='x@y' id='s1' type='subscribe'/>");
    EXPECT_EQ(p.requests, (std::vector<std::string>{"x@y s1"}));
    // p is declared after f and so is destroyed first. Clearing the handler keeps the stream from
    // holding a pointer to a dead object during its own teardown.
    f.stream->setPresenceEventHandler(nullptr);
}

// A status text in many pieces fills its field to the brim and no further;
// the next presence's fields start empty again.
TEST(Presence, LongStatusIsCutAndTheNextPresenceStartsAfresh) {
    StreamFixture f;
    Presences p;
    f.stream->setPresenceEventHandler(&p);
    std::string pieces, text;
    // Each round adds three characters once decoded, 300 in all, which is more than the 255 that
    // are kept. The cut falls after 85 full rounds.
    for (int i = 0; i < 100; ++i) {
        pieces += "ab&amp;";  // two pieces of character data each
        text += "ab&";
    }
    // Show and priority come after the overlong status, so the checks below also prove that
    // cutting the text doesn't disturb the elements that follow.
    f.stream->feed("<presence from='a@b/r'><status>" + pieces +
                   "</status><show>xa</show><priority>1</priority>"
                   "</presence>");
    f.stream->feed("<presence from='a@b/r'><status>short</status><show>chat</show></presence>");
    ASSERT_EQ(p.seen.size(), 2u);
    EXPECT_EQ(p.seen[0].status, text.substr(0, 255));
    EXPECT_EQ(p.seen[0].show, Xmpp::SHOW_XA);
    EXPECT_EQ(p.seen[0].priority, 1);
    EXPECT_EQ(p.seen[1].status, "short");
    EXPECT_EQ(p.seen[1].show, Xmpp::SHOW_CHAT);
    // The second stanza has no priority; a 1 here would be left over from the first.
    EXPECT_EQ(p.seen[1].priority, 0);
    f.stream->setPresenceEventHandler(nullptr);
}

TEST(Presence, WritersEscapeAndFollowTheShowValue) {
    StreamFixture f;
    // The final false selects "unsubscribed". The lengths count raw characters, before escaping
    // makes the text longer.
    ASSERT_TRUE(f.stream->sendPresenceSubscribed("a\"@b", 4, "i<", 2, false));
    EXPECT_EQ(f.stream->net()->last(),
              "<presence to=\"a&quot;@b\" id=\"i&lt;\" type=\"unsubscribed\" />");
    ASSERT_TRUE(f.stream->sendPresenceProbe("a@b", 3, "1", 1));
    EXPECT_EQ(attributeOf(f.stream->net()->last(), "type"), "probe");
    ASSERT_TRUE(f.stream->sendUnavailablePresence());
    EXPECT_EQ(f.stream->net()->last(), "<presence type=\"unavailable\"/>");
    size_t before = f.stream->net()->count();
    // SHOW_NONE queues no stanza, so the count must stay as it was.
    f.stream->setPresenceStatus(Xmpp::SHOW_NONE, "x");
    EXPECT_EQ(f.stream->net()->count(), before);
    f.stream->setPresenceStatus(Xmpp::SHOW_AWAY, "fish & chips");
    std::string own = f.stream->net()->last();
    // Position 0 makes this a prefix check. The attributes of the c element that follows are left
    // open.
    EXPECT_EQ(own.find("<presence><show>away</show><status>fish &amp; chips</status><c "), 0u)
        << own;
}

// The stream sets its presence on the receive thread when it comes up while
// the application may send it again (a feature added with announceNow): the
// last presence queued is always the last one set.
TEST(Presence, OwnPresenceSetAndResentFromTwoThreadsEndsWithTheLastSet) {
    StreamFixture f;
    // Set before the thread starts, so the first resend already has a status to send.
    f.stream->setPresenceStatus(Xmpp::SHOW_AWAY, "0");
    std::atomic<bool> setting{true};
    std::thread resender([&] {
        while (setting.load()) f.stream->sendPresenceStatus();
    });
    // A resend that picked up "299" but queued it after the set of "300" would leave the older
    // text last. Reading the status and queueing it therefore have to be one step with respect to
    // the setter.
    for (int i = 1; i <= 300; ++i)
        f.stream->setPresenceStatus(Xmpp::SHOW_AWAY, std::to_string(i).c_str());
    setting.store(false);
    // Only after the join is no resend in flight, so the last stanza read below is final.
    resender.join();
    std::string last = f.stream->net()->last();
    EXPECT_EQ(last.find("<presence><show>away</show><status>300</status>"), 0u) << last;
}

TEST(Messages, TypeNamesMapToTheirValues) {
    StreamFixture f;
    Messages m;
    f.stream->setMessageEventHandler(&m);
    // A missing type means normal, and so does an unknown one. The near misses show that the match
    // is case-sensitive and covers the whole name: 'cha' and 'chats' are both rejected.
    const struct {
        const char* attribute;
        uint32_t expected;
    } cases[] = {
        {"", Xmpp::CHAT_TYPE_NORMAL},
        {" type='normal'", Xmpp::CHAT_TYPE_NORMAL},
        {" type='chat'", Xmpp::CHAT_TYPE_CHAT},
        {" type='error'", Xmpp::CHAT_TYPE_ERROR},
        {" type='groupchat'", Xmpp::CHAT_TYPE_GROUPCHAT},
        {" type='headline'", Xmpp::CHAT_TYPE_HEADLINE},
        {" type='Chat'", Xmpp::CHAT_TYPE_NORMAL},
        {" type='chats'", Xmpp::CHAT_TYPE_NORMAL},
        {" type='cha'", Xmpp::CHAT_TYPE_NORMAL},
        {" type='headlines'", Xmpp::CHAT_TYPE_NORMAL},
    };
    for (const auto& c : cases) {
        // Reset for each case, so that a callback that never ran can't pass on the value left by
        // the case before.
        m.type = 99;
        f.stream->feed(std::string("<message from='a@b/r'") + c.attribute +
                       "><body>x</body></message>");
        EXPECT_EQ(m.type, c.expected) << c.attribute;
    }
    f.stream->setMessageEventHandler(nullptr);
}

TEST(Messages, BodyDelayAndChatStates) {
    StreamFixture f;
    Messages m;
    f.stream->setMessageEventHandler(&m);
    f.stream->feed(
        "<message from='a@b/r' id='m1' type='chat'><composing "
        "xmlns='http://jabber.org/protocol/chatstates'/><body>hi &lt;3</body>"
        "<subject>s</subject><thread>t</thread><delay xmlns='urn:xmpp:delay' "
        "stamp='2015-03-01T10:00:00-02:00'/></message>");
    // The state is reported ahead of the message. Subject, thread and delay follow the body in the
    // XML yet arrive in the same call, so the message is delivered only once they have been read.
    EXPECT_EQ(m.order, (std::vector<std::string>{"state 4", "message"}));
    EXPECT_EQ(m.body, "hi <3");
    EXPECT_EQ(m.subject, "s");
    EXPECT_EQ(m.thread, "t");
    EXPECT_EQ(m.type, Xmpp::CHAT_TYPE_CHAT);
    EXPECT_EQ(m.stamp, 1425211200);  // 2015-03-01T12:00:00Z
    m.order.clear();
    // A stanza with only a chat state must not produce an empty message.
    f.stream->feed(
        "<message from='a@b/r'><paused xmlns='http://jabber.org/protocol/chatstates'/>"
        "</message>");
    EXPECT_EQ(m.order, (std::vector<std::string>{"state 5"}));
    f.stream->setMessageEventHandler(nullptr);
}

TEST(Messages, DelayStamps) {
    // Offsets are subtracted to reach UTC: 10:00 at -02:00 is 12:00Z, and 10:00 at +01:30 is
    // 08:30Z. The fraction .123 is dropped. Every malformed text gives 0, including one without a
    // zone or with a cut-off offset.
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {{"2015-03-01T10:00:00-02:00", 1425211200},
                 {"2015-03-01T10:00:00.123Z", 1425204000},
                 {"2015-03-01T10:00:00+01:30", 1425198600},
                 {"2015-03-01T10:00:00", 0},
                 {"2015-03-01 10:00:00Z", 0},
                 {"2015-0x-01T10:00:00Z", 0},
                 {"2015-03-01T10:00:00+1", 0},
                 {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Xmpp::parseDelayStamp(c.text, strlen(c.text)), c.seconds) << c.text;
}

TEST(Messages, LargeBodyIsCutAtACharacterBoundary) {
    StreamFixture f;
    Messages m;
    f.stream->setMessageEventHandler(&m);
    // Two-byte characters, offset by one byte so the cap falls inside one.
    std::string body = "x";
    // Just under the stanza bound: the text cap, not the stream, cuts it.
    while (body.size() < 900 * 1024) body += "\xc3\xa9";
    // The notice about the cut goes to standard output, so the capture has to surround the feed.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(f.stream->feed("<message from='a@b/r'><body>" + body + "</body></message>"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Message body cut at 65535 bytes"), std::string::npos) << out.substr(0, 200);
    // 65535 bytes are the single "x" plus 32767 two-byte characters. One byte more would be the
    // first half of the next character.
    EXPECT_EQ(m.body.size(), 65535u);
    EXPECT_EQ(m.body, body.substr(0, 65535));
    f.stream->setMessageEventHandler(nullptr);
}

TEST(Messages, WithoutHandlerTextsAreFreedWhenAPubSubRegistrationExists) {
    StreamFixture f;
    // Overrides just enough to be instantiated; the test is about the chat text, which no handler
    // takes.
    struct Quiet : Xmpp::PubSubReceiverHandler {
        void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*,
                          int) override {}
        void endDocument() override {}
        void parseAborted() override {}
        void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t, const char*,
                       size_t) override {}
    } receiver;
    auto* reg = f.stream->subscribePubSub(&receiver, "n", nullptr, 0);
    EXPECT_TRUE(f.stream->feed("<message from='a@b'><body>lost</body></message>"));
    EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);  // read, freed (ASan checks leaks)
    f.stream->unsubscribePubSub(reg, false);
}

TEST(Messages, SendEscapesTheBodyAndFailsWhenDown) {
    StreamFixture f;
    std::string body(3000, 'a');
    body += "<&>";
    // A body length of 0 makes the stream take the length from the terminated string: all 3003
    // characters are sent. The null first argument leaves no trace in the stanza.
    ASSERT_TRUE(f.stream->sendMessage(nullptr, 0, "b@c", 3, Xmpp::CHAT_TYPE_CHAT, body.c_str(), 0));
    EXPECT_EQ(f.stream->net()->last(), "<message to=\"b@c\" type=\"chat\"><body>" +
                                           std::string(3000, 'a') +
                                           "&lt;&amp;&gt;</body></message>");
    // Once the transport has closed, sending reports failure through its return value.
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    EXPECT_FALSE(f.stream->sendMessage(nullptr, 0, "b@c", 3, 0, "x", 1));
}
