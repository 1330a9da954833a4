/*
 * Checks which sounds get played and when, through two kinds of sink. The fixture tests hand the
 * player a recording sink that lists each start, so they can count plays, compare files and end a
 * play by hand. The last test uses a real PulseAudio daemon of its own and measures the signal on
 * the monitor of its sink. The switches live in QSettings under "sounds", so that group is cleared
 * before loadSounds() reads it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/pc/ui/sounds.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "platform/mm/sound_player.h"
#include "tools/test_support/desktop.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

using namespace Desko::Ui;

namespace {

class Sounds : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::application();
        // Must come before loadSounds(), which reads the stored switches; otherwise a switch left
        // off by an earlier test would silence this one.
        QSettings().remove(QStringLiteral("sounds"));
        loadSounds();
        mm_set_sound_sink(&m_sink);
        m_sink.stops = 0;
    }
    void TearDown() override {
        // The player holds a plain pointer to m_sink, so it is taken back before the fixture and
        // its sink are destroyed.
        mm_set_sound_sink(nullptr);
        deleteSounds();
    }
    DeskoTest::RecordingSoundSink m_sink;
};

}  // namespace

TEST_F(Sounds, EverySoundIsAWaveCopiedToItsOwnFile) {
    std::vector<std::string> files;
    for (int id = 0; id < SOUND_COUNT; ++id) {
        playSound(id);
        // One new start per id. This is an ASSERT because back() on an empty list would be
        // undefined.
        ASSERT_EQ(m_sink.started.size(), files.size() + 1) << id;
        const auto& play = m_sink.started.back();
        EXPECT_GT(play.durationMs, 0u) << id;
        EXPECT_FALSE(play.loop);
        for (const std::string& earlier : files) EXPECT_NE(play.file, earlier);
        files.push_back(play.file);
        // Ends this play before the next id starts: a keypad tone is dropped while another sound
        // is running.
        m_sink.finish();
    }
    // TearDown calls deleteSounds() again, so a second call with the files already gone has to
    // work.
    deleteSounds();
    for (const std::string& file : files) EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
}

TEST_F(Sounds, SwitchesDecideAndAreStored) {
    // The order is call, message, other, as in getSoundOptions(). With the first one off, a ring
    // loop returns 0 and a single ring starts nothing.
    setSoundOptions(false, true, true);
    EXPECT_EQ(playSoundLoop(SOUND_RING), 0u);
    playSound(SOUND_RING);
    EXPECT_TRUE(m_sink.started.empty());
    playSound(SOUND_MESSAGE_RX);
    EXPECT_EQ(m_sink.started.size(), 1u);

    loadSounds();  // reads the stored switches again
    // Each variable starts as the opposite of what is expected, so a value that getSoundOptions()
    // failed to write would be noticed.
    bool call = true, message = false, other = false;
    getSoundOptions(&call, &message, &other);
    EXPECT_FALSE(call);
    EXPECT_TRUE(message);
    EXPECT_TRUE(other);
    EXPECT_EQ(QSettings().value("sounds/callNotifications").toBool(), false);
    setSoundOptions(true, false, true);
    m_sink.finish();
    playSound(SOUND_MESSAGE_RX);
    EXPECT_EQ(m_sink.started.size(), 1u);
}

TEST_F(Sounds, LoopsStopOnlyByTheirCurrentPlayId) {
    unsigned first = playSoundLoop(SOUND_RING);
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(m_sink.started.back().loop);
    unsigned second = playSoundLoop(SOUND_RINGBACK);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    // Starting the ringback made the first id stale. Stopping by it must fail without touching the
    // sink, or a late stop for one loop would cut off its successor.
    EXPECT_FALSE(stopSoundLoop(first));
    EXPECT_FALSE(stopSoundLoop(0));
    EXPECT_EQ(m_sink.stops, 0);
    EXPECT_TRUE(m_sink.busy);
    EXPECT_TRUE(stopSoundLoop(second));
    EXPECT_EQ(m_sink.stops, 1);
    // Stopped, it is no longer current: a later stop stops nothing else.
    playSound(SOUND_MESSAGE_RX);
    EXPECT_FALSE(stopSoundLoop(second));
    EXPECT_EQ(m_sink.stops, 1);
}

TEST_F(Sounds, KeypadTonesDoNotInterruptButTheRingDoes) {
    ASSERT_NE(playSoundLoop(SOUND_RING), 0u);
    playSound(SOUND_DTMF_0 + 5);
    ASSERT_EQ(m_sink.started.size(), 1u);  // the tone was dropped
    m_sink.stop();
    playSound(SOUND_DTMF_HASH);
    ASSERT_EQ(m_sink.started.size(), 2u);
    EXPECT_NE(m_sink.started.back().file, m_sink.started.front().file);
    playSound(SOUND_RING);  // replaces the tone
    EXPECT_EQ(m_sink.started.size(), 3u);
    playSound(SOUND_COUNT);  // no such sound
    playSound(-1);
    EXPECT_EQ(m_sink.started.size(), 3u);
}

namespace {

// The peak of what another program records from the sink's monitor for
// `seconds` (mono, 48 kHz); -1 when nothing was recorded.
int recordedPeak(const std::string& server, const std::string& file, double seconds) {
    // Two bytes per mono sample: 1.5 s is 72000 samples, so 144000 bytes.
    const int bytes = static_cast<int>(seconds * 48000) * 2;
    // parec records without end; head closes the pipe after the wanted bytes, and that ends the
    // recording.
    TestSupport::runCommand("PULSE_SERVER=" + TestSupport::shellQuoted(server) +
                            " parec -d vn_sink.monitor --raw --format=s16le --rate=48000 "
                            "--channels=1 2>/dev/null | head -c " +
                            std::to_string(bytes) + " > " + TestSupport::shellQuoted(file));
    std::ifstream in(file, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < static_cast<size_t>(bytes)) return -1;
    int peak = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &data[i], sizeof v);
        // Widening to int first lets the lowest sample, -32768, give 32768, which an int16_t
        // cannot hold.
        peak = std::max(peak, std::abs(int{v}));
    }
    return peak;
}

}  // namespace

// The program's sound output on a private PulseAudio daemon: without a
// server there is none (sounds stay silent); with one the ring is heard on
// the default sink, as another program records it from the monitor, until
// its loop stops, and the program keeps no stream on the sink after it.
TEST(SoundOutput, TheRingIsHeardOnTheSinkUntilItsLoopStops) {
    ASSERT_TRUE(TestSupport::haveProgram("pulseaudio") && TestSupport::haveProgram("parec"))
        << "install pulseaudio pulseaudio-utils";
    DeskoTest::application();
    {
        TestSupport::ScopedEnv none("PULSE_SERVER", "unix:/nonexistent/native");
        EXPECT_FALSE(installSoundOutput());
    }
    TestSupport::PulseAudioService sound("vn-ring-");
    ASSERT_TRUE(sound.start()) << sound.error();
    const std::string server = sound.value("PULSE_SERVER");
    // Set before installSoundOutput(), so that the program and pactl talk to the same private
    // daemon.
    TestSupport::ScopedEnv env("PULSE_SERVER", server.c_str());
    QSettings().remove(QStringLiteral("sounds"));
    ASSERT_TRUE(installSoundOutput());
    loadSounds();
    auto streams = [&] {
        std::string out;
        TestSupport::runCommand(
            "PULSE_SERVER=" + TestSupport::shellQuoted(server) + " pactl list short sink-inputs",
            &out);
        return out;
    };
    EXPECT_EQ(streams(), "") << "nothing open at rest";
    const unsigned play = playSoundLoop(SOUND_RING);
    ASSERT_NE(play, 0u);
    // The ring's wave peaks at 11355; 1.5 s holds one loop's end and the
    // next start.
    const int ringing = recordedPeak(server, sound.folder() + "/ringing.raw", 1.5);
    // The limit lies well under the wave's 11355, leaving room for changes on the way through the
    // server.
    EXPECT_GT(ringing, 8000);
    stopSoundLoop(play);
    // Polled, because the server may still list the stream for a moment after the stop.
    EXPECT_TRUE(TestSupport::waitFor([&] { return streams().empty(); })) << streams();
    const int after = recordedPeak(server, sound.folder() + "/after.raw", 0.3);
    EXPECT_LT(after, 100);
    std::printf("sink peak while ringing %d, after %d\n", ringing, after);
    removeSoundOutput();
    deleteSounds();
}
