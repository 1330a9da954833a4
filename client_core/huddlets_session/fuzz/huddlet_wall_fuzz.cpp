// A huddlet's wall and the huddlet session's requests, fed as on a client:
// on an established XMPP stream the wall follows its board's node on
// pubsub.example.com and has asked bridge.example.com for older messages
// (getMessages), a branding URI lookup waits for its answer, and the
// huddlet "messages" handler and the management-client handler (second
// phases) are registered; the fuzzer plays the server and the bridge.
//   Input: stanzas in chunks separated by NUL bytes. In a chunk "$0"-"$9"
//   stand for the ids of the last ten IQs the client sent, "$a"-"$j" for the
//   pubsub nodes it named in the order it first named them, "$G" for a
//   fixed GUID (a fetch or lookup session the answers may name).
//   VN_FUZZ_TRACE=1 shows what the client sent.
// The handlers check that the one fetch completes at most once and that
// the branding lookup reports exactly once (the stream's end times out a
// first phase still waiting); a wall whose fetch never ends leaks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/huddlets_session/branding_uri_lookup.h"
#include "client_core/huddlets_session/huddlet_wall.h"
#include "client_core/vn_control/message_handlers.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/src/common.h"

namespace {

using namespace ClientCore::VnControl;

constexpr char kPubsub[] = "pubsub.example.com";
constexpr char kBridge[] = "bridge.example.com";
const vn_guid kGuid = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

std::vector<std::string> g_ids;
std::vector<std::string> g_nodes;

// The value of the attribute starting at `at` (just after "name="), quoted.
bool quoted(const std::string& s, size_t at, std::string* out) {
    if (at >= s.size() || (s[at] != '\'' && s[at] != '"')) return false;
    size_t close = s.find(s[at], at + 1);
    if (close == std::string::npos) return false;
    *out = s.substr(at + 1, close - at - 1);
    return true;
}

void recordSent(const char* text, size_t length) {
    const std::string s(text, length);
    static const bool trace = std::getenv("VN_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "sent: %s\n", s.c_str());
    std::string value;
    size_t at = 0;
    while ((at = s.find("<iq", at)) != std::string::npos) {
        size_t id = s.find(" id=", at);
        size_t end = s.find('>', at);
        at += 3;
        if (id != std::string::npos && id < end && quoted(s, id + 4, &value))
            g_ids.push_back(value);
    }
    at = 0;
    while ((at = s.find(" node=", at)) != std::string::npos) {
        at += 6;
        if (quoted(s, at, &value) &&
            std::find(g_nodes.begin(), g_nodes.end(), value) == g_nodes.end())
            g_nodes.push_back(value);
    }
}

struct MemoryNetwork : Xmpp::Network {
    void release() override { delete this; }
    void connect(bool) override {}
    void startTls() override {}
    void certificateDecision(bool) override {}
    void disconnect() override {}
    void dropConnection() override {}
    void setServer(const char*, uint16_t) override {}
    void setServerSrv(const char*, uint32_t) override {}
    void setDscp(uint32_t, uint32_t) override {}
    void serverAddress(IpAddress*) override {}
    void wakeSender() override {}
    bool queueMessage(const char* text, size_t length, uint32_t) override {
        recordSent(text, length);
        return true;
    }
    uint32_t startMessage(const char* text, size_t length) override {
        partial.assign(text, length);
        return ++group;
    }
    bool appendMessage(uint32_t, const char* text, size_t length) override {
        partial.append(text, length);
        return true;
    }
    bool endMessage(uint32_t, const char* text, size_t length) override {
        partial.append(text, length);
        recordSent(partial.data(), partial.size());
        return true;
    }
    void clearQueue() override {}
    bool enableCompression() override { return false; }
    void setValidateOutgoing(bool) override {}
    void getStatistics(Xmpp::NetworkStatistics*) override {}
    void setDnsTrace(bool) override {}
    std::string partial;
    uint32_t group = 0;
};

Xmpp::Network* makeNetwork(Xmpp::Common*, MemoryAllocator*) {
    return new MemoryNetwork();
}

struct Stream : Xmpp::Common {
    Stream() : Xmpp::Common(nullptr, nullptr, 32, makeNetwork) {}
    size_t getBareJid(char* b, size_t n) override { return put(b, n, "alice@example.com"); }
    size_t getFullJid(char* b, size_t n) override { return put(b, n, "alice@example.com/desk"); }
    size_t getDomain(char* b, size_t n) override { return put(b, n, "example.com"); }
    void startStream() override {}
    void resetNegotiation() override {}
    void negotiationStartElement(const char*, int, const char*, int, const Xml::XmlAttribute*,
                                 int) override {}
    static size_t put(char* b, size_t n, const char* t) {
        size_t l = std::strlen(t) < n ? std::strlen(t) : n - 1;
        std::memcpy(b, t, l);
        b[l] = 0;
        return l;
    }
};

template <size_t N>
void terminated(const char (&field)[N]) {
    if (!std::memchr(field, 0, N)) std::abort();
}

void terminated(const char* text) {
    if (!text) return;
    volatile size_t length = std::strlen(text);
    (void)length;
}

struct Board : HuddletWallEventHandler {
    void messageReceived(const VnHuddletMessages::HuddletMessage& m,
                         const std::string& text) override {
        terminated(m.from);
        terminated(m.displayName);
        terminated(text.c_str());
    }
    void oldMessageRequestComplete() override {
        if (completed) std::abort();  // one completion per request
        completed = true;
    }
    bool completed = false;
};

// Reports arrive at most once; the stream's end times a waiting lookup out.
struct Branding : BrandingUriRequestResponseHandler {
    void brandingUriReceived(const char* location) override {
        if (!location || reports++) std::abort();
        terminated(location);
    }
    void brandingUriFailed() override {
        if (reports++) std::abort();
    }
    int reports = 0;
};

std::string substitute(const std::string& chunk, const std::string& guid) {
    std::string out;
    for (size_t i = 0; i < chunk.size(); ++i) {
        const char next = i + 1 < chunk.size() ? chunk[i + 1] : 0;
        if (chunk[i] != '$' || !next) {
            out += chunk[i];
            continue;
        }
        if (next >= '0' && next <= '9') {
            size_t back = size_t(next - '0');
            if (back < g_ids.size()) out += g_ids[g_ids.size() - 1 - back];
        } else if (next >= 'a' && next <= 'j') {
            size_t index = size_t(next - 'a');
            if (index < g_nodes.size()) out += g_nodes[index];
        } else if (next == 'G') {
            out += guid;
        } else {
            out += chunk[i];
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char header[] =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
    VnMessages::setBaseUri("urn:f");
    char guid[37] = {};
    vn_guid_format(guid, &kGuid);
    g_ids.clear();
    g_nodes.clear();
    // Outlive the stream: its end times out what is still waiting.
    Board board;
    Branding branding;
    Stream* stream = new Stream();
    stream->connectTransport(false);
    stream->notifyConnect();
    stream->input(header, sizeof header - 1);
    stream->streamEstablished();
    HuddletMessageHandlerRegistration* messages = registerHuddletMessageHandler(stream);
    MessageHandlers* management = registerMessageHandlers(stream);
    HuddletWallInterface* wall =
        createHuddletWall(&board, kGuid, stream, kBridge, kPubsub, false, false);
    wall->requestOlderMessages(nullptr, 20);
    const bool looking = startBrandingUriLookup(kGuid, &branding, stream, kBridge) != nullptr;

    const char* text = reinterpret_cast<const char*>(data);
    size_t at = 0;
    bool open = true;
    while (open && at <= size) {
        const char* end = static_cast<const char*>(std::memchr(text + at, 0, size - at));
        const size_t length = end ? size_t(end - (text + at)) : size - at;
        const std::string chunk = substitute(std::string(text + at, length), guid);
        at += length + 1;
        open = stream->input(chunk.data(), chunk.size());
    }
    stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    wall->destroy();
    unregisterMessageHandlers(management);
    unregisterHuddletMessageHandler(messages);
    stream->destroy();
    if (looking && branding.reports != 1) std::abort();
    return 0;
}
