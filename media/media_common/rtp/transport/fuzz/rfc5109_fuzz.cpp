// The FEC decoder: the first datagram is the FEC packet (prefixed or in-RTP
// form), the rest are the history; every rebuilt packet must stay inside
// its buffer; the debugging aids (print, test a packet) read them too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rfc5109.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    bool mode = data[0] & 1;
    std::vector<rtp_packet*> packets;
    size_t pos = 1;
    while (pos + 2 <= size && packets.size() < 17) {
        size_t n = static_cast<size_t>((data[pos] << 8) | data[pos + 1]);
        pos += 2;
        if (n > size - pos) {
            n = size - pos;
        }
        packets.push_back(rtp_packet_create_from_data(nullptr, data + pos, n, "fuzz", false));
        pos += n;
    }
    if (packets.size() >= 1) {
        rtp_fec_rx* rx = rtp_fec_rx_create(nullptr, 90000);
        rtp_fec_rx_set_mode(rx, mode);
        for (size_t i = 1; i < packets.size(); ++i) {
            rtp_fec_rx_put(rx, packets[i]);
        }
        if (mode) {
            packets[0]->flags |= RTP_PACKET_NOT_RTP;
        }
        rtp_fec_rx_put(rx, packets[0]);
        for (size_t i = 1; i < packets.size(); ++i) {
            rtp_packet* got =
                rtp_fec_rx_recover(rx, static_cast<uint16_t>(packets[i]->sequence_number + 1));
            if (got) {
                if (got->length < 0 || got->length > got->capacity) {
                    __builtin_trap();
                }
                rtp_packet_release(got);
            }
        }
        // The debugging aids read the same packets.
        rfc5109_print(packets[0], mode);
        for (size_t i = 1; i < packets.size(); ++i) {
            // Their answers do not matter here.
            (void)rtp_fec_rx_test_packet(rx, packets[i]->sequence_number, packets[i]);
            (void)rfc5109_test_packet(nullptr, packets[0], packets.data() + 1,
                                      static_cast<int>(packets.size() - 1), packets[i], mode);
        }
        rtp_packet* direct = rfc5109_recover(nullptr, packets[0], packets.data() + 1,
                                             static_cast<int>(packets.size() - 1), mode);
        if (direct && (direct->length < 0 || direct->length > direct->capacity)) {
            __builtin_trap();
        }
        rtp_packet_release(direct);
        rtp_fec_rx_destroy(rx);
    }
    for (rtp_packet* p : packets) {
        rtp_packet_release(p);
    }
    return 0;
}
