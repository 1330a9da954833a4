// The receiver's packet entry: a stream of datagrams (each prefixed by a
// length byte pair, up to 64 KB) goes into one rtp_rx with FEC and
// retransmission handling on, and packets are taken out between them. Bit
// 0x80 of the first byte installs a wildcard SRTP key (outside multistream),
// so that most datagrams fail authentication and the rest decrypt.
#include <cstddef>
#include <cstdint>

#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_rx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtp_rx* rx = rtp_rx_create(nullptr);
    rtp_rx_add_payload_type(rx, 96, 127, 90000, true, 0);
    rtp_rx_add_payload_type(rx, 0, 0xFF, 8000, false, 2);
    rtp_rx_enable_fec(rx, true, size > 0 && (data[0] & 1));
    rtp_rx_set_extension_id(rx, size > 0 && (data[0] & 2), 5);
    if (size > 0 && (data[0] & 4)) {
        rtp_rx_set_multistream(rx, true, 0x01020304, 1 + (data[0] >> 4));
    }
    rtp_rx_set_arrival_numbering(rx, size > 0 && (data[0] & 8));
    if (size > 0 && (data[0] & 0x84) == 0x80) {
        uint8_t key[30];
        for (int i = 0; i < 30; ++i) {
            key[i] = static_cast<uint8_t>(i * 5);
        }
        if (rtp_rx_enable_srtp(rx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, sizeof(key)) != 0)
            __builtin_trap();
    }
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t n = static_cast<size_t>((data[pos] << 8) | data[pos + 1]);
        pos += 2;
        if (n > size - pos) {
            n = size - pos;
        }
        rtp_packet* p = rtp_packet_create_from_data(nullptr, data + pos, n, "fuzz", false);
        rtp_rx_put_packet(rx, p);
        rtp_packet_release(p);
        pos += n;
        rtp_packet* out[8];
        int got = rtp_rx_get_packets(rx, out, 8);
        for (int i = 0; i < got; ++i) {
            if (out[i]->length < 0 || out[i]->length > out[i]->capacity) {
                __builtin_trap();
            }
            rtp_packet_release(out[i]);
        }
    }
    rtp_rx_report_statistics report;
    // The statistics are only read.
    (void)rtp_rx_get_report_statistics(rx, &report);
    char stats[2048];
    rtp_rx_write_stats(rx, stats, sizeof(stats), true);
    rtp_rx_destroy(rx);
    return 0;
}
