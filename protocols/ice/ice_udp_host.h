// Binding of one ICE component to one UDP socket: a receive thread hands
// STUN and TURN ChannelData carrying STUN to the component, and everything
// else (application data, directly or inside a channel) to a data handler.
// It is the component's ComponentOwner: sendPacket writes to the socket.
//
// For tools and tests; the client media layer has its own sockets. Threads:
// the receive thread calls the component and the data handler; attach,
// detach and sendData may be called from any thread. Destroy after the
// component (or detach it first).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "protocols/ice/ice_agent.h"

namespace Ice {

class UdpHost : public ComponentOwner {
public:
    using DataHandler = std::function<void(const uint8_t* data, size_t length)>;
    // Decides whether a datagram to destination may leave (tests block paths).
    using SendFilter = std::function<bool(const IpAddress& destination, uint16_t port)>;

    // Binds a UDP socket on address (port 0: any); null on failure.
    static std::unique_ptr<UdpHost> create(const IpAddress& address, DataHandler onData,
                                           SendFilter filter = nullptr);
    virtual ~UdpHost() = default;

    // A host base for this socket, without TURN server.
    virtual LocalBase localBase() const = 0;
    virtual void attach(Component* component) = 0;
    virtual void detach() = 0;
    // Application data on the selected pair of a completed ICE result entry.
    virtual bool sendData(const IceResultEntry& entry, const uint8_t* data, size_t length) = 0;
};

}  // namespace Ice
