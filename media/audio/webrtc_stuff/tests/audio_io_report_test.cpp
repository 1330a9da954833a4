/*
 * Checks the audio object's loss diagnostics and its debug report. The loss tests call the level
 * function directly, handing in a streak counter that the caller keeps between calls. The report
 * tests create a real object, give it one capture block or just the start of capture, and look for
 * expected lines in the text of a numbered slot. The gain test also writes the media configuration
 * file before each object is created and deletes it at the end.
 */
#include "media/audio/webrtc_stuff/audio_io_report.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"

TEST(AudioIoLoss, LevelsFollowTheLostShare) {
    // The pairs sit on both sides of each threshold: 99 still gives level 0 and 100 gives 1, and
    // likewise at 200 and 400.
    struct Case {
        uint32_t lost;
        uint32_t loss;
    } cases[] = {{0, 0}, {99, 0}, {100, 1}, {199, 1}, {200, 2}, {399, 2}, {400, 3}, {1000, 3}};
    for (const Case& c : cases) {
        uint32_t reports = 0;
        EXPECT_EQ(audio_io_loss_levels_for(c.lost, &reports).loss, c.loss) << c.lost;
    }
}

TEST(AudioIoLoss, FiveReportsNearlyAllLostRaiseAudioStopped) {
    uint32_t reports = 0;
    std::vector<uint32_t> stopped;
    // The counter survives from call to call, so the fifth 995 in a row is the first to give level
    // 3, and the sixth keeps it.
    for (int i = 0; i < 6; i++) stopped.push_back(audio_io_loss_levels_for(995, &reports).stopped);
    EXPECT_EQ(stopped, (std::vector<uint32_t>{0, 0, 0, 0, 3, 3}));
    EXPECT_EQ(audio_io_loss_levels_for(989, &reports).stopped, 0u);  // one good report resets
    EXPECT_EQ(reports, 0u);
    // Without a counter no streak can build up, so even 995 leaves the level at 0.
    EXPECT_EQ(audio_io_loss_levels_for(995, nullptr).stopped, 0u);
}

TEST(AudioIoReport, SlotsCarryTheObjectsState) {
    audio_io* io = audio_io_create(nullptr);
    ASSERT_NE(io, nullptr);
    std::vector<int16_t> block(480, 0);
    // One 10 ms block, 480 mono samples at 48000 Hz; the microphone lines expected below depend on
    // it.
    audio_io_capture_block capture{block.data(), 480, 2, 1, 48000, 30, 0, 0};
    audio_io_recorded_data(io, &capture, nullptr);
    struct Case {
        int slot;
        const char* line;
    } cases[] = {
        {0, "AUD: using WAVE I/O 0 ISR: 32000"},    {1, "SPK: frames 0 / 0 dropped_lock 0\n"},
        {2, "MIC: sample rate 48000 channels 1\n"}, {2, "MIC: fixed gain -5.000000 dB\n"},
        {2, "MIC: vol raw 0 pre AGC 0 post 0\n"},   {3, "AEC: enabled 1\n"},
        {3, "AEC: micf 0 spkf 1 delta -1\n"},       {4, "AGC: target level 6\n"},
    };
    char text[3840];
    for (const Case& c : cases) {
        const int n = audio_io_report_text(io, nullptr, c.slot, text, sizeof(text));
        // The return value is the text's length without its terminating zero.
        EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
        EXPECT_NE(std::string(text).find(c.line), std::string::npos) << c.slot << ": " << text;
    }
    EXPECT_EQ(audio_io_report_text(io, nullptr, 5, text, sizeof(text)), 0);
    EXPECT_EQ(audio_io_report_text(nullptr, nullptr, 0, text, sizeof(text)), 0);
    audio_io_status_report(io, nullptr, 5);
    std::vector<char> all(65536);
    media_debug_print(all.data(), all.size());
    EXPECT_NE(std::string(all.data()).find("MIC: frames 1 / 1"), std::string::npos);
    audio_io_destroy(io);
}

TEST(AudioIoReport, FixedGainFollowsTheConfigurationAtCaptureStart) {
    char path[600];
    ASSERT_GT(config_file_path(path, sizeof(path)), 0);
    struct Case {
        const char* line;  // of the configuration file
        // 3.0103 dB is 10·log10(2); zero, a negative value and an absent key all report -5 dB.
        const char* reported;
    } cases[] = {{"mic_fixedgain = 512\n", "MIC: fixed gain 3.0103"},
                 {"mic_fixedgain = 0\n", "MIC: fixed gain -5.000000 dB"},
                 {"mic_fixedgain = -256\n", "MIC: fixed gain -5.000000 dB"},
                 {"# nothing\n", "MIC: fixed gain -5.000000 dB"}};
    for (const Case& c : cases) {
        {
            // The inner scope closes the stream, so the line is on disk before the object is
            // created.
            std::ofstream file(path);
            file << c.line;
        }
        audio_io* io = audio_io_create(nullptr);
        ASSERT_NE(io, nullptr);
        audio_io_capture_started(io, 0);
        char text[3840];
        audio_io_report_text(io, nullptr, 2, text, sizeof(text));
        EXPECT_NE(std::string(text).find(c.reported), std::string::npos) << c.line << text;
        audio_io_destroy(io);
    }
    unlink(path);
}
