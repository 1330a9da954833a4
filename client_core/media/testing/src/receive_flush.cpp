/*
 * Sends a marker datagram from a fresh socket to the session's media port and polls the session's
 * count of dropped strangers until it rises. Without an active pair, a media port, a socket or a
 * complete send it returns false at once.
 */
#include "client_core/media/testing/receive_flush.h"

#include <cstdint>

#include "common/network_socket/network_socket.h"
#include "platform/ip_address/ip_address.h"
#include "tools/test_support/wait_for.h"

namespace ClientMediaTesting {

bool flushMediaReceive(ClientCore::Media::RtpSessionImplementation& session,
                       std::chrono::milliseconds deadline) {
    IpAddress local{};
    uint16_t mediaPort = 0;
    if (!session.activePair(&local, &mediaPort, nullptr) || mediaPort == 0) return false;
    IpAddress loopback{};
    ip_address_parse(&loopback, "127.0.0.1", 9);
    NetworkSocketUdp* probe = network_socket_create_udp(0, loopback);
    if (!probe) return false;
    // Version 2, payload type 96, sequence 0xF1F1, SSRC 0x0F1A5400.
    const uint8_t packet[] = {0x80, 96, 0xF1, 0xF1, 0, 0, 0, 0, 0x0F, 0x1A, 0x54, 0x00, 0, 0};
    // Read before sending, because the session may drop the datagram before sendTo returns, and
    // that rise would then be missed.
    const uint64_t before = session.strangersDropped();
    const int length = static_cast<int>(sizeof packet);
    const bool sent = probe->sendTo(packet, length, local, mediaPort, 0) == length;
    const bool taken =
        sent && TestSupport::waitFor([&] { return session.strangersDropped() > before; }, deadline);
    probe->release();
    return taken;
}

}  // namespace ClientMediaTesting
