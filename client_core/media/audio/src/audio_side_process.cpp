// The process-wide audio side and the entry points the shell and the models
// call; the media layer's start-up makes the side through the hooks.
#include <atomic>

#include "client_core/media/audio/audio_environment.h"
#include "client_core/media/audio/audio_side.h"
#include "common/memory_allocator/memory_allocator.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_stuff.h"

namespace ClientCore {
namespace Media {

namespace {

// Null until startHook stores a side, and nothing here clears it again, so a non-null pointer
// stays good for the rest of the process. Readers load it without a lock.
std::atomic<AudioSide*> g_side{nullptr};
// Serialises starts only; the entry points below never take it.
VnStdMutex g_startMutex;

// Makes and starts the one side. If two threads arrive together, the second waits on the mutex,
// finds g_side set and returns, so the codec modules and the side are set up once.
void startHook() {
    VnStdLock hold(g_startMutex);
    if (g_side.load()) return;
    // The codec modules go in before the side is constructed and started.
    installAudioCodecModules();
    auto* side = new AudioSide(processAudioEnvironment());  // lives for the process
    side->start();
    // Stored last: a reader that loads the pointer without the mutex must not get a side whose
    // start() has not returned.
    g_side.store(side);
}

void diagnosticsHook(TextWriter* writer) {
    if (AudioSide* side = g_side.load()) side->writeDiagnostics(writer);
}

void flagHook(bool on) {
    if (AudioSide* side = g_side.load()) side->diagnosticsFlag(on);
}

// Without a side the answer is false, the same as for an open microphone.
bool mutedHook() {
    AudioSide* side = g_side.load();
    return side && side->microphoneMuted();
}

void shareSoundHook(bool on) {
    if (AudioSide* side = g_side.load()) side->setShareSound(on);
}

}  // namespace

// The function-local static is made on the first call, so repeated calls hand over the same
// provider instead of creating another.
void installAudioCodecModules() {
    // Kept reachable: the kit keeps the first provider it is given and
    // ignores later ones (a program may have installed its own).
    static MemoryAllocatorProvider* const kitAllocator = memory_allocator_provider_basic_create(16);
    ipp_allocator_install(kitAllocator);
    ipp_audio_install_modules();
    vn_opus_install_modules();
    vn_speex_install_modules();
    webrtc_cn_install_module();
    rfc2833_install_module();
}

// Only registers the hooks. The side itself comes into being when the start hook runs or when
// startedAudioSide() is first called.
void installAudioSide() {
    setAudioSideHooks(
        AudioSideHooks{startHook, diagnosticsHook, flagHook, mutedHook, shareSoundHook});
}

AudioSide* audioSide() {
    return g_side.load();
}

// The first test spares the lock once the side exists. A race past it is harmless because
// startHook tests again under the mutex, and by its return g_side is set, so the dereference
// holds.
AudioSide& startedAudioSide() {
    if (AudioSide* side = g_side.load()) return *side;
    startHook();
    return *g_side.load();
}

// As with the other setters here, a call made before the side exists does nothing and is not
// remembered, so the side must be started first.
void setAudioDeviceEventHandler(AudioDeviceEventHandler* handler) {
    if (AudioSide* side = audioSide()) side->setDeviceEventHandler(handler);
}

void setAudioLevelHandler(AudioLevelHandler* handler) {
    if (AudioSide* side = audioSide()) side->setLevelHandler(handler);
}

void setMicrophoneMuteListener(AudioEventHandler* listener) {
    if (AudioSide* side = audioSide()) side->setMicrophoneMuteListener(listener);
}

void setMicrophoneMuted(bool muted) {
    if (AudioSide* side = audioSide()) side->setMicrophoneMuted(muted);
}

void startAudioLevelMonitor() {
    if (AudioSide* side = audioSide()) side->startLevelMonitor();
}

void stopAudioLevelMonitor() {
    if (AudioSide* side = audioSide()) side->stopLevelMonitor();
}

// Returns 0 without touching the enumerator when there is no side.
uint32_t enumeratePlaybackDevices(MediaDeviceEnumerator* enumerator) {
    AudioSide* side = audioSide();
    return side ? side->enumeratePlaybackDevices(enumerator) : 0;
}

uint32_t enumerateCaptureDevices(MediaDeviceEnumerator* enumerator) {
    AudioSide* side = audioSide();
    return side ? side->enumerateCaptureDevices(enumerator) : 0;
}

void setPlaybackDevice(MediaDeviceInterface* device) {
    if (AudioSide* side = audioSide()) side->setPlaybackDevice(device);
}

void setCaptureDevice(MediaDeviceInterface* device) {
    if (AudioSide* side = audioSide()) side->setCaptureDevice(device);
}

void setEchoCancellation(bool on) {
    if (AudioSide* side = audioSide()) side->setEchoCancellation(on);
}

void setNoiseSuppression(bool on) {
    if (AudioSide* side = audioSide()) side->setNoiseSuppression(on);
}

void setAutomaticGainControl(bool on) {
    if (AudioSide* side = audioSide()) side->setAutomaticGainControl(on);
}

void setMicrophoneGainBounder(bool on) {
    if (AudioSide* side = audioSide()) side->setMicrophoneGainBounder(on);
}

void setAudioTestOption(bool on, uint32_t index) {
    if (AudioSide* side = audioSide()) side->setAudioTestOption(on, index);
}

void sendAudioEffects() {
    if (AudioSide* side = audioSide()) side->sendAudioEffects();
}

void startAudioTest() {
    if (AudioSide* side = audioSide()) side->startAudioTest();
}

// False means either no side or that PlaybackInputs::attach refused: a zero decoder or no free
// input. A decoder that is already attached gives true.
bool attachPlaybackInput(uint64_t decoder, PlaybackHolder* holder) {
    AudioSide* side = audioSide();
    return side && side->playbackInputs().attach(decoder, holder);
}

void detachPlaybackInput(uint64_t decoder) {
    if (AudioSide* side = audioSide()) side->playbackInputs().detach(decoder);
}

// Attach and detach already compact at their end; this runs the same pass on its own.
void compactPlaybackInputs() {
    if (AudioSide* side = audioSide()) side->playbackInputs().compact();
}

}  // namespace Media
}  // namespace ClientCore
