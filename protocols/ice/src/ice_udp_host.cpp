/*
 * Runs a UDP socket that carries both ICE traffic and application data. A receive thread polls the
 * socket, and deliver passes STUN packets to the attached component and the rest to the data
 * handler. Sends come from other threads or from within those callbacks, and share the socket with
 * the receive thread under m_socketMutex. The destructor stops the thread and waits for it before
 * it releases the socket.
 */
#include "protocols/ice/ice_udp_host.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_environment.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/stun/stun_message.h"

namespace Ice {

namespace {

// STUN with the RFC 5389 cookie, or an MS-TURN data indication.
bool looksLikeStun(const uint8_t* data, size_t length) {
    // Has to come first: the cookie is read from bytes 4 to 7 with no length check of its own.
    if (!stunLooksLikeStun(data, length)) return false;
    uint32_t cookie =
        (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    return cookie == STUN_MAGIC_COOKIE || (data[0] == 0x01 && data[1] == 0x15);
}

class UdpHostImplementation final : public UdpHost {
public:
    // Takes over the socket. Address and port are read once here, so later calls can use them
    // without the socket lock.
    UdpHostImplementation(NetworkSocketUdp* socket, DataHandler onData, SendFilter filter)
        : m_socket(socket), m_onData(std::move(onData)), m_filter(std::move(filter)) {
        m_socket->localAddress(&m_address);
        m_port = m_socket->localPort();
        m_done = vn_semaphore_create(0);
    }

    ~UdpHostImplementation() override {
        m_stop.store(true);
        // Waits for the loop to finish, as it still uses the socket and the callbacks. Without a
        // started thread nobody would release the semaphore. Destroying the host from one of its
        // own callbacks would wait forever.
        if (m_started) vn_semaphore_wait(m_done);
        m_socket->release();
        vn_semaphore_destroy(m_done);
    }

    bool start() {
        return m_done && (m_started = vn_thread_start(&UdpHostImplementation::run, this));
    }

    LocalBase localBase() const override {
        LocalBase base{};
        base.baseAddress = m_address;
        base.basePort = m_port;
        // Marks the base as having no TURN server.
        ip_address_set_invalid(&base.turnServerAddress);
        return base;
    }

    void attach(Component* component) override {
        VnStdLock hold(m_mutex);
        m_component = component;
    }

    void detach() override {
        // Waits for a delivery in progress, so once this returns the receive thread no longer
        // calls into the component.
        VnStdLock hold(m_mutex);
        m_component = nullptr;
    }

    bool sendPacket(const uint8_t* data, size_t length, const IpAddress&, uint16_t,
                    const IpAddress& destination, uint16_t port) override {
        // Reported as sent, so the caller sees ordinary packet loss and not a socket error.
        if (m_filter && !m_filter(destination, port)) return true;  // dropped on the way
        VnStdLock hold(m_socketMutex);
        return m_socket->sendTo(data, int(length), destination, port, 0) == int(length);
    }

    bool sendData(const IceResultEntry& entry, const uint8_t* data, size_t length) override {
        if (!entry.throughChannel)
            return sendPacket(data, length, m_address, m_port, entry.destinationAddress,
                              entry.destinationPort);
        if (length > 65535) return false;
        // ChannelData framing: a 4-byte header, then the payload padded with zeros to a multiple
        // of 4. For 5 bytes on channel 0x4001 the frame is 12 bytes long and starts 40 01 00 05;
        // the length field leaves out the padding.
        std::vector<uint8_t> frame(4 + ((length + 3) & ~size_t(3)), 0);
        frame[0] = uint8_t(entry.channelNumber >> 8);
        frame[1] = uint8_t(entry.channelNumber);
        frame[2] = uint8_t(length >> 8);
        frame[3] = uint8_t(length);
        std::memcpy(frame.data() + 4, data, length);
        return sendPacket(frame.data(), frame.size(), m_address, m_port, entry.destinationAddress,
                          entry.destinationPort);
    }

private:
    static void run(void* self) { static_cast<UdpHostImplementation*>(self)->loop(); }

    void loop() {
        std::vector<uint8_t> buffer(65536);
        NetworkSocketUdp* sockets[1] = {m_socket};
        NetworkSocketUdp* ready[1];
        while (!m_stop.load()) {
            // The 50 ms timeout bounds how long an idle thread takes to notice m_stop.
            if (network_socket_udp_select_timeout(sockets, 1, ready, 1, 50) <= 0) continue;
            IpAddress from;
            uint16_t fromPort = 0;
            int n;
            {
                // Released before deliver, whose callbacks may send through this host and take the
                // same mutex.
                VnStdLock hold(m_socketMutex);
                n = m_socket->receiveFrom(buffer.data(), int(buffer.size()), &from, &fromPort);
            }
            if (n <= 0) continue;
            deliver(buffer.data(), size_t(n), from, fromPort);
        }
        // The last use of the object by this thread, since the destructor may go on as soon as it
        // is released.
        vn_semaphore_release(m_done);
    }

    void deliver(const uint8_t* data, size_t length, const IpAddress& from, uint16_t fromPort) {
        bool forIce = looksLikeStun(data, length);
        const uint8_t* payload = data;
        size_t payloadLength = length;
        if (!forIce && stunLooksLikeChannelData(data, length)) {
            size_t inner = (size_t(data[2]) << 8) | data[3];
            // Drops a frame that claims more than arrived: a length of 100 in a 60-byte datagram
            // gives 104 > 60.
            if (inner + 4 > length) return;
            forIce = looksLikeStun(data + 4, inner);
            payload = data + 4;
            payloadLength = inner;
        }
        VnStdLock hold(m_mutex);
        if (forIce) {
            // The component gets the whole datagram with its channel header, while the data
            // handler gets only the inner payload. With no component attached, STUN is dropped and
            // not handed to the application.
            if (m_component)
                m_component->receivedPacket(data, length, m_address, m_port, from, fromPort);
        } else if (m_onData) {
            m_onData(payload, payloadLength);
        }
    }

    // Lock order: m_mutex (held while the receive thread calls out, so before
    // the agent's mutex) before m_socketMutex (innermost: the socket serves
    // one thread at a time).
    VnStdMutex m_mutex VN_ACQUIRED_BEFORE(m_socketMutex);
    VnStdMutex m_socketMutex;
    NetworkSocketUdp* m_socket
        VN_PT_GUARDED_BY(m_socketMutex);  // owned: released in the destructor
    IpAddress m_address{};
    uint16_t m_port = 0;
    DataHandler m_onData;
    SendFilter m_filter;
    Component* m_component VN_GUARDED_BY(m_mutex) = nullptr;
    std::atomic<bool> m_stop{false};
    bool m_started = false;
    vn_semaphore* m_done = nullptr;
};

}  // namespace

std::unique_ptr<UdpHost> UdpHost::create(const IpAddress& address, DataHandler onData,
                                         SendFilter filter) {
    NetworkSocketUdp* socket = network_socket_create_udp(0, address);
    if (!socket) return nullptr;
    auto host =
        std::make_unique<UdpHostImplementation>(socket, std::move(onData), std::move(filter));
    // On failure the host's destructor releases the socket, and its wait is skipped because no
    // thread was started.
    if (!host->start()) return nullptr;
    return host;
}

}  // namespace Ice
