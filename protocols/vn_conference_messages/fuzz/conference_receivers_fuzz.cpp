// The conference participant-list and wall receivers, fed as on a client:
// both are subscribed on an established XMPP stream and the input is what
// the stream receives, in chunks separated by NUL bytes. In a chunk "$p" and
// "$w" stand for the participant-list and wall node names of the conference,
// "$0"-"$9" for the ids of the last IQs the client sent (the subscriptions
// and item fetches).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/vn_conference_messages/conference_receivers.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/src/common.h"

namespace {

std::vector<std::string>* g_ids = nullptr;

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
        return true;
    }
    void clearQueue() override {}
    bool enableCompression() override { return false; }
    void setValidateOutgoing(bool) override {}
    void getStatistics(Xmpp::NetworkStatistics*) override {}
    void setDnsTrace(bool) override {}
    static void record(const std::string& s) {
        size_t id = s.rfind("<iq", 0) == 0 ? s.find(" id=") : std::string::npos;
        if (!g_ids || id == std::string::npos || id + 5 >= s.size()) return;
        size_t close = s.find(s[id + 4], id + 5);
        if (close != std::string::npos) g_ids->push_back(s.substr(id + 5, close - id - 5));
    }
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

const vn_guid kConference = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

struct Participants : VnManagementClientMessages::ConferenceParticipantListReceiver {
    explicit Participants(Xmpp::CommonInterface& xmpp)
        : ConferenceParticipantListReceiver(kConference, xmpp, "pubsub.example.com", false) {}
    void entryReceived(const VnManagementClientMessages::ConferenceParticipantListEntry&) override {
    }
    void entryRetracted(const vn_guid&) override {}
    void itemRequestComplete() override {}
};

struct Wall : VnManagementClientMessages::ConferenceWallReceiver {
    explicit Wall(Xmpp::CommonInterface& xmpp)
        : ConferenceWallReceiver(kConference, xmpp, "pubsub.example.com", false) {}
    void messageStarted(const vn_guid&, const char* itemId, int64_t) override {
        if (itemId) (void)std::strlen(itemId);
        // A message cut by a disconnect is never completed; the next starts anew.
        open = true;
    }
    void messageText(const char* text, int length) override {
        if (!open || length < 0) std::abort();
        volatile char sink = 0;
        for (int i = 0; i < length; ++i) sink = sink + text[i];
    }
    void messageComplete() override {
        if (!open) std::abort();
        open = false;
    }
    bool open = false;
};

std::string substitute(const std::string& chunk, const std::vector<std::string>& ids,
                       const std::string& participants, const std::string& wall) {
    std::string out;
    for (size_t i = 0; i < chunk.size(); ++i) {
        const char next = i + 1 < chunk.size() ? chunk[i + 1] : 0;
        if (chunk[i] != '$' || !next) {
            out += chunk[i];
            continue;
        }
        if (next >= '0' && next <= '9') {
            size_t back = size_t(next - '0');
            if (back < ids.size()) out += ids[ids.size() - 1 - back];
        } else if (next == 'p') {
            out += participants;
        } else if (next == 'w') {
            out += wall;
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
    char participantNode[256], wallNode[256];
    VnManagementClientMessages::conferenceNodeName(participantNode, sizeof participantNode,
                                                   kConference, "participantList");
    VnManagementClientMessages::conferenceNodeName(wallNode, sizeof wallNode, kConference,
                                                   "messageBoard");
    std::vector<std::string> ids;
    g_ids = &ids;
    Stream* stream = new Stream();
    stream->connectTransport(false);
    stream->notifyConnect();
    stream->input(header, sizeof header - 1);
    stream->streamEstablished();
    {
        Participants participants(*stream);
        Wall wall(*stream);
        const char* text = reinterpret_cast<const char*>(data);
        size_t at = 0;
        bool open = true;
        while (open && at <= size) {
            const char* end = static_cast<const char*>(std::memchr(text + at, 0, size - at));
            const size_t length = end ? size_t(end - (text + at)) : size - at;
            const std::string chunk =
                substitute(std::string(text + at, length), ids, participantNode, wallNode);
            at += length + 1;
            open = stream->input(chunk.data(), chunk.size());
        }
        stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
        participants.setSubscription(true);
        wall.setSubscription(true);
    }
    stream->destroy();
    g_ids = nullptr;
    return 0;
}
