/*
 * Fallback bodies for optional device calls that a platform class has not replaced. Every one goes
 * through a single helper that traces the refusal as an error, and the caller gets -1, or false
 * from the one query that returns bool. No state is kept or changed.
 */
#include "media/audio/audio_device/audio_device_generic.h"

#include "media/audio/audio_device/trace.h"

namespace webrtc {
inline namespace vn {

namespace {

// The text goes through "%s", so a percent sign in it would print as is and not be read as a
// format.
int32_t notSupported(const char* text) {
    Trace::Add(kTraceError, kTraceAudioDevice, -1, "%s", text);
    return -1;
}

}  // namespace

int32_t AudioDeviceGeneric::SetRecordingSampleRate(const uint32_t) {
    return notSupported("Set recording sample rate not supported on this platform");
}

int32_t AudioDeviceGeneric::SetPlayoutSampleRate(const uint32_t) {
    return notSupported("Set playout sample rate not supported on this platform");
}

int32_t AudioDeviceGeneric::SetLoudspeakerStatus(bool) {
    return notSupported("Set loudspeaker status not supported on this platform");
}

// The reference argument is left unwritten, so callers must check the result before reading it.
int32_t AudioDeviceGeneric::GetLoudspeakerStatus(bool&) const {
    return notSupported("Get loudspeaker status not supported on this platform");
}

int32_t AudioDeviceGeneric::ResetAudioDevice() {
    return notSupported("Reset audio device not supported on this platform");
}

int32_t AudioDeviceGeneric::SoundDeviceControl(unsigned int, unsigned int, unsigned int,
                                               unsigned int) {
    return notSupported("Sound device control not supported on this platform");
}

int32_t AudioDeviceGeneric::EnableBuiltInAEC(bool) {
    return notSupported("Windows AEC not supported on this platform");
}

// A bool cannot carry the helper's -1, so that result is dropped and "not enabled" is reported.
bool AudioDeviceGeneric::BuiltInAECIsEnabled() const {
    notSupported("Windows AEC not supported on this platform");
    return false;
}

}  // namespace vn
}  // namespace webrtc
