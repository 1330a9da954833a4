// The component stream: Common with the XEP-0114 negotiation in its
// negotiation hooks instead of the client's sign-in.
#include "protocols/xmpp/component.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/src/common.h"

namespace Xmpp {

namespace {

// Runs the component side of XEP-0114 on top of the shared stream core. startStream sends the
// header, the server's header brings a stream id, and the hash of that id and the secret goes back
// as the handshake. An empty handshake element from the server then completes the sign-in and
// calls streamEstablished. The parser callbacks move m_phase along this path on the receive
// thread. The secret stays in memory because a new connection needs a new digest.
bool same(const char* text, int length, const char* literal) {
    size_t n = std::strlen(literal);
    return text && length == static_cast<int>(n) && std::memcmp(text, literal, n) == 0;
}

// Compares the local name only, not the namespace. The result points into the caller's array, or
// is null if no attribute matches.
const Xml::XmlAttribute* attribute(const Xml::XmlAttribute* attributes, int count,
                                   const char* name) {
    for (int i = 0; i < count; ++i)
        if (same(attributes[i].name, attributes[i].nameLength, name)) return &attributes[i];
    return nullptr;
}

class ComponentStream : public Common, public ComponentInterface {
public:
    ComponentStream(CommonEventHandler* events, const std::string& component,
                    const std::string& serverDomain, const std::string& secret,
                    NetworkFactory network)
        : Common(events, nullptr, 3000, network),
          m_component(component),
          m_serverDomain(serverDomain),
          m_secret(secret) {
        // The server takes no stanza from a component without its 'from'.
        setStanzaFrom(component);
    }

    void connect(const char* host, uint16_t port) override {
        if (network()) network()->setServer(host, port);
        connectTransport(false);
    }

    // The states are ordered, so ranges are enough. An established stream is ended with its
    // closing tag, one still connecting or negotiating is cut at the transport, and an idle one
    // only reports an orderly end.
    void disconnect() override {
        uint32_t s = state();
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

    // The texts are kept as members, so the pointers handed to addIdentity do not depend on the
    // caller's buffers. None may be null, as a std::string cannot be assigned from a null pointer.
    void setIdentity(const char* category, const char* type, const char* name) override {
        m_category = category;
        m_type = type;
        m_name = name;
        serviceDiscovery().addIdentity(m_category.c_str(), m_type.c_str(), m_name.c_str());
    }

    // The component is its own bare and full address; the host is its server.
    size_t getBareJid(char* buffer, size_t size) override {
        return copy(buffer, size, m_component);
    }
    size_t getFullJid(char* buffer, size_t size) override {
        return copy(buffer, size, m_component);
    }
    // Unlike the two getters above, this writes no terminator and returns 0 if the domain does not
    // fit. Callers must go by the returned length: a domain of 11 bytes fills a buffer of 11
    // completely.
    size_t getDomain(char* buffer, size_t size) override {
        if (!buffer || size < m_serverDomain.size()) return 0;
        std::memcpy(buffer, m_serverDomain.data(), m_serverDomain.size());
        return m_serverDomain.size();
    }

    void startStream() override {
        // Set before the header is sent, so the server's reply meets the right phase on a repeated
        // start too.
        m_phase = PHASE_HEADER;
        FixedTextBuffer<1024> b;
        b.writeString(
            "<?xml version=\"1.0\"?><stream:stream "
            "xmlns:stream=\"http://etherx.jabber.org/streams\" "
            "xmlns=\"jabber:component:accept\" to=\"");
        b.writeXmlEscaped(m_component.c_str());
        b.writeString("\">");
        if (b.truncated()) {
            log("Component stream header does not fit");
            return;
        }
        sendRaw(b.text(), b.usedLength(), QUEUE_KIND_STREAM_START);
    }

    void resetNegotiation() override { m_phase = PHASE_HEADER; }

    void negotiationStartElement(const char* ns, int nsLength, const char* name, int nameLength,
                                 const Xml::XmlAttribute* attributes, int count) override {
        switch (m_phase) {
            case PHASE_HEADER: {
                if (!same(name, nameLength, "stream") || !same(ns, nsLength, kStreamNs)) {
                    log("Component stream: unexpected first element");
                    closeTransport();
                    return;
                }
                const Xml::XmlAttribute* id = attribute(attributes, count, "id");
                // The digest is computed over the stream id, so without one there is nothing to
                // answer with.
                if (!id || id->valueLength <= 0) {
                    log("Component stream: the server gave no stream id");
                    closeTransport();
                    return;
                }
                sendHandshake(std::string(id->value, static_cast<size_t>(id->valueLength)));
                // Setting this after sending is early enough: the reply is parsed on this same
                // receive thread, once this callback has returned.
                m_phase = PHASE_HANDSHAKE;
                return;
            }
            case PHASE_HANDSHAKE:
                if (same(name, nameLength, "handshake")) {
                    // Only noted here; negotiationEndElement completes the sign-in when the
                    // element closes, so that stanzas begin after it. Other elements leave the
                    // phase unchanged.
                    m_phase = PHASE_ACCEPTED;
                } else if (same(name, nameLength, "error") && same(ns, nsLength, kStreamNs)) {
                    m_phase = PHASE_REFUSED;
                }
                return;
            case PHASE_REFUSED:
                // The child elements of the stream error arrive here. The one naming the condition
                // is logged by its name, while the optional "text" is skipped.
                if (!same(name, nameLength, "text"))
                    log("Component handshake refused: %.*s", nameLength, name);
                return;
            default:
                return;
        }
    }

    void negotiationEndElement(const char*, int, const char* name, int nameLength) override {
        if (m_phase == PHASE_ACCEPTED && same(name, nameLength, "handshake")) {
            // Set before streamEstablished, so whatever that call triggers already finds the
            // negotiation finished.
            m_phase = PHASE_DONE;
            streamEstablished();
        }
    }

    // The qualified name is needed, as a plain destroy() would call this same override without
    // end.
    void destroy() override { Common::destroy(); }

protected:
    // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
    // optimized away.
    ~ComponentStream() override { OPENSSL_cleanse(&m_secret[0], m_secret.size()); }

private:
    // The normal path is HEADER, HANDSHAKE, ACCEPTED, DONE. REFUSED and DONE are left only through
    // startStream or resetNegotiation, which go back to HEADER.
    enum Phase { PHASE_HEADER, PHASE_HANDSHAKE, PHASE_ACCEPTED, PHASE_REFUSED, PHASE_DONE };

    // Returns the full length even when the text is cut, so a result of size or more tells the
    // caller it did not fit. Ten characters into a buffer of 8 copy 7 plus the terminator and
    // return 10. With no buffer it only reports the length.
    static size_t copy(char* buffer, size_t size, const std::string& text) {
        if (!buffer || !size) return text.size();
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
        return text.size();
    }

    void sendHandshake(const std::string& streamId) {
        std::string digest = componentHandshakeDigest(streamId, m_secret);
        std::string text = "<handshake>" + digest + "</handshake>";
        sendRaw(text.data(), text.size(), QUEUE_KIND_STANZA);
        // Both strings hold the digest, which answers for the secret on this stream, so both are
        // wiped before they are freed.
        OPENSSL_cleanse(&text[0], text.size());
        OPENSSL_cleanse(&digest[0], digest.size());
    }

    const std::string m_component;
    const std::string m_serverDomain;
    std::string m_secret;  // kept for reconnects; cleared on destruction
    std::string m_category, m_type, m_name;
    Phase m_phase = PHASE_HEADER;  // receive thread
};

}  // namespace

// Returns null if there is no factory, no memory or no network object. The caller must release the
// result with destroy().
ComponentInterface* createComponent(CommonEventHandler* events, const std::string& component,
                                    const std::string& serverDomain, const std::string& secret,
                                    NetworkFactory network) {
    if (!network) return nullptr;
    ComponentStream* stream =
        new (std::nothrow) ComponentStream(events, component, serverDomain, secret, network);
    if (stream && !stream->network()) {
        // The destructor is protected, so a half-made stream has to go through destroy() as well.
        stream->destroy();
        return nullptr;
    }
    return stream;
}

// Returns the SHA-1 of the stream id followed directly by the secret, as 40 lowercase hex digits,
// or an empty string if hashing fails. The order matters, since the server computes the same hash
// and compares.
std::string componentHandshakeDigest(const std::string& streamId, const std::string& secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(context, streamId.data(), streamId.size()) == 1 &&
              EVP_DigestUpdate(context, secret.data(), secret.size()) == 1 &&
              EVP_DigestFinal_ex(context, digest, &length) == 1;
    // Freed before the result is checked, so the failure path does not leak it; a null context is
    // accepted.
    EVP_MD_CTX_free(context);
    if (!ok) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3f gives index 3 and then 15, so "3f".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace Xmpp
