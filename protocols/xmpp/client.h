// The client end of the XMPP stream: the user's address, password and
// client type, the sign-in negotiation (STARTTLS, zlib stream compression,
// SASL PLAIN, resource binding chosen by the server) and the client
// operations. Made with createClient; ended with destroy() (of
// CommonInterface), after disconnect().
//
// Threads: the setters run on the caller's (user-interface) thread before
// connect and never while a connection is being negotiated; connect and
// disconnect on that thread too. Every negotiation step and every event
// handler call runs on the transport's receive thread. The outcome reaches
// the caller through its CommonEventHandler: connectionUp, connectionDown
// (DISCONNECT_REASON), certificateFailure (answer with certificateDecision;
// no answer means the connection is refused).
//
// What the module holds beside the client: the transport split into a
// connector, a send queue (one write per message group), the zlib pair and a
// socket binding (socket/, found through DNS SRV); the IQ request pool,
// service discovery with entity capabilities, ping, publish-subscribe,
// component lookup, roster, presence, messages and chat states, JID
// utilities and a traffic log that masks credentials, passcodes and keys.
// Sign-in requires TLS unless allowPlainConnection is set and binds only
// after SASL success. A stanza or open token over 1 MB, nesting over 128, a
// DTD or an inflate ratio over 64x ends the stream; the TLS handshake and
// the certificate decision time out (30 s / 120 s, socket_network.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/service_discovery.h"  // CLIENT_TYPE of setClientType
#include "protocols/xmpp/xmpp_network.h"

class MemoryAllocator;

namespace Xmpp {

class RosterInterface;
class RosterEventHandler;

class ClientInterface : public virtual CommonInterface {
public:
    // Splits the JID; a JID without domain prints "Bad jid". Also sets the
    // server domain (SRV lookup), so a fixed address is given afterwards.
    virtual void setJid(const char* jid) = 0;                                 // 0
    virtual void setPassword(const char* password) = 0;                       // 1
    virtual void setClientType(uint32_t type) = 0;                            // 2
    virtual void setServerDomain(const char* name) = 0;                       // 3
    virtual void setServerAddress(const char* host, uint16_t port) = 0;       // 4
    virtual size_t getResource(char* buffer, size_t size) = 0;                // 5
    virtual void connect(bool useStartTls) = 0;                               // 6
    virtual void disconnect() = 0;                                            // 7
    virtual bool sendMessage(const char* to, size_t toLength, uint32_t type,  // 8
                             const char* body, size_t bodyLength) = 0;
    // Null on failure; the roster is ended with its destroy() before the client.
    virtual RosterInterface* createRoster(RosterEventHandler* handler) = 0;  // 9
    // Returns once the threads of an ended connection have ended (joined),
    // so a process can end without leaving them behind; a connection still
    // up or closing is left alone. Not from a callback of the client.
    virtual void waitUntilIdle() = 0;  // 10

protected:
    ~ClientInterface() override = default;
};

// Choices a client is made with beyond the defaults of createClient.
struct ClientOptions {
    // Makes the transport: the socket one (protocols/xmpp/socket) or a
    // test's own. Without one createClient makes no client.
    NetworkFactory network = nullptr;
    // Sign in on a stream without TLS (and send PLAIN credentials over it).
    // Off: a server that does not offer STARTTLS, or connect(false), ends
    // the attempt with DISCONNECT_TLS_FAILED before anything is sent.
    bool allowPlainConnection = false;
};
// eventHandler and allocator (null = the heap) outlive the client. Null
// without options.network or when out of memory.
ClientInterface* createClient(CommonEventHandler* eventHandler, MemoryAllocator* allocator,
                              uint32_t iqPoolSize, const ClientOptions& options);

// Where the sign-in stands (values used by the negotiation; 11, 12 and 14
// are not used).
enum NegotiationState : uint32_t {
    NEGOTIATION_IDLE = 0,
    NEGOTIATION_STREAM = 1,
    NEGOTIATION_FEATURES = 2,
    NEGOTIATION_STARTTLS_FEATURE = 3,
    NEGOTIATION_COMPRESSION_FEATURE = 4,
    NEGOTIATION_COMPRESSION_METHOD = 5,
    NEGOTIATION_MECHANISMS = 6,
    NEGOTIATION_MECHANISM = 7,
    NEGOTIATION_BIND_FEATURE = 8,
    NEGOTIATION_SESSION_FEATURE = 9,
    NEGOTIATION_TLS_WAIT = 10,
    NEGOTIATION_AUTH_WAIT = 13,
    NEGOTIATION_COMPRESS_WAIT = 15,
    NEGOTIATION_COMPRESSED = 16,
    NEGOTIATION_COMPRESS_FAILURE = 17,
    NEGOTIATION_BIND_WAIT = 18,
    NEGOTIATION_BIND_IQ = 19,
    NEGOTIATION_BIND_ELEMENT = 20,
    NEGOTIATION_BIND_JID = 21,
    NEGOTIATION_ESTABLISHED = 22,
};

}  // namespace Xmpp
