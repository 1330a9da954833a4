// The Jingle stack's IQ handling, reached as on a client: the stack is
// registered on an established XMPP stream and the input plays the peer.
//   byte 0: bit 0 the client first calls peer@example.com/r (so that
//           answers to its session-initiate are read), bit 1 the provider
//           refuses incoming calls, bit 2 the client ends its call at the end;
//   then stanzas in chunks separated by NUL bytes, fed to the stream. "$0"-
//   "$9" in a chunk stand for the ids of the last ten IQs the client sent,
//   "$s" for the last session id it sent. VN_FUZZ_TRACE=1 shows what it sent.
// The provider takes every description it is given and checks that a call
// it was told about ends at most once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/session_description/sdp.h"
#include "protocols/jingle/jingle_stack.h"
#include "protocols/xmpp/src/common.h"

namespace {

std::vector<std::string>* g_ids = nullptr;
std::string g_sid;

void recordIds(const char* text, size_t length) {
    const std::string s(text, length);
    static const bool trace = std::getenv("VN_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "sent: %s\n", s.c_str());
    size_t sid = s.find(" sid=");
    if (sid != std::string::npos && sid + 6 < s.size()) {
        size_t close = s.find(s[sid + 5], sid + 6);
        if (close != std::string::npos) g_sid = s.substr(sid + 6, close - sid - 6);
    }
    size_t at = 0;
    while (g_ids && (at = s.find("<iq", at)) != std::string::npos) {
        size_t id = s.find(" id=", at);
        size_t end = s.find('>', at);
        at += 3;
        if (id == std::string::npos || id > end || id + 5 > s.size()) continue;
        size_t close = s.find(s[id + 4], id + 5);
        if (close != std::string::npos) g_ids->push_back(s.substr(id + 5, close - id - 5));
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
        recordIds(text, length);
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
        recordIds(partial.data(), partial.size());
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

// Stands for the client's per-call objects: only their addresses are used.
ClientCore::Jingle::CallChanges* ownerFor(uint32_t handle) {
    return reinterpret_cast<ClientCore::Jingle::CallChanges*>(uintptr_t(0x1000) + handle * 16);
}

struct Provider : Xmpp::Jingle::CallControlProvider {
    bool incomingCall(uint32_t handle, ClientCore::Jingle::CallChanges** owner) override {
        if (refuse) return false;
        *owner = ownerFor(handle);
        ended[*owner] = 0;
        return true;
    }
    void callAccepted(ClientCore::Jingle::CallChanges*) override {}
    void newSessionDescription(ClientCore::Jingle::CallChanges*,
                               SessionDescription* description) override {
        SessionDescription::destroy(description);
    }
    void callInformationChanged(ClientCore::Jingle::CallChanges*) override {}
    void callEnded(ClientCore::Jingle::CallChanges* owner, uint32_t) override {
        if (++ended[owner] > 1) std::abort();  // a call ends once
    }
    bool isPeerAllowed(const char*, size_t) override { return true; }
    bool refuse = false;
    std::map<ClientCore::Jingle::CallChanges*, int> ended;
};

SessionDescription* localDescription() {
    static const char sdp[] =
        "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
        "m=audio 5004 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "m=video 5006 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    char scratch[512];
    SdpParser parser(scratch, sizeof scratch);
    if (!parser.feed(sdp, sizeof sdp - 1) || !parser.finish()) return nullptr;
    return parser.take();
}

std::string withIds(const std::string& chunk, const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] == '$' && i + 1 < chunk.size() && chunk[i + 1] >= '0' && chunk[i + 1] <= '9') {
            size_t back = size_t(chunk[i + 1] - '0');
            if (back < ids.size()) out += ids[ids.size() - 1 - back];
            ++i;
        } else if (chunk[i] == '$' && i + 1 < chunk.size() && chunk[i + 1] == 's') {
            out += g_sid;
            ++i;
        } else {
            out += chunk[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static SessionDescription* description = localDescription();
    static const char header[] =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
    const uint8_t flags = data[0];
    std::vector<std::string> ids;
    g_ids = &ids;
    g_sid.clear();
    Stream* stream = new Stream();
    stream->connectTransport(false);
    stream->notifyConnect();
    stream->input(header, sizeof header - 1);
    stream->streamEstablished();
    Provider provider;
    provider.refuse = (flags & 2) != 0;
    {
        Xmpp::Jingle::JingleStack stack(stream, &provider, 4, 4, nullptr, nullptr);
        uint32_t outgoing = 0;
        if (stack.ok() && (flags & 1) && description) {
            Xmpp::Jingle::CallInformation info{};
            std::strcpy(info.localJid, "alice@example.com/desk");
            std::strcpy(info.remoteJid, "peer@example.com/r");
            provider.ended[ownerFor(99)] = 0;
            outgoing = stack.initiateCall("peer@example.com/r", &info, ownerFor(99), description);
        }
        const char* text = reinterpret_cast<const char*>(data + 1);
        const size_t length = size - 1;
        size_t at = 0;
        bool open = true;
        while (open && at <= length) {
            const char* end = static_cast<const char*>(std::memchr(text + at, 0, length - at));
            const size_t chunkLength = end ? size_t(end - (text + at)) : length - at;
            const std::string chunk = withIds(std::string(text + at, chunkLength), ids);
            at += chunkLength + 1;
            open = stream->input(chunk.data(), chunk.size());
        }
        if (outgoing && (flags & 4)) stack.endCall(outgoing, Xmpp::Jingle::REASON_SUCCESS);
        stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    }
    stream->destroy();
    g_ids = nullptr;
    return 0;
}
