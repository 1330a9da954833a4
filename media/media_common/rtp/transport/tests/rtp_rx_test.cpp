/*
 * Feeds hand-built RTP packets to a receiver and checks the returned codes, the order in which
 * packets come out, the counters, the NACK callbacks and the text statistics. A test puts packets
 * in arrival order and then gets what is ready; a gap that still stands at a get may be given up
 * there, so where the gets are placed is part of each scenario. Two kinds of loss are checked
 * apart: packets given up on the way out, and the per-period figures for receiver reports. Tests
 * that depend on time replace the media clock with a shared fake counter and take it out again at
 * their end.
 */
#include "media/media_common/rtp/transport/rtp_rx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rfc5109.h"

namespace {

// Rx registers this type in its constructor; a packet of a type that was not added is refused as
// unknown.
constexpr uint8_t kPt = 111;

// Owns one receiver with a single payload type. The callbacks hold this as their user pointer, so
// an Rx must stay where it was built: a copy would destroy the same receiver twice, and the
// callbacks would still write to the first object.
struct Rx {
    rtp_rx* rx = rtp_rx_create(nullptr);
    // Sequence number and mask as the callback delivers them; a single loss arrives with mask 0.
    std::vector<std::pair<uint16_t, uint32_t>> nacks;
    std::vector<uint16_t> markers;
    explicit Rx(bool video = false, uint32_t clock = 48000) {
        rtp_rx_add_payload_type(rx, kPt, 0xFF, clock, video, 0);
        // The lambdas capture nothing, so that they convert to plain function pointers; the object
        // comes back through u.
        rtp_rx_set_nack_callback(
            rx,
            [](void* u, uint16_t seq, uint32_t mask) {
                static_cast<Rx*>(u)->nacks.emplace_back(seq, mask);
            },
            this);
        rtp_rx_set_marker_callback(
            rx,
            [](void* u, uint16_t seq, uint32_t) { static_cast<Rx*>(u)->markers.push_back(seq); },
            this);
    }
    ~Rx() { rtp_rx_destroy(rx); }
    // Sends a 12-byte header and 20 zero bytes through the receiver and returns its code. The
    // release drops just the test's own hold: the packet can still come out of a later get, so the
    // receiver does not depend on this reference.
    int put(uint16_t seq, uint32_t ts, bool marker = false, uint32_t ssrc = 0x5151,
            uint8_t pt = kPt) {
        uint8_t body[20] = {};
        rtp_packet* p = rtp_packet_create(nullptr, pt, marker, seq, ts, ssrc, body, sizeof(body));
        int r = rtp_rx_put_packet(rx, p);
        rtp_packet_release(p);
        return r;
    }
    // Takes at most n packets in one call and returns their sequence numbers. Packets handed out
    // belong to the caller, so each is released, after its number has been read.
    std::vector<uint16_t> get(int n = 64) {
        std::vector<rtp_packet*> out(static_cast<size_t>(n));
        int got = rtp_rx_get_packets(rx, out.data(), n);
        std::vector<uint16_t> seqs;
        for (int i = 0; i < got; ++i) {
            seqs.push_back(out[static_cast<size_t>(i)]->sequence_number);
            rtp_packet_release(out[static_cast<size_t>(i)]);
        }
        return seqs;
    }
    rtp_rx_counters counters() {
        rtp_rx_counters c;
        rtp_rx_get_counters(rx, &c);
        return c;
    }
};

}  // namespace

// A step of 960 is 20 ms at 48 kHz. Packet 3 arrives before 2, but the gap is closed before the
// first get, so nothing is given up.
TEST(RtpRx, ReordersWithoutLoss) {
    Rx r;
    EXPECT_EQ(r.put(1, 960), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(3, 2880), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(2, 1920), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(r.counters().dropped, 0);
    EXPECT_EQ(r.counters().received, 3u);
}

TEST(RtpRx, AudioGivesUpMissingPacketAndNacksIt) {
    Rx r;
    r.put(0, 0);
    // This get moves the head to 1. Without it the receiver would not yet have handed out 0, and
    // the missing 1 would not be the packet it waits for.
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{0}));
    r.put(2, 1920);
    r.put(3, 2880);
    // An audio stream does not wait here: with 2 and 3 behind the gap, the same call gives up 1
    // and hands out the rest.
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(r.counters().dropped, 1);
    EXPECT_TRUE(r.nacks.empty());  // no marker yet, loss not at bit 15
    // The marked packet triggers the report of the loss remembered from before; 1 is the only one,
    // so the mask is empty.
    r.put(4, 3840, true);
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{4}));
    ASSERT_EQ(r.nacks.size(), 1u);
    EXPECT_EQ(r.nacks[0].first, 1);
    EXPECT_EQ(r.nacks[0].second, 0u);
    // Without markers a loss is reported when it reaches bit 15.
    Rx q;
    q.put(0, 0);
    q.get();
    // Nineteen unmarked packets follow the missing 1, enough to move its loss up to bit 15. The
    // second get processes them all, as they fit in its limit of 64.
    for (uint16_t s = 2; s <= 20; ++s) {
        q.put(s, 960u * s);
    }
    q.get();
    ASSERT_EQ(q.nacks.size(), 1u);
    EXPECT_EQ(q.nacks[0].first, 1);
}

TEST(RtpRx, LateAndOverflowPackets) {
    Rx r;
    // Packets 100 to 110 are drained below, which leaves the head at 111.
    r.put(100, 0);
    for (uint16_t s = 101; s <= 110; ++s) {
        r.put(s, 960u * (s - 100));
    }
    EXPECT_EQ(r.get().size(), 11u);
    EXPECT_EQ(r.put(106, 960u * 6), RTP_RX_LATE);  // 5 behind the head (111)
    EXPECT_EQ(r.counters().late, 1u);
    EXPECT_EQ(rtp_rx_get_overflow_state(r.rx), 0);
    // 248 held (head 111 missing): a packet 5 behind is an overflow.
    for (int i = 1; i <= 248; ++i) {
        r.put(static_cast<uint16_t>(111 + i), 960u * (11 + i));
    }
    ASSERT_GE(rtp_rx_get_buffered_count(r.rx), 248);
    // The same packet as before, and still behind the head, but the full buffer now makes the
    // answer overflow instead of late.
    EXPECT_EQ(r.put(106, 960u * 6), RTP_RX_OVERFLOW);
    // Reading the state uses up the 2: the next read falls back to the fill level, which is 1 here
    // and 0 once the buffer is drained.
    EXPECT_EQ(rtp_rx_get_overflow_state(r.rx), 2);
    EXPECT_EQ(rtp_rx_get_overflow_state(r.rx), 1);  // still more than 224 held
    // The limit of 300 lets one call take all 248 held packets, where the default would stop at
    // 64.
    r.get(300);
    EXPECT_EQ(rtp_rx_get_overflow_state(r.rx), 0);
}

// A new sender has to show four packets before the receiver follows it. Until then its packets are
// refused but kept aside, since after the switch all four come out.
TEST(RtpRx, FourPacketsOfNewSsrcSwitchFewerAreDropped) {
    const struct {
        int new_packets;
        bool switches;
    } cases[] = {{3, false}, {4, true}};
    for (const auto& c : cases) {
        Rx r;
        r.put(10, 0);
        // Drains packet 10, so that the get after the loop can show nothing but the new sender's
        // packets.
        r.get();
        for (int i = 0; i < c.new_packets; ++i) {
            // Even the fourth packet, the one that causes the switch, returns the wrong-SSRC code;
            // the caller sees the change through rtp_rx_get_ssrc.
            EXPECT_EQ(r.put(static_cast<uint16_t>(5000 + i), 100000u + 960u * i, false, 0x7777),
                      RTP_RX_WRONG_SSRC);
        }
        EXPECT_EQ(rtp_rx_get_ssrc(r.rx), c.switches ? 0x7777u : 0x5151u);
        if (c.switches) {
            EXPECT_EQ(r.get(), (std::vector<uint16_t>{5000, 5001, 5002, 5003}));
            // Four packets were put but three are counted: the one that completes the switch is
            // not a wrong one.
            EXPECT_EQ(r.counters().wrong_ssrc, 3u);
        } else {
            EXPECT_EQ(r.counters().wrong_ssrc, 3u);
            EXPECT_TRUE(r.get().empty());
        }
    }
}

// After 0 the head stands at 1. Giving up 1 to 11 makes 11 give-ups, one more than the ten
// allowed, and the head goes straight to 31. Packet 30 was buffered but is skipped, and the
// numbers from 12 on do not count as dropped.
TEST(RtpRx, MoreThanTenGiveUpsJumpToLastReceived) {
    Rx r;
    r.put(0, 0);
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{0}));
    r.put(30, 960u * 30);
    r.put(31, 960u * 31);
    EXPECT_TRUE(r.get().empty());  // 11 give-ups, then the head jumps to 31
    EXPECT_EQ(r.counters().dropped, 11);
    // The jump ended the previous call empty-handed, so 31 needs a second get.
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{31}));
}

TEST(RtpRx, SubstituteMarkerMakesAnInvalidPacketThatIsDropped) {
    Rx r;
    // The id must match the upper half of the 0x53 byte built below, or the receiver would not
    // find the marker element.
    rtp_rx_set_extension_id(r.rx, true, 5);
    auto put_marked = [&](uint16_t seq, uint8_t flag) {
        uint8_t body[16] = {};
        // This packet serves only as the source of a valid 12-byte header.
        rtp_packet* p = rtp_packet_create(nullptr, kPt, false, seq, 960u * seq, 0x5151, body, 16);
        // Rebuild with a one-byte extension carrying the 4-byte marker element.
        std::vector<uint8_t> d(p->data, p->data + 12);
        // Sets the header's extension bit; without it the bytes inserted next would be read as
        // payload.
        d[0] |= 0x10;
        // 0xBEDE announces one-byte elements and the 2 counts 32-bit words, so 8 bytes follow.
        // 0x53 is id 5 with length 3 + 1 = 4, the flag is the last of those four bytes, and three
        // zeros pad to the word.
        const uint8_t ext[] = {0xBE, 0xDE, 0, 2, 0x53, 0, 0, 0, flag, 0, 0, 0};
        d.insert(d.end(), ext, ext + sizeof(ext));
        d.insert(d.end(), body, body + 16);
        rtp_packet* q = rtp_packet_create_from_data(nullptr, d.data(), d.size(), "t", false);
        int res = rtp_rx_put_packet(r.rx, q);
        rtp_packet_release(p);
        rtp_packet_release(q);
        return res;
    };
    EXPECT_EQ(put_marked(1, 0), RTP_RX_ACCEPTED);
    // The flag 0x2 makes put answer late, yet number 2 leaves no gap: the get below passes over it
    // as an invalid packet and goes on to 3.
    EXPECT_EQ(put_marked(2, 0x2), RTP_RX_LATE);
    EXPECT_EQ(put_marked(3, 0x1), RTP_RX_ACCEPTED);
    // The drop line is printed while get drains, so the capture has to start before that call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{1, 3}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DROP INVALID 0x2"), std::string::npos);
    EXPECT_EQ(r.counters().rtx_received, 1u);
}

TEST(RtpRx, StatisticsResetLeavesNoDropLines) {
    Rx r;
    r.put(1, 0);
    // Type 33 was never added to this receiver.
    EXPECT_EQ(r.put(2, 960, false, 0x5151, 33), RTP_RX_UNKNOWN_PAYLOAD_TYPE);
    rtp_packet* junk = rtp_packet_create_from_data(nullptr, "\x01\x02\x03", 3, "t", false);
    // Three bytes cannot hold an RTP header. The flags are set by hand to present the packet as
    // already parsed and found invalid.
    junk->flags = RTP_PACKET_PARSED | RTP_PACKET_INVALID;
    EXPECT_EQ(rtp_rx_put_packet(r.rx, junk), RTP_RX_NOT_RTP);
    rtp_packet_release(junk);
    // A null packet gets the same code but is not counted: the statistics below show one packet
    // that was not RTP, not two.
    EXPECT_EQ(rtp_rx_put_packet(r.rx, nullptr), RTP_RX_NOT_RTP);
    char buf[2048];
    // The last argument resets the counters after they are written, so the second call describes
    // an empty period.
    rtp_rx_write_stats(r.rx, buf, sizeof(buf), true);
    std::string first(buf);
    EXPECT_NE(first.find("PacketsReceived 1\n"), std::string::npos) << first;
    EXPECT_NE(first.find("PacketsDroppedUnknownPt 1\n"), std::string::npos);
    EXPECT_NE(first.find("PacketsDroppedNotRtp 1\n"), std::string::npos);
    EXPECT_NE(first.find("RtpTimestampFrequency 48000\n"), std::string::npos);
    rtp_rx_write_stats(r.rx, buf, sizeof(buf), true);
    std::string second(buf);
    EXPECT_NE(second.find("PacketsReceived 0\n"), std::string::npos);
    // Drop lines are left out while their counters are zero, whereas PacketsReceived is printed
    // even at 0.
    EXPECT_EQ(second.find("PacketsDropped"), std::string::npos) << second;
    // A tiny buffer is filled, never overrun.
    char small[16];
    rtp_rx_write_stats(r.rx, small, sizeof(small), false);
    EXPECT_LT(strlen(small), sizeof(small));
}

TEST(RtpRx, DecryptsAndCountsFailures) {
    Rx r;
    // The profile takes 30 bytes, a 16-byte key followed by a 14-byte salt.
    uint8_t key[30];
    for (int i = 0; i < 30; ++i) {
        key[i] = static_cast<uint8_t>(i * 5);
    }
    ASSERT_EQ(rtp_rx_enable_srtp(r.rx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    // The sending side has its own context with the same key, so the receiver shares no state with
    // it.
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    ASSERT_EQ(vn_srtp_set_key(tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    for (uint16_t s = 1; s <= 3; ++s) {
        uint8_t body[20];
        // The payload repeats the sequence number, which later tells whether the decrypted bytes
        // are those of packet 1.
        memset(body, s, sizeof(body));
        rtp_packet* p = rtp_packet_create(nullptr, kPt, false, s, 960u * s, 0x5151, body, 20);
        rtp_packet* w = srtp_encrypt(tx, p);
        if (s == 2) {
            // Byte 15 is the fourth payload byte. Flipping one bit of it breaks the authentication
            // tag, so packet 2 is refused and counted.
            w->data[15] ^= 1;
        }
        // Rebuilt from the bare bytes, so nothing the sender noted on its packet object reaches
        // the receiver.
        rtp_packet* in = rtp_packet_create_from_data(nullptr, w->data,
                                                     static_cast<size_t>(w->length), "t", false);
        EXPECT_EQ(rtp_rx_put_packet(r.rx, in), s == 2 ? RTP_RX_DECRYPTION_FAILED : RTP_RX_ACCEPTED);
        for (rtp_packet* x : {p, w, in}) {
            rtp_packet_release(x);
        }
    }
    std::vector<rtp_packet*> out(4);
    ASSERT_EQ(rtp_rx_get_packets(r.rx, out.data(), 1), 1);
    // 12 header bytes and 20 of payload: the 10-byte tag has been removed.
    EXPECT_EQ(out[0]->length, 32);
    EXPECT_EQ(out[0]->data[12], 1);
    rtp_packet_release(out[0]);
    EXPECT_EQ(r.counters().decryption_failed, 1u);
    vn_srtp_destroy(tx);
}

TEST(RtpRx, PrefixedFecRebuildsTheMissingHead) {
    Rx r(true, 90000);
    rtp_rx_enable_fec(r.rx, true, false);
    // Two packets before the protected group establish the sender.
    r.put(0, 3000);
    r.put(1, 3000);
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{0, 1}));
    std::vector<rtp_packet*> sent;
    // The protected group has the sequence numbers 2 to 5, with the marker on the last. Each
    // payload has its own fill byte, so a rebuilt packet cannot be mistaken for a neighbour.
    for (uint16_t s = 0; s < 4; ++s) {
        uint8_t body[40];
        memset(body, 0x30 + s, sizeof(body));
        sent.push_back(
            rtp_packet_create(nullptr, kPt, s == 3, uint16_t(s + 2), 3000, 0x5151, body, 40));
    }
    rtp_packet* fec = rfc5109_build(nullptr, sent.data(), 4);
    // Five prefix bytes go in front of the FEC packet: 0xC0 and four bytes that the vector has set
    // to zero.
    std::vector<uint8_t> dgram(5 + static_cast<size_t>(fec->length));
    dgram[0] = 0xC0;
    memcpy(dgram.data() + 5, fec->data, static_cast<size_t>(fec->length));
    // Index 1, which is sequence number 3, is left out as the lost packet. The copies are 52 bytes
    // long, 12 of header and 40 of payload.
    for (uint16_t s : {0, 2, 3}) {
        rtp_packet* c = rtp_packet_create_from_data(nullptr, sent[s]->data, 52, "t", false);
        EXPECT_EQ(rtp_rx_put_packet(r.rx, c), RTP_RX_ACCEPTED);
        rtp_packet_release(c);
        if (s == 0) {
            // Taking 2 at once puts the head on the missing 3. There is no further get before the
            // FEC packet arrives, so the gap is still open when it can be filled.
            EXPECT_EQ(r.get(), (std::vector<uint16_t>{2}));
        }
    }
    rtp_packet* f = rtp_packet_create_from_data(nullptr, dgram.data(), dgram.size(), "fec", false);
    EXPECT_EQ(rtp_rx_put_packet(r.rx, f), RTP_RX_ACCEPTED);
    rtp_packet_release(f);
    std::vector<rtp_packet*> out(8);
    int n = rtp_rx_get_packets(r.rx, out.data(), 8);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(out[0]->sequence_number, 3);
    EXPECT_TRUE(out[0]->flags & RTP_PACKET_FEC_REBUILT);
    // The comparison starts at the header, so sequence number, timestamp and marker must be
    // restored as well as the payload.
    EXPECT_EQ(memcmp(out[0]->data, sent[1]->data, 52), 0);
    for (int i = 0; i < n; ++i) {
        rtp_packet_release(out[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(r.counters().fec_recovered, 1u);
    EXPECT_EQ(r.counters().fec_received, 1u);
    EXPECT_EQ(r.counters().dropped, 0);
    // The receiver report still tells the sender the network lost one.
    rtp_rx_report_statistics report{};
    ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &report));
    // 0, 1, 2, 4 and 5 came over the network. Six were expected up to 5, hence one lost, although
    // the rebuilt 3 kept the dropped counter at 0.
    EXPECT_EQ(report.received, 5u);
    EXPECT_EQ(report.lost, 1u);
    EXPECT_EQ(report.extended_highest_sequence, 5u);
    for (rtp_packet* p : sent) {
        rtp_packet_release(p);
    }
    rtp_packet_release(fec);
}

namespace {
// Time in microseconds, as fake_counter is installed with 1000000 ticks a second. It stands still
// unless a test moves it, and its value carries over from one test to the next.
std::atomic<uint64_t> g_fake_us{50000000};
uint64_t fake_counter() {
    return g_fake_us.load();
}
}  // namespace

TEST(RtpRx, StatisticsRaiseLossDiagnosticsAfterFourSeconds) {
    media_time_set_counter(fake_counter, 1000000);
    {
        // The inner block destroys the receiver before the fake counter is removed, so it lives
        // under one clock from start to end.
        Rx r;
        // 0xD1A6 is 53670 in decimal, the number that starts the diagnostic line searched for
        // below.
        rtp_rx_set_diagnostics(r.rx, true, 0xD1A6);
        // 8 of 10 packets arrive: 2 given up.
        for (uint16_t s = 0; s < 10; ++s) {
            if (s != 3 && s != 7) {
                r.put(s, 960u * s);
            }
        }
        // Two packets more close the gaps behind them and bring the expected count to 12.
        r.put(10, 960u * 10);
        r.put(11, 960u * 11);
        r.get();
        ASSERT_EQ(r.counters().dropped, 2);
        char buf[2048];
        rtp_rx_write_stats(r.rx, buf, sizeof(buf), false);  // too early: nothing
        char diag[1024];
        media_diagnostics_print(diag, sizeof(diag), true);
        EXPECT_EQ(std::string(diag).find("53670 "), std::string::npos);
        // Five seconds carry the clock past the four that have to go by before losses are
        // evaluated.
        g_fake_us += 5000000;
        rtp_rx_write_stats(r.rx, buf, sizeof(buf), false);
        media_diagnostics_print(diag, sizeof(diag), true);
        // loss 2/12 = 166 per mille, smoothed x 0.3 = 49: level 1, value 49.
        EXPECT_NE(std::string(diag).find("53670 0 50 1 49"), std::string::npos) << diag;
    }
    media_time_set_counter(nullptr, 0);
}

TEST(RtpRx, MultistreamMergesSendersByTimestamp) {
    Rx r;
    // Base 100 and a span of 2 admit the senders 100 and 101, so 102 is refused further down.
    rtp_rx_set_multistream(r.rx, true, 100, 2);  // current sender: 101
    EXPECT_EQ(r.put(1, 1000, false, 101), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(50, 1500, false, 100), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(2, 2000, false, 101), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(51, 2500, false, 100), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(3, 3000, false, 101), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(9, 3000, false, 102), RTP_RX_WRONG_SSRC);  // outside the span
    // The numbers of the two senders are unrelated; the order follows the timestamps 1000, 1500,
    // 2000, 2500 and 3000.
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{1, 50, 2, 51, 3}));
    testing::internal::CaptureStdout();
    // 52 would be the next number of sender 100, but its timestamp 500 lies before the 3000
    // already handed out, and the timestamp decides.
    EXPECT_EQ(r.put(52, 500, false, 100), RTP_RX_LATE);  // behind what was handed out
    EXPECT_NE(testing::internal::GetCapturedStdout().find("late multistream"), std::string::npos);
    // A switch point (the handler fills all four bytes) adopts the other sender.
    rtp_rx_set_payload_type_handler(
        r.rx, kPt,
        [](void*, rtp_packet* p, uint8_t result[4]) {
            if (p->sequence_number == 60) {
                memset(result, 1, 4);
            }
        },
        nullptr);
    // Packet 60 makes the handler fill the result, so sender 100 becomes the current one; the
    // missing 52 to 59 do not hold it back.
    EXPECT_EQ(r.put(60, 4000, false, 100), RTP_RX_ACCEPTED);
    EXPECT_EQ(r.put(61, 5000, false, 100), RTP_RX_ACCEPTED);
    EXPECT_EQ(rtp_rx_get_ssrc(r.rx), 100u);
    EXPECT_EQ(r.get(), (std::vector<uint16_t>{60, 61}));
}

TEST(RtpRx, PayloadTypeTrailerStaysClearThroughSrtp) {
    Rx r;
    // The last argument tells the receiver that packets of type 97 end in 4 bytes that are not
    // encrypted.
    rtp_rx_add_payload_type(r.rx, 97, 0xFF, 90000, true, 4);
    uint8_t key[30];
    for (int i = 0; i < 30; ++i) {
        key[i] = static_cast<uint8_t>(i + 40);
    }
    ASSERT_EQ(rtp_rx_enable_srtp(r.rx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    ASSERT_EQ(vn_srtp_set_key(tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key, 30), 0);
    uint8_t body[24];
    for (int i = 0; i < 24; ++i) {
        body[i] = static_cast<uint8_t>(0xA0 + i);
    }
    rtp_packet* clear = rtp_packet_create(nullptr, 97, true, 7, 9000, 0x5151, body, 24);
    // The sender has to mark the same 4 bytes, otherwise the two sides would disagree about where
    // the encrypted part ends.
    clear->trailer_bytes = 4;
    rtp_packet* wire = srtp_encrypt(tx, clear);
    ASSERT_NE(wire, nullptr);
    // Of the 24 payload bytes the first 20 are encrypted, so the clear ones start at 12 + 20 = 32.
    EXPECT_EQ(memcmp(wire->data + 32, body + 20, 4), 0);  // clear on the wire
    rtp_packet* in = rtp_packet_create_from_data(nullptr, wire->data,
                                                 static_cast<size_t>(wire->length), "t", false);
    EXPECT_EQ(rtp_rx_put_packet(r.rx, in), RTP_RX_ACCEPTED);
    rtp_packet* out[2];
    ASSERT_EQ(rtp_rx_get_packets(r.rx, out, 2), 1);
    ASSERT_EQ(out[0]->length, 36);
    // Compares the whole payload: the 20 decrypted bytes and the 4 that were never encrypted.
    EXPECT_EQ(memcmp(out[0]->data + 12, body, 24), 0);
    EXPECT_EQ(out[0]->trailer_bytes, 4);
    for (rtp_packet* p : {clear, wire, in, out[0]}) {
        rtp_packet_release(p);
    }
    vn_srtp_destroy(tx);
}

TEST(RtpRx, ReportStatisticsCountWrapsLossPerPeriodAndJitterInStreamUnits) {
    media_time_set_counter(fake_counter, 1000000);
    {
        Rx r;  // 48 kHz
        rtp_rx_report_statistics s{};
        // Before the first packet there is nothing to report, and the call says so by returning
        // false.
        EXPECT_FALSE(rtp_rx_get_report_statistics(r.rx, &s));
        // 20 ms packets across the 16-bit wrap, 65535 lost; every odd packet
        // arrives 10 ms late, so the transit alternates by 900 ticks (90 kHz).
        uint32_t k = 0;
        for (uint32_t ext = 65530; ext <= 65536 + 5; ++ext, ++k) {
            // The loop still advances k, so the lost packet leaves its place free in both the
            // clock and the timestamps.
            if (ext == 65535) continue;
            g_fake_us = 50000000 + 20000 * k + (k % 2 ? 10000 : 0);
            r.put(uint16_t(ext), 960 * k);
        }
        ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &s));
        EXPECT_EQ(s.ssrc, 0x5151u);
        EXPECT_EQ(s.extended_highest_sequence, 65536u + 5);
        // 65530 to 65541 are 12 numbers, and one was skipped.
        EXPECT_EQ(s.received, 11u);
        EXPECT_EQ(s.lost, 1u);
        // J += (|D| - J) / 16 with |D| = 900 (one pair around the gap is 0):
        // after 9 such steps J = 900 (1 - (15/16)^9) ~ 402 ticks ~ 214 at 48 kHz.
        EXPECT_NEAR(double(s.jitter), 214.0, 15.0);

        // The next period: one duplicate and one old packet, no new loss.
        g_fake_us = 50000000 + 20000 * k;
        r.put(uint16_t(65536 + 6), 960 * k);
        // Expected in this period is one packet, received are two; the loss is held at 0 rather
        // than going negative.
        r.put(uint16_t(65536 + 6), 960 * k);
        ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &s));
        EXPECT_EQ(s.extended_highest_sequence, 65536u + 6);
        EXPECT_EQ(s.lost, 0u);  // two arrived where one was expected
        // Nothing new: an empty period.
        ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &s));
        EXPECT_EQ(s.received, 0u);
        EXPECT_EQ(s.lost, 0u);
        // The report lines' reset leaves the report statistics alone.
        char lines[2048];
        rtp_rx_write_stats(r.rx, lines, sizeof lines, true);
        // The highest moves from 65542 to 65545, so three are expected and one came: two lost. A
        // reset that touched these figures would break that sum.
        r.put(uint16_t(65536 + 9), 960 * (k + 3));
        ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &s));
        EXPECT_EQ(s.extended_highest_sequence, 65536u + 9);
        EXPECT_EQ(s.received, 1u);
        EXPECT_EQ(s.lost, 2u);
    }
    media_time_set_counter(nullptr, 0);
}

// A peer's timestamps may step back below the stream's first one, or leap
// by half the clock each packet: the jitter stays a bounded, sane figure
// and the report lines and statistics convert it without overflow.
TEST(RtpRx, JitterStaysBoundedWhateverTheTimestampsDo) {
    media_time_set_counter(fake_counter, 1000000);
    // One stream: its clock rate, its first timestamp and the step between later packets.
    struct Case {
        uint32_t clock;
        uint32_t first;
        int64_t step;
        bool steady;  // the stream is paced as its timestamps say
    };
    const Case cases[] = {
        {48000, 0, 960, true},      // steps back below the first one, then runs on
        {8000, 100, 160, true},     //
        {1, 0, 0x7FFFFFFF, false},  // leaps by half the clock at the lowest rate
        {4000000000u, 5, 0x7FFFFFFF, false},
    };
    for (const Case& c : cases) {
        Rx r(false, c.clock);
        g_fake_us = 50000000;
        r.put(1, c.first);
        // With a first timestamp of 0 this wraps to 4294959296, which is 8000 ticks back in 32-bit
        // arithmetic.
        uint32_t ts = c.first - 8000;  // below the first timestamp
        for (uint16_t seq = 2; seq < 40; ++seq) {
            g_fake_us += 20000;
            r.put(seq, ts);
            // The sum is formed in 64 bits and then cut to 32, so the large steps wrap without
            // signed overflow.
            ts = static_cast<uint32_t>(ts + c.step);
        }
        rtp_rx_report_statistics s{};
        ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &s)) << c.clock;
        char lines[2048];
        rtp_rx_write_stats(r.rx, lines, sizeof lines, false);
        const char* at = strstr(lines, "NetworkJitter ");
        ASSERT_NE(at, nullptr) << lines;
        int jitter_ms = atoi(at + strlen("NetworkJitter "));
        EXPECT_GE(jitter_ms, 0) << c.clock;
        if (c.steady) {
            // A hundredth of the clock is 10 ms in ticks, 80 at 8 kHz. Even if the step back there
            // counts in full, 8160 ticks or 1020 ms, a sixteenth of it is about 64 ms, and 37
            // steady packets shrink that to about 6 ms.
            EXPECT_LT(s.jitter, c.clock / 100) << c.clock;  // under 10 ms
            EXPECT_LT(jitter_ms, 10) << c.clock;
        } else {
            // Leaping timestamps have no true jitter to compare with, so the figure is only held
            // to at most one hour.
            EXPECT_LE(jitter_ms, 3600 * 1000) << c.clock;
        }
    }
    media_time_set_counter(nullptr, 0);
}

TEST(RtpRx, ReportSequenceFollowsProbationAndBadSequenceRules) {
    struct Case {
        const char* name;
        std::vector<uint16_t> sequence;
        // Whether a report is available; it takes two numbers in sequence, so 1000 alone gives
        // none.
        bool established;
        // Carries the wraps in its upper bits: after 65534 and 65535, the number 2 becomes 65538.
        uint32_t extended_highest;
        // Ignored numbers do not count. When 9001 follows 9000 the count starts afresh, so 100 to
        // 102 and 9000 itself are left out and 2 remain. The late 30 does count, which makes 5.
        uint32_t received;
        // Expected minus received, never below 0: 65534 to 65538 are five numbers, three came, two
        // are lost.
        uint32_t lost;
    } cases[] = {
        {"one packet is on probation", {1000}, false, 0, 0, 0},
        {"a stray number restarts the probation", {1000, 5000, 5001, 5002}, true, 5002, 3, 0},
        {"a jump beyond the dropout is ignored", {100, 101, 102, 9000, 103}, true, 103, 4, 0},
        {"a jump followed in sequence resynchronises",
         {100, 101, 102, 9000, 9001, 9002},
         true,
         9002,
         2,
         0},
        {"a number up to 100 behind is late, not a wrap",
         {100, 101, 102, 30, 103},
         true,
         103,
         5,
         0},
        {"a forward step across zero is a wrap", {65534, 65535, 2}, true, 65536 + 2, 3, 2},
        {"a number far behind is ignored", {5000, 5001, 4000, 5002}, true, 5002, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rx r;
        uint32_t ts = 0;
        for (uint16_t seq : c.sequence) {
            // Ignored by the report does not mean refused: the receiver accepts every number here,
            // with timestamps that keep rising.
            EXPECT_EQ(r.put(seq, ts += 960), RTP_RX_ACCEPTED);
        }
        rtp_rx_report_statistics s{};
        ASSERT_EQ(rtp_rx_get_report_statistics(r.rx, &s), c.established);
        if (!c.established) continue;
        EXPECT_EQ(s.extended_highest_sequence, c.extended_highest);
        EXPECT_EQ(s.received, c.received);
        EXPECT_EQ(s.lost, c.lost);
    }
}

TEST(RtpRx, RandomSequenceNumbersMakeUpNoWrapsOrLosses) {
    Rx r;
    uint32_t ts = 0;
    // Ten packets in order establish the sender first, as random numbers would rarely get through
    // the probation.
    for (uint16_t seq = 100; seq < 110; ++seq) {
        r.put(seq, ts += 960);
    }
    r.get();
    rtp_rx_report_statistics s{};
    // Ends the first period, so the loss checked at the end comes from the random numbers alone.
    ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &s));
    // Unauthenticated datagrams with random numbers, as anyone can send them.
    std::mt19937 random(45);
    for (int i = 0; i < 2000; ++i) {
        r.put(uint16_t(random()), ts += 960);
        r.get();
    }
    ASSERT_TRUE(rtp_rx_get_report_statistics(r.rx, &s));
    // Only steps of less than 3000 ahead advance the highest (one number in
    // 22): a few wraps, where every forward step that landed lower used to
    // count one (about 250 here, 16 million lost).
    EXPECT_LT(s.extended_highest_sequence, 8u * 65536u);
    EXPECT_LT(s.lost, 8u * 65536u);
}
