#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <string>
#include <vector>

#include "clients/pc/ui/sounds.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "platform/mm/sound_player.h"

using namespace Desko::Ui;

namespace {

// Records what reaches the player's output; a sound plays until finish().
struct RecordingSink : MmSoundSink {
    bool start(const std::string& name, const MmWave& wave, bool loop) override {
        started.push_back({name, loop, wave.durationMs()});
        busy = true;
        return true;
    }
    void stop() override {
        ++stops;
        busy = false;
    }
    bool playing() override { return busy; }
    void finish() { busy = false; }

    struct Play {
        std::string file;
        bool loop;
        uint64_t durationMs;
    };
    std::vector<Play> started;
    int stops = 0;
    bool busy = false;
};

class Sounds : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::application();
        QSettings().remove(QStringLiteral("sounds"));
        loadSounds();
        mm_set_sound_sink(&m_sink);
        m_sink.stops = 0;
    }
    void TearDown() override {
        mm_set_sound_sink(nullptr);
        deleteSounds();
    }
    RecordingSink m_sink;
};

}  // namespace

TEST_F(Sounds, EverySoundIsAWaveCopiedToItsOwnFile) {
    std::vector<std::string> files;
    for (int id = 0; id < SOUND_COUNT; ++id) {
        playSound(id);
        ASSERT_EQ(m_sink.started.size(), files.size() + 1) << id;
        const auto& play = m_sink.started.back();
        EXPECT_GT(play.durationMs, 0u) << id;
        EXPECT_FALSE(play.loop);
        for (const std::string& earlier : files) EXPECT_NE(play.file, earlier);
        files.push_back(play.file);
        m_sink.finish();
    }
    deleteSounds();
    for (const std::string& file : files) EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
}

TEST_F(Sounds, SwitchesDecideAndAreStored) {
    setSoundOptions(false, true, true);
    EXPECT_EQ(playSoundLoop(SOUND_RING), 0u);
    playSound(SOUND_RING);
    EXPECT_TRUE(m_sink.started.empty());
    playSound(SOUND_MESSAGE_RX);
    EXPECT_EQ(m_sink.started.size(), 1u);

    loadSounds();  // reads the stored switches again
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
    stopSoundLoop(first);
    stopSoundLoop(0);
    EXPECT_EQ(m_sink.stops, 0);
    EXPECT_TRUE(m_sink.busy);
    stopSoundLoop(second);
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
