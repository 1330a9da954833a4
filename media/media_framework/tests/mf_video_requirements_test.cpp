// The video requirements query through mf_video_ask_requirements: a
// consumer answering in a larger record than the asker's writes into the
// room, never past the asker's record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_framework/mf_connection.h"

namespace {

// A consumer that answers with a 460-byte record of its own kind.
void wideAnswer(void* consumer, void* record) {
    std::memset(record, *static_cast<uint8_t*>(consumer), 460);
}

TEST(MfVideoRequirements, AskerGetsItsOwnLengthOfTheAnswer) {
    uint8_t fill = 0xAB;
    struct Small {
        uint8_t bytes[20];
    };
    std::vector<uint8_t> guarded(sizeof(Small) + 16, 0x11);
    mf_video_ask_requirements(wideAnswer, &fill, guarded.data(), sizeof(Small));
    for (size_t i = 0; i < guarded.size(); ++i) {
        EXPECT_EQ(guarded[i], i < sizeof(Small) ? 0xAB : 0x11) << i;
    }
}

TEST(MfVideoRequirements, NoQueryGivesAZeroedRecord) {
    std::vector<uint8_t> record(32, 0x55);
    mf_video_ask_requirements(nullptr, nullptr, record.data(), record.size());
    EXPECT_EQ(record, std::vector<uint8_t>(32, 0));
}

TEST(MfVideoRequirements, ALongerRecordGetsTheRoomOnly) {
    uint8_t fill = 0x42;
    std::vector<uint8_t> record(MF_VIDEO_REQUIREMENTS_ROOM + 8, 0x11);
    mf_video_ask_requirements(wideAnswer, &fill, record.data(), record.size());
    EXPECT_EQ(record[459], 0x42);
    EXPECT_EQ(record[460], 0);
    EXPECT_EQ(record[MF_VIDEO_REQUIREMENTS_ROOM], 0x11);
}

}  // namespace
