// Recording stand-ins for what the video halves talk to: the framework
// (every create, connect, control text and route as one line), the RTP
// session's hosts and transports, the sources and the input injection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/video/remote_input_injection.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tx_video.h"
#include "client_core/media/video/video_framework.h"
#include "client_core/media/video/video_source_access.h"
#include "client_core/media/video/video_transport.h"
#include "platform/annotations/annotated_mutex.h"

namespace VideoHalvesTest {

using namespace ClientCore::Media;

// One recorded call: what ("create", "control", "connect", ...), the object,
// the text (or the other object) and any attached bytes.
struct Call {
    // Equal to the framework method's name, which is what callsOf compares against.
    std::string what;
    // The handle acted on, or the producer for the connect and disconnect kinds. For "create" it
    // is the new handle.
    uint64_t object;
    // The control text, the type name for "create", or the index pair for the indexed connections;
    // empty for the rest.
    std::string text;
    // The consumer for the connect and disconnect kinds, 0 for the others.
    uint64_t other;
    // Filled by "control" alone, as a copy of the caller's bytes.
    std::vector<uint8_t> data;
};

// Replaces the real media framework, so no encoder, decoder or connection is made and the halves'
// behaviour shows purely as a sequence of calls. The queries return copies, which stay unchanged
// while more calls arrive.
class RecordingFramework final : public VideoFramework {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override;
    uint64_t create(const char* type) override;
    void destroy(uint64_t object) override;
    void connect(uint64_t producer, uint64_t consumer) override;
    void disconnect(uint64_t producer, uint64_t consumer) override;
    void connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                        uint8_t consumerIndex) override;
    void disconnectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                           uint8_t consumerIndex) override;
    videosurface* getSurface(uint64_t bitmapifier, int64_t time, uint32_t width,
                             uint32_t height) override;
    void registerDataRoute(uint64_t object, RtpSession* session) override;
    void unregisterDataRoutes(uint64_t object) override;
    void addDecoderRoute(uint64_t object, StatusReportSession* session) override;
    void addEncoderRoute(uint64_t object, StatusReportSession* session) override;
    void removeDecoderRoute(uint64_t object) override;
    void removeEncoderRoute(uint64_t object) override;
    void print(const char* text) override;
    uint64_t nowMs() override;

    // Handles are handed out from 1 in creation order.
    uint64_t handleOf(const std::string& type);
    std::vector<Call> calls();
    // The control texts sent to one object, in order.
    std::vector<std::string> texts(uint64_t object);
    std::vector<std::string> printed();
    // Calls of one kind ("connect", "registerDataRoute", ...).
    std::vector<Call> callsOf(const std::string& what);
    void clear();
    void setNow(uint64_t ms);
    int surfaceQueries();

private:
    void add(Call call);

    // Guards all the fields below. A new method that touches them must take it, and must release
    // it before calling add, calls, texts or callsOf.
    VnStdMutex m_mutex;
    std::vector<Call> m_calls VN_GUARDED_BY(m_mutex);
    // The type at index i belongs to handle i + 1, so entries must not be removed or reordered.
    std::vector<std::string> m_types VN_GUARDED_BY(m_mutex);
    std::vector<std::string> m_printed VN_GUARDED_BY(m_mutex);
    uint64_t m_now VN_GUARDED_BY(m_mutex) = 1000;
    int m_surfaceQueries VN_GUARDED_BY(m_mutex) = 0;
};

// Plays the receive half's session. It offers no receive key, keeps the feedback requests it is
// sent for inspection, and ignores statistics and report requests.
class FakeRxHost final : public RxMediaHost {
public:
    bool selectReceiveCrypto(CryptoAttribute*) override { return false; }
    bool remoteInputCrypto(CryptoAttribute* out) override {
        // When keyed is false, out is left untouched, so the caller must go by the result. A test
        // sets key before it turns keyed on.
        if (keyed) *out = key;
        return keyed;
    }
    // Key frame requests pile up in order with repeats, so a test can count them as well as see
    // which SSRC they named.
    void sendPli(uint32_t ssrc) override { plis.push_back(ssrc); }
    void sendFir(uint32_t ssrc) override { firs.push_back(ssrc); }
    void updateReceiveStatistics(const RtpReceiveUpdate&) override {}
    void sendReportsNow() override {}
    void sendApplicationFeedback(uint32_t ssrc, const uint8_t* data, size_t length) override {
        // Keeps the latest feedback only; a second message overwrites both the SSRC and the bytes.
        feedbackSsrc = ssrc;
        feedback.assign(data, data + length);
    }
    bool sendRemoteInputPacket(const uint8_t* data, size_t length) override {
        // The count covers all packets, while lastPacket holds the newest one. The result reports
        // success, so a refused send cannot be simulated here.
        ++remoteInputPackets;
        lastPacket.assign(data, data + length);
        return true;
    }
    void setReceiveEntry(bool, bool, uint32_t) override {}
    // The clock is fixed at 0, so no time passes between two calls as far as the receive half can
    // tell from it.
    uint32_t millisecondClock() override { return 0; }

    std::vector<uint32_t> plis, firs;
    uint32_t feedbackSsrc = 0;
    std::vector<uint8_t> feedback;
    int remoteInputPackets = 0;
    std::vector<uint8_t> lastPacket;
    bool keyed = false;
    CryptoAttribute key{};  // the side channel's transmit key when keyed
};

// The transmit counterpart: no transmit key is offered, an optional remote input key is, and
// statistics are dropped. Its clock is fixed at 0 and has no link to the framework's settable one.
class FakeTxHost final : public TxMediaHost {
public:
    bool selectTransmitCrypto(CryptoAttribute*) override { return false; }
    bool remoteInputCrypto(CryptoAttribute* out) override {
        if (keyed) *out = key;
        return keyed;
    }
    void updateSendStatistics(const RtpSendUpdate&) override {}
    uint64_t nowMs() override { return 0; }
    void sendReportsNow() override {}
    void setRemoteInputEntry(uint32_t) override {}
    bool keyed = false;
    CryptoAttribute key{};  // the side channel's receive key when keyed
};

// Where data routes point (the recording framework only records them).
class FakeRtpSession final : public RtpSession {
public:
    void sendMediaPacket(const void*, uint32_t) override {}
    void sendApplicationFeedback(uint32_t, const void*, uint32_t) override {}
    void lipSyncData(const void*, uint32_t) override {}
    void interfacesChanged() override {}
    void writeDump(TextWriter*) override {}
};

// Answers from its public fields at the time of the call, so a test can change a value midway and
// the next query sees it.
class FakeRxTransport final : public RxVideoTransport {
public:
    uint32_t receiveBandwidth() override { return bandwidth; }
    bool estimatesBandwidth() override { return estimates; }
    RtpSession* dataSession() override { return session; }

    uint32_t bandwidth = 2000000;
    bool estimates = true;
    // Null until a test supplies a session; it is not owned.
    RtpSession* session = nullptr;
};

// One entry per applyToTransmitters call, holding the values as passed. A 0 for size or bandwidth
// is recorded as it came, although it is not passed on.
struct AppliedDecision {
    TxRateDecision decision;
    uint32_t packetSize;
    uint32_t channelBandwidth;
};

// Stands where the session would spread a rate decision over its transmitters. The applied list
// shows what a half decided; passOnDecisions chooses whether the half then feels the effect.
class FakeTxTransport final : public TxVideoTransport {
public:
    uint32_t ssrc() override { return ssrcValue; }
    bool ready() override { return readyValue; }
    TxTransmitShare transmitShare() override { return share; }
    void applyToTransmitters(TxVideo& caller, const TxRateDecision& decision, uint32_t packetSize,
                             uint32_t channelBandwidth) override;
    void configureSendingTransmitters() override;
    RtpSession* dataSession() override { return session; }

    uint32_t ssrcValue = 0x1234abcd;
    bool readyValue = true;
    TxTransmitShare share{1500000, 3000000, 0, 0};
    RtpSession* session = nullptr;
    std::vector<AppliedDecision> applied;
    // The halves the session holds (configureSendingTransmitters).
    std::vector<TxVideo*> transmitters;
    // Turned off, decisions are only recorded and the half's settings stay as they were, which
    // separates what was decided from what was applied.
    bool passOnDecisions = true;
};

// A real MediaSource with a ready-made handle, such as the 700 used by the session test, so no
// capture device is needed. Only availability and the attach notices are replaced.
class FakeSource final : public MediaSource {
public:
    FakeSource(MediaControlChannel& control, uint64_t handle) : MediaSource(control) {
        setSource(handle);
    }
    bool available() override { return availableValue; }
    void consumerAttached() override { ++attached; }
    void consumerDetached() override { ++detached; }
    bool availableValue = true;
    // Two running totals, not a balance: one attach followed by one detach leaves both at 1.
    int attached = 0, detached = 0;
};

// Hands out whatever sources the test has plugged in. Both pointers start null, so without setup
// there is neither camera nor screen.
class FakeSources final : public VideoSourceAccess {
public:
    MediaSource* source(bool content) override { return content ? screen : camera; }
    void setCameraSessionListener(VideoEventHandler* value) override {
        listener = value;
        // Counts calls rather than real changes: setting the same listener again or clearing it to
        // null also adds one.
        ++listenerChanges;
    }
    bool cameraMuted() override { return muted; }
    uint32_t sharedWindow() override { return window; }

    MediaSource* camera = nullptr;
    MediaSource* screen = nullptr;
    VideoEventHandler* listener = nullptr;
    int listenerChanges = 0;
    bool muted = false;
    uint32_t window = 0;
};

// Collects remote input instead of passing it to the desktop, and reports success for each event.
class RecordingInjection final : public RemoteInputInjection {
public:
    bool inject(const RemoteControl::RemoteInputEvent& event, uint32_t window) override {
        // Both lists grow together, so windows[i] is the target window of events[i].
        events.push_back(event);
        windows.push_back(window);
        return true;
    }
    // Counted apart from the events, which stay in the list after a release.
    void releaseAll() override { ++releases; }
    std::vector<RemoteControl::RemoteInputEvent> events;
    std::vector<uint32_t> windows;
    int releases = 0;
};

// Keeps the mute notices in order, repeats included, so a test can spot a notice sent twice for
// the same state.
class RecordingEventHandler final : public VideoEventHandler {
public:
    void cameraMuted(bool muted) override { states.push_back(muted); }
    std::vector<bool> states;
};

// A remote video description with the given codecs (the caller destroys it).
struct RemoteCodec {
    uint32_t kind;
    uint8_t payloadType;
    // Read for CODEC_H264 entries only; for other kinds the value has no effect.
    uint32_t packetizationMode;
};
MediaDescription* remoteDescription(const std::vector<RemoteCodec>& codecs, uint32_t bandwidth);

}  // namespace VideoHalvesTest
