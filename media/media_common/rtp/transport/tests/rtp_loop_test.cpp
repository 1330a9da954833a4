// The whole send and receive path: builder -> rtp_tx with SRTP and FEC ->
// pacing wheel -> network emulator with 5 % loss -> rtp_rx. Time is a test
// clock moved by hand, so the run is reproducible.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/media_time.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/media_common/rtp/transport/rtp_tx.h"

namespace {

// The one clock of the run, in microseconds, starting at 10 s. Media time reads it as it is and
// the emulator reads it in milliseconds, so both move together when step_ms advances it.
std::atomic<uint64_t> g_now_us{10000000};
uint64_t test_counter() {
    return g_now_us.load();
}
uint64_t emulator_now_ms(void*) {
    return g_now_us.load() / 1000;
}

// Holds both ends and the link between them. A packet leaves tx through to_pacer, the pacing wheel
// hands it to paced, the emulator drops it or passes it to arrived, and step_ms collects what rx
// releases. The callbacks get a pointer to this object, so it must stay in place until the pacer
// output is cleared and the emulator destroyed.
struct Loop {
    rtp_context* context = rtp_create_context(nullptr, "loop");
    struct rtp_tx* tx = nullptr;
    rtp_rx* rx = nullptr;
    network_emulator* net = nullptr;
    // Sequence numbers can serve as keys because the 1500 packets of a run are far fewer than the
    // 65536 possible values.
    std::map<uint16_t, std::vector<uint8_t>> sent;  // clear packets by sequence number
    std::vector<rtp_packet*> delivered;
    uint32_t datagrams = 0;

    static void paced(void* user, rtp_packet* p) {
        Loop* l = static_cast<Loop*>(user);
        l->datagrams++;
        network_emulator_send(l->net, p->data - p->used_prefix_bytes,
                              static_cast<uint32_t>(p->length + p->used_prefix_bytes), nullptr, 0,
                              NETWORK_EMULATOR_CLASS_MEDIA | NETWORK_EMULATOR_CLASS_VIDEO);
    }
    static void arrived(void* owner, const void* bytes, uint32_t length, const void*, uint32_t) {
        Loop* l = static_cast<Loop*>(owner);
        // The receiver gets a packet built from the raw bytes alone, as from a socket; the
        // reference made here is released once the receiver has seen it.
        rtp_packet* p = rtp_packet_create_from_data(nullptr, bytes, length, "loop rx", false);
        rtp_rx_put_packet(l->rx, p);
        rtp_packet_release(p);
    }
    static void to_pacer(void* user, rtp_packet* p) {
        Loop* l = static_cast<Loop*>(user);
        // The pacer sends after this callback has returned, so it is given a reference of its own.
        rtp_scheduled_send(l->context, rtp_packet_reference(p));
    }

    // Advances time in single milliseconds. The order matters: the clock moves first, then due
    // packets enter the emulator, then those whose delay is over reach the receiver, and last the
    // receiver is drained. The references it hands out stay in delivered until the test releases
    // them.
    void step_ms(int ms) {
        for (int i = 0; i < ms; ++i) {
            g_now_us += 1000;
            rtp_pacing_run(context);
            network_emulator_deliver_due(net);
            rtp_packet* out[64];
            int n = rtp_rx_get_packets(rx, out, 64);
            delivered.insert(delivered.end(), out, out + n);
        }
    }
};

}  // namespace

TEST(RtpLoop, EveryPacketIsDeliveredOrReportedLostAndFecRebuildsSome) {
    media_time_set_counter(test_counter, 1000000);
    Loop l;
    rtp_pacing_set_output(l.context, Loop::paced, &l);
    network_emulator_manual manual{emulator_now_ms, nullptr, 12345};
    l.net = network_emulator_create_manual(&l, Loop::arrived, manual);
    network_emulator_set_enabled(l.net, true);
    const char* loss[] = {"packetloss", "50"};  // per mille
    ASSERT_TRUE(network_emulator_configure(l.net, 2, loss));
    const char* delay[] = {"delay", "20"};
    ASSERT_TRUE(network_emulator_configure(l.net, 2, delay));

    l.tx = rtp_tx_create(l.context);
    rtp_tx_set_output(l.tx, &l, Loop::to_pacer);
    rtp_tx_set_fec_interval(l.tx, 4);
    uint8_t key[30];
    for (int i = 0; i < 30; ++i) {
        key[i] = static_cast<uint8_t>(0xA0 + i);
    }
    ASSERT_EQ(rtp_tx_enable_srtp(l.tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    rtp_packet_builder* pb = rtp_tx_get_packet_builder(l.tx);
    rtp_packet_builder_set_payload_type(pb, 96);
    rtp_packet_builder_set_video(pb, true);
    rtp_packet_builder_set_max_packet_size(pb, 1200);
    // From 65000 there are 536 numbers left up to 65535, so 1500 packets are sure to cross the
    // wrap.
    rtp_packet_builder_set_sequence_number(pb, 65000);  // across the wrap

    l.rx = rtp_rx_create(l.context);
    rtp_rx_add_payload_type(l.rx, 96, 0xFF, 90000, true, 0);
    rtp_rx_enable_fec(l.rx, true, false);
    ASSERT_EQ(rtp_rx_enable_srtp(l.rx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);

    const int frames = 300;
    const int per_frame = 5;
    int total = 0;
    for (int f = 0; f < frames; ++f) {
        // 3000 ticks of the 90 kHz clock are 33.3 ms, which matches the 33 ms stepped after each
        // frame.
        rtp_packet_builder_set_timestamp(pb, 3000u * static_cast<uint32_t>(f), 0);
        for (int k = 0; k < per_frame; ++k) {
            // Sizes run from 300 to 899 bytes, and neighbours differ (300, 313, 326, 339, 352 in
            // frame 0), so a rebuilt packet must get its length right as well as its bytes.
            int size = 300 + (f * 7 + k * 13) % 600;
            uint16_t seq = rtp_packet_builder_get_sequence_number(pb, 0);
            uint8_t* d = rtp_packet_data(pb, size);
            for (int i = 0; i < size; ++i) {
                d[i] = static_cast<uint8_t>(seq + i * 31);
            }
            rtp_packet_bytes_written(pb, size);
            // The copy is taken before rtp_packet_end passes the packet on to encryption, and it
            // covers header and payload, as the received packet does.
            std::vector<uint8_t> clear(rtp_packet_get_data(pb),
                                       rtp_packet_get_data(pb) + rtp_packet_bytes_used(pb));
            // The marker is handed to rtp_packet_end and so is not in the copied header yet; it is
            // set by hand to make the later memcmp match.
            clear[1] |= k == per_frame - 1 ? 0x80 : 0;
            l.sent[seq] = clear;
            rtp_packet_end(pb, k == per_frame - 1, true, nullptr, 0);
            ++total;
        }
        if (f == frames - 8) {
            // The last frames go through clean, so the tail of the run is decided.
            const char* none[] = {"packetloss", "0"};
            EXPECT_TRUE(network_emulator_configure(l.net, 2, none));
        }
        l.step_ms(33);
    }
    // Three more seconds let delayed packets arrive and let the receiver give up on gaps still
    // open; otherwise the sum of delivered and dropped would fall short of the total.
    l.step_ms(3000);

    rtp_rx_counters c;
    rtp_rx_get_counters(l.rx, &c);
    std::set<uint16_t> got;
    int rebuilt = 0;
    for (rtp_packet* p : l.delivered) {
        EXPECT_TRUE(got.insert(p->sequence_number).second) << "twice: " << p->sequence_number;
        auto it = l.sent.find(p->sequence_number);
        ASSERT_NE(it, l.sent.end());
        ASSERT_EQ(static_cast<size_t>(p->length), it->second.size()) << p->sequence_number;
        EXPECT_EQ(memcmp(p->data, it->second.data(), it->second.size()), 0) << p->sequence_number;
        rebuilt += (p->flags & RTP_PACKET_FEC_REBUILT) ? 1 : 0;
        rtp_packet_release(p);
    }
    // Every sent packet was handed out or counted as given up, and loss happened.
    EXPECT_EQ(static_cast<int>(got.size()) + c.dropped, total);
    EXPECT_GT(c.fec_received, 0u);
    EXPECT_GT(rebuilt, 0);
    // The flag on the packets and the receiver's own counter are two separate accounts of the same
    // event and must agree.
    EXPECT_EQ(static_cast<uint32_t>(rebuilt), c.fec_recovered);
    EXPECT_EQ(c.decryption_failed, 0u);
    EXPECT_LT(static_cast<int>(got.size()), total + 1);
    EXPECT_GT(l.datagrams, static_cast<uint32_t>(total));  // FEC datagrams too
    printf("loop: sent %d delivered %zu rebuilt %d lost %d fec %u\n", total, got.size(), rebuilt,
           c.dropped, c.fec_received);

    // Both ends go before the context they were created on, and the pacer output is cleared before
    // l, its user pointer, goes out of scope.
    rtp_rx_destroy(l.rx);
    rtp_tx_destroy(l.tx);
    network_emulator_destroy(l.net);
    rtp_pacing_set_output(l.context, nullptr, nullptr);
    rtp_destroy_context(l.context);
    // The test clock is global state and must not stay in force for tests that run later in the
    // same process.
    media_time_set_counter(nullptr, 0);
}
