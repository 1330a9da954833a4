#include "media/media_common/rtp/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "media/media_common/media_time.h"

namespace {

// The wheel's cursor, read as the pacer reads it.
uint64_t cursor(rtp_context* context) {
    VnStdLock hold(context->wheel_lock);
    return context->wheel_cursor;
}

// The media clock in 90 kHz ticks, moved by hand.
std::atomic<uint64_t> now_90k{0};
uint64_t counter() {
    return now_90k.load();
}

struct Pacer {
    rtp_context* context;
    std::vector<uint16_t> sent;  // sequence numbers in output order

    static void out(void* user, rtp_packet* packet) {
        static_cast<Pacer*>(user)->sent.push_back(packet->sequence_number);
    }
    Pacer() {
        // One context for the process (contexts live as long as it); each
        // test starts a while after the previous one ended.
        static rtp_context* shared = nullptr;
        now_90k.fetch_add(1000000);
        media_time_set_counter(counter, 90000);
        if (!shared) shared = rtp_create_context(nullptr, "pacing test");
        context = shared;
        rtp_pacing_set_output(context, out, this);
        rtp_pacing_run(context);
        rtp_pacing_stream_alloc(context, 40);
    }
    ~Pacer() {
        run_until(RTP_PACING_WHEEL_TICKS);
        rtp_pacing_stream_free(context, 40);
        rtp_pacing_set_output(context, nullptr, nullptr);
        media_time_set_counter(nullptr, 0);
    }
    rtp_packet* packet(uint16_t sequence, size_t bytes, uint16_t kbps, uint16_t kind,
                       bool marker = false) {
        std::vector<uint8_t> payload(bytes - 12, 0);
        rtp_packet* p =
            rtp_packet_create(context, 96, marker, sequence, 0, 1, payload.data(), payload.size());
        p->flags |= kind;
        p->pacing_stream_id = 40;
        p->bitrate = kbps;
        return p;
    }
    void run_until(uint64_t ticks_from_now) {
        uint64_t end = now_90k.load() + ticks_from_now;
        while (now_90k.load() < end) {
            now_90k.fetch_add(64);
            rtp_pacing_run(context);
        }
    }
};

}  // namespace

TEST(RtpPacing, BucketOfTime) {
    EXPECT_EQ(rtp_pacing_bucket_of(0), 0u);
    EXPECT_EQ(rtp_pacing_bucket_of(127), 0u);
    EXPECT_EQ(rtp_pacing_bucket_of(128), 1u);
    EXPECT_EQ(rtp_pacing_bucket_of(131072), 0u);
    EXPECT_EQ(rtp_pacing_bucket_of(131072 + 1023 * 128), 1023u);
}

TEST(RtpPacing, VideoPacketOccupiesItsShareOfTheStreamSchedule) {
    Pacer pacer;
    uint64_t start = cursor(pacer.context);
    // The first packet finds the stream's next send time at the cursor.
    rtp_scheduled_send(pacer.context, pacer.packet(1, 1200, 1000, RTP_PACKET_IS_VIDEO));
    EXPECT_EQ(pacer.context->streams[40].next_send_time - start, 691u);
    rtp_scheduled_send(pacer.context, pacer.packet(2, 1200, 1000, RTP_PACKET_IS_VIDEO));
    EXPECT_EQ(pacer.context->streams[40].next_send_time - start, 2 * 691u);
    pacer.run_until(200);
    EXPECT_EQ(pacer.sent, std::vector<uint16_t>({1}));  // the second waits its turn
    pacer.run_until(700);
    EXPECT_EQ(pacer.sent, std::vector<uint16_t>({1, 2}));
}

TEST(RtpPacing, AudioIsNotPacedWhateverTheBacklog) {
    Pacer pacer;
    for (uint16_t i = 0; i < 20; ++i) {
        rtp_scheduled_send(pacer.context, pacer.packet(i, 1200, 1000, RTP_PACKET_IS_VIDEO));
    }
    rtp_scheduled_send(pacer.context, pacer.packet(100, 200, 1000, RTP_PACKET_IS_AUDIO));
    pacer.run_until(200);
    ASSERT_FALSE(pacer.sent.empty());
    EXPECT_NE(std::find(pacer.sent.begin(), pacer.sent.end(), 100), pacer.sent.end());
    EXPECT_LT(pacer.sent.size(), 5u);
    // Pacing switched off: video goes out at once too.
    packet_pacing.store(false);
    rtp_scheduled_send(pacer.context, pacer.packet(200, 1200, 1000, RTP_PACKET_IS_VIDEO));
    packet_pacing.store(true);
    pacer.run_until(200);
    EXPECT_NE(std::find(pacer.sent.begin(), pacer.sent.end(), 200), pacer.sent.end());
}

TEST(RtpPacing, BacklogReliefShortensDurations) {
    struct {
        uint16_t flags;
        int64_t behind;  // ticks the stream is scheduled ahead of the cursor
        uint64_t duration;
    } cases[] = {
        {RTP_PACKET_IS_VIDEO, 10000, 691},
        {RTP_PACKET_IS_VIDEO, 18001, 345},
        {RTP_PACKET_IS_VIDEO, 36001, 172},
        {RTP_PACKET_IS_VIDEO, 54001, 0},
        {RTP_PACKET_IS_VIDEO | RTP_PACKET_MAY_WAIT, 54001, 691},
        {RTP_PACKET_IS_VIDEO | RTP_PACKET_MAY_WAIT, 256501, 0},
    };
    for (auto& c : cases) {
        Pacer pacer;
        rtp_scheduled_send(pacer.context, pacer.packet(1, 1200, 1000, RTP_PACKET_IS_VIDEO));
        uint64_t slot = cursor(pacer.context) + static_cast<uint64_t>(c.behind);
        pacer.context->streams[40].next_send_time = slot;
        rtp_scheduled_send(pacer.context, pacer.packet(2, 1200, 1000, c.flags));
        EXPECT_EQ(pacer.context->streams[40].next_send_time - slot, c.duration) << c.behind;
        pacer.run_until(RTP_PACING_WHEEL_TICKS);
    }
}

TEST(RtpPacing, SecondConcurrentRunReturnsAtOnce) {
    Pacer pacer;
    // Just after a run the queueing does not run the pacer itself.
    rtp_scheduled_send(pacer.context, pacer.packet(1, 200, 0, RTP_PACKET_IS_VIDEO));
    EXPECT_TRUE(pacer.sent.empty());
    pacer.context->run_counter = 1;  // a run is going on another thread
    now_90k.fetch_add(1000);
    rtp_pacing_run(pacer.context);
    EXPECT_TRUE(pacer.sent.empty());
    EXPECT_EQ(pacer.context->run_counter, 1);
    pacer.context->run_counter = 0;
    rtp_pacing_run(pacer.context);
    EXPECT_EQ(pacer.sent.size(), 1u);
}

TEST(RtpPacing, PacketsAfterAMarkerAreHeldUntilTheNextMarkerOrTheWindowEnds) {
    Pacer pacer;
    rtp_pacing_set_hold_time(pacer.context, 40, 20);
    auto send = [&](uint16_t sequence, bool marker) {
        rtp_scheduled_send(pacer.context,
                           pacer.packet(sequence, 100, 0, RTP_PACKET_IS_VIDEO, marker));
        pacer.run_until(128);
    };
    send(1, true);
    send(2, false);
    send(3, false);
    EXPECT_EQ(pacer.sent, std::vector<uint16_t>({1}));
    send(4, true);  // the next marker takes the held ones along, in order
    EXPECT_EQ(pacer.sent, std::vector<uint16_t>({1, 2, 3, 4}));
    send(5, false);
    EXPECT_EQ(pacer.sent.size(), 4u);
    pacer.run_until(20 * 90);
    send(6, false);  // first packet after the window
    EXPECT_EQ(pacer.sent, std::vector<uint16_t>({1, 2, 3, 4, 5, 6}));
}
