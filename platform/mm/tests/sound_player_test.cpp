/*
 * Tests the WAV reader, the play rules and two sinks with wave files built in memory. The helpers
 * assemble RIFF bytes and write them to a scratch folder. The player tests go through the
 * process-wide sink, so a test that installs its own must restore the default before that sink
 * goes out of scope. The endpoint test drives its sink directly against an in-memory audio
 * platform.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/memory_endpoint_platform.h"
#include "platform/mm/endpoint_sound_sink.h"
#include "platform/mm/sound_player.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

namespace {

// The folder is static, so all files share it and paths stay valid across tests; a name used twice
// overwrites the earlier file.
std::string writeFile(const std::string& name, const std::string& bytes) {
    // Removed when the program ends.
    static const TestSupport::ScratchFolder scratch("mm-test");
    std::string path = scratch.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string le16(uint16_t v) {
    return std::string{char(v), char(v >> 8)};
}

// Puts a LIST chunk with a 3-byte body and its pad byte between fmt and data, so each wave that is
// read to its data also checks that the reader skips unknown chunks and odd sizes.
std::string wave(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                 const std::string& data) {
    std::string fmt = le16(format) + le16(channels) + le32(rate) +
                      le32(rate * channels * bits / 8) + le16(channels * bits / 8) + le16(bits);
    std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "LIST" + le32(3) +
                       std::string("abc\0", 4) + "data" + le32(data.size()) + data;
    return "RIFF" + le32(body.size()) + body;
}

// Stays busy from start() until stop(), since no time passes in it; the tests thereby decide
// exactly when a sound is still playing.
struct RecordingSink : MmSoundSink {
    bool start(const std::string& name, const MmWave&, bool loop) override {
        started.push_back(name + (loop ? " loop" : ""));
        busy = true;
        return true;
    }
    void stop() override {
        ++stops;
        busy = false;
    }
    bool playing() override { return busy; }
    std::vector<std::string> started;
    int stops = 0;
    bool busy = false;
};

}  // namespace

TEST(SoundPlayer, ReadsPcmWavesAndRefusesOthers) {
    MmWave out;
    std::string good = writeFile("good.wav", wave(1, 1, 8000, 16, std::string(1600, '\0')));
    ASSERT_TRUE(mm_read_wave(good, &out));
    EXPECT_EQ(out.sampleRate, 8000u);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.data.size(), 1600u);
    // 1600 bytes at 16000 bytes a second.
    EXPECT_EQ(out.durationMs(), 100u);

    // Each fails at a different step: format tag 3, a fmt chunk that is not usable so its data is
    // passed over, a cut at byte 40 inside the LIST header that ends the chunk walk, the wrong
    // form type, and fewer than 12 bytes.
    const std::string bad[] = {
        wave(3, 1, 8000, 32, "abcd"),                // float samples
        wave(1, 0, 8000, 16, "abcd"),                // no channels
        wave(1, 1, 8000, 16, "abcd").substr(0, 40),  // data cut short
        "RIFF" + le32(4) + "AVI ",                   // another RIFF kind
        "",
    };
    int i = 0;
    for (const std::string& bytes : bad) {
        EXPECT_FALSE(mm_read_wave(writeFile("bad" + std::to_string(i), bytes), &out)) << i;
        ++i;
    }
    EXPECT_FALSE(mm_read_wave("/nonexistent/file.wav", &out));
}

TEST(SoundPlayer, NoStopSoundsWaitTheirTurnAndLoopsStop) {
    RecordingSink sink;
    mm_set_sound_sink(&sink);
    std::string tone = writeFile("tone.wav", wave(1, 1, 8000, 16, std::string(800, '\1')));
    std::string ring = writeFile("ring.wav", wave(1, 2, 8000, 16, std::string(800, '\1')));

    EXPECT_TRUE(mm_play_sound(ring.c_str(), MM_SND_FILENAME | MM_SND_ASYNC | MM_SND_LOOP));
    // The loop still plays, so the flag refuses the tone; after the stop below the same call
    // succeeds.
    EXPECT_FALSE(mm_play_sound(tone.c_str(), MM_SND_FILENAME | MM_SND_ASYNC | MM_SND_NOSTOP));
    EXPECT_TRUE(mm_play_sound(nullptr, 0));
    EXPECT_TRUE(mm_play_sound(tone.c_str(), MM_SND_FILENAME | MM_SND_ASYNC | MM_SND_NOSTOP));
    // Without MM_SND_NOSTOP the ring replaces the tone although the sink is busy.
    EXPECT_TRUE(mm_play_sound(ring.c_str(), MM_SND_FILENAME | MM_SND_ASYNC));
    EXPECT_FALSE(mm_play_sound("/nonexistent.wav", MM_SND_FILENAME | MM_SND_ASYNC));
    // Neither the refused tone nor the missing file reached the sink.
    EXPECT_EQ(sink.started, (std::vector<std::string>{ring + " loop", tone, ring}));
    mm_set_sound_sink(nullptr);
}

TEST(SoundPlayer, DefaultSinkKeepsTimeWithoutADevice) {
    mm_set_sound_sink(nullptr);
    // 160000 bytes at 16000 bytes a second last ten seconds; the 16 bytes of the short tone last 1
    // ms.
    std::string longTone = writeFile("long.wav", wave(1, 1, 8000, 16, std::string(160000, '\0')));
    std::string tone = writeFile("short.wav", wave(1, 1, 8000, 16, std::string(16, '\0')));
    EXPECT_TRUE(mm_play_sound(longTone.c_str(), MM_SND_FILENAME | MM_SND_ASYNC));
    // Ten seconds of sound are still playing: a tone that must not interrupt waits.
    EXPECT_FALSE(mm_play_sound(tone.c_str(), MM_SND_FILENAME | MM_SND_NOSTOP));
    EXPECT_TRUE(mm_play_sound(nullptr, 0));
    EXPECT_TRUE(mm_play_sound(tone.c_str(), MM_SND_FILENAME | MM_SND_NOSTOP));
}

// The device output: a sound plays on the default render endpoint in its
// mix format (an 8 kHz mono wave reaches a 48 kHz stereo engine at its
// length and level), the stream closes when the sound ends; a loop plays on
// past its length until stopped; without a default endpoint nothing starts.
TEST(EndpointSoundSink, PlaysOnTheDefaultRenderEndpointInItsMixFormat) {
    // Declared before the sink and so destroyed after it: the sink's destructor may still have a
    // stream open on this platform.
    VnAudio::MemoryEndpointPlatform platform;
    MmWave tone;
    tone.sampleRate = 8000;
    tone.channels = 1;
    tone.bitsPerSample = 16;
    for (int i = 0; i < 1600; ++i) {  // 0.2 s of a square wave at 1 kHz
        const int16_t v = (i / 4) % 2 ? 12000 : -12000;
        // Low byte first, the order of 16-bit samples in a WAV file.
        tone.data.push_back(static_cast<uint8_t>(v & 0xff));
        tone.data.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
    std::unique_ptr<MmSoundSink> sink = mm_make_endpoint_sound_sink(platform);
    EXPECT_FALSE(sink->start("ring.wav", tone, false)) << "no render endpoint";

    VnAudio::MemoryEndpointSpec speaker;
    speaker.id = "spk0";
    speaker.name = "Speakers";
    platform.addEndpoint(speaker);
    platform.setDefault(VnAudio::Direction::Render, VnAudio::Role::Console, "spk0");
    ASSERT_TRUE(sink->start("ring.wav", tone, false));
    // playing() turns false only after the engine's queue has drained and the stream has stopped,
    // so the samples read next are complete.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !sink->playing(); }));
    const std::vector<int16_t> played = platform.playedSamples("spk0");
    int peak = 0;
    size_t loud = 0;
    for (int16_t v : played) {
        peak = std::max(peak, std::abs(int{v}));
        loud += std::abs(int{v}) > 6000 ? 1 : 0;
    }
    // Interpolation passes through the input samples and does not exceed them, so the peak stays
    // close to 12000.
    EXPECT_GE(peak, 11000);
    // 0.2 s of two channels at 48 kHz, most of it loud.
    EXPECT_GE(loud, 19200u * 8 / 10) << played.size();

    // The first sound ended by itself, but its thread has not been joined yet; start() does that
    // through stop().
    ASSERT_TRUE(sink->start("ring.wav", tone, true));
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return platform.playedCount("spk0") >= played.size() + 3 * 19200;
    })) << "a loop plays on past its length";
    EXPECT_TRUE(sink->playing());
    // stop() waits for the feeder thread, so the flag can be checked at once without polling.
    sink->stop();
    EXPECT_FALSE(sink->playing());
}
