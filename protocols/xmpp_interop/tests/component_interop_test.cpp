// The external component against a scripted server that holds it to the
// rules a strict server enforces: every stanza a component sends names its
// sender (the server ends the stream with improper-addressing otherwise),
// and every request the server sends gets an answer, long ids included.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/component.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/socket/socket_network.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/fake_server.h"

namespace {

using XmppTest::FakeServer;

const char kComponent[] = "bridge.example.test";
const char kSecret[] = "component-secret";
const char kStreamId[] = "5f2e9c01";
constexpr auto kDeadline = std::chrono::seconds(20);

// The value of attribute `name` in the first start tag of `text`, "" when
// it has none.
std::string attributeOf(const std::string& text, const std::string& name) {
    const std::string tag = text.substr(0, text.find('>'));
    for (char quote : {'"', '\''}) {
        const std::string key = " " + name + "=" + quote;
        size_t at = tag.find(key);
        if (at == std::string::npos) continue;
        at += key.size();
        return tag.substr(at, tag.find(quote, at) - at);
    }
    return {};
}

// The component's domain, or an address in it or below it.
bool ofComponent(const std::string& from) {
    const std::string domain = kComponent;
    if (from == domain) return true;
    if (from.size() <= domain.size() ||
        from.compare(from.size() - domain.size(), domain.size(), domain) != 0)
        return false;
    char before = from[from.size() - domain.size() - 1];
    return before == '@' || before == '.';
}

// What the scripted server saw, shared with the test's thread.
struct Seen {
    void add(const std::string& stanza, bool refused) {
        VnStdLock lock(mutex);
        stanzas.push_back(stanza);
        refusals += refused ? 1 : 0;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition) {
        VnStdUniqueLock lock(mutex);
        return changed.wait_for(lock.native(), kDeadline, condition);
    }
    VnStdMutex mutex;
    std::condition_variable changed;
    std::vector<std::string> stanzas;  // from their start tag on
    int refusals = 0;
};

// The component side of XEP-0114: stream header with an id, then the
// handshake digest of that id and the secret.
bool acceptHandshake(FakeServer& s) {
    if (!s.readUntil("<stream:stream") || !s.readUntil(">")) return false;
    if (!s.write(std::string("<?xml version='1.0'?><stream:stream "
                             "xmlns:stream='http://etherx.jabber.org/streams' "
                             "xmlns='jabber:component:accept' from='") +
                 kComponent + "' id='" + kStreamId + "'>"))
        return false;
    if (!s.readUntil("</handshake>")) return false;
    if (s.lastRead().find(Xmpp::componentHandshakeDigest(kStreamId, kSecret)) == std::string::npos)
        return false;
    return s.write("<handshake/>");
}

// Reads `count` IQs and records each; one whose 'from' is not of the
// component's domain ends the stream as a strict server does.
void readAddressedIqs(FakeServer& s, Seen& seen, int count) {
    for (int i = 0; i < count; ++i) {
        if (!s.readUntil("</iq>")) return;
        std::string stanza = s.lastRead().substr(s.lastRead().find("<iq"));
        bool proper = ofComponent(attributeOf(stanza, "from"));
        seen.add(stanza, !proper);
        if (!proper) {
            s.write(
                "<stream:error><improper-addressing "
                "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error></stream:stream>");
            s.close();
            return;
        }
    }
    if (s.readUntil("</stream:stream>")) s.write("</stream:stream>");
    s.waitForClose();
}

struct ComponentEvents : Xmpp::CommonEventHandler {
    void connectionUp() override {
        note([this] { ++ups; });
    }
    void connectionDown(uint32_t) override {
        note([this] { ++downs; });
    }
    void certificateFailure(uint32_t, uint32_t) override {}
    void note(const std::function<void()>& change) {
        VnStdLock lock(mutex);
        change();
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition) {
        VnStdUniqueLock lock(mutex);
        return changed.wait_for(lock.native(), kDeadline, condition);
    }
    VnStdMutex mutex;
    std::condition_variable changed;
    int ups = 0, downs = 0;
};

class ComponentAgainstStrictServer : public testing::Test {
protected:
    // Starts the script, connects the component and waits until it is up.
    void connect(std::function<void(FakeServer&)> script) {
        XmppTest::initialiseProcess();
        server.run(std::move(script));
        stream = Xmpp::createComponent(&events, kComponent, "example.test", kSecret);
        ASSERT_NE(nullptr, stream);
        stream->connect("127.0.0.1", server.port());
        ASSERT_TRUE(events.waitFor([this] { return events.ups == 1; }));
    }
    void TearDown() override {
        if (!stream) return;
        stream->disconnect();
        events.waitFor([this] { return events.downs > 0; });
        server.join();
        stream->destroy();
    }

    ComponentEvents events;
    Seen seen;
    FakeServer server;
    Xmpp::ComponentInterface* stream = nullptr;
};

TEST_F(ComponentAgainstStrictServer, RequestsAndPublishesNameTheComponentAsSender) {
    connect([this](FakeServer& s) {
        if (acceptHandshake(s)) readAddressedIqs(s, seen, 2);
    });
    const char to[] = "pubsub.example.test";
    char id[Xmpp::kIqIdLength];
    Xmpp::generateIqId(id, sizeof id);
    static const char query[] = "<query xmlns='http://jabber.org/protocol/disco#info'/>";
    ASSERT_TRUE(stream->sendIq(to, sizeof to - 1, id, sizeof id, Xmpp::IQ_GET, query,
                               sizeof query - 1, nullptr, 0));
    Xmpp::PubSubSenderInterface* node =
        stream->createPubSubSender(to, "node", nullptr, false, false);
    ASSERT_NE(nullptr, node);
    EXPECT_TRUE(node->publishItem("<x xmlns='urn:t'/>", 17, "current"));
    EXPECT_TRUE(seen.waitFor([this] { return seen.stanzas.size() == 2 || seen.refusals; }));
    node->release();
    VnStdLock lock(seen.mutex);
    EXPECT_EQ(0, seen.refusals);
    for (const std::string& stanza : seen.stanzas)
        EXPECT_EQ(kComponent, attributeOf(stanza, "from")) << stanza;
}

// The server ends the stream first: the owner's later disconnect on its own
// thread finds the receiving thread's report of the end complete.
TEST_F(ComponentAgainstStrictServer, AStreamTheServerEndedIsDisconnectedAfterItsReport) {
    connect([](FakeServer& s) {
        if (!acceptHandshake(s)) return;
        s.write("</stream:stream>");
        s.close();
    });
    ASSERT_TRUE(events.waitFor([this] { return events.downs == 1; }));
    // The failed stream becomes idle, which is reported once more.
    stream->disconnect();
    EXPECT_TRUE(events.waitFor([this] { return events.downs == 2; }));
}

TEST_F(ComponentAgainstStrictServer, ARequestWithALongIdIsAnsweredWithThatId) {
    // Servers use ids of 75 characters and more for their capability queries.
    const std::string id = "caps-" + std::string(70, '7');
    connect([this, id](FakeServer& s) {
        if (!acceptHandshake(s)) return;
        s.write("<iq type='get' id='" + id + "' from='example.test' to='" + kComponent +
                "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
        readAddressedIqs(s, seen, 1);
    });
    ASSERT_TRUE(seen.waitFor([this] { return !seen.stanzas.empty(); }));
    VnStdLock lock(seen.mutex);
    const std::string& answer = seen.stanzas[0];
    EXPECT_EQ(id, attributeOf(answer, "id")) << answer;
    EXPECT_EQ("result", attributeOf(answer, "type")) << answer;
    EXPECT_EQ("example.test", attributeOf(answer, "to")) << answer;
    EXPECT_EQ(kComponent, attributeOf(answer, "from")) << answer;
}

}  // namespace
