#include "media/video/h264/stream/h264_vn_rpb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/video/h264/stream/h264_rpb_decoder.h"
#include "media/video/h264/stream/h264_rpb_encoder.h"

namespace {

constexpr uint32_t kBoth =
    VN_MEDIA_CONTROL_CAP_SPR | VN_MEDIA_CONTROL_CAP_HLLO | VN_MEDIA_CONTROL_CAP_RPS;

h264_rpb_picture picture(uint32_t ts, uint32_t hash = 0, uint32_t flags = H264_RPB_PIC_IN_SYNC) {
    return h264_rpb_picture{ts, hash ? hash : ts * 7 + 1, flags, 64, 48, nullptr};
}

std::vector<vn_media_control_repair> reports(const std::vector<uint8_t>& bytes) {
    std::vector<vn_media_control_repair> out;
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, bytes.data(), bytes.size());
    vn_media_control_message m;
    vn_media_control_repair r;
    while (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE) {
        if (vn_media_control_read_repair(&m, &r)) out.push_back(r);
    }
    return out;
}

std::vector<uint8_t> report(uint32_t flags, uint32_t ts, uint32_t w16, uint32_t w20) {
    vn_media_control_repair r{flags, ts, w16, w20};
    std::vector<uint8_t> m(24);
    vn_media_control_build_repair(m.data(), m.size(), &r);
    return m;
}

struct EncoderSide {
    h264_rpb_encoder enc;
    std::vector<uint8_t> queue;

    EncoderSide() {
        enc.own_caps = VN_MEDIA_CONTROL_CAPS_ENCODER;
        enc.peer_caps = kBoth;
        enc.enqueue = [](void* user, const uint8_t* m, size_t n, const char*) {
            auto* q = static_cast<std::vector<uint8_t>*>(user);
            q->insert(q->end(), m, m + n);
        };
        enc.enqueue_user = &queue;
        enc.stream_name = "test";
    }
    ~EncoderSide() { h264_rpb_encoder_clear(&enc, "test end"); }

    // One coded frame at ts; answers what prepare decided.
    h264_rpb_frame frame(uint32_t ts, bool idr = false, bool sync = false) {
        enc.rtp_timestamp = ts;
        h264_rpb_picture p = picture(ts);
        h264_rpb_frame f{};
        h264_vn_rpb_encoder_prepare(&enc, &f, &p, idr, enc.idr_requested, sync);
        h264_vn_rpb_encoder_store(&enc, &f, &p);
        return f;
    }
    void receive(uint32_t flags, uint32_t ts, uint32_t w16, uint32_t w20) {
        std::vector<uint8_t> m = report(flags, ts, w16, w20);
        h264_vn_rpb_encoder_message(&enc, m.data(), m.size());
    }
    std::vector<vn_media_control_repair> take() {
        std::vector<vn_media_control_repair> r = reports(queue);
        queue.clear();
        return r;
    }
};

struct DecoderSide {
    h264_rpb_decoder dec;
    std::vector<uint8_t> sent;

    DecoderSide() {
        dec.own_caps = kBoth;
        dec.remote_caps = VN_MEDIA_CONTROL_CAPS_ENCODER;
        dec.send = [](void* user, const uint8_t* m, size_t n, uint32_t) {
            auto* q = static_cast<std::vector<uint8_t>*>(user);
            q->insert(q->end(), m, m + n);
        };
        dec.send_user = &sent;
    }
    ~DecoderSide() { h264_rpb_decoder_clear(&dec, "test end"); }
    bool receive(uint32_t flags, uint32_t ts, uint32_t w16, uint32_t w20) {
        std::vector<uint8_t> m = report(flags, ts, w16, w20);
        return h264_vn_rpb_decoder_message(&dec, m.data(), m.size());
    }
    std::vector<vn_media_control_repair> take() {
        std::vector<vn_media_control_repair> r = reports(sent);
        sent.clear();
        return r;
    }
};

TEST(H264VnRpb, EighthPictureEvictsTheOldestUnacknowledgedUnprotectedOne) {
    h264_vn_rpb* rpb = h264_vn_rpb_create(nullptr, 0, 0);
    ASSERT_NE(rpb, nullptr);
    for (uint32_t i = 0; i < 7; ++i) {
        h264_rpb_picture p = picture(1000 + 3000 * i);
        ASSERT_TRUE(h264_vn_rpb_add(rpb, &p, false));
    }
    rpb->slots[h264_vn_rpb_find(rpb, 1000)].picture.flags |= H264_RPB_PIC_ACKED;
    rpb->have_protected = true;
    rpb->protected_timestamp = 4000;
    h264_rpb_picture eighth = picture(30000);
    ASSERT_TRUE(h264_vn_rpb_add(rpb, &eighth, false));
    EXPECT_EQ(rpb->count, 7);
    EXPECT_GE(h264_vn_rpb_find(rpb, 1000), 0);  // acknowledged
    EXPECT_GE(h264_vn_rpb_find(rpb, 4000), 0);  // protected
    EXPECT_LT(h264_vn_rpb_find(rpb, 7000), 0);  // the oldest of the rest
    EXPECT_FALSE(h264_vn_rpb_add(rpb, &eighth, false)) << "a timestamp is stored once";
    h264_rpb_picture out_of_sync = picture(33000, 0, 0);
    EXPECT_FALSE(h264_vn_rpb_add(rpb, &out_of_sync, false));
    h264_vn_rpb_destroy(rpb, "test");
}

TEST(H264VnRpb, PruneKeepsAcknowledgedPicturesUnlessAcknowledging) {
    h264_vn_rpb* rpb = h264_vn_rpb_create(nullptr, 0, 0);
    ASSERT_NE(rpb, nullptr);
    for (uint32_t ts : {100u, 200u, 300u, 400u}) {
        h264_rpb_picture p = picture(ts);
        ASSERT_TRUE(h264_vn_rpb_add(rpb, &p, false));
    }
    rpb->slots[h264_vn_rpb_find(rpb, 100)].picture.flags |= H264_RPB_PIC_ACKED;
    EXPECT_EQ(h264_vn_rpb_prune(rpb, 300, false), 2);  // 200 and 300 itself
    EXPECT_GE(h264_vn_rpb_find(rpb, 100), 0);
    EXPECT_EQ(h264_vn_rpb_prune(rpb, 400, true), 1);  // 100, acknowledged or not
    EXPECT_EQ(rpb->count, 1);
    h264_vn_rpb_destroy(rpb, "test");
}

TEST(H264RpbEncoder, AcknowledgementDelayFollowsTheSamples) {
    EncoderSide e;
    e.frame(90000, true);
    ASSERT_NE(e.enc.rpb, nullptr);
    uint32_t ts = 90000;
    const uint32_t samples[] = {9000, 9000, 9000, 9000, 4500};
    const uint32_t expected[] = {9000, 9000, 9000, 9000, 4500};
    for (int i = 0; i < 5; ++i) {
        e.enc.rtp_timestamp = ts + samples[i];
        e.receive(VN_RPB_FLAG_NACK, ts, 0, 0);
        EXPECT_EQ(e.enc.rpb->ack_delay, expected[i]) << "sample " << i;
        ts += 20000;
    }
    e.enc.rtp_timestamp = ts + 9000;
    e.receive(VN_RPB_FLAG_NACK, ts, 0, 0);
    EXPECT_EQ(e.enc.rpb->ack_delay, 4641u);
}

TEST(H264RpbEncoder, LongOutOfSyncReportsRaiseDesperationThenReset) {
    EncoderSide e;
    e.frame(90000, true);
    e.receive(VN_RPB_FLAG_NACK, 90000, 0, 6000);
    EXPECT_EQ(e.enc.desperation, 18);
    EXPECT_TRUE(e.enc.rate_limited_idr_requested);
    EXPECT_FALSE(e.enc.rpb->reset_requested);
    e.receive(VN_RPB_FLAG_NACK, 90000, 0, 11000);
    EXPECT_TRUE(e.enc.rpb->reset_requested);
    e.enc.idr_requested = false;
    e.frame(99000);
    EXPECT_TRUE(e.enc.idr_requested) << "the reset asks for a key frame";
    EXPECT_FALSE(e.enc.rpb->reset_requested);
}

TEST(H264RpbEncoder, MoreThanTwentyBadEventsResetTheBuffer) {
    EncoderSide e;
    e.frame(90000, true);
    e.enc.rtp_timestamp = 90000 + 1000;
    e.receive(VN_RPB_FLAG_ACK, 5, 0, 0);
    EXPECT_EQ(e.enc.rpb->bad_events, 0) << "ignored right after creation";
    e.enc.rtp_timestamp = 90000 + 100000;
    for (int i = 0; i < 20; ++i) e.receive(VN_RPB_FLAG_ACK, 5, 0, 0);
    EXPECT_EQ(e.enc.rpb->bad_events, 20);
    EXPECT_FALSE(e.enc.rate_limited_idr_requested);
    e.receive(VN_RPB_FLAG_ACK, 5, 0, 0);
    EXPECT_EQ(e.enc.rpb->bad_events, 0);
    EXPECT_TRUE(e.enc.rate_limited_idr_requested);
}

// While the decoder's acknowledgements lag (a busy machine), the pictures
// announced meanwhile leave the buffer: aged out, evicted, or reset away. An
// acknowledgement that then comes for one of them is late, not a bad event
// (no repair is forced, nothing counts towards a reset); one for a picture
// never announced still is.
TEST(H264RpbEncoder, ALateAcknowledgementOfAPictureLetGoIsNoBadEvent) {
    struct Case {
        const char* what;
        uint32_t acked;
        bool reset;
        int bad_events;
    };
    for (const Case& c : {Case{"aged out", 90000, false, 0}, Case{"reset away", 180000, true, 0},
                          Case{"never announced", 94500, false, 1}}) {
        SCOPED_TRACE(c.what);
        EncoderSide e;
        uint32_t ts = 90000;
        e.frame(ts, true);
        for (int i = 0; i < 12; ++i) {
            ts += 9000;
            EXPECT_TRUE(e.frame(ts, false, true).announce) << i;
        }
        ASSERT_LT(h264_vn_rpb_find(e.enc.rpb, 90000), 0) << "the first picture left the buffer";
        if (c.reset) {
            h264_vn_rpb_reset(e.enc.rpb, "test", ts - 100000);
            ASSERT_EQ(e.enc.rpb->count, 0);
        }
        e.enc.rtp_timestamp = ts + 3000;
        e.receive(VN_RPB_FLAG_ACK, c.acked, picture(c.acked).history_hash, 0);
        EXPECT_EQ(e.enc.rpb->bad_events, c.bad_events);
        EXPECT_EQ(e.enc.rpb->repair_needed, c.bad_events > 0);
    }
}

TEST(H264RpbEncoder, TenRepairsFromOnePictureFallBackToAnIdr) {
    EncoderSide e;
    e.frame(90000, true);
    std::vector<vn_media_control_repair> sent = e.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, VN_RPB_FLAG_ANNOUNCE | VN_RPB_FLAG_HASH);
    e.enc.rtp_timestamp = 93000;
    e.receive(VN_RPB_FLAG_ACK, 90000, picture(90000).history_hash, 0);
    int repairs = 0;
    uint32_t ts = 93000;
    for (int i = 0; i < 10 && !e.enc.rate_limited_idr_requested; ++i) {
        ts += 9000;
        e.enc.rtp_timestamp = ts;
        e.receive(VN_RPB_FLAG_OUT_OF_SYNC, 0, 0, 0);
        h264_rpb_frame f = e.frame(ts);
        if (f.repair) {
            ++repairs;
            EXPECT_EQ(e.enc.repair_ref_timestamp, 90000u);
        }
        // Nothing the encoder announces in between is acknowledged.
        e.receive(VN_RPB_FLAG_NACK, ts, 0, 0);
    }
    EXPECT_EQ(repairs, 9);
    EXPECT_TRUE(e.enc.rate_limited_idr_requested);
}

TEST(H264RpbEncoder, RepairFailedRemovesThePictureAndCountsABadEvent) {
    EncoderSide e;
    e.frame(90000, true);
    e.enc.rtp_timestamp = 200000;
    e.receive(VN_RPB_FLAG_REPAIR_FAILED, 90000, 0, 0);
    EXPECT_LT(h264_vn_rpb_find(e.enc.rpb, 90000), 0);
    EXPECT_EQ(e.enc.rpb->bad_events, 1);
    EXPECT_TRUE(e.enc.rpb->repair_needed);
}

TEST(H264RpbEncoder, HashMismatchReportStartsTheBufferOver) {
    EncoderSide e;
    e.frame(90000, true);
    e.receive(VN_RPB_FLAG_NACK | VN_RPB_FLAG_HASH_MISMATCH, 90000, 1, 0);
    EXPECT_TRUE(e.enc.rpb->reset_requested);
    e.enc.idr_requested = false;
    e.frame(100000);
    EXPECT_TRUE(e.enc.idr_requested);
}

// A hello reflecting no RPS comes from a decoder that started over; one
// reflecting RPS, or one before any picture was acknowledged, changes nothing.
TEST(H264RpbEncoder, AHelloFromADecoderThatStartedOverAsksForAKeyFrame) {
    struct Case {
        uint32_t reflected;
        bool acknowledged;
        bool starts_over;
    };
    for (const Case& c : {Case{0, true, true}, Case{VN_MEDIA_CONTROL_CAPS_ENCODER, true, false},
                          Case{0, false, false}}) {
        SCOPED_TRACE("reflected " + std::to_string(c.reflected) + " acknowledged " +
                     std::to_string(c.acknowledged));
        EncoderSide e;
        e.frame(90000, true);
        if (c.acknowledged) e.receive(VN_RPB_FLAG_ACK, 90000, 90000 * 7 + 1, 0);
        h264_vn_rpb_encoder_hello(&e.enc, c.reflected);
        EXPECT_EQ(e.enc.idr_requested, c.starts_over);
        EXPECT_EQ(e.enc.rpb->count, c.starts_over ? 0 : 1);
        e.enc.idr_requested = false;
        h264_vn_rpb_encoder_hello(&e.enc, c.reflected);
        EXPECT_FALSE(e.enc.idr_requested) << "the hellos until the ack ask once";
    }
}

TEST(H264RpbEncoder, WithoutRpsTheBufferGoesAndOutOfSyncAsksForAnIdr) {
    EncoderSide e;
    e.frame(90000, true);
    ASSERT_NE(e.enc.rpb, nullptr);
    e.enc.peer_caps = VN_MEDIA_CONTROL_CAP_HLLO;
    e.frame(99000);
    EXPECT_EQ(e.enc.rpb, nullptr);
    EXPECT_TRUE(e.enc.idr_requested);
    e.receive(VN_RPB_FLAG_OUT_OF_SYNC, 0, 0, 0);
    EXPECT_TRUE(e.enc.rate_limited_idr_requested);
    std::vector<uint8_t> short_report = report(VN_RPB_FLAG_ACK, 1, 2, 3);
    short_report[3] = 12;  // payload 12: not used
    e.enc.peer_caps = kBoth;
    h264_vn_rpb_encoder_message(&e.enc, short_report.data(), 20);
    EXPECT_EQ(e.enc.rpb, nullptr);
}

TEST(H264RpbEncoder, SizeChangeStartsOverUnlessBothScaleReferences) {
    for (bool rpr : {false, true}) {
        EncoderSide e;
        if (rpr) {
            e.enc.own_caps |= VN_MEDIA_CONTROL_CAP_RPR;
            e.enc.peer_caps |= VN_MEDIA_CONTROL_CAP_RPR;
        }
        e.frame(90000, true);
        ASSERT_EQ(e.enc.rpb->count, 1);
        e.enc.rtp_timestamp = 99000;
        h264_rpb_picture bigger = picture(99000);
        bigger.width = 128;
        h264_rpb_frame f{};
        h264_vn_rpb_encoder_prepare(&e.enc, &f, &bigger, false, false, false);
        EXPECT_EQ(e.enc.rpb->count, rpr ? 1 : 0) << "rpr " << rpr;
        EXPECT_EQ(e.enc.rpb->width, 128);
    }
}

TEST(H264RpbDecoder, AnnouncedFramesAreStoredAndAcknowledged) {
    DecoderSide d;
    ASSERT_TRUE(d.receive(VN_RPB_FLAG_ANNOUNCE | VN_RPB_FLAG_HASH, 9000, 0, 1234));
    h264_rpb_picture good = picture(9000, 1234);
    EXPECT_EQ(h264_vn_rpb_decoder_check(&d.dec, &good, true), H264_RPB_CHECK_OK);
    h264_decoder_vn_rpb(&d.dec, &good, true);
    std::vector<vn_media_control_repair> r = d.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flags, VN_RPB_FLAG_ACK);
    EXPECT_EQ(r[0].timestamp, 9000u);
    EXPECT_EQ(r[0].word16, 1234u);
    EXPECT_GE(h264_vn_rpb_find(d.dec.rpb, 9000), 0);

    ASSERT_TRUE(d.receive(VN_RPB_FLAG_ANNOUNCE | VN_RPB_FLAG_HASH, 18000, 0, 555));
    h264_rpb_picture bad = picture(18000, 556);
    EXPECT_EQ(h264_vn_rpb_decoder_check(&d.dec, &bad, true), H264_RPB_CHECK_BAD_HASH);
    h264_decoder_vn_rpb(&d.dec, &bad, true);
    r = d.take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].flags, VN_RPB_FLAG_ACK);  // the last good frame repeated
    EXPECT_EQ(r[0].timestamp, 9000u);
    EXPECT_EQ(r[1].flags, VN_RPB_FLAG_NACK | VN_RPB_FLAG_HASH_MISMATCH);
    h264_rpb_picture other = picture(17000);
    d.receive(VN_RPB_FLAG_ANNOUNCE, 18000, 0, 0);
    EXPECT_EQ(h264_vn_rpb_decoder_check(&d.dec, &other, true), H264_RPB_CHECK_BAD_TIMESTAMP);
}

TEST(H264RpbDecoder, ReacknowledgementsStopAtTen) {
    DecoderSide d;
    d.receive(VN_RPB_FLAG_ANNOUNCE, 9000, 0, 0);
    h264_rpb_picture good = picture(9000);
    h264_decoder_vn_rpb(&d.dec, &good, true);
    d.take();
    int reacks = 0;
    for (uint32_t i = 1; i <= 15; ++i) {
        uint32_t ts = 9000 + 3000 * i;
        d.receive(VN_RPB_FLAG_ANNOUNCE, ts, 0, 0);
        h264_rpb_picture lost = picture(ts, 0, 0);
        h264_decoder_vn_rpb(&d.dec, &lost, false);
        for (const vn_media_control_repair& r : d.take()) reacks += r.flags == VN_RPB_FLAG_ACK;
    }
    EXPECT_EQ(reacks, 10);
}

TEST(H264RpbDecoder, RepairOfAPictureNotHeldIsAnsweredWithFailure) {
    DecoderSide d;
    d.receive(VN_RPB_FLAG_ANNOUNCE, 9000, 0, 0);
    h264_rpb_picture good = picture(9000);
    h264_decoder_vn_rpb(&d.dec, &good, true);
    d.take();
    EXPECT_FALSE(d.receive(VN_RPB_FLAG_REPAIR, 4000, 30000, 0));
    std::vector<vn_media_control_repair> r = d.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flags, VN_RPB_FLAG_REPAIR_FAILED);
    EXPECT_EQ(r[0].timestamp, 4000u);
    EXPECT_TRUE(d.receive(VN_RPB_FLAG_REPAIR, 9000, 30000, 0));
    EXPECT_TRUE(d.dec.have_repair);
    EXPECT_EQ(d.dec.repair_timestamp, 30000u);
}

// Both ends over a path that loses one frame: the decoder leaves sync, asks
// for a refresh, and the repair from an acknowledged picture brings it back
// without a key frame.
// Encoder and decoder joined by their messages; picture 20 is lost on the
// way, or there the decoder loses its buffer, or it starts over as after an
// arrival gap. The decoder's reports reach the encoder `lag` pictures late,
// as on a busy machine: the pictures the encoder then learns were
// acknowledged may have left the decoder's buffer already.
enum class Upset { kLoss, kBufferLost, kStartOver };

struct LoopOutcome {
    int idrs = 0;
    int repairs = 0;
    int back_in_sync = -1;  // the first picture after the loss decoded in sync
};

// The messages of one direction, walked one by one.
template <typename Fn>
void eachMessage(const std::vector<uint8_t>& bytes, Fn fn) {
    vn_media_control_reader reader;
    vn_media_control_reader_init(&reader, bytes.data(), bytes.size());
    vn_media_control_message m;
    while (vn_media_control_next(&reader, &m) == VN_MEDIA_CONTROL_MESSAGE) fn(m);
}

void appendHello(std::vector<uint8_t>* out, int type, uint32_t own, uint32_t reflected) {
    vn_media_control_hello h{0, 0, own, reflected};
    uint8_t m[24];
    size_t n = vn_media_control_build_hello(m, sizeof(m), type, &h);
    out->insert(out->end(), m, m + n);
}

// The decoder of the loop and the stage around it. A decoder that starts
// over has lost its parameter sets (nothing decodes before a key frame) and
// the capabilities of the last hello ack; its stage says hello at once and
// every 3 pictures (100 ms) until an ack reflects it, and asks for a refresh
// every 8 pictures (250 ms) while out of sync: a 0x100 report once RPS is
// common again. Its RTCP FIR before that is left out: the repair protocol
// must bring the decoder back by itself.
struct LoopDecoder {
    DecoderSide d;
    bool in_sync = false;
    bool decodable = true;
    bool started_over = false;
    int since_hello = 0;
    int since_refresh = 0;

    void startOver() {
        h264_rpb_decoder_clear(&d.dec, "test reset");
        d.dec.remote_caps = 0;
        in_sync = false;
        decodable = false;
        started_over = true;
        since_hello = 3;
        since_refresh = 8;
    }
    // One picture with the encoder's messages; answers the stage's.
    std::vector<uint8_t> take(uint32_t ts, bool idr, const std::vector<uint8_t>& sei) {
        eachMessage(sei, [&](const vn_media_control_message& m) {
            vn_media_control_hello ack;
            if (m.type == VN_MEDIA_CONTROL_HELLO_ACK && vn_media_control_read_hello(&m, &ack))
                d.dec.remote_caps = ack.own_caps;
            else if (m.type == VN_MEDIA_CONTROL_REPAIR)
                (void)h264_vn_rpb_decoder_message(&d.dec, m.bytes, m.total);
        });
        decodable = decodable || idr;
        // A repair of a picture not held is refused: the sync state below tells.
        if (decodable && (idr || (d.dec.have_repair && d.dec.repair_timestamp == ts)))
            in_sync = true;
        if (decodable) {
            h264_rpb_picture out = picture(ts, 0, in_sync ? H264_RPB_PIC_IN_SYNC : 0);
            h264_decoder_vn_rpb(&d.dec, &out, in_sync);
        }
        std::vector<uint8_t> back;
        back.swap(d.sent);
        if (!started_over) return back;
        if (d.dec.remote_caps != VN_MEDIA_CONTROL_CAPS_ENCODER && ++since_hello >= 3) {
            appendHello(&back, VN_MEDIA_CONTROL_HELLO, kBoth, d.dec.remote_caps);
            since_hello = 0;
        }
        if (!in_sync && ++since_refresh >= 8 &&
            vn_media_control_both(kBoth, d.dec.remote_caps, VN_MEDIA_CONTROL_CAP_RPS)) {
            std::vector<uint8_t> refresh = report(VN_RPB_FLAG_OUT_OF_SYNC, 0, 0, 0);
            back.insert(back.end(), refresh.begin(), refresh.end());
            since_refresh = 0;
        }
        return back;
    }
};

// The encoder's side of the decoder's messages: hellos answered with a
// hello ack in the next picture, reports to the repair buffer.
void toEncoder(EncoderSide& e, const std::vector<uint8_t>& back) {
    eachMessage(back, [&](const vn_media_control_message& m) {
        vn_media_control_hello hello;
        if (m.type == VN_MEDIA_CONTROL_HELLO && vn_media_control_read_hello(&m, &hello)) {
            h264_vn_rpb_encoder_hello(&e.enc, hello.reflected_caps);
            appendHello(&e.queue, VN_MEDIA_CONTROL_HELLO_ACK, e.enc.own_caps, hello.own_caps);
        } else if (m.type == VN_MEDIA_CONTROL_REPAIR) {
            h264_vn_rpb_encoder_message(&e.enc, m.bytes, m.total);
        }
    });
}

LoopOutcome runLoop(int lag, int pictures, Upset upset = Upset::kLoss) {
    EncoderSide e;
    LoopDecoder d;
    LoopOutcome o;
    std::vector<std::vector<uint8_t>> reports_in_flight;
    for (int i = 0; i < pictures; ++i) {
        uint32_t ts = 90000 + 3000 * static_cast<uint32_t>(i);
        bool idr = i == 0 || e.enc.rate_limited_idr_requested || e.enc.idr_requested;
        o.idrs += idr;
        e.enc.rate_limited_idr_requested = false;
        e.enc.idr_requested = false;
        h264_rpb_frame f = e.frame(ts, idr, true);
        o.repairs += f.repair;
        std::vector<uint8_t> sei;
        sei.swap(e.queue);
        d.d.dec.now_us += 33000;
        std::vector<uint8_t> back;
        if (i == 20 && upset == Upset::kStartOver) {
            d.startOver();
        } else if (i == 20 && upset == Upset::kBufferLost) {
            // The receiver's stored pictures go, the ones the encoder holds
            // acknowledged too.
            h264_rpb_decoder_clear(&d.d.dec, "test reset");
            d.in_sync = false;
        } else if (i == 20) {
            d.in_sync = false;
            back = report(VN_RPB_FLAG_OUT_OF_SYNC, 0, 0, 0);
        } else {
            back = d.take(ts, idr, sei);
        }
        if (i > 20 && d.in_sync && o.back_in_sync < 0) o.back_in_sync = i;
        reports_in_flight.push_back(back);
        e.enc.rtp_timestamp = ts + 3000;
        if (static_cast<int>(reports_in_flight.size()) <= lag) continue;
        toEncoder(e, reports_in_flight.front());
        reports_in_flight.erase(reports_in_flight.begin());
    }
    return o;
}

TEST(H264RpbLoop, RepairBringsTheDecoderBackWithoutAnIdr) {
    LoopOutcome o = runLoop(0, 60);
    EXPECT_EQ(o.idrs, 1);
    EXPECT_GE(o.repairs, 1);
    EXPECT_GE(o.back_in_sync, 21);
}

// The decoder starts over at picture 20, its reports reaching the encoder
// `lag` pictures late: the repairs name a picture the decoder no longer
// holds, it answers that they failed, and the encoder falls back to a key
// frame; the decoder is in sync again within two report delays.
TEST(H264RpbLoop, RepairsOfPicturesTheDecoderLostEndInAKeyFrame) {
    for (int lag : {0, 4, 12}) {
        SCOPED_TRACE("lag " + std::to_string(lag));
        LoopOutcome o = runLoop(lag, 120, Upset::kBufferLost);
        EXPECT_GE(o.repairs, 1);
        EXPECT_GE(o.idrs, 2);
        ASSERT_GE(o.back_in_sync, 21);
        // Two report delays, and a few pictures for the announcement the
        // decoder reports on and the gap between repairs.
        EXPECT_LE(o.back_in_sync, 20 + 2 * lag + 12);
    }
}

// The decoder starts over at picture 20 as after an arrival gap: nothing
// decodes before a key frame and it knows the encoder's capabilities only
// from the next hello ack. Its first hello, reflecting none, tells the
// encoder so, and the key frame follows within one report delay instead of
// the ten repairs from a picture the decoder no longer holds.
TEST(H264RpbLoop, ADecoderThatStartsOverGetsAKeyFrameWithinOneReportDelay) {
    for (int lag : {0, 4, 12}) {
        SCOPED_TRACE("lag " + std::to_string(lag));
        LoopOutcome o = runLoop(lag, 120, Upset::kStartOver);
        EXPECT_EQ(o.idrs, 2);
        ASSERT_GE(o.back_in_sync, 21);
        // The hello goes with the first picture after the gap; one picture
        // more for the key frame to be coded and arrive.
        EXPECT_LE(o.back_in_sync, 21 + lag + 2);
    }
}

}  // namespace
