// The client and component streams over the socket transport.
#include "protocols/xmpp/socket/socket_network.h"

namespace Xmpp {

ClientInterface* createClient(CommonEventHandler* eventHandler, MemoryAllocator* allocator,
                              uint32_t iqPoolSize) {
    // Default options except for the transport, so this overload differs from the general one only
    // in running over sockets.
    ClientOptions options;
    options.network = xmpp_network_socket_create;
    return createClient(eventHandler, allocator, iqPoolSize, options);
}

ComponentInterface* createComponent(CommonEventHandler* events, const std::string& component,
                                    const std::string& serverDomain, const std::string& secret) {
    // The same arguments passed on, with the socket transport's factory added for the component
    // stream.
    return createComponent(events, component, serverDomain, secret, xmpp_network_socket_create);
}

}  // namespace Xmpp
