// The video requirements query: one 500-byte record asked for with
// mf_video_ask_requirements and answered through
// mf_video_answer_requirements, each field where its producer reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_framework/mf_connection.h"

namespace {

// A consumer answering every field with a value of its own.
void fullAnswer(void* consumer, void* requirements) {
    video_backchannel* out = mf_video_answer_requirements(requirements);
    *out = *static_cast<const video_backchannel*>(consumer);
}

// A consumer written for a record larger than this one: it writes the whole
// room it is handed.
void roomAnswer(void* consumer, void* requirements) {
    std::memset(requirements, *static_cast<uint8_t*>(consumer), MF_VIDEO_REQUIREMENTS_ROOM);
}

TEST(MfVideoRequirements, EveryFieldArrivesAsSent) {
    video_backchannel sent{};
    sent.size_given = 1;
    sent.bit_rate_given = 1;
    sent.second_bit_rate_given = 1;
    sent.viewers_given = 1;
    sent.no_automatic_scaling = 1;
    sent.passthrough_a = 7;
    sent.zero_delay_request = 1;
    sent.viewers = 3;
    sent.passthrough_b = 0x1234;
    sent.width = 1280;
    sent.height = 720;
    sent.bit_rate = 1500000;
    sent.second_bit_rate = 900000;
    sent.throttle_floor = 2;
    sent.pane_usage.flags = 1;
    sent.pane_usage.count = 1;
    sent.pane_usage.entries[0].uid = 0xC0FFEE;
    sent.media_control_present = 1;
    sent.media_control[47] = 0x5A;
    video_backchannel got;
    std::memset(&got, 0xEE, sizeof got);
    mf_video_ask_requirements(fullAnswer, &sent, &got);
    EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
}

TEST(MfVideoRequirements, TheAnswerStartsZeroed) {
    std::vector<uint8_t> handed(sizeof(video_backchannel), 0x55);
    video_backchannel* out = mf_video_answer_requirements(handed.data());
    ASSERT_EQ(static_cast<void*>(out), static_cast<void*>(handed.data()));
    EXPECT_EQ(handed, std::vector<uint8_t>(sizeof(video_backchannel), 0));
    EXPECT_EQ(mf_video_answer_requirements(nullptr), nullptr);
}

TEST(MfVideoRequirements, NoQueryGivesAZeroedRecord) {
    video_backchannel got;
    std::memset(&got, 0x55, sizeof got);
    mf_video_ask_requirements(nullptr, nullptr, &got);
    const video_backchannel zero{};
    EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
}

TEST(MfVideoRequirements, AWiderAnswerWritesNothingPastTheRecord) {
    uint8_t fill = 0x42;
    struct Guarded {
        video_backchannel record;
        uint8_t after[16];
    } guarded;
    std::memset(&guarded, 0x11, sizeof guarded);
    mf_video_ask_requirements(roomAnswer, &fill, &guarded.record);
    EXPECT_EQ(guarded.record.width, 0x4242);
    for (uint8_t b : guarded.after) {
        EXPECT_EQ(b, 0x11);
    }
}

}  // namespace
