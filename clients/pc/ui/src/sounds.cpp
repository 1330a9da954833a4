/*
 * Plays the client's short sounds through one process-wide output. loadSounds copies the embedded
 * resources into temporary files and reads the saved switches; after that playSound and
 * playSoundLoop look a sound up by id and hand its file name to the player. A sound whose file is
 * not loaded or whose switch is off is skipped silently. The files, switches, loop id and output
 * are globals that the functions touch without a lock.
 */
#include "clients/pc/ui/sounds.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryFile>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/audio/pulse_endpoint_platform.h"
#include "platform/mm/endpoint_sound_sink.h"
#include "platform/mm/sound_player.h"

namespace Desko {
namespace Ui {

namespace {

// The values index both g_switches and kKeys, so the three must keep the same order.
enum Switch { SwitchCall, SwitchMessage, SwitchOther };

struct SoundRow {
    const char* resource;
    bool interrupts;
    Switch enabledBy;
};

// The sound id is the row index, so rows can't be reordered alone: id 5 is message_rx, the one row
// under SwitchMessage, and id 1 is ring, the one under SwitchCall.
const SoundRow kRows[SOUND_COUNT] = {
    {":/sounds/login.wav", true, SwitchOther},
    {":/sounds/ring.wav", true, SwitchCall},
    {":/sounds/ringback.wav", true, SwitchOther},
    {":/sounds/join_call.wav", false, SwitchOther},
    {":/sounds/leave_call.wav", false, SwitchOther},
    {":/sounds/message_rx.wav", false, SwitchMessage},
    {":/sounds/message_tx.wav", false, SwitchOther},
    {":/sounds/dtmf_0.wav", false, SwitchOther},
    {":/sounds/dtmf_1.wav", false, SwitchOther},
    {":/sounds/dtmf_2.wav", false, SwitchOther},
    {":/sounds/dtmf_3.wav", false, SwitchOther},
    {":/sounds/dtmf_4.wav", false, SwitchOther},
    {":/sounds/dtmf_5.wav", false, SwitchOther},
    {":/sounds/dtmf_6.wav", false, SwitchOther},
    {":/sounds/dtmf_7.wav", false, SwitchOther},
    {":/sounds/dtmf_8.wav", false, SwitchOther},
    {":/sounds/dtmf_9.wav", false, SwitchOther},
    {":/sounds/dtmf_hash.wav", false, SwitchOther},
    {":/sounds/dtmf_star.wav", false, SwitchOther},
};

// An empty slot marks a sound that can't be played. A filled one owns its file, which is deleted
// from disk with the object.
std::unique_ptr<QTemporaryFile> g_files[SOUND_COUNT];
bool g_switches[3] = {true, true, true};
unsigned g_loopCounter = 0;
unsigned g_currentLoop = 0;

// The output installed by installSoundOutput (the sink before its platform).
std::unique_ptr<VnAudio::EndpointPlatform> g_outputPlatform;
// Declared after its platform, so that at exit it is destroyed first.
std::unique_ptr<MmSoundSink> g_output;

const char* kKeys[3] = {"sounds/callNotifications", "sounds/messageNotifications", "sounds/misc"};

// The range test comes first because the id then indexes two arrays.
bool allowed(int id) {
    return id >= 0 && id < SOUND_COUNT && g_files[id] && g_switches[kRows[id].enabledBy];
}

uint32_t flagsFor(int id) {
    return MM_SND_FILENAME | MM_SND_ASYNC |
           (kRows[id].interrupts ? 0u : static_cast<uint32_t>(MM_SND_NOSTOP));
}

}  // namespace

bool installSoundOutput() {
    // Detaches and frees an earlier output first, so calling this again replaces it.
    removeSoundOutput();
    int error = 0;
    g_outputPlatform = VnAudio::createPulseEndpointPlatform("desko", &error);
    if (!g_outputPlatform) {
        printf("No sound output (%d): sounds stay silent\n", error);
        return false;
    }
    g_output = mm_make_endpoint_sound_sink(*g_outputPlatform);
    mm_set_sound_sink(g_output.get());
    return true;
}

void removeSoundOutput() {
    if (!g_output) return;
    // The player must let go of the sink before it is freed, and the sink goes before the platform
    // it was built on.
    mm_set_sound_sink(nullptr);  // stops what plays
    g_output.reset();
    g_outputPlatform.reset();
}

void loadSounds() {
    deleteSounds();
    QSettings settings;
    // A switch that was never saved counts as on.
    for (int i = 0; i < 3; ++i) g_switches[i] = settings.value(kKeys[i], true).toBool();
    printf("loadSounds call %u message %u other %u\n", g_switches[SwitchCall],
           g_switches[SwitchMessage], g_switches[SwitchOther]);
    static const int kOrder[SOUND_COUNT] = {0,  1,  2,  5,  6,  3,  4,  7,  8, 9,
                                            10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (int id : kOrder) {
        QFile resource(QString::fromLatin1(kRows[id].resource));
        auto file = std::make_unique<QTemporaryFile>();
        // A failed sound is skipped and its slot stays empty; the others still load.
        if (!resource.open(QIODevice::ReadOnly) || !file->open()) continue;
        QByteArray data = resource.readAll();
        if (file->write(data) != data.size() || !file->flush()) continue;
        // Closing releases the handle but keeps the file on disk, since the QTemporaryFile object
        // lives on in g_files.
        file->close();
        g_files[id] = std::move(file);
    }
}

void playSound(int id) {
    if (!allowed(id)) return;
    mm_play_sound(g_files[id]->fileName().toLocal8Bit().constData(), flagsFor(id));
}

unsigned playSoundLoop(int id) {
    if (!allowed(id)) return 0;
    if (!mm_play_sound(g_files[id]->fileName().toLocal8Bit().constData(),
                       flagsFor(id) | MM_SND_LOOP)) {
        return 0;
    }
    ++g_loopCounter;
    // After the largest unsigned value the counter wraps to 0, and this moves it on to 1.
    if (g_loopCounter == 0) ++g_loopCounter;  // 0 stays "nothing plays"
    g_currentLoop = g_loopCounter;
    return g_currentLoop;
}

bool stopSoundLoop(unsigned playId) {
    // An id from an earlier loop no longer matches once a newer loop has started, so a late stop
    // can't end the newer one.
    if (playId == 0 || playId != g_currentLoop) return false;
    mm_play_sound(nullptr, 0);
    g_currentLoop = 0;
    return true;
}

void setSoundOptions(bool call, bool message, bool other) {
    printf("setSoundOptions %u %u %u\n", call, message, other);
    // Switches are tested when a sound starts; turning one off here does not stop a sound already
    // playing.
    g_switches[SwitchCall] = call;
    g_switches[SwitchMessage] = message;
    g_switches[SwitchOther] = other;
    QSettings settings;
    for (int i = 0; i < 3; ++i) settings.setValue(kKeys[i], g_switches[i]);
}

void getSoundOptions(bool* call, bool* message, bool* other) {
    printf("getSoundOptions %u %u %u\n", g_switches[SwitchCall], g_switches[SwitchMessage],
           g_switches[SwitchOther]);
    *call = g_switches[SwitchCall];
    *message = g_switches[SwitchMessage];
    *other = g_switches[SwitchOther];
}

void deleteSounds() {
    for (auto& file : g_files) file.reset();
}

}  // namespace Ui
}  // namespace Desko
