// The client's point-to-point calls over the Jingle stack, fed as on a
// client: JingleCalls is the stack's call control provider on an
// established XMPP stream, the roster knows peer@example.com, and the input
// plays the peer and the server.
//   byte 0: bit 0 the client first calls peer@example.com/r (without ICE,
//           so that the invite goes out at once), bit 1 the user accepts
//           every incoming call, bit 2 the user hangs up each call as soon
//           as it ends, bit 3 the user signs out right after the input
//           instead of waiting for the calls' worker to settle;
//   then stanzas in chunks separated by NUL bytes, fed to the stream. "$0"-
//   "$9" in a chunk stand for the ids of the last ten IQs the client sent,
//   "$s" for the last session id it sent. VN_FUZZ_TRACE=1 shows what it sent.
// The calls' worker applies what the stack reports on its own thread; the
// harness waits (with a deadline) for it to settle after the input, hangs
// up every call it holds and checks that the table empties, that a call
// ends at most once and that nothing is reported after a hang-up. Signing
// out follows the owner's order (hang up, take the stack away, hang up what
// came meanwhile, delete the stack, then the module); no call may be handed
// out once the stack is taken away, and none is left for the module.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_core/jingle_calls/jingle_calls.h"
#include "common/session_description/sdp.h"
#include "protocols/jingle/jingle_stack.h"
#include "protocols/xmpp/src/common.h"

namespace {

// The calls' worker sends on its own thread: what was sent is recorded
// under this lock.
std::mutex g_sentMutex;
std::vector<std::string>* g_ids = nullptr;
std::string g_sid;

void recordIds(const char* text, size_t length) {
    const std::string s(text, length);
    std::lock_guard<std::mutex> hold(g_sentMutex);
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
        std::lock_guard<std::mutex> hold(mutex);
        partial[++group].assign(text, length);
        return group;
    }
    bool appendMessage(uint32_t handle, const char* text, size_t length) override {
        std::lock_guard<std::mutex> hold(mutex);
        partial[handle].append(text, length);
        return true;
    }
    bool endMessage(uint32_t handle, const char* text, size_t length) override {
        std::string whole;
        {
            std::lock_guard<std::mutex> hold(mutex);
            whole = partial[handle] + std::string(text, length);
            partial.erase(handle);
        }
        recordIds(whole.data(), whole.size());
        return true;
    }
    void clearQueue() override {}
    bool enableCompression() override { return false; }
    void setValidateOutgoing(bool) override {}
    void getStatistics(Xmpp::NetworkStatistics*) override {}
    void setDnsTrace(bool) override {}
    std::mutex mutex;
    std::map<uint32_t, std::string> partial;  // by message handle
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

using namespace ClientCore::Jingle;

struct Media : CallMedia {
    SessionDescription* createLocalDescription() override { return localDescription(); }
    void applyRemoteDescription(const SessionDescription* description) override {
        if (!description) std::abort();
    }
};

// The models: they hold the calls the module hands them.
struct User : CallMediaFactory, PeerPolicy, EventHandler, CallEventHandler {
    std::unique_ptr<CallMedia> createMedia(bool, bool, CallChanges*) override {
        return std::unique_ptr<CallMedia>(new Media());
    }
    bool isKnownPeer(const char* bareJid) override {
        return std::strcmp(bareJid, "peer@example.com") == 0;
    }
    void newCall(CallInterface* call) override {
        char jid[8];
        call->getRemoteJid(jid, sizeof jid);
        call->setEventHandler(this);
        {
            std::lock_guard<std::mutex> hold(mutex);
            held.insert(call);
        }
        if (acceptIncoming) call->accept();
    }
    void accepted(CallInterface* call) override { check(call); }
    void ended(CallInterface* call) override {
        check(call);
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!endedCalls.insert(call).second) std::abort();  // a call ends once
            if (!hangUpWhenEnded || !held.erase(call)) return;
            hangingUp.insert(call);
        }
        hangUp(call);
    }
    // A report is for a call the user holds or is hanging up.
    void check(CallInterface* call) {
        std::lock_guard<std::mutex> hold(mutex);
        if (!held.count(call) && !hangingUp.count(call)) std::abort();
    }
    void hangUp(CallInterface* call) {
        call->hangUp();
        std::lock_guard<std::mutex> hold(mutex);
        hangingUp.erase(call);
        endedCalls.erase(call);  // the address may be reused
    }
    void hangUpAll() {
        std::set<CallInterface*> calls;
        {
            std::lock_guard<std::mutex> hold(mutex);
            calls.swap(held);
            hangingUp.insert(calls.begin(), calls.end());
        }
        for (CallInterface* call : calls) hangUp(call);
    }
    std::mutex mutex;
    std::set<CallInterface*> held;
    std::set<CallInterface*> hangingUp;
    std::set<CallInterface*> endedCalls;
    bool acceptIncoming = false;
    bool hangUpWhenEnded = false;
};

// Waits until done() holds, at most a second.
template <typename Done>
bool settle(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string withIds(const std::string& chunk, const std::vector<std::string>& ids) {
    std::lock_guard<std::mutex> hold(g_sentMutex);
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
    static const char header[] =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
    const uint8_t flags = data[0];
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> hold(g_sentMutex);
        g_ids = &ids;
        g_sid.clear();
    }
    User user;
    user.acceptIncoming = (flags & 2) != 0;
    user.hangUpWhenEnded = (flags & 4) != 0;
    Stream* stream = new Stream();
    stream->connectTransport(false);
    stream->notifyConnect();
    stream->input(header, sizeof header - 1);
    stream->streamEstablished();
    {
        std::unique_ptr<JingleCalls> calls = JingleCalls::create(&user, &user, &user);
        std::unique_ptr<Xmpp::Jingle::JingleStack> stack(
            new Xmpp::Jingle::JingleStack(stream, calls.get(), 4, 4, nullptr, nullptr));
        calls->setStack(stack.get());
        if (flags & 1) {
            CallInterface* call =
                calls->makeCall("alice@example.com/desk", "peer@example.com/r", true, false);
            if (call) {
                call->setEventHandler(&user);
                std::lock_guard<std::mutex> hold(user.mutex);
                user.held.insert(call);
            }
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
        if (flags & 8) {
            // Signing out at once, while the worker may still be applying.
            user.hangUpAll();
        } else if (!settle([&] {
                       // Calls may still reach the user from the worker: hang
                       // up each as it comes until the table is empty.
                       user.hangUpAll();
                       return calls->callCount() == 0;
                   })) {
            std::abort();
        }
        calls->setStack(nullptr);
        user.hangUpAll();  // handed out before the stack was taken away
        if (calls->callCount() != 0) std::abort();
        stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
        stack.reset();
        {
            // The stack's last reports reach the worker: nothing new comes
            // of them.
            std::lock_guard<std::mutex> hold(user.mutex);
            if (!user.held.empty()) std::abort();
        }
        calls.reset();
        std::lock_guard<std::mutex> hold(user.mutex);
        if (!user.held.empty()) std::abort();
    }
    stream->destroy();
    std::lock_guard<std::mutex> hold(g_sentMutex);
    g_ids = nullptr;
    return 0;
}
