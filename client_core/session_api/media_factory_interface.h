// What the media sessions and the call models need of the client media
// layer: the factory that makes RTP, audio and video sessions and session
// descriptions, the transmitters and receivers behind them, and the
// callbacks the media layer makes into the client core.
//
// Ownership: everything a create operation answers stays valid until it is
// given back to the matching destroy operation of the same factory. A lock
// operation answers with the media lock held (or null, the lock not held);
// every non-null answer is given back with unlockMedia.
// Threads: the factory's operations may be called from any thread and return
// after the work is done. The owner and event-handler callbacks come on media
// threads.
#pragma once

#include <cstdint>

#include "common/session_description/session_description.h"
#include "protocols/vn_management_client_messages/hello_messages.h"

class NetworkSocketUdp;
class TextWriter;
struct videosurface;

namespace ClientCore {
namespace Media {

class RtpSessionInterface {
public:
    virtual ~RtpSessionInterface() = default;
    // Lip-sync data of the sibling RTP session (length below 64).
    virtual void applyLipSyncData(const uint8_t* data, uint32_t length) = 0;
};

// Told by an RTP session about its transport (media threads).
class RtpSessionOwner {
public:
    virtual ~RtpSessionOwner() = default;
    virtual void candidateGatheringRestart(RtpSessionInterface* session) = 0;
    virtual void candidateGatheringComplete(RtpSessionInterface* session) = 0;
    virtual void iceComplete(RtpSessionInterface* session) = 0;
    virtual void lipSyncData(RtpSessionInterface* session, const uint8_t* data,
                             uint32_t length) = 0;
};

class AudioEventHandler {
public:
    virtual ~AudioEventHandler() = default;
    virtual void microphoneMuted(bool muted) = 0;
    virtual void microphoneVolume(uint8_t volume) = 0;
    virtual void audioEcho(bool echo) = 0;
};

class VideoEventHandler {
public:
    virtual ~VideoEventHandler() = default;
    virtual void cameraMuted(bool muted) = 0;
};

// What a transmitter or receiver reports of itself for the dumps. Rates are
// bits per second; loss figures in tenths of a percent; gap and burst
// densities in hundredths of a percent.
struct MediaStatistics {
    bool enabled = false;
    bool hasMultiplexId = false;
    uint32_t multiplexId = 0;
    uint32_t ssrc = 0;
    uint32_t sequence = 0;
    uint32_t rollOverCounter = 0;
    uint32_t payloadType = 0;
    char codecName[32] = {};
    uint32_t clockRate = 0;
    uint32_t encryption = 0;  // 0 off, 1 on, 2 failure
    uint32_t bitRate = 0;
    uint32_t maxPacketSize = 0;
    uint32_t encoderBitRate = 0;
    uint32_t packets = 0;
    uint32_t fecPackets = 0;
    uint32_t lost = 0;
    uint32_t recovered = 0;
    uint32_t currentLoss = 0;
    uint32_t currentRecovered = 0;
    uint32_t gapDensity = 0;
    uint32_t gapDuration = 0;  // ms
    uint32_t burstDensity = 0;
    uint32_t burstDuration = 0;  // ms
    uint32_t roundTripTime = 0;  // ms
};

struct VideoStatistics {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t framesDecoded = 0;
    uint32_t frameRate = 0;  // tenths of a frame per second
    uint32_t uniqueFrames = 0;
    uint32_t displayRate = 0;  // tenths
    uint32_t intraFrames = 0, repairFrames = 0;
    uint32_t ltrFrames = 0, discardableFrames = 0;
    uint32_t lostSync = 0, gainedSync = 0, repairRequests = 0;
    uint32_t configuredBitRate = 0;
    uint32_t flowControlBitRate = 0;
    uint32_t passThroughConsumers = 0, exactConsumers = 0;
    int32_t consumers = 0, consumerWidth = 0, consumerHeight = 0, consumerPeriod = 0;
    uint32_t pacingRate = 0;
    uint32_t pacingDelay = 0;  // ms
    char mediaControl[128] = {};
};

class TxMediaInterface {
public:
    virtual ~TxMediaInterface() = default;
    // False when the object keeps none.
    virtual bool getStatistics(MediaStatistics* out) {
        (void)out;
        return false;
    }
    virtual bool getVideoStatistics(VideoStatistics* out) {
        (void)out;
        return false;
    }
    virtual void setSend(bool send) = 0;
    // Sends, marking the stream with id in an RFC 5285 header extension.
    virtual void sendWithMultiplexId(uint32_t id) = 0;
    virtual void setControlMuxId(uint32_t id) = 0;
    virtual void clearControlMuxId() = 0;
};

class TxAudioInterface : public TxMediaInterface {
public:
    // True when the RTP session carried the digits as RFC 2833 events.
    virtual bool sendDtmf(const char* digits) = 0;
    // From now on the half sends the machine's sound while a share asks for
    // it, never the microphone (the content's audio stream). Before it is
    // first switched on; false when it cannot (already started).
    virtual bool sendShareSound() { return false; }
};

class TxVideoInterface : public TxMediaInterface {
public:
    virtual void requestIntraFrame() = 0;
};

class RxMediaInterface {
public:
    virtual ~RxMediaInterface() = default;
    virtual bool getStatistics(MediaStatistics* out) {
        (void)out;
        return false;
    }
    virtual bool getVideoStatistics(VideoStatistics* out) {
        (void)out;
        return false;
    }
    virtual void setMultiplexId(uint32_t id) = 0;
    virtual void stopReceiving() = 0;
    virtual void setControlMuxId(uint32_t id) = 0;
    virtual void clearControlMuxId() = 0;
};

// What a display window wants of one received video stream; read by the
// receive-video object while attached (under the media lock).
struct RxVideoDisplay {
    uint32_t displayFormat = 1;
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;
    uint32_t layout = 0;
    uint32_t configuredWidth = 0;
    uint32_t configuredHeight = 0;
    uint32_t configuredLayout = 0;
    uint32_t mediaHandle = 0;  // 0: none
};

// A key or pointer event passed to the far end's controllable stream.
struct RemoteInputEvent {
    uint32_t kind = 0;  // 0 key, 1 pointer
    uint32_t code = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t flags = 0;
};

class RxVideoInterface : public RxMediaInterface {
public:
    // display null: detach. The record stays the caller's.
    virtual void attachDisplay(const RxVideoDisplay* display, uint32_t format) = 0;
    // Forgets the attached display record (its window is going); the picture
    // chain keeps its format. Nothing attached: nothing happens.
    virtual void detachDisplay() { attachDisplay(nullptr, 0); }
    virtual uint32_t query(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
    virtual void control(uint32_t a, uint32_t b) = 0;
    virtual void remoteInputEvent(const RemoteInputEvent& event) = 0;
    // The picture due at time (90 kHz, 0 now) for a display of width x
    // height: a new reference the caller destroys, or null.
    virtual videosurface* latestSurface(int64_t time, uint32_t width, uint32_t height) {
        (void)time;
        (void)width;
        (void)height;
        return nullptr;
    }
};

class AudioSessionInterface {
public:
    virtual ~AudioSessionInterface() = default;
    // The halves the lock operations answer (null when the session has none)
    // and the session's safe handle (0 for none).
    virtual RxMediaInterface* rxAudio() { return nullptr; }
    virtual TxAudioInterface* txAudio() { return nullptr; }
    virtual uint32_t mediaHandle() const { return 0; }
};

class VideoSessionInterface {
public:
    virtual ~VideoSessionInterface() = default;
    virtual RxVideoInterface* rxVideo() { return nullptr; }
    virtual TxVideoInterface* txVideo() { return nullptr; }
    virtual uint32_t mediaHandle() const { return 0; }
};

// What an RTP session is made with (createRtpSession); the factory copies
// every field into the session's creation record.
struct RtpSessionParameters {
    // Ready-made sockets (both or neither; the caller's, they outlive the
    // session): the session then runs on that one pair instead of binding its
    // own on every local address.
    NetworkSocketUdp* mediaSocket = nullptr;
    NetworkSocketUdp* controlSocket = nullptr;
    bool useIce = true;
    bool lyncCompatibility = false;  // the ICE agent's Lync mode
    // Probes the path with "X-BW" packets (video): the transmit share follows
    // the estimate and its packet size.
    bool estimateBandwidth = false;
    uint32_t transmitBandwidth = 0;  // the transmit bit-rate limit, bits per second
    // Bits per second the local video description announces (0: none).
    uint32_t receiveBandwidth = 0;
    bool rtcpReducedSize = false;
    bool rtcpImmediateReports = false;
    bool video = false;  // the media kind: audio or video
};

struct VideoSessionParameters {
    uint32_t kind = 8;
    RtpSessionInterface* rtpSession = nullptr;
    bool sendContent = false;  // a shared screen or window instead of the camera
    bool directOutput = true;  // false: received video converted to bitmaps
};

class MediaFactoryInterface {
public:
    virtual ~MediaFactoryInterface() = default;

    virtual void getOfferOptions(bool* latchVideoStreams, bool* disableDtlsAes) = 0;

    // The service's TURN servers (the models, after their request): every
    // local interface's TURN chooser probes them. At most kMaxServers are
    // read, whatever the count says.
    virtual void setTurnServers(const VnManagementClientMessages::TurnServerList& servers) {
        (void)servers;
    }
    // The request failed: the list is marked absent (choosers keep theirs).
    virtual void clearTurnServers() {}

    // value: the caller's creation value, passed through.
    virtual RtpSessionInterface* createRtpSession(const RtpSessionParameters& parameters,
                                                  RtpSessionOwner* owner, uintptr_t value) = 0;
    virtual void destroyRtpSession(RtpSessionInterface* session) = 0;
    // Gathers candidates anew.
    virtual void restartRtpSession(RtpSessionInterface* session) = 0;
    virtual void setTransmitBandwidth(RtpSessionInterface* session, uint32_t bitsPerSecond) = 0;

    virtual AudioSessionInterface* createAudioSession(RtpSessionInterface* rtpSession,
                                                      AudioEventHandler* handler,
                                                      uintptr_t value) = 0;
    virtual void destroyAudioSession(AudioSessionInterface* session) = 0;
    // handler may be null.
    virtual VideoSessionInterface* createVideoSession(const VideoSessionParameters& parameters,
                                                      VideoEventHandler* handler,
                                                      uintptr_t value) = 0;
    virtual void destroyVideoSession(VideoSessionInterface* session) = 0;
    // The safe handle of a session's media objects; 0 for none.
    virtual uint32_t getMediaHandle(VideoSessionInterface* session) = 0;

    // A new local description (the caller owns it).
    virtual SessionDescription* createSessionDescription(AudioSessionInterface* const* audio,
                                                         uint32_t audioCount,
                                                         VideoSessionInterface* const* video,
                                                         uint32_t videoCount) = 0;
    virtual void applyLocalSessionDescription(const SessionDescription* description,
                                              RtpSessionInterface* const* sessions,
                                              uint32_t count) = 0;
    virtual void applyRemoteSessionDescription(const SessionDescription* description,
                                               RtpSessionInterface* const* sessions,
                                               uint32_t count) = 0;

    virtual RxMediaInterface* lockAudioRx(AudioSessionInterface* session) = 0;
    virtual TxAudioInterface* lockAudioTx(AudioSessionInterface* session) = 0;
    virtual RxVideoInterface* lockVideoRx(VideoSessionInterface* session) = 0;
    // By media handle (what a video stream model holds).
    virtual RxVideoInterface* lockVideoRxByHandle(uint32_t handle) = 0;
    virtual TxVideoInterface* lockVideoTx(VideoSessionInterface* session) = 0;
    // By handle (what getMediaHandle and getAudioSessionHandle answer); null,
    // the lock not held, for a stale handle.
    virtual TxVideoInterface* lockVideoTxByHandle(uint32_t handle) {
        (void)handle;
        return nullptr;
    }
    virtual RxMediaInterface* lockAudioRxByHandle(uint32_t handle) {
        (void)handle;
        return nullptr;
    }
    virtual TxAudioInterface* lockAudioTxByHandle(uint32_t handle) {
        (void)handle;
        return nullptr;
    }
    virtual uint32_t getAudioSessionHandle(AudioSessionInterface* session) {
        (void)session;
        return 0;
    }
    virtual void unlockMedia() = 0;

    virtual bool isMicrophoneMuted() = 0;
    virtual bool isCameraMuted() = 0;

    // The RTP session's diagnostics for the dumps.
    virtual void writeRtpDiagnostics(TextWriter* writer, RtpSessionInterface* session) = 0;
    // The media layer's own diagnostics text (after the media-session dumps).
    virtual void writeDiagnostics(TextWriter* writer) = 0;
};

}  // namespace Media
}  // namespace ClientCore
