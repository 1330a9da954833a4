// One XMPP external-component connection (jabber:component:accept, the
// handshake of XEP-0114) over the project's stream core: once the server
// accepted the handshake the stream dispatches IQs, pubsub and disco exactly
// as a client stream does, with the component's domain as its own address.
//
// Owner: the caller of createComponent; it ends the stream with
// destroy() after disconnect(). connect and disconnect run on the owner's
// thread; handlers run on the transport's receive thread (see
// common_interface.h). The secret is kept only until the handshake is sent.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/xmpp/common_interface.h"

namespace Xmpp {

class ComponentInterface : public virtual CommonInterface {
public:
    // Plain TCP to the server's component port (loopback: no TLS there).
    virtual void connect(const char* host, uint16_t port) = 0;
    virtual void disconnect() = 0;
    // Added to the component's disco#info (identity and features).
    virtual void setIdentity(const char* category, const char* type, const char* name) = 0;

protected:
    ~ComponentInterface() override = default;
};

// component: the component's domain ("bridge.example.test"); serverDomain:
// the host it is attached to (the "server" of component lookups); events
// outlives the stream; network makes its transport (the socket one:
// protocols/xmpp/socket). Null without network or when out of memory.
ComponentInterface* createComponent(CommonEventHandler* events, const std::string& component,
                                    const std::string& serverDomain, const std::string& secret,
                                    NetworkFactory network);

// SHA-1 of stream id and secret in lower-case hex (the handshake's text).
std::string componentHandshakeDigest(const std::string& streamId, const std::string& secret);

}  // namespace Xmpp
