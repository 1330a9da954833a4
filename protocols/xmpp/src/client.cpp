// Xmpp::Client: the sign-in negotiation on top of the stream core, and the
// client operations (see protocols/xmpp/client.h).
#include "protocols/xmpp/client.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_codecs.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

namespace {

const char kTlsNs[] = "urn:ietf:params:xml:ns:xmpp-tls";
// Compression uses two namespaces: this one for the offer among the features, the next for the
// request and its answer.
const char kCompressFeatureNs[] = "http://jabber.org/features/compress";
const char kCompressNs[] = "http://jabber.org/protocol/compress";
const char kSaslNs[] = "urn:ietf:params:xml:ns:xmpp-sasl";
const char kBindNs[] = "urn:ietf:params:xml:ns:xmpp-bind";
const char kSessionNs[] = "urn:ietf:params:xml:ns:xmpp-session";

// The sign-in screen shows this reason as an authentication failure.
constexpr uint32_t kAuthenticationFailed = 7;

// Longest PLAIN message: a zero byte, the user, a zero byte, the password.
constexpr size_t kPlainMessageSize = 128;

// Matches an element by name and namespace. A null literalNs skips the namespace test, and an
// element without a namespace is compared as having an empty one.
bool is(const char* name, int nameLength, const char* literal, const char* ns, int nsLength,
        const char* literalNs) {
    return Detail::nameIs(name, nameLength, literal) &&
           (!literalNs || Detail::nameIs(ns ? ns : "", ns ? nsLength : 0, literalNs));
}

// What the latest features element listed, gathered while it is parsed and read by
// nextNegotiationStep once it closes. A new stream clears it; a refused compression does not,
// because the same stream goes on.
struct Offered {
    bool startTls = false;
    bool zlib = false;
    bool lzw = false;
    bool plain = false;
    bool digestMd5 = false;
    bool cramMd5 = false;
    bool ntlm = false;
    bool scramSha1 = false;
    bool bind = false;
    bool session = false;
};

// Signs an account in as a state machine driven by the parser. Start tags and text move
// m_negotiation and fill m_offered; end tags complete a step and send the next request. TLS,
// authentication and compression each lead to a new stream with new features, so the machine goes
// through idle several times before the resource is bound and the stream is established.
class Client : public Common, public ClientInterface {
public:
    Client(CommonEventHandler* events, MemoryAllocator* allocator, uint32_t poolSize,
           const ClientOptions& options)
        : Common(events, allocator, poolSize, options.network),
          m_allowPlain(options.allowPlainConnection) {}

    // ClientInterface
    void setJid(const char* jid) override;
    void setPassword(const char* password) override;
    void setClientType(uint32_t type) override;
    void setServerDomain(const char* name) override;
    void setServerAddress(const char* host, uint16_t port) override;
    size_t getResource(char* buffer, size_t size) override;
    void connect(bool useStartTls) override;
    void disconnect() override;
    bool sendMessage(const char* to, size_t toLength, uint32_t type, const char* body,
                     size_t bodyLength) override;
    RosterInterface* createRoster(RosterEventHandler* handler) override;
    void waitUntilIdle() override;
    using Common::sendMessage;

    // CommonInterface parts of the client
    size_t getBareJid(char* buffer, size_t size) override;
    size_t getFullJid(char* buffer, size_t size) override;
    size_t getDomain(char* buffer, size_t size) override;

    // Hooks of the stream core (receive thread)
    void startStream() override;
    void resetNegotiation() override;
    void negotiationStartElement(const char* ns, int nsLength, const char* name, int nameLength,
                                 const Xml::XmlAttribute* attributes, int count) override;
    void negotiationCharacters(const char* text, int length) override;
    void negotiationEndElement(const char* ns, int nsLength, const char* name,
                               int nameLength) override;

protected:
    // OPENSSL_cleanse because a plain memset of memory about to be freed may be optimised away.
    ~Client() override { OPENSSL_cleanse(m_password, sizeof m_password); }

private:
    void nextNegotiationStep();
    void sendPlainAuth();
    void note(const char* text) {
        if (NetworkLogger* logger = networkLogger()) logger->log("%s", text);
    }
    bool domainOf(const char** domain, size_t* length) const;
    // True the first time a kind of unexpected element is seen on this
    // stream: a peer sending thousands of them gets one line, not thousands.
    bool firstUnexpected(uint32_t kind) {
        // One bit per kind, so a kind must stay below 32; kinds 0 to 4 are in use, each for one
        // message.
        uint32_t bit = 1u << kind;
        bool first = (m_unexpectedSeen & bit) == 0;
        m_unexpectedSeen |= bit;
        return first;
    }

    char m_jid[257] = {};
    char m_password[128] = {};
    // The bound resource: set on the receiving thread, read by any thread
    // that names the account's full JID (a pubsub unsubscribe from the GUI
    // thread while an ended connection clears it).
    mutable VnStdMutex m_resourceMutex;
    char m_resource[64] VN_GUARDED_BY(m_resourceMutex) = {};
    bool m_useStartTls = true;
    uint32_t m_negotiation = NEGOTIATION_IDLE;
    // This flag and the ones below outlive the stream restarts within one connection: startStream
    // leaves them alone, and only resetNegotiation clears them. They stop a finished step from
    // being asked for again when the new features arrive.
    bool m_tlsDone = false;
    bool m_authenticated = false;
    bool m_compressed = false;
    // The server refused compression on this connection: go on without it.
    bool m_compressionRefused = false;
    Offered m_offered;
    // Serves two steps in turn: first the ID of the bind request, to recognise its reply, then the
    // JID text inside that reply.
    char m_scratch[256] = {};
    size_t m_scratchUsed = 0;
    const bool m_allowPlain;
    uint32_t m_unexpectedSeen = 0;  // bits of firstUnexpected, per stream
};

// ---- setters ----

void Client::setJid(const char* jid) {
    size_t length = jid ? std::strlen(jid) : 0;
    const char* domain = nullptr;
    size_t domainLength = 0;
    splitJid(jid, length, nullptr, nullptr, &domain, &domainLength, nullptr, nullptr);
    // Only reported: the JID is still stored, and the transport is given an empty domain.
    if (!domainLength) std::printf("Bad jid\n");
    Detail::copyTruncated(m_jid, sizeof m_jid, jid ? jid : "", length);
    char name[257];
    Detail::copyTruncated(name, sizeof name, domain ? domain : "", domainLength);
    // Setting the JID also points the transport at the account's domain, so this changes where
    // connect goes as well as who signs in.
    setServerDomain(name);
}

void Client::setPassword(const char* password) {
    // The whole buffer is wiped first, since a shorter new password could otherwise leave the tail
    // of the old one behind.
    OPENSSL_cleanse(m_password, sizeof m_password);
    Detail::copyTruncated(m_password, sizeof m_password, password ? password : "",
                          password ? std::strlen(password) : 0);
}

void Client::setClientType(uint32_t type) {
    // Indexed by the type itself, 1 to 4; the null entry fills the unused 0. Type 3 registers the
    // identity "web". Type 0 is reported, while types above 4 are ignored silently.
    static const char* const types[] = {nullptr, "phone", "handheld", "web", "pc"};
    if (type == 0) {
        std::fprintf(stderr, "Xmpp::Client::setClientType: type 0 is not a client type\n");
        return;
    }
    if (type > 4) return;
    serviceDiscovery().addIdentity("client", types[type], "Tavrin");
}

void Client::setServerDomain(const char* name) {
    // Kind 1 is the client service, looked up as _xmpp-client._tcp under the domain.
    if (network()) network()->setServerSrv(name, 1);
}

void Client::setServerAddress(const char* host, uint16_t port) {
    if (network()) network()->setServer(host, port);
}

size_t Client::getResource(char* buffer, size_t size) {
    // The receiving thread may be writing or clearing the resource while another thread asks for
    // it.
    VnStdLock lock(m_resourceMutex);
    return Detail::copyTruncated(buffer, size, m_resource, std::strlen(m_resource));
}

// ---- connection ----

void Client::connect(bool useStartTls) {
    // Stored before the transport starts, because the receiving thread reads it when the first
    // features arrive.
    m_useStartTls = useStartTls;
    connectTransport(false);
}

void Client::disconnect() {
    // Three ways out by state: an established stream is ended with its closing tag, one still
    // connecting or negotiating has its transport closed at once, and an ended one is only waited
    // for and then marked as closed in good order.
    uint32_t s = connectionState();
    if (s >= RS_ESTABLISHED) {
        sendStreamEnd();
    } else if (s >= RS_CONNECTING) {
        closeTransport();
    } else {
        // An ended connection's thread may still be reporting its end.
        if (network()) network()->waitUntilIdle();
        transportClosed(DISCONNECT_ORDERLY);
    }
}

void Client::waitUntilIdle() {
    // Returns at once while a connection is in a state above RS_FAILED; it waits out the end of a
    // connection but does not cause one.
    if (connectionState() <= RS_FAILED && network()) network()->waitUntilIdle();
}

bool Client::sendMessage(const char* to, size_t toLength, uint32_t type, const char* body,
                         size_t bodyLength) {
    // No stanza ID is given: the null pointer and the 0 stand for it.
    return Common::sendMessage(nullptr, 0, to, toLength, type, body, bodyLength);
}

RosterInterface* Client::createRoster(RosterEventHandler* handler) {
    // Qualified because the unqualified name would find this one-argument member and not the
    // function in the namespace.
    return Xmpp::createRoster(this, handler);
}

// ---- JIDs ----

bool Client::domainOf(const char** domain, size_t* length) const {
    // The domain points into m_jid and is not terminated, so it goes with its length and holds
    // only until the next setJid.
    splitJid(m_jid, std::strlen(m_jid), nullptr, nullptr, domain, length, nullptr, nullptr);
    return *length != 0;
}

size_t Client::getBareJid(char* buffer, size_t size) {
    return Detail::copyTruncated(buffer, size, m_jid, std::strlen(m_jid));
}

size_t Client::getFullJid(char* buffer, size_t size) {
    VnStdLock lock(m_resourceMutex);
    size_t jidLength = std::strlen(m_jid);
    size_t resourceLength = std::strlen(m_resource);
    size_t total = jidLength + 1 + resourceLength;
    // A call without a buffer just asks for the length.
    if (!buffer || !size) return total;
    Detail::StanzaBuffer b(buffer, size);
    b.raw(m_jid, jidLength).raw("/").raw(m_resource, resourceLength);
    if (b.overflowed()) {
        // Bounded copy: as much as fits, terminated.
        size_t n = 0;
        for (const char* part :
             {static_cast<const char*>(m_jid), "/", static_cast<const char*>(m_resource)}) {
            size_t l = std::strlen(part);
            // Leaves one byte for the terminator: with a size of 10 the 17-byte JID gives 9 bytes,
            // the later parts give 0, and the terminator goes to index 9. Since n never passes
            // size - 1, the subtraction cannot wrap.
            size_t take = l < size - 1 - n ? l : size - 1 - n;
            std::memcpy(buffer + n, part, take);
            n += take;
        }
        buffer[n] = 0;
    }
    return total;
}

size_t Client::getDomain(char* buffer, size_t size) {
    const char* domain = nullptr;
    size_t length = 0;
    domainOf(&domain, &length);
    // All or nothing, unlike getFullJid: a buffer that is too small gives 0 and stays untouched.
    // The copy has no terminator, so a size equal to the length is enough.
    if (!buffer || size < length) return 0;
    if (length) std::memcpy(buffer, domain, length);
    return length;
}

// ---- negotiation ----

void Client::startStream() {
    // Each stream brings its own features. An offer kept from the stream before could start a step
    // that the server no longer lists.
    m_offered = Offered{};
    m_unexpectedSeen = 0;
    const char* domain = nullptr;
    size_t length = 0;
    if (!domainOf(&domain, &length)) std::printf("Bad jid\n");
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<?xml version=\"1.0\"?>");
    b.raw(
        "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" version=\"1.0\" "
        "xmlns=\"jabber:client\" to=");
    // Escaped because the domain comes from the account's JID and stands inside a quoted
    // attribute. The stream element stays open here: it lasts as long as the stream, and the
    // stanzas are its children.
    b.raw("\"").escaped(domain ? domain : "", length).raw("\">");
    // A header cut short would be broken XML, so nothing is sent.
    if (b.overflowed()) {
        log("Stream header does not fit");
        return;
    }
    sendRaw(b.text(), b.length(), QUEUE_KIND_STREAM_START);
}

void Client::resetNegotiation() {
    // Puts back what one connection has learned, so that the next one begins without TLS,
    // authentication or compression. The JID, the password and the TLS choice are the user's
    // settings and stay.
    m_negotiation = NEGOTIATION_IDLE;
    m_tlsDone = false;
    m_authenticated = false;
    m_compressed = false;
    m_compressionRefused = false;
    m_offered = Offered{};
    {
        // The only part other threads read, hence the lock around just this line.
        VnStdLock lock(m_resourceMutex);
        m_resource[0] = 0;
    }
    m_scratchUsed = 0;
    m_unexpectedSeen = 0;
}

void Client::negotiationStartElement(const char* ns, int nsLength, const char* name, int nameLength,
                                     const Xml::XmlAttribute* attributes, int count) {
    // The state says which element is expected, so the same name can mean different things: "bind"
    // among the features is an offer, inside the reply it holds the new JID. What a state does not
    // expect leaves the state unchanged.
    switch (m_negotiation) {
        case NEGOTIATION_IDLE:
            if (is(name, nameLength, "stream", ns, nsLength, kStreamNs))
                m_negotiation = NEGOTIATION_STREAM;
            else if (firstUnexpected(0))
                std::printf("Got bad element %*.*s in idle state\n", nameLength, nameLength, name);
            return;
        case NEGOTIATION_STREAM:
            if (is(name, nameLength, "features", ns, nsLength, kStreamNs))
                m_negotiation = NEGOTIATION_FEATURES;
            else if (firstUnexpected(1))
                std::printf("Got bad element start %*.*s in stream state\n", nameLength, nameLength,
                            name);
            return;
        case NEGOTIATION_FEATURES:
            // A known feature gets a state of its own until its end tag, so its children are not
            // taken for features: a "required" inside "starttls" changes nothing. Unknown features
            // keep the state here, and their end tags are ignored too.
            if (is(name, nameLength, "starttls", ns, nsLength, kTlsNs)) {
                m_negotiation = NEGOTIATION_STARTTLS_FEATURE;
                m_offered.startTls = true;
            } else if (is(name, nameLength, "compression", ns, nsLength, kCompressFeatureNs)) {
                m_negotiation = NEGOTIATION_COMPRESSION_FEATURE;
            } else if (is(name, nameLength, "mechanisms", ns, nsLength, kSaslNs)) {
                m_negotiation = NEGOTIATION_MECHANISMS;
            } else if (is(name, nameLength, "bind", ns, nsLength, kBindNs)) {
                m_negotiation = NEGOTIATION_BIND_FEATURE;
                m_offered.bind = true;
            } else if (is(name, nameLength, "session", ns, nsLength, kSessionNs)) {
                m_negotiation = NEGOTIATION_SESSION_FEATURE;
                m_offered.session = true;
            }
            return;
        case NEGOTIATION_COMPRESSION_FEATURE:
            if (is(name, nameLength, "method", ns, nsLength, kCompressFeatureNs))
                m_negotiation = NEGOTIATION_COMPRESSION_METHOD;
            return;
        case NEGOTIATION_MECHANISMS:
            if (is(name, nameLength, "mechanism", ns, nsLength, kSaslNs))
                m_negotiation = NEGOTIATION_MECHANISM;
            return;
        case NEGOTIATION_COMPRESS_WAIT:
            // Only notes which answer has begun; the work is done at its end tag.
            if (is(name, nameLength, "compressed", ns, nsLength, kCompressNs))
                m_negotiation = NEGOTIATION_COMPRESSED;
            else if (is(name, nameLength, "failure", ns, nsLength, kCompressNs))
                m_negotiation = NEGOTIATION_COMPRESS_FAILURE;
            return;
        case NEGOTIATION_BIND_WAIT: {
            if (!Detail::nameIs(name, nameLength, "iq")) {
                if (firstUnexpected(3))
                    std::printf("Unexpected element %*.*s received when expecting bind response\n",
                                nameLength, nameLength, name);
                return;
            }
            // Only the reply to our request binds: another IQ is not it, and
            // a reply that is not a result binds nothing.
            const Xml::XmlAttribute* id = Detail::findAttribute(attributes, count, "id");
            // m_scratch still holds the ID that nextNegotiationStep put in the request.
            if (!id || !Detail::textEquals(id->value, static_cast<size_t>(id->valueLength),
                                           m_scratch, m_scratchUsed)) {
                if (firstUnexpected(4))
                    std::printf("Unexpected IQ response received with wrong ID to bind\n");
                return;
            }
            const Xml::XmlAttribute* type = Detail::findAttribute(attributes, count, "type");
            // A reply of type "error", or one without a type, ends the sign-in here and leaves the
            // resource empty.
            if (!type || !Detail::nameIs(type->value, type->valueLength, "result")) {
                std::printf("Bind failure\n");
                m_negotiation = NEGOTIATION_IDLE;
                handshakeFailed(kAuthenticationFailed);
                return;
            }
            m_negotiation = NEGOTIATION_BIND_IQ;
            return;
        }
        case NEGOTIATION_BIND_IQ:
            if (is(name, nameLength, "bind", ns, nsLength, kBindNs))
                m_negotiation = NEGOTIATION_BIND_ELEMENT;
            return;
        case NEGOTIATION_BIND_ELEMENT:
            if (Detail::nameIs(name, nameLength, "jid")) {
                m_negotiation = NEGOTIATION_BIND_JID;
                // The ID has done its work once the reply was matched, so the buffer is free to
                // collect the JID from its start.
                m_scratchUsed = 0;
            }
            return;
        default:
            return;
    }
}

// Text matters in three states only: the name of a compression method, the name of a mechanism and
// the bound JID. Names are compared with the piece received, while the JID is collected, since a
// parser may deliver text in several pieces.
void Client::negotiationCharacters(const char* text, int length) {
    if (length <= 0) return;
    if (m_negotiation == NEGOTIATION_COMPRESSION_METHOD) {
        if (Detail::nameIs(text, length, "zlib")) m_offered.zlib = true;
        if (Detail::nameIs(text, length, "lzw")) m_offered.lzw = true;
    } else if (m_negotiation == NEGOTIATION_MECHANISM) {
        if (Detail::nameIs(text, length, "PLAIN")) m_offered.plain = true;
        if (Detail::nameIs(text, length, "DIGEST-MD5")) m_offered.digestMd5 = true;
        if (Detail::nameIs(text, length, "CRAM-MD5")) m_offered.cramMd5 = true;
        if (Detail::nameIs(text, length, "NTLM")) m_offered.ntlm = true;
        if (Detail::nameIs(text, length, "SCRAM-SHA-1")) m_offered.scramSha1 = true;
    } else if (m_negotiation == NEGOTIATION_BIND_JID) {
        size_t n = static_cast<size_t>(length);
        // Compared with the room left, which cannot wrap because m_scratchUsed never exceeds the
        // buffer: with 250 of 256 bytes used, a piece of 10 is more than 6 and is dropped.
        if (n > sizeof m_scratch - m_scratchUsed) {
            std::printf("Out of scratch buffer when receiving JID in bind response\n");
            return;
        }
        std::memcpy(m_scratch + m_scratchUsed, text, n);
        m_scratchUsed += n;
    }
}

// Steps are completed at end tags, when the whole element has been read. Replacing the parser
// state or starting a new stream earlier would cut the element off in the middle.
void Client::negotiationEndElement(const char* ns, int nsLength, const char* name, int nameLength) {
    switch (m_negotiation) {
        case NEGOTIATION_STREAM:
            if (firstUnexpected(2))
                std::printf("Got bad element end %*.*s in stream state\n", nameLength, nameLength,
                            name);
            return;
        case NEGOTIATION_FEATURES:
            if (is(name, nameLength, "features", ns, nsLength, kStreamNs)) {
                // Set before the next step is chosen, because that step puts its own waiting state
                // in place; the other order would overwrite it.
                m_negotiation = NEGOTIATION_STREAM;
                nextNegotiationStep();
            }
            return;
        case NEGOTIATION_STARTTLS_FEATURE:
            if (Detail::nameIs(name, nameLength, "starttls")) m_negotiation = NEGOTIATION_FEATURES;
            return;
        case NEGOTIATION_COMPRESSION_FEATURE:
            if (Detail::nameIs(name, nameLength, "compression"))
                m_negotiation = NEGOTIATION_FEATURES;
            return;
        case NEGOTIATION_MECHANISMS:
            if (Detail::nameIs(name, nameLength, "mechanisms"))
                m_negotiation = NEGOTIATION_FEATURES;
            return;
        case NEGOTIATION_BIND_FEATURE:
            if (Detail::nameIs(name, nameLength, "bind")) m_negotiation = NEGOTIATION_FEATURES;
            return;
        case NEGOTIATION_SESSION_FEATURE:
            if (Detail::nameIs(name, nameLength, "session")) m_negotiation = NEGOTIATION_FEATURES;
            return;
        case NEGOTIATION_COMPRESSION_METHOD:
            if (Detail::nameIs(name, nameLength, "method"))
                m_negotiation = NEGOTIATION_COMPRESSION_FEATURE;
            return;
        case NEGOTIATION_MECHANISM:
            if (Detail::nameIs(name, nameLength, "mechanism"))
                m_negotiation = NEGOTIATION_MECHANISMS;
            return;
        case NEGOTIATION_TLS_WAIT:
            if (is(name, nameLength, "proceed", ns, nsLength, kTlsNs)) {
                Common::startTls();
                // After the server's go-ahead both sides start a new XML document under TLS. The
                // parser forgets the old one, and the idle state makes the next stream header
                // acceptable again.
                resetParser();
                m_tlsDone = true;
                m_negotiation = NEGOTIATION_IDLE;
            }
            return;
        case NEGOTIATION_AUTH_WAIT:
            if (is(name, nameLength, "success", ns, nsLength, kSaslNs)) {
                // Authentication ends the old stream, so a new header goes out on the same
                // connection. The parser is reset first, since the answer is a new document and
                // not a child of the old one.
                m_negotiation = NEGOTIATION_IDLE;
                m_authenticated = true;
                resetParser();
                startStream();
            } else if (is(name, nameLength, "failure", ns, nsLength, kSaslNs)) {
                std::printf("Authentication failed\n");
                handshakeFailed(kAuthenticationFailed);
                m_negotiation = NEGOTIATION_IDLE;
            }
            return;
        case NEGOTIATION_COMPRESSED:
            if (is(name, nameLength, "compressed", ns, nsLength, kCompressNs)) {
                // Comes before startStream, so that the new stream's header is already sent
                // compressed, as the server expects after its answer.
                if (!startCompression()) {
                    std::printf("Cannot start stream compression\n");
                    handshakeFailed(DISCONNECT_INFLATE_FAILED);
                    m_negotiation = NEGOTIATION_IDLE;
                    return;
                }
                m_compressed = true;
                resetParser();
                startStream();
                m_negotiation = NEGOTIATION_IDLE;
            }
            return;
        case NEGOTIATION_COMPRESS_FAILURE:
            if (is(name, nameLength, "failure", ns, nsLength, kCompressNs)) {
                // The server keeps the features it sent; go on without compression.
                m_negotiation = NEGOTIATION_STREAM;
                // No new features will come, so the step is chosen again from the offers already
                // gathered. This flag keeps the zlib offer among them from being asked for a
                // second time.
                m_compressionRefused = true;
                note("Compression refused");
                nextNegotiationStep();
            }
            return;
        case NEGOTIATION_BIND_IQ:
            if (Detail::nameIs(name, nameLength, "iq")) {
                // Reached at the end of the whole reply, when the bound JID inside it has already
                // been stored.
                m_negotiation = NEGOTIATION_ESTABLISHED;
                {
                    // Released before streamEstablished, so that code called from there can ask
                    // for the resource or the full JID, which take the same lock.
                    VnStdLock lock(m_resourceMutex);
                    std::printf("Handshake complete: logged on as %s/%s\n", m_jid, m_resource);
                }
                streamEstablished();
            }
            return;
        case NEGOTIATION_BIND_ELEMENT:
            if (Detail::nameIs(name, nameLength, "bind")) m_negotiation = NEGOTIATION_BIND_IQ;
            return;
        case NEGOTIATION_BIND_JID:
            if (Detail::nameIs(name, nameLength, "jid")) {
                const char* resource = nullptr;
                size_t resourceLength = 0;
                splitJid(m_scratch, m_scratchUsed, nullptr, nullptr, nullptr, nullptr, &resource,
                         &resourceLength);
                if (!resource) {
                    std::printf("No resource found in provided jid\n");
                } else if (resourceLength >= sizeof m_resource) {
                    std::printf("resource too long\n");
                } else {
                    VnStdLock lock(m_resourceMutex);
                    Detail::copyTruncated(m_resource, sizeof m_resource, resource, resourceLength);
                }
                m_negotiation = NEGOTIATION_BIND_ELEMENT;
            }
            return;
        default:
            return;
    }
}

// Sends one request per call and returns to wait for its answer. With everything on offer, the
// first features lead to TLS, the second to compression, the third to authentication and the
// fourth to the bind request. The order matters: TLS comes first so that the later steps, the
// password among them, run inside it.
void Client::nextNegotiationStep() {
    if (!m_tlsDone && m_offered.startTls && m_useStartTls) {
        note("Starting TLS");
        static const char text[] = "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>";
        // The size less one leaves out the string's terminator, which must not go into the stream.
        sendRaw(text, sizeof text - 1, QUEUE_KIND_STANZA);
        // Set after queueing without a race: the answer is parsed on the receiving thread, the one
        // running this.
        m_negotiation = NEGOTIATION_TLS_WAIT;
        return;
    }
    // Also reached when the user connected without STARTTLS or the server did not offer it. Unless
    // the options allow a plain connection, the attempt ends here, before any account data is
    // sent.
    if (!m_tlsDone && !m_allowPlain) {
        // Nothing is signed in on a stream an observer could read or alter.
        std::printf("TLS not in force; not signing in on a plain connection\n");
        handshakeFailed(DISCONNECT_TLS_FAILED);
        return;
    }
    // Asked for once per connection: afterwards one of the two flags is set, whichever way the
    // server answered. Lzw is noted when offered but not requested.
    if (!m_compressed && !m_compressionRefused && m_offered.zlib) {
        note("Starting compression");
        static const char text[] =
            "<compress xmlns=\"http://jabber.org/protocol/compress\"><method>zlib</method>"
            "</compress>";
        sendRaw(text, sizeof text - 1, QUEUE_KIND_STANZA);
        m_negotiation = NEGOTIATION_COMPRESS_WAIT;
        return;
    }
    // PLAIN is the one mechanism implemented. The others are counted so that a server offering
    // only those is reported as having no supported mechanism, not as offering no authentication.
    if (!m_authenticated && (m_offered.plain || m_offered.digestMd5 || m_offered.cramMd5 ||
                             m_offered.ntlm || m_offered.scramSha1)) {
        if (m_offered.plain && (m_tlsDone || m_allowPlain)) {
            sendPlainAuth();
        } else if (m_offered.plain) {
            // Never send credentials in the clear.
            std::printf("PLAIN authentication offered without TLS; not sending credentials\n");
            handshakeFailed(DISCONNECT_TLS_FAILED);
        } else {
            std::printf("No supported authentication mechanism offered\n");
            handshakeFailed(kAuthenticationFailed);
        }
        return;
    }
    if (!m_authenticated) {
        // A session is only bound for an account the server has authenticated.
        std::printf("No authentication offered; not binding a resource\n");
        handshakeFailed(kAuthenticationFailed);
        return;
    }
    if (m_offered.bind) {
        // The ID stays in m_scratch after the request is sent, because the reply is matched
        // against it. Nothing may use that buffer until then.
        generateIqId(m_scratch, kIqIdLength);
        m_scratchUsed = kIqIdLength;
        char text[256];
        Detail::StanzaBuffer b(text, sizeof text);
        b.raw("<iq id=\"").escaped(m_scratch, m_scratchUsed).raw("\" type=\"set\">");
        // An empty bind element asks the server to choose the resource, which is then read from
        // the JID in its reply.
        b.raw("<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/></iq>");
        sendRaw(b.text(), b.length(), QUEUE_KIND_STANZA);
        m_negotiation = NEGOTIATION_BIND_WAIT;
    }
}

void Client::sendPlainAuth() {
    const char* node = nullptr;
    size_t nodeLength = 0;
    splitJid(m_jid, std::strlen(m_jid), &node, &nodeLength, nullptr, nullptr, nullptr, nullptr);
    size_t passwordLength = std::strlen(m_password);
    // The 2 stands for the two zero bytes: a user of 4 bytes and a password of 8 make 14. User and
    // password together may take 126 bytes; beyond that the message array would overflow.
    if (nodeLength + passwordLength + 2 > kPlainMessageSize) {
        // A placeholder payload would only be refused by the server; say why here.
        std::printf("auth buffer too small for plain auth\n");
        handshakeFailed(kAuthenticationFailed);
        m_negotiation = NEGOTIATION_IDLE;
        return;
    }
    uint8_t message[kPlainMessageSize];
    size_t n = 0;
    // PLAIN begins with an optional identity to act as. Leaving it empty, with just its zero byte,
    // means the account itself.
    message[n++] = 0;
    if (nodeLength) std::memcpy(message + n, node, nodeLength);
    n += nodeLength;
    message[n++] = 0;
    std::memcpy(message + n, m_password, passwordLength);
    n += passwordLength;
    // Large enough for the longest message: 128 bytes become 172 in base64, and with 65 bytes of
    // opening tag and 7 of closing tag the stanza takes 244 of the 256 below.
    char payload[200];
    size_t payloadLength = vn_base64_encode(payload, sizeof payload, message, n);
    char text[256];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">");
    b.raw(payload, payloadLength).raw("</auth>");
    sendRaw(b.text(), b.length(), QUEUE_KIND_STANZA);
    m_negotiation = NEGOTIATION_AUTH_WAIT;
    // Each of the three buffers holds the password, as it is or in base64, which anyone can
    // reverse. They are wiped so that it does not linger on the stack.
    OPENSSL_cleanse(message, sizeof message);
    OPENSSL_cleanse(payload, sizeof payload);
    OPENSSL_cleanse(text, sizeof text);
}

}  // namespace

ClientInterface* createClient(CommonEventHandler* eventHandler, MemoryAllocator* allocator,
                              uint32_t iqPoolSize, const ClientOptions& options) {
    // Null means no transport factory was given or memory ran out, so callers have to test the
    // result. Without the factory there would be nothing to connect with.
    if (!options.network) return nullptr;
    return new (std::nothrow) Client(eventHandler, allocator, iqPoolSize, options);
}

}  // namespace Xmpp
