// What the parts of a media-peer call share: the frame codes, a leg (one
// RTP session with its objects), the received pictures' tally and stamps,
// and the session descriptions. Main thread unless a function says else.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"
#include "common/text_utils/text_writer.h"
#include "media/media_framework/mf_helper.h"
#include "protocols/ice/ice_agent.h"
#include "tools/media-peer/call/audio_halves.h"
#include "tools/media-peer/call/media_peer_call.h"
#include "tools/media-peer/call/remote_pointer.h"
#include "tools/media-peer/call/video_halves.h"

struct MediaDescription;
struct SessionDescription;
struct videosurface;

namespace MediaPeer {
class XContent;
}

namespace MediaPeer {

// Frame codes: the camera of peer a from 1, of peer b from 10000, content
// from 30000; a received picture is told apart by its code. A black picture
// (a compose's blank pane before its first input) reads as code 0: no code.
constexpr uint32_t kCodeCameraA = 1, kCodeCameraB = 10000, kCodeContent = 30000;
constexpr uint32_t kCodeSpan = 10000;
constexpr int kRate = 48000;
// The pictures of each stream a peer waits for before it says it has enough.
constexpr uint32_t kEnoughPictures = 20;

// ---- one RTP session with its objects ----

class QuietOwner final : public ClientCore::Media::RtpSessionOwner {
public:
    void candidateGatheringRestart(ClientCore::Media::RtpSessionInterface*) override {}
    void candidateGatheringComplete(ClientCore::Media::RtpSessionInterface*) override {}
    void iceComplete(ClientCore::Media::RtpSessionInterface*) override {}
    void lipSyncData(ClientCore::Media::RtpSessionInterface*, const uint8_t*, uint32_t) override {}
};

// The stream media: the receive and transmit bases of the media layer on
// their hosts (keys, SSRC, statistics and RTCP reports), over the
// framework's decoder and encoder.

// The session hands the decoder each packet (without a relay's channel
// header) once the base has taken it.
class PeerRx final : public ClientCore::Media::RxMedia {
public:
    PeerRx(ClientCore::Media::RtpSessionRxHost& host, uint64_t decoder)
        : RxMedia(host, ClientCore::Media::frameworkControlChannel()) {
        setDecoder(decoder);
    }
};

// A picture loss or refresh request of the far end asks the video encoder
// for a key picture.
// Pointer events it accepts (authenticated, while control is granted) move
// the pointer of the content's display when it has one.
class PeerTx final : public ClientCore::Media::TxMedia {
public:
    PeerTx(ClientCore::Media::RtpSessionTxHost& host, uint64_t encoder, bool video)
        : TxMedia(host, ClientCore::Media::frameworkControlChannel()), m_video(video) {
        setEncoder(encoder);
    }
    void refreshRequested() override {
        if (m_video) mf_helper_controlf(encoder(), "control\niframe");
    }
    void setPointer(RemotePointer* pointer) { m_pointer = pointer; }
    void remoteInputEvent(
        const ClientCore::Media::RemoteControl::RemoteInputEvent& event) override {
        RemotePointer* pointer = m_pointer.load();
        if (pointer && event.type == ClientCore::Media::RemoteControl::REMOTE_INPUT_POINTER)
            pointer->inject(event.pointer.x, event.pointer.y);
    }

private:
    const bool m_video;
    std::atomic<RemotePointer*> m_pointer{nullptr};  // runCall's
};

struct Leg {
    Leg(const char* k, bool v, bool s) : kind(k), video(v), sends(s) {}
    const char* kind;
    bool video;
    bool sends;
    ClientCore::Media::RtpSessionImplementation* session = nullptr;
    std::unique_ptr<ClientCore::Media::RtpSessionRxHost> rxHost;
    std::unique_ptr<ClientCore::Media::RtpSessionTxHost> txHost;
    std::unique_ptr<PeerRx> rx;
    std::unique_ptr<PeerTx> tx;
    std::unique_ptr<AudioHalves> halves;  // instead of rx and tx
    std::unique_ptr<VideoHalves> videoHalves;
    bool onHalves = false;  // a video leg on videoHalves (decided before its session)
    mf_object_handle_t encoder = 0, decoder = 0, source = 0, sink = 0;
    uint32_t ssrc = 0;
    bool keyed = false;
    std::atomic<bool> barrierPassed{false};
};

// ---- received pictures (call_pictures.cpp) ----
// Recorded on framework threads and the halves' threads; read on the main
// thread. Everything here may be called on any thread.

// The steady clock, which both peers share, in nanoseconds.
int64_t monotonicNs();
// The type of the framework object that records the pictures it is given.
extern const char kSinkType[];
void registerPictureSink();
// Before any picture arrives: benchmarks read the codes only; pictures
// below 30 dB are kept as lowPictures + "-low-..." (the first few); the
// camera leg's pictures come from the fake camera, whose own pattern is
// their reference.
void setPictureRecording(bool codesOnly, const std::string& lowPictures);
void setFakeCameraPictures(bool fake);
const std::string& lowPicturesPrefix();
void recordPicture(videosurface* surface);
// Camera pictures by code: when they were handed to the encoder (sender) or
// reached the decoder's consumer (receiver).
void stampSentPicture(uint32_t code);  // now
void stampCameraFrame(uint32_t code, int64_t handedNs);
void stampReceivedPane(int code, int64_t arrivedNs);
// With --live-stamps: each received pane's stamp is appended to path too.
void openLiveStamps(const std::string& path);
void closeLiveStamps();
void writeStamps(const std::string& path);
// The own camera's frames only, as they were handed.
void writeCameraStamps(const std::string& path);
// This peer has kEnoughPictures coded pictures of each stream it receives.
bool haveEnoughPictures(const CallOptions& o);
// One line per stream: pictures received and coded, minimum and median PSNR.
void printPictureTallies();

// ---- descriptions (call_descriptions.cpp) ----

class StringWriter final : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// The local candidates of a component, only the relayed ones when asked.
uint32_t offeredCandidates(Leg& leg, bool isMedia, bool relayedOnly, Ice::Candidate* out);
// The leg's media section: the halves' own offer, or built for the bases.
MediaDescription* describe(Leg& leg, const CallOptions& o);
// The halves' sessions take both descriptions from the media factory, by
// media kind as in a call.
void applyThroughFactory(const std::vector<Leg*>& legs, const SessionDescription* ours,
                         const SessionDescription* theirs);
// A leg on the bases: candidates, ICE credentials and keys by hand.
void applyRemote(Leg& leg, const MediaDescription* local, const MediaDescription* remote);
// Ours out, theirs in over the two pipes; false when nothing usable came.
bool tradeDescriptions(const CallOptions& o, const SessionDescription* ours,
                       SessionDescription** theirs);

// ---- the call (media_peer_call.cpp) ----

// Waits until condition holds, looking every 10 ms, at most seconds; the
// condition's last answer.
bool waitFor(const std::function<bool()>& condition, int seconds);

// ---- what a peer sends (call_sending.cpp) ----

// The tone of the options, played from a WAV blob by the audio leg's streamer.
void playTone(Leg& audio, const CallOptions& o);
// Real time, on a thread of its own until stop: one coded picture per 33 ms
// to each leg (content painted into the shared window too when there is
// one), and one into the shared window while the screen is shared.
void feedPictures(std::vector<Leg*> legs, const CallOptions& o, XContent* screen, bool shareScreen,
                  std::atomic<bool>* stop);
void sendDigits(Leg& audio, const std::string& digits);

// ---- remote control (call_remote_control.cpp) ----
// Both peers step through it with files in the shared folder, each waiting
// on the other's step (20 s at most).

// Peer a: grants control of its content to b, reports where b put its
// pointer, revokes and reports again.
void controlContent(Leg& content, const CallOptions& o, RemotePointer* pointer);
// Peer b: points at the content while control is granted, and after.
void pointAtContent(Leg& content, const CallOptions& o);

}  // namespace MediaPeer
