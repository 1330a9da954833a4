// Feeds arbitrary bytes into an established stream after a valid stream
// header, with a request handler, a pending request, a pubsub receiver and
// presence/message handlers installed. Run bounded, e.g.:
//   xmpp_stream_fuzz -max_total_time=60 -close_fd_mask=1
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/testing/null_network.h"

namespace {

Xmpp::Network* makeNetwork(Xmpp::Common*, MemoryAllocator*) {
    return new XmppTesting::NullNetwork(true);
}

// Minimal concrete stream: the addresses are fixed and the three negotiation hooks do nothing, so
// no sign-in takes place here. The harness therefore has to call streamEstablished() itself.
struct Stream : Xmpp::Common {
    Stream() : Xmpp::Common(nullptr, nullptr, 16, makeNetwork) {}
    size_t getBareJid(char* b, size_t n) override { return put(b, n, "u@example.com"); }
    size_t getFullJid(char* b, size_t n) override { return put(b, n, "u@example.com/r"); }
    size_t getDomain(char* b, size_t n) override { return put(b, n, "example.com"); }
    void startStream() override {}
    void resetNegotiation() override {}
    void negotiationStartElement(const char*, int, const char*, int, const Xml::XmlAttribute*,
                                 int) override {}
    // Copies at most n - 1 characters and terminates them, returning the length stored, not the
    // length wanted. n counts the terminator and must be at least 1: with n = 8, "example.com" is
    // stored as "example" and 7 is returned.
    static size_t put(char* b, size_t n, const char* t) {
        size_t l = std::strlen(t) < n ? std::strlen(t) : n - 1;
        std::memcpy(b, t, l);
        b[l] = 0;
        return l;
    }
};

struct Handler : Xmpp::IqRequestHandler {
    void requestStarted() override {}
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void endDocument() override {}
    void parseAborted() override {}
};

struct Requester : Xmpp::IqResponseHandler {
    void responseComplete() override {}
};

struct Receiver : Xmpp::PubSubReceiverHandler {
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void endDocument() override {}
    void parseAborted() override {}
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t, const char*,
                   size_t) override {}
};

struct Presences : Xmpp::PresenceEventHandler {
    void subscriptionRequest(const char*, size_t, const char*, size_t) override {}
    void presenceReceived(const char*, size_t, const char*, size_t, const Xmpp::PresenceDetails*,
                          const Xmpp::CapsInfo*) override {}
};

struct Messages : Xmpp::MessageEventHandler {
    void messageReceived(const char*, size_t, const char*, size_t, const char*, size_t, uint32_t,
                         char* body, size_t, char* subject, size_t, char* thread, size_t,
                         int64_t) override {
        // The handler owns these three texts, so without the frees each message delivered would
        // leak. Any of them may be null, which free() accepts.
        std::free(body);
        std::free(subject);
        std::free(thread);
    }
    void chatStateReceived(const char*, size_t, uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char header[] =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
    Handler handler;
    Requester requester;
    Receiver receiver;
    Presences presences;
    Messages messages;
    // On the heap because destroy() ends its life. The handlers above are locals that live until
    // the return, so they outlast the stream, which holds pointers to them.
    Stream* stream = new Stream();
    stream->connectTransport(false);
    stream->notifyConnect();
    // sizeof counts the literal's terminating NUL, which must not reach the parser.
    stream->input(header, sizeof header - 1);
    stream->streamEstablished();
    auto* reg = stream->registerIqRequestHandler(&handler, "urn:f");
    auto* sub = stream->subscribePubSub(&receiver, "n", nullptr, 0);
    stream->setPresenceEventHandler(&presences);
    stream->setMessageEventHandler(&messages);
    // Leaves a request pending under a known id, so that input carrying an iq with id1 can reach
    // the response path.
    stream->sendIq("a@b", 3, "id1", 3, Xmpp::IQ_GET, nullptr, 0, &requester, 0);
    // Split the input in two to exercise chunk boundaries.
    size_t half = size / 2;
    // The second half is withheld once input() answers false, as the stream then wants the
    // connection closed. Five bytes go in as 2 and 3, a single byte as 0 and 1.
    if (stream->input(reinterpret_cast<const char*>(data), half))
        stream->input(reinterpret_cast<const char*>(data) + half, size - half);
    stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    // The connection has already been reported closed, so no unsubscribe request is asked for.
    // Both registrations are given back before destroy(), while the stream still exists.
    stream->unsubscribePubSub(sub, false);
    stream->unregisterIqRequestHandler(reg);
    stream->destroy();
    return 0;
}
