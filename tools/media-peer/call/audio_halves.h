// The audio leg of media-peer on the media layer's own audio halves
// (RxAudio/TxAudio, made by the media factory's audio session as a call's
// are) over the shared audio I/O object, which reaches an
// in-memory audio platform: its microphone hears a tone, its speaker's
// played samples are the render tap. Made on the main thread; the halves'
// own threads as theirs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MediaDescription;

namespace ClientCore {
namespace Media {
class AudioSessionInterface;
class VideoSessionInterface;
class RtpSessionImplementation;
class RxAudio;
class TxAudio;
}  // namespace Media
}  // namespace ClientCore

namespace MediaPeer {

// Before the media layer starts: the in-memory platform with a microphone
// hearing toneHz at peak toneLevel and a speaker, set as the audio I/O
// object's platform, and the audio side installed; the audio device's
// warnings and errors go to standard error as "audio device: TEXT at NS"
// (the steady clock). The audio I/O object's grab of the machine's sound
// reads the render tap, or with grabPulse what other programs play on the
// default sink of the PulseAudio server PULSE_SERVER names; the speaker then
// plays on that sink too, as a desktop's would (the grab must leave it
// out). Once.
void prepareMemoryAudio(uint32_t toneHz, int16_t toneLevel, bool grabPulse = false);
// The microphone's tone at a new peak (0 to 32767) from now on.
void setToneLevel(int16_t level);
// The speaker's played samples so far, its first channel.
std::vector<int16_t> renderTap();

// The one section of the media factory's session description for this
// audio or video session, without SDES keys; the caller owns it.
MediaDescription* factoryOffer(ClientCore::Media::AudioSessionInterface* audio,
                               ClientCore::Media::VideoSessionInterface* video);

class AudioHalves {
public:
    // shareSound: the content's audio stream, whose transmit half sends the
    // machine's sound while a share with sound runs.
    explicit AudioHalves(ClientCore::Media::RtpSessionImplementation& rtp, bool shareSound = false);
    ~AudioHalves();
    AudioHalves(const AudioHalves&) = delete;
    AudioHalves& operator=(const AudioHalves&) = delete;

    uint64_t encoder() const;
    uint64_t decoder() const;
    // The audio session's section of the media factory's description
    // (codecs, transport); the caller owns it.
    MediaDescription* offer();
    // Receive unkeyed (the receive entry opens; the session lets nothing in
    // before ICE and the keys).
    void receive();
    // Receive, and send once the session may.
    void start(bool send);
    bool sending();
    bool sendDtmf(const std::string& digits);
    // Sending off; the audio session and its halves go (before the RTP
    // session is destroyed).
    void stop();

private:
    ClientCore::Media::AudioSessionInterface* m_session = nullptr;
    ClientCore::Media::RxAudio* m_rx = nullptr;  // the session's halves
    ClientCore::Media::TxAudio* m_tx = nullptr;
};

}  // namespace MediaPeer
