// The client's whole stream from connect on: negotiation (features,
// STARTTLS, SASL, compression, bind), the inflate path, and after sign-in
// the roster, discovery, ping and component-lookup handlers. The client runs
// over an in-memory transport that plays the server with the input:
//   byte 0: bit 0 STARTTLS wanted, bit 1 plain sign-in allowed, bit 2 the
//           harness deflates what follows compression itself (otherwise the
//           input's own bytes are inflated), bit 3 the TLS check fails,
//           bit 4 the user accepts the certificate anyway;
//   then the server's chunks, separated by NUL bytes. In a chunk "$0"-"$9"
//   stand for the ids of the last ten IQs the client sent ($0 the newest),
//   so that answers can name the requests they answer.
// Transport events come as the socket transport sends them: the connection
// and the TLS outcome before the next chunk, received bytes through the
// inflater once compression is on, a closed connection ends the run.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/xmpp/client.h"
#include "protocols/xmpp/component_lookup.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/service_discovery.h"
#include "protocols/xmpp/socket/src/zlib_stream.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/testing/null_network.h"

namespace {

class MemoryNetwork;
Xmpp::Common* g_stream = nullptr;
MemoryNetwork* g_network = nullptr;

class MemoryNetwork : public XmppTesting::NullNetwork {
public:
    void connect(bool tlsFirst) override {
        connectPending = true;
        (void)tlsFirst;
    }
    void startTls() override { tlsPending = true; }
    void disconnect() override { closed = true; }
    void dropConnection() override { closed = true; }
    bool queueMessage(const char* text, size_t length, uint32_t) override {
        record(std::string(text, length));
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
        record(partial);
        partial.clear();
        return true;
    }
    bool enableCompression() override { return zlib.start(); }
    void getStatistics(Xmpp::NetworkStatistics* out) override {
        if (out) std::memset(out, 0, sizeof *out);
    }

    // Remembers the id of every IQ the client sends. VN_FUZZ_TRACE=1 shows
    // what was sent, for writing seeds.
    void record(const std::string& text) {
        static const bool trace = std::getenv("VN_FUZZ_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "sent: %s\n", text.c_str());
        size_t at = 0;
        while ((at = text.find("<iq", at)) != std::string::npos) {
            size_t id = text.find(" id=", at);
            size_t end = text.find('>', at);
            at += 3;
            if (id == std::string::npos || id > end || id + 5 > text.size()) continue;
            const char quote = text[id + 4];
            size_t close = text.find(quote, id + 5);
            if (close == std::string::npos) continue;
            ids.push_back(text.substr(id + 5, close - id - 5));
        }
    }

    Xmpp::ZlibStreamPair zlib;
    std::vector<std::string> ids;
    std::string partial;
    uint32_t group = 0;
    bool connectPending = false;
    bool tlsPending = false;
    bool closed = false;
};

Xmpp::Network* memoryTransport(Xmpp::Common* stream, MemoryAllocator*) {
    g_stream = stream;
    g_network = new MemoryNetwork();
    return g_network;
}

struct Events : Xmpp::CommonEventHandler {
    void connectionUp() override { ++ups; }
    void connectionDown(uint32_t) override { ++downs; }
    void certificateFailure(uint32_t, uint32_t) override {}
    int ups = 0;
    int downs = 0;
};

struct Roster : Xmpp::RosterEventHandler {
    void itemReceived(const char* jid, size_t length, const char* name, size_t nameLength, uint32_t,
                      const char* const*, uint32_t) override {
        touch(jid, length);
        touch(name, nameLength);
    }
    void subscriptionPending(const char* jid, size_t length) override { touch(jid, length); }
    void rosterComplete() override {}
    void rosterRequested() override {}
    void connectionDown(uint32_t) override {}
    static void touch(const char* p, size_t n) {
        volatile char sink = 0;
        for (size_t i = 0; i < n; ++i) sink = sink + p[i];
    }
};

struct Disco : Xmpp::ServiceDiscoveryResponseHandler {
    void infoReceived(const char*, size_t, const char*, size_t, const Xmpp::DiscoIdentity* ids,
                      uint32_t identityCount, const char (*features)[128],
                      uint32_t featureCount) override {
        for (uint32_t i = 0; i < identityCount; ++i)
            Roster::touch(ids[i].name, strlen(ids[i].name));
        for (uint32_t i = 0; i < featureCount; ++i) Roster::touch(features[i], strlen(features[i]));
    }
    void itemReceived(const char* from, size_t fromLength, const char*, size_t, const char* jid,
                      size_t jidLength, const char*, size_t, const char*, size_t) override {
        Roster::touch(from, fromLength);
        Roster::touch(jid, jidLength);
    }
    void queryFailed() override {}
    void itemsComplete(const char*, size_t, const char*, size_t) override {}
};

struct Lookup : Xmpp::ComponentLookupResponseHandler {
    void componentFound(const char* jid, size_t length) override { Roster::touch(jid, length); }
    void lookupComplete() override { ++completions; }
    void requestFailed() override {}
    int completions = 0;
};

struct Pong : Xmpp::IqResponseHandler {
    void responseComplete() override {}
};

// Deflates the harness's own text so that a compressed stream carries XML
// the fuzzer wrote.
struct Deflater {
    Deflater() { started = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~Deflater() {
        if (started) deflateEnd(&z);
    }
    std::string run(const std::string& text) {
        std::string out;
        if (!started) return out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        unsigned char area[4096];
        do {
            z.next_out = area;
            z.avail_out = sizeof area;
            deflate(&z, Z_SYNC_FLUSH);
            out.append(reinterpret_cast<char*>(area), sizeof area - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    }
    z_stream z{};
    bool started = false;
};

std::string withIds(const std::string& chunk, const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] == '$' && i + 1 < chunk.size() && chunk[i + 1] >= '0' && chunk[i + 1] <= '9') {
            size_t back = size_t(chunk[i + 1] - '0');
            if (back < ids.size()) out += ids[ids.size() - 1 - back];
            ++i;
        } else {
            out += chunk[i];
        }
    }
    return out;
}

// One received chunk as the socket transport hands it on; false when the
// stream wants the connection closed.
bool deliver(MemoryNetwork& net, const std::string& chunk, Deflater& deflater, bool deflateOwn) {
    if (!net.zlib.inflating()) return g_stream->input(chunk.data(), chunk.size());
    const std::string wire = deflateOwn ? deflater.run(chunk) : chunk;
    int error = 0;
    auto result = net.zlib.inflate(
        wire.data(), wire.size(),
        [](const char* out, size_t produced) { return g_stream->input(out, produced); }, &error);
    if (result == Xmpp::ZlibStreamPair::InflateResult::Ok) return true;
    if (result != Xmpp::ZlibStreamPair::InflateResult::Refused) g_stream->setInflateFailed();
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    Events events;
    Xmpp::ClientOptions options;
    options.network = memoryTransport;
    options.allowPlainConnection = (flags & 2) != 0;
    Xmpp::ClientInterface* client = Xmpp::createClient(&events, nullptr, 32, options);
    if (!client) return 0;
    Xmpp::Common* stream = g_stream;
    MemoryNetwork* net = g_network;
    client->setJid("alice@example.com/desk");
    client->setPassword("secret");
    Roster rosterEvents;
    Xmpp::RosterInterface* roster = client->createRoster(&rosterEvents);
    Disco disco;
    Lookup lookupEvents;
    Pong pong;
    Xmpp::ComponentLookupInterface* lookup = nullptr;
    Xmpp::PingerInterface* pinger = nullptr;
    bool asked = false;
    Deflater deflater;

    client->connect((flags & 1) != 0);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    size_t at = 0;
    bool open = true;
    while (open && at <= length && !net->closed) {
        const char* end = static_cast<const char*>(std::memchr(text + at, 0, length - at));
        const size_t chunkLength = end ? size_t(end - (text + at)) : length - at;
        std::string chunk = withIds(std::string(text + at, chunkLength), net->ids);
        at += chunkLength + 1;
        if (net->connectPending) {
            net->connectPending = false;
            stream->notifyConnect();
        }
        if (net->tlsPending) {
            // The handshake's outcome, then (accepted) the upgraded
            // connection is reported as a new one; a refusal ends it.
            net->tlsPending = false;
            bool accepted = true;
            if (flags & 8) {
                stream->notifyTlsNegotiationComplete(1, 18);  // untrusted chain
                accepted = (flags & 16) != 0;
                client->certificateDecision(accepted);
            } else {
                stream->notifyTlsNegotiationComplete(0, 0);
            }
            if (!accepted) break;
            stream->notifyConnect();
        }
        open = deliver(*net, chunk, deflater, (flags & 4) != 0);
        // Once signed in, ask what the desktop asks: discovery of the
        // server, a ping and a component lookup; their answers follow.
        if (events.ups > 0 && !asked) {
            asked = true;
            client->sendDiscoInfoQuery("example.com", 11, nullptr, 0, &disco);
            client->sendDiscoItemsQuery("example.com", 11, nullptr, 0, &disco);
            pinger = client->createPing();
            if (pinger) pinger->sendPing(nullptr, &pong);
            lookup = client->startComponentLookup(&lookupEvents, "conference", "text", nullptr);
            if (lookup && !lookup->start()) {
                delete lookup;
                lookup = nullptr;
            }
        }
    }
    // The transport reports the end of its connection once, also when the
    // stream asked for it.
    stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    stream->resetParser();
    client->disconnect();
    delete pinger;
    if (roster) roster->destroy();
    // Destroying the stream times out what is still awaited, so a lookup
    // started is complete afterwards and only then deleted, as its users do.
    client->destroy();
    if (lookup && lookupEvents.completions != 1) {
        std::fprintf(stderr, "component lookup ended %d times\n", lookupEvents.completions);
        std::abort();
    }
    delete lookup;
    return 0;
}
