// The external component: its handshake text, and its conduct towards a
// server that holds it to the rules a strict one enforces (every stanza a
// component sends names its sender; every request gets an answer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/xmpp/component.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/pubsub.h"

namespace {

TEST(ComponentHandshake, DigestIsSha1OfStreamIdAndSecretInLowerHex) {
    EXPECT_EQ("d62c102bb7ce4e5e094c3849193cfb234b8046c8",
              Xmpp::componentHandshakeDigest("3BF96D75", "PrivateKey"));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Xmpp::componentHandshakeDigest("", ""));
}

constexpr auto kDeadline = std::chrono::seconds(10);
const char kComponent[] = "bridge.example.test";
const char kSecret[] = "component-secret";
const char kStreamId[] = "5f2e9c01";

// The value of attribute `name` in the start tag `tag`; false when absent.
bool attributeValue(const std::string& tag, const std::string& name, std::string* value) {
    for (char quote : {'"', '\''}) {
        std::string key = " " + name + "=" + quote;
        size_t at = tag.find(key);
        if (at == std::string::npos) continue;
        size_t start = at + key.size();
        size_t end = tag.find(quote, start);
        if (end == std::string::npos) return false;
        *value = tag.substr(start, end - start);
        return true;
    }
    return false;
}

// A component's server on loopback, one connection at a time: the
// XEP-0114 handshake, then every stanza's start tag is recorded and one
// without a 'from' of the component's domain ends the stream with
// improper-addressing, as a strict server does.
class StrictComponentServer {
public:
    StrictComponentServer() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 4) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~StrictComponentServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    uint16_t port() const { return m_port; }

    // Sends text to the component once its handshake was accepted.
    void sendWhenAccepted(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outgoing += text;
    }
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, condition);
    }
    // Read under the lock, in waitFor's condition or after the component ended.
    std::vector<std::string> stanzas;  // start tags after the handshake
    int handshakes = 0;
    int refusals = 0;

private:
    void run() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0) continue;
            serve(connection);
            close(connection);
        }
    }

    void serve(int connection) {
        std::string in;
        bool header = false, accepted = false;
        size_t scanned = 0;
        while (!m_stop) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (accepted && !m_outgoing.empty()) {
                    write(connection, m_outgoing);
                    m_outgoing.clear();
                }
            }
            pollfd p{connection, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            in.append(buffer, static_cast<size_t>(n));
            if (!header && in.find("<stream:stream") != std::string::npos &&
                in.find('>', in.find("<stream:stream")) != std::string::npos) {
                header = true;
                write(connection,
                      "<?xml version='1.0'?><stream:stream "
                      "xmlns:stream='http://etherx.jabber.org/streams' "
                      "xmlns='jabber:component:accept' from='" +
                          std::string(kComponent) + "' id='" + kStreamId + "'>");
            }
            size_t end = in.find("</handshake>");
            if (header && !accepted && end != std::string::npos) {
                size_t start = in.find("<handshake>") + 11;
                if (in.substr(start, end - start) !=
                    Xmpp::componentHandshakeDigest(kStreamId, kSecret)) {
                    write(connection,
                          "<stream:error><not-authorized "
                          "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                          "</stream:stream>");
                    return;
                }
                accepted = true;
                scanned = end;
                write(connection, "<handshake/>");
                note([this] { ++handshakes; });
            }
            if (accepted && !checkStanzas(connection, in, &scanned)) return;
            if (accepted && in.find("</stream:stream>") != std::string::npos) {
                write(connection, "</stream:stream>");
                return;
            }
        }
    }

    // Records the stanza start tags that arrived; false when one had no
    // proper 'from' (the stream was ended).
    bool checkStanzas(int connection, const std::string& in, size_t* scanned) {
        for (;;) {
            size_t at = std::string::npos;
            for (const char* name : {"<iq", "<message", "<presence"}) {
                size_t found = in.find(name, *scanned);
                size_t after = found + std::strlen(name);
                if (found != std::string::npos && after < in.size() &&
                    (in[after] == ' ' || in[after] == '>' || in[after] == '/') && found < at)
                    at = found;
            }
            size_t tagEnd = at == std::string::npos ? at : in.find('>', at);
            if (tagEnd == std::string::npos) return true;
            std::string tag = in.substr(at, tagEnd + 1 - at);
            *scanned = tagEnd + 1;
            std::string from;
            bool proper = attributeValue(tag, "from", &from) &&
                          (from == kComponent || endsWith(from, std::string("@") + kComponent) ||
                           endsWith(from, std::string(".") + kComponent));
            note([&] {
                stanzas.push_back(tag);
                if (!proper) ++refusals;
            });
            if (!proper) {
                write(connection,
                      "<stream:error><improper-addressing "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                      "</stream:stream>");
                return false;
            }
        }
    }

    static bool endsWith(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    static void write(int connection, const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(connection, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void note(const std::function<void()>& change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        m_changed.notify_all();
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_outgoing;  // m_mutex
    std::thread m_thread;    // last: starts after the rest is made
};

struct ComponentEvents : Xmpp::CommonEventHandler {
    void connectionUp() override {
        note([this] { ++ups; });
    }
    void connectionDown(uint32_t) override {
        note([this] { ++downs; });
    }
    void certificateFailure(uint32_t, uint32_t) override {}
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kDeadline, condition);
    }
    void note(const std::function<void()>& change) {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int ups = 0, downs = 0;
};

class ComponentAgainstStrictServer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        vn_network_startup();
        network_socket_initialise(nullptr, nullptr);
        dns_resolver_async_create_global();
        Ssl::initialise(false, false, nullptr);
    }
    void SetUp() override {
        ASSERT_NE(0, server.port());
        stream = Xmpp::createComponent(&events, kComponent, "example.test", kSecret);
        ASSERT_NE(nullptr, stream);
        stream->connect("127.0.0.1", server.port());
        ASSERT_TRUE(events.waitFor([this] { return events.ups == 1; }));
    }
    void TearDown() override {
        if (!stream) return;
        int downs = events.downs;
        stream->disconnect();
        events.waitFor([&] { return events.downs > downs; });
        stream->destroy();
    }

    StrictComponentServer server;
    ComponentEvents events;
    Xmpp::ComponentInterface* stream = nullptr;
};

TEST_F(ComponentAgainstStrictServer, RequestsAndPublishesNameTheComponentAsSender) {
    const char to[] = "pubsub.example.test";
    char id[Xmpp::kIqIdLength];
    Xmpp::generateIqId(id, sizeof id);
    static const char query[] = "<query xmlns='http://jabber.org/protocol/disco#info'/>";
    ASSERT_TRUE(stream->sendIq(to, sizeof to - 1, id, sizeof id, Xmpp::IQ_GET, query,
                               sizeof query - 1, nullptr, 0));
    Xmpp::PubSubSenderInterface* node =
        stream->createPubSubSender(to, "node", nullptr, false, false);
    ASSERT_NE(nullptr, node);
    ASSERT_TRUE(node->publishItem("<x xmlns='urn:t'/>", 17, "current"));
    EXPECT_TRUE(server.waitFor([this] { return server.stanzas.size() >= 2; }));
    node->release();
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(0, events.downs);
}

TEST_F(ComponentAgainstStrictServer, ARequestWithALongIdIsAnsweredWithThatId) {
    const std::string id = "caps-" + std::string(70, '7');
    server.sendWhenAccepted("<iq type='get' id='" + id + "' from='example.test' to='" + kComponent +
                            "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    std::string answer;
    EXPECT_TRUE(server.waitFor([&] {
        for (const std::string& tag : server.stanzas) {
            std::string value;
            if (attributeValue(tag, "id", &value) && value == id) answer = tag;
        }
        return !answer.empty();
    }));
    std::string value;
    EXPECT_TRUE(attributeValue(answer, "type", &value) && value == "result") << answer;
    EXPECT_TRUE(attributeValue(answer, "to", &value) && value == "example.test") << answer;
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(0, events.downs);
}

}  // namespace
