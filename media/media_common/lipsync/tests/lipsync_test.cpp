/*
 * Exercises the skew computation, the shared table and the RTP clock tracker with hand-made times,
 * so the expected values can be worked out exactly. The skew tests store a full set of mappings,
 * compute once to take over the local times, then store newer ones before expecting sync. The
 * enable switch, delay skew and table are process-wide, so changes to them carry over between
 * tests.
 */
#include "media/media_common/lipsync/lipsync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint64_t kSecond = uint64_t{1} << 32;

// Round 1 with offset 0.1 gives RTCP 101 s at 48000, audio 101.6 s at 72000, video A 201 s at
// 90000 and video B 202 s at 180000: audio deviates by 0.1 s, video by 0. Rounds start at 1, since
// an RTCP timestamp of 0 equals the initial value and would not count as new.
void storeAll(lipsync_record* r, uint32_t round, double audio_offset_s) {
    // RTCP: NTP 100 s + round, RTP 48 kHz; audio mapping shifted by audio_offset_s.
    uint64_t rtcp_ntp = (100 + round) * kSecond;
    uint32_t rtcp_ts = 48000u * round;
    lipsync_store_rtcp_mapping(r, static_cast<uint32_t>(rtcp_ntp),
                               static_cast<uint32_t>(rtcp_ntp >> 32), rtcp_ts, 48000, 1);
    uint64_t audio_ntp = rtcp_ntp + kSecond / 2 +
                         static_cast<uint64_t>(static_cast<int64_t>(audio_offset_s * kSecond));
    lipsync_store_audio_mapping(r, static_cast<uint32_t>(audio_ntp),
                                static_cast<uint32_t>(audio_ntp >> 32), rtcp_ts + 24000, 48000, 1);
    uint64_t va = (200 + round) * kSecond;
    lipsync_store_video_mapping_a(r, static_cast<uint32_t>(va), static_cast<uint32_t>(va >> 32),
                                  90000u * round, 90000, 1);
    uint64_t vb = va + kSecond;
    lipsync_store_video_mapping_b(r, static_cast<uint32_t>(vb), static_cast<uint32_t>(vb >> 32),
                                  90000u * round + 90000, 90000, 2);
}

}  // namespace

TEST(LipSync, FreshnessOnlyResetsOnNewMappings) {
    lipsync_record r;
    lipsync_init(&r, nullptr);
    EXPECT_EQ(r.fresh_audio, 1000u);
    lipsync_store_audio_mapping(&r, 5, 6, 7, 48000, 1);
    EXPECT_EQ(r.fresh_audio, 0u);
    // A value other than 0 or 1000 shows that the second store left the counter alone.
    r.fresh_audio = 3;
    lipsync_store_audio_mapping(&r, 5, 6, 7, 48000, 1);  // same values: kept
    EXPECT_EQ(r.fresh_audio, 3u);
}

TEST(LipSync, SkewInRangeAdjustsBothMappings) {
    lipsync_set_video_delay_skew(20.0f);
    lipsync_record r;
    lipsync_init(&r, nullptr);
    lipsync_output v{}, c{};
    storeAll(&r, 1, 0.1);              // audio 100 ms later than its RTP time says
    lipsync_compute_skew(&r, &v, &c);  // new local times: starts over, no sync yet
    EXPECT_EQ(v.clock_rate, 0u);
    storeAll(&r, 2, 0.1);
    lipsync_compute_skew(&r, &v, &c);
    // The NTP difference is rounded down to 1/65536 s, giving about 99.991 ms, hence the
    // tolerance.
    EXPECT_NEAR(r.skew, 100.0, 0.01);
    EXPECT_EQ(v.clock_rate, 90000u);
    EXPECT_EQ(c.clock_rate, 48000u);
    // m = max(0.1, 0) s: video NTP + (20 + 100) ms, RTCP NTP + (100 - 20) ms.
    EXPECT_NEAR(static_cast<double>(v.ntp - r.video_a.ntp) / kSecond, 0.120, 1e-4);
    EXPECT_NEAR(static_cast<double>(c.ntp - r.rtcp.ntp) / kSecond, 0.080, 1e-4);
    char buf[128];
    ASSERT_GT(lipsync_write_stats(&r, buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf).rfind("LipSyncSkewMS 99\nLipSyncLastMS ", 0), 0u)
        << buf;  // 2^-16 s steps, truncated
}

TEST(LipSync, StaleMappingsAndLongOutOfRangeTurnSyncOff) {
    lipsync_record r;
    lipsync_init(&r, nullptr);
    lipsync_output v{}, c{};
    storeAll(&r, 1, 0.0);
    lipsync_compute_skew(&r, &v, &c);  // takes the local times
    storeAll(&r, 2, 0.0);
    // RTCP and video stay fresh, audio does not: the sixth computation has
    // an audio counter of 5.
    for (int i = 0; i < 6; ++i) {
        // Audio and video B stay at round 2 while the other two advance one second per step in
        // both NTP and RTP time, so the skew holds at -500 ms, within the limit. Only the ageing
        // audio counter can end sync.
        uint64_t ntp = (300 + i) * kSecond;
        lipsync_store_rtcp_mapping(&r, 0, static_cast<uint32_t>(ntp >> 32),
                                   48000u * (3 + i) - 24000, 48000, 1);
        lipsync_store_video_mapping_a(&r, 0, static_cast<uint32_t>(ntp >> 32) + 100,
                                      90000u * (3 + i), 90000, 1);
        lipsync_compute_skew(&r, &v, &c);
        EXPECT_EQ(v.clock_rate != 0, i < 5) << i;
    }
    // Initialising again forgets the local times, so another discarded computation is needed
    // first.
    lipsync_init(&r, nullptr);
    storeAll(&r, 2, 0.0);
    lipsync_compute_skew(&r, &v, &c);
    storeAll(&r, 3, 0.0);
    lipsync_compute_skew(&r, &v, &c);  // one in range
    ASSERT_NE(v.clock_rate, 0u);
    // The earlier in-range result lets eight failures pass with a clock rate still reported; the
    // ninth clears it.
    for (int i = 1; i <= 9; ++i) {
        storeAll(&r, 3 + i, 1.5);  // 1500 ms: out of range
        lipsync_compute_skew(&r, &v, &c);
        EXPECT_EQ(v.clock_rate != 0, i <= 8) << i;
    }
    // Disabling must override the mappings just stored and push their counters back to 1000.
    lipsync_set_enabled(false);
    storeAll(&r, 20, 0.0);
    lipsync_compute_skew(&r, &v, &c);
    EXPECT_EQ(v.clock_rate, 0u);
    EXPECT_EQ(r.fresh_audio, 1000u);
    lipsync_set_enabled(true);
}

TEST(LipSync, SharedTableGrowsAndFindsPairs) {
    uint8_t m[16];
    // The first 16 ids fill all 16 slots, as 1001 to 1016 differ in their low four bits. The 17th
    // pair finds no room and doubles the table to 32. The size check relies on no other pairs
    // having been added before.
    for (uint32_t i = 1; i <= 17; ++i) {
        memset(m, static_cast<int>(i), sizeof(m));
        lipsync_table_put(1000 + i, i, m, i * 10);
    }
    EXPECT_EQ(lipsync_table_size(), 32u);
    uint32_t value = 0;
    ASSERT_TRUE(lipsync_table_get(1017, 17, m, &value));
    EXPECT_EQ(value, 170u);
    EXPECT_EQ(m[0], 17);
    lipsync_table_remove(1017, 17);
    EXPECT_FALSE(lipsync_table_get(1017, 17, m, &value));
    // id_a 1016 exists, but with id_b 16, so both ids have to match.
    EXPECT_FALSE(lipsync_table_get(1016, 17, m, &value));
}

TEST(RtpClock, TracksAndRestarts) {
    rtp_clock_tracker t;
    rtp_clock_reset(&t);
    rtp_clock_estimate_result e;
    rtp_clock_update(&t, 1000, 800, 1, 5 * kSecond);  // below 1000 Hz: off
    EXPECT_FALSE(rtp_clock_estimate(&t, 5 * kSecond, &e));
    uint64_t now = 100 * kSecond;
    rtp_clock_update(&t, 90000, 90000, 7, now);
    ASSERT_TRUE(rtp_clock_estimate(&t, now + kSecond / 2, &e));
    // Half a second at the rounded 47722 units per tick is just under 45000 ticks, hence the
    // tolerance of 2.
    EXPECT_NEAR(static_cast<double>(e.rtp_now), 90000 + 45000, 2);
    EXPECT_EQ(e.stream_id, 7u);
    // Steady updates keep the estimate; a jump of more than 2 s restarts.
    for (int i = 1; i <= 10; ++i) {
        // Each step adds 9000 ticks and 0.1 s, so only tiny rounding errors remain, far inside the
        // horizon.
        rtp_clock_update(&t, 90000 + 9000 * i, 90000, 7, now + kSecond / 10 * i);
    }
    EXPECT_EQ(t.updates, 10u);
    EXPECT_EQ(t.outliers, 0u);
    // 200000 ticks exceed the 180000 limit. The restart sets the offset from this very sample, so
    // the estimate at the same time is exact.
    rtp_clock_update(&t, 90000 + 9000 * 10 + 200000, 90000, 7, now + 2 * kSecond);
    EXPECT_EQ(t.updates, 0u);
    ASSERT_TRUE(rtp_clock_estimate(&t, now + 2 * kSecond, &e));
    EXPECT_EQ(e.rtp_now, static_cast<uint32_t>(90000 + 9000 * 10 + 200000));
}
