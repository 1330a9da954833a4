// Notification sounds: WAV resources copied to temporary files at start-up
// and played by the sound player, each allowed by one of three user switches
// (settings group "sounds"). GUI thread.
#pragma once

namespace Desko {
namespace Ui {

enum SOUND_ID {
    SOUND_LOGIN = 0,
    SOUND_RING = 1,
    SOUND_RINGBACK = 2,
    SOUND_JOIN_CALL = 3,
    SOUND_LEAVE_CALL = 4,
    SOUND_MESSAGE_RX = 5,
    SOUND_MESSAGE_TX = 6,
    SOUND_DTMF_0 = 7,  // to SOUND_DTMF_0 + 9
    SOUND_DTMF_HASH = 17,
    SOUND_DTMF_STAR = 18,
    SOUND_COUNT = 19,
};

// The sounds play on the system's default output (the PulseAudio server's
// default sink) from now on; false, and they only keep time silently, when
// there is no sound server. removeSoundOutput goes back to silence. GUI
// thread.
bool installSoundOutput();
void removeSoundOutput();

void loadSounds();
void playSound(int id);
// Answers the play id (never 0), or 0 when nothing plays.
unsigned playSoundLoop(int id);
// Stops the loop only when playId is the current loop play's; true when it
// did (the loop then is no longer current).
bool stopSoundLoop(unsigned playId);
void setSoundOptions(bool call, bool message, bool other);
void getSoundOptions(bool* call, bool* message, bool* other);
void deleteSounds();

}  // namespace Ui
}  // namespace Desko
