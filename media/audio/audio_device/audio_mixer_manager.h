// The mixer manager of the wave device: finds on every mixer of a wave
// driver the speaker/headphone destination and the wave-in destination with
// its microphone controls, opens the mixer of a chosen wave device and reads
// and writes its volume, mute and boost controls in the mixer's own ranges.
// Owner: the wave device; the driver outlives it. m_lock serialises opening,
// closing, the setters and the microphone volume getter; the other getters
// read the tables as they stand (their fields are atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/audio/audio_device/audio_device_generic.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/wave_driver.h"

namespace webrtc {
inline namespace vn {

class AudioMixerManager {
public:
    static constexpr uint32_t kMaxMixers = 40;
    static constexpr uint32_t kMaxMultipleItems = 20;

    // driver: not owned.
    AudioMixerManager(int32_t id, VnAudio::WaveDriver& driver);
    ~AudioMixerManager();
    AudioMixerManager(const AudioMixerManager&) = delete;
    AudioMixerManager& operator=(const AudioMixerManager&) = delete;

    int32_t Close();
    int32_t CloseSpeaker();
    int32_t CloseMicrophone();
    int32_t EnumerateAll();
    int32_t EnumerateSpeakers();
    int32_t EnumerateMicrophones();
    int32_t OpenSpeaker(AudioDeviceModule::WindowsDeviceType device);
    int32_t OpenSpeaker(uint16_t index);
    int32_t OpenMicrophone(AudioDeviceModule::WindowsDeviceType device);
    int32_t OpenMicrophone(uint16_t index);
    bool SpeakerIsInitialized() const;
    bool MicrophoneIsInitialized() const;

    int32_t SetSpeakerVolume(uint32_t volume);
    int32_t SpeakerVolume(uint32_t& volume) const;
    int32_t MaxSpeakerVolume(uint32_t& maxVolume) const;
    int32_t MinSpeakerVolume(uint32_t& minVolume) const;
    int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const;
    int32_t SpeakerVolumeIsAvailable(bool& available);
    int32_t SetSpeakerMute(bool enable);
    int32_t SpeakerMute(bool& enabled) const;
    int32_t SpeakerMuteIsAvailable(bool& available);
    int32_t SetMicrophoneVolume(uint32_t volume);
    int32_t MicrophoneVolume(uint32_t& volume) const;
    int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const;
    int32_t MinMicrophoneVolume(uint32_t& minVolume) const;
    int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const;
    int32_t MicrophoneVolumeIsAvailable(bool& available);
    int32_t SetMicrophoneMute(bool enable);
    int32_t MicrophoneMute(bool& enabled) const;
    int32_t MicrophoneMuteIsAvailable(bool& available);
    int32_t SetMicrophoneBoost(bool enable);
    int32_t MicrophoneBoost(bool& enabled) const;
    int32_t MicrophoneBoostIsAvailable(bool& available);

    // Lower level: value 1 writes 1, anything else 0.
    int32_t SetBooleanControlValue(uint32_t mixId, uint32_t controlId, uint32_t value) const;
    int32_t GetBooleanControlValue(uint32_t mixId, uint32_t controlId, bool& value) const;
    int32_t SetUnsignedControlValue(uint32_t mixId, uint32_t controlId, uint32_t value) const;
    int32_t GetUnsignedControlValue(uint32_t mixId, uint32_t controlId, uint32_t& value) const;
    // Items counted from the end: the first set item i answers items - i - 1.
    int32_t GetSelectedMuxSource(uint32_t mixId, uint32_t controlId, uint32_t items,
                                 uint32_t& index) const;

private:
    struct SpeakerEntry {
        std::atomic<uint32_t> lineId{0}, volumeId{0}, muteId{0};
        std::atomic<bool> valid{false}, volume{false}, mute{false};
    };
    struct MicrophoneEntry {
        std::atomic<uint32_t> lineId{0}, volumeId{0}, muteId{0}, onOffId{0};
        std::atomic<bool> valid{false}, volume{false}, mute{false}, onOff{false};
    };
    static constexpr uint32_t kNone = 0xffffffffu;

    void clearSpeaker(uint32_t mixer);
    void clearMicrophone(uint32_t mixer);
    bool findSpeaker(uint32_t mixer);
    bool findMicrophone(uint32_t mixer);
    bool readLineControls(uint32_t mixer, uint32_t lineId,
                          std::vector<VnAudio::MixerControl>& out) const;
    void recordMicControls(uint32_t mixer, const std::vector<VnAudio::MixerControl>& controls,
                           bool withBoolean);
    int32_t openSide(VnAudio::Direction direction, VnAudio::WaveTarget target, uint16_t index);
    int32_t volumeControl(bool speaker, VnAudio::MixerControl& out) const;
    bool outputMixer(uint32_t& mixer) const;
    bool inputMixer(uint32_t& mixer) const;

    const int32_t m_id;
    VnAudio::WaveDriver& m_driver;  // the creator's
    mutable VnStdMutex m_lock;
    std::atomic<uint32_t> m_outputMixer{kNone};
    std::atomic<uint32_t> m_inputMixer{kNone};
    SpeakerEntry m_speakers[kMaxMixers];
    MicrophoneEntry m_microphones[kMaxMixers];
};

}  // namespace vn
}  // namespace webrtc
