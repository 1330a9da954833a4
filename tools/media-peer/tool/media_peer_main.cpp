// media-peer: one peer of a call in a process of its own, hosting the client
// media layer (its start-up, the framework's object types, data routing) and
// RTP sessions with ICE and DTLS-SRTP, trading session descriptions (our SDP
// writer and parser) with the other peer over two named pipes.
//
//   media-peer --role a|b --sdp-out FIFO --sdp-in FIFO --out DIR
//              [--seconds S] [--video WxH] [--tone HZ] [--dtmf DIGITS]
//              [--turn PORT --turn-user U --turn-password-file F]
//              [--audio-halves yes|no] [--video-halves yes|no] [--content-display :N]
//              [--until-enough yes] [--remote-control yes]
//              [--camera-only yes --stamps FILE] [--code-base N] [--panes yes [--live-stamps FILE]]
//              [--tone-level PEAK] [--control FILE [--until-stopped yes]] [--present yes|no]
//
// Three RTP sessions in this order: audio, camera, content, each made by
// the media factory (createRtpSession) on the media layer's interface, the
// camera's probing the path's bandwidth. Each peer sends
// a tone (Opus, telephone events on 101) and its camera's coded pictures
// (H.264): the media layer's camera source over the platform's fake camera,
// whose frames carry their number as a frame code. Peer a also sends the
// digits and content: with --content-display, what the screen-grab source
// grabs of a window this tool paints with coded pictures on that display
// (the content session's transmit half, as a shared window; b's remote
// input is injected there); without, coded pictures on the media bases. The
// media layer's data folder is DIR (its configuration leaves the pointer out
// of the grab). Encoders record
// their plain RTP to DIR/<role>-<kind>.rtp; the received audio goes to
// DIR/<role>-audio.wav. With --turn the server (on 127.0.0.1) is given to the
// media layer as the service's TURN list would be: the interface's chooser
// probes it and the sessions relay through the server it names; only
// relayed candidates are offered.
// Against another media-peer: --until-enough yes lasts the call until both
// have 20 coded pictures of each stream (at most a minute), --remote-control
// yes lets b steer a's pointer (with --content-display on a); both sync
// through files in the shared --out folder.
// --tone-level sets the tone's peak (16-bit full scale 32767; 8000 unless
// set); --control names a file of commands the caller appends while the call
// runs, one a line: "tone-level PEAK" turns the microphone's tone to that
// peak (the audio halves), and the time it did is printed at the end
// ("tone-level PEAK at NS", the steady clock); "stop" ends a call of
// --until-stopped yes, which lasts its seconds and then until that command
// (two minutes at most). With --panes, the file DIR/panes-enough is
// made once every pane of the bridge's last layout had 20 coded pictures:
// a conference's caller stops every participant once all have theirs, so a
// slow machine lengthens the call instead of failing it; DIR/main-UID is
// made when the pictures make that uid's pane the main one, and
// DIR/camera-stamps lists the own camera's frames as they were handed
// ("CODE NS" a line, the steady clock). --present no:
// peer a sends no content (a conference's other participants).
// At the end it prints what it measured, one fact a line, then "done".
// Exit status: 0 when the run completed (the verdict is the caller's), 1 on
// a set-up failure, 2 on bad usage.
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_factory.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session_keying/keying.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"
#include "client_core/media/sessions/halves/call_halves.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/sources/video_sources.h"
#include "client_core/media/video/tx_video.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/network_interface/network_interface.h"
#include "common/session_description/media_codec.h"
#include "common/session_description/sdp.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/dtls_srtp.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/wav_file/vn_wav_file.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/ipp/ipp_interface_audio.h"
#include "media/ipp/ipp_stuff.h"
#include "media/media_common/media_config.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "protocols/ice/ice_agent.h"
#include "tools/media-peer/peer_analysis.h"
#include "tools/media-peer/tool/audio_halves.h"
#include "tools/media-peer/tool/bridge_panes.h"
#include "tools/media-peer/tool/remote_pointer.h"
#include "tools/media-peer/tool/video_halves.h"
#include "tools/media-peer/tool/x_content.h"

namespace {

using namespace ClientCore::Media;

// Frame codes: the camera of peer a from 1, of peer b from 10000, content
// from 30000; a received picture is told apart by its code. A black picture
// (a compose's blank pane before its first input) reads as code 0: no code.
constexpr uint32_t kCodeCameraA = 1, kCodeCameraB = 10000, kCodeContent = 30000;
constexpr uint32_t kCodeSpan = 10000;
constexpr int kRate = 48000;
constexpr double kLongestCall = 90;  // seconds of tone: more than any call lasts (60 s)

struct Options {
    bool isA = true;
    std::string sdpOut, sdpIn, out;
    double seconds = 6;
    int width = 320, height = 240;
    double tone = 1000;
    int toneLevel = 8000;
    std::string control;        // the commands file
    bool untilStopped = false;  // the call lasts until a "stop" command
    bool present = true;        // peer a sends content
    std::string dtmf;
    int turnPort = 0;
    std::string turnUser, turnPasswordFile;
    std::string stamps;  // the camera pictures' send or receive times
    // With --panes: each received camera pane's "CODE NS" appended as it
    // comes (a demo reads it while the call runs).
    std::string liveStamps;
    bool cameraOnly = false;  // peer a's camera alone sends (benchmarks)
    // Against a conference bridge: the camera's first frame code, and the
    // received composed picture counted pane by pane (bridge_panes.h).
    uint32_t codeBase = 0;
    bool panes = false;
    // Framework debug commands run once the framework is up (a benchmark's
    // "cpu fixed N"), in order.
    std::vector<std::string> mfDebug;
    std::string contentDisplay;  // the X display the content is painted on and grabbed from
    bool audioHalves = true;     // the audio leg on the media layer's halves
    // The camera leg on the media layer's video halves (TxVideo's compose
    // and encoder, RxVideo's decoder and bitmapifier); "no": the framework's
    // encoder and decoder on the media bases.
    bool videoHalves = true;
    // With another media-peer as the far end (files in the shared folder):
    bool untilEnough = false;    // the call lasts until both have their pictures
    bool remoteControl = false;  // b controls a's content
};

bool parseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--role") {
            o->isA = value == "a";
        } else if (name == "--sdp-out") {
            o->sdpOut = value;
        } else if (name == "--sdp-in") {
            o->sdpIn = value;
        } else if (name == "--out") {
            o->out = value;
        } else if (name == "--seconds") {
            o->seconds = std::atof(value.c_str());
        } else if (name == "--video") {
            if (std::sscanf(value.c_str(), "%dx%d", &o->width, &o->height) != 2) return false;
        } else if (name == "--tone") {
            o->tone = std::atof(value.c_str());
        } else if (name == "--dtmf") {
            o->dtmf = value;
        } else if (name == "--turn") {
            o->turnPort = std::atoi(value.c_str());
        } else if (name == "--turn-user") {
            o->turnUser = value;
        } else if (name == "--turn-password-file") {
            o->turnPasswordFile = value;
        } else if (name == "--stamps") {
            o->stamps = value;
        } else if (name == "--live-stamps") {
            o->liveStamps = value;
        } else if (name == "--until-enough") {
            o->untilEnough = value == "yes";
        } else if (name == "--remote-control") {
            o->remoteControl = value == "yes";
        } else if (name == "--video-halves") {
            o->videoHalves = value == "yes";
        } else if (name == "--audio-halves") {
            o->audioHalves = value == "yes";
        } else if (name == "--content-display") {
            o->contentDisplay = value;
        } else if (name == "--camera-only") {
            o->cameraOnly = value == "yes";
        } else if (name == "--code-base") {
            o->codeBase = static_cast<uint32_t>(std::atoi(value.c_str())) % 60000;
        } else if (name == "--panes") {
            o->panes = value == "yes";
        } else if (name == "--mf-debug") {
            o->mfDebug.push_back(value);
        } else if (name == "--tone-level") {
            o->toneLevel = std::atoi(value.c_str());
        } else if (name == "--control") {
            o->control = value;
        } else if (name == "--present") {
            o->present = value == "yes";
        } else if (name == "--until-stopped") {
            o->untilStopped = value == "yes";
        } else {
            return false;
        }
    }
    return !o->sdpOut.empty() && !o->sdpIn.empty() && !o->out.empty() && o->width >= 128 &&
           o->height >= 64 && o->seconds > 0 && o->toneLevel >= 0 && o->toneLevel <= 32767;
}

class QuietOwner final : public RtpSessionOwner {
public:
    void candidateGatheringRestart(RtpSessionInterface*) override {}
    void candidateGatheringComplete(RtpSessionInterface*) override {}
    void iceComplete(RtpSessionInterface*) override {}
    void lipSyncData(RtpSessionInterface*, const uint8_t*, uint32_t) override {}
};

// ---- the stream media: the receive and transmit bases of the media layer
// on their hosts (keys, SSRC, statistics and RTCP reports), over the
// framework's decoder and encoder ----

// The session hands the decoder each packet (without a relay's channel
// header) once the base has taken it.
class PeerRx final : public RxMedia {
public:
    PeerRx(RtpSessionRxHost& host, uint64_t decoder) : RxMedia(host, frameworkControlChannel()) {
        setDecoder(decoder);
    }
};

// A picture loss or refresh request of the far end asks the video encoder
// for a key picture.
// Pointer events it accepts (authenticated, while control is granted) move
// the pointer of the content's display when it has one.
class PeerTx final : public TxMedia {
public:
    PeerTx(RtpSessionTxHost& host, uint64_t encoder, bool video)
        : TxMedia(host, frameworkControlChannel()), m_video(video) {
        setEncoder(encoder);
    }
    void refreshRequested() override {
        if (m_video) mf_helper_controlf(encoder(), "control\niframe");
    }
    void setPointer(MediaPeer::RemotePointer* pointer) { m_pointer = pointer; }
    void remoteInputEvent(const RemoteControl::RemoteInputEvent& event) override {
        MediaPeer::RemotePointer* pointer = m_pointer.load();
        if (pointer && event.type == RemoteControl::REMOTE_INPUT_POINTER)
            pointer->inject(event.pointer.x, event.pointer.y);
    }

private:
    const bool m_video;
    std::atomic<MediaPeer::RemotePointer*> m_pointer{nullptr};  // run()'s
};

// ---- received pictures ----

struct PictureTally {
    uint32_t pictures = 0;
    uint32_t coded = 0;
    std::vector<double> psnr;
};

std::mutex g_picturesLock;
std::map<uint32_t, PictureTally> g_pictures;  // by code range (code / kCodeSpan)
// Camera pictures by code: when they were handed to the encoder (sender) or
// reached the decoder's consumer (receiver), on the machine's monotonic
// clock, which both peers share.
std::vector<std::pair<int, int64_t>> g_stamps;
// The own camera's frames as they were handed (the sender's stamps alone).
std::vector<std::pair<int, int64_t>> g_cameraStamps;
// Benchmarks read the codes only, as the reference's reader does.
std::atomic<bool> g_codesOnly{false};
// The camera leg's pictures come from the fake camera (its own pattern is
// their reference), set before any picture arrives; the camera itself.
std::atomic<bool> g_fakeCamera{false};
MediaPeer::PeerCamera* g_camera = nullptr;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void recordPicture(videosurface* surface);

struct PictureSink {
    mf_video_input_connection input;
    static void frame(void*, void* picture) { recordPicture(static_cast<videosurface*>(picture)); }
};

// Where pictures below 30 dB are kept (raw luma, width x height, the first
// few), so that a failed check can be looked at; set before any arrives.
std::string g_lowPictures;
std::atomic<int> g_lowKept{0};

void keepLowPicture(videosurface* surface, const MediaPeer::PictureMatch& m) {
    if (g_lowPictures.empty() || g_lowKept.fetch_add(1) >= 4) return;
    char name[96];
    std::snprintf(name, sizeof name, "-low-%d-%dx%d-%.1fdB.y", m.code, surface->width,
                  surface->height, m.psnrY);
    if (std::FILE* f = std::fopen((g_lowPictures + name).c_str(), "wb")) {
        for (int y = 0; y < surface->height; ++y) {
            std::fwrite(surface->y + static_cast<ptrdiff_t>(y) * surface->stride_y, 1,
                        static_cast<size_t>(surface->width), f);
        }
        std::fclose(f);
    }
}

void recordPicture(videosurface* surface) {
    {
        const int64_t now = monotonicNs();
        MediaPeer::PictureMatch m;
        if (g_codesOnly.load()) {
            m.code = videosurface_read_frame_code(surface);
        } else {
            const int code = videosurface_read_frame_code(surface);
            const bool camera = code >= 0 && static_cast<uint32_t>(code) < kCodeContent;
            m = camera && g_fakeCamera.load() ? MediaPeer::matchCameraPicture(surface)
                                              : MediaPeer::matchPicture(surface);
            if (m.code > 0 && m.psnrY < 30) keepLowPicture(surface, m);
        }
        if (m.code == 0) m.code = -1;
        std::lock_guard<std::mutex> hold(g_picturesLock);
        PictureTally& t = g_pictures[m.code < 0 ? 9 : static_cast<uint32_t>(m.code) / kCodeSpan];
        if (m.code >= 0 && static_cast<uint32_t>(m.code) < kCodeContent)
            g_stamps.push_back({m.code, now});
        ++t.pictures;
        if (m.code >= 0) {
            ++t.coded;
            t.psnr.push_back(m.psnrY);
        }
    }
}
constexpr char kSinkType[] = "media_peer_picture_sink";

// ---- one RTP session with its objects ----

struct Leg {
    Leg(const char* k, bool v, bool s) : kind(k), video(v), sends(s) {}
    const char* kind;
    bool video;
    bool sends;
    RtpSessionImplementation* session = nullptr;
    std::unique_ptr<RtpSessionRxHost> rxHost;
    std::unique_ptr<RtpSessionTxHost> txHost;
    std::unique_ptr<PeerRx> rx;
    std::unique_ptr<PeerTx> tx;
    std::unique_ptr<MediaPeer::AudioHalves> halves;  // instead of rx and tx
    std::unique_ptr<MediaPeer::VideoHalves> videoHalves;
    bool onHalves = false;  // a video leg on videoHalves (decided before its session)
    mf_object_handle_t encoder = 0, decoder = 0, source = 0, sink = 0;
    uint32_t ssrc = 0;
    bool keyed = false;
    std::atomic<bool> barrierPassed{false};
};

// The dispatcher's reports of a leg's decoder and encoder go to its media.
class LegReports final : public StatusReportSession {
public:
    explicit LegReports(Leg& leg) : m_leg(leg) {}
    void decoderReport(uint64_t handle, const StatusRecord& record) override {
        if (m_leg.rx) m_leg.rx->decoderReport(handle, record);
    }
    void encoderReport(uint64_t handle, const StatusRecord& record) override {
        if (m_leg.tx) m_leg.tx->encoderReport(handle, record);
    }

private:
    Leg& m_leg;
};

mf_object_handle_t make(const char* type) {
    return mf_helper_create(type, false);
}

void makeObjects(Leg& leg, const Options& o) {
    const std::string base = o.out + "/" + (o.isA ? "a-" : "b-") + leg.kind;
    if (leg.video) {
        leg.decoder = make("video_decoder");
        mf_helper_controlf(leg.decoder, "configure h264\npayload_type 96");
        mf_helper_controlf(leg.decoder, "behaviour\ndecode yes");
        leg.sink = make(kSinkType);
        mf_helper_connect(leg.decoder, leg.sink);
    } else {
        leg.decoder = make("audio_decoder");
        mf_helper_controlf(leg.decoder, "configure opus\npayload_type 111");
        mf_helper_controlf(leg.decoder, "configure rfc2833\npayload_type 101");
        leg.sink = make("audio_file");
        mf_helper_controlf(leg.sink, "output %s.wav", base.c_str());
        mf_helper_connect(leg.decoder, leg.sink);
    }
    leg.rxHost = std::make_unique<RtpSessionRxHost>(*leg.session);
    leg.rx = std::make_unique<PeerRx>(*leg.rxHost, leg.decoder);
    leg.rxHost->registerMedia(*leg.rx);
    leg.rx->receiveUnkeyed();
    if (!leg.sends) return;
    leg.encoder = make(leg.video ? "video_encoder" : "audio_encoder");
    leg.txHost = std::make_unique<RtpSessionTxHost>(*leg.session);
    leg.tx = std::make_unique<PeerTx>(*leg.txHost, leg.encoder, leg.video);
    // Registering tells the encoder its SSRC.
    leg.txHost->registerMedia(*leg.tx);
    leg.ssrc = leg.session->txSsrc(leg.txHost->source());
    if (leg.video) {
        mf_helper_controlf(leg.encoder, "configure h264\npayload_type 96\nbit_rate %u",
                           static_cast<unsigned>(std::min(4000000L, 6L * o.width * o.height)));
        leg.source = make(MfTestClient::kVideoProducerType);
    } else {
        mf_helper_controlf(leg.encoder,
                           "configure opus\npayload_type 111\nrfc2833_payload_type 101");
        leg.source = make("audio_streamer");
        mf_helper_controlf(leg.source, "comfort_noise\nenabled no");
    }
    mf_helper_controlf(leg.encoder, "record_rtp %s.rtp", base.c_str());
    mf_helper_connect(leg.source, leg.encoder);
}

// Through the media factory, as a call's media session makes them: the
// spine's interfaces and TURN choice, the factory's keying and bandwidth
// probe.
bool makeSession(Leg& leg, QuietOwner* owner) {
    RtpSessionParameters parameters;
    parameters.video = leg.video;
    if (leg.video && leg.onHalves) {
        // The video halves' send cap is the smaller of this and the far end's.
        parameters.estimateBandwidth = true;
        parameters.receiveBandwidth = 2000000;
        parameters.transmitBandwidth = 2000000;
    }
    RtpSessionInterface* made = defaultMediaFactory()->createRtpSession(parameters, owner, 0);
    leg.session = dynamic_cast<RtpSessionImplementation*>(made);
    if (!leg.session) return false;
    return leg.session->keying() && leg.session->keying()->engine();
}

// ---- descriptions ----

uint32_t offeredCandidates(Leg& leg, bool isMedia, bool relayedOnly, Ice::Candidate* out) {
    Ice::Candidate all[Ice::MAX_CANDIDATES];
    const uint32_t count =
        leg.session->localCandidates(isMedia, all, Ice::MAX_CANDIDATES, nullptr, nullptr);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i) {
        if (!relayedOnly || all[i].type == Ice::CANDIDATE_RELAYED) out[kept++] = all[i];
    }
    return kept;
}

void addCodec(MediaDescription* m, uint8_t payloadType, uint32_t kind, uint32_t rate,
              uint32_t channels) {
    MediaCodec* c = MediaCodec::create(payloadType);
    if (!c) return;
    MediaCodec::setType(c, kind);
    c->clockRate = rate;
    c->channels = channels;
    if (!MediaDescription::addCodec(m, c)) MediaCodec::destroy(c);
}

// The halves' own offer, with only relayed candidates when asked and this
// peer's DTLS role.
MediaDescription* describeHalves(Leg& leg, const Options& o) {
    MediaDescription* m = leg.halves ? leg.halves->offer() : leg.videoHalves->offer();
    if (!m) return nullptr;
    std::snprintf(m->label, sizeof m->label, "%s", leg.kind);
    if (o.turnPort) {
        for (bool isMedia : {true, false}) {
            IceCandidate* list = isMedia ? m->rtpCandidates : m->rtcpCandidates;
            uint32_t& count = isMedia ? m->rtpCandidateCount : m->rtcpCandidateCount;
            uint32_t kept = 0;
            for (uint32_t i = 0; i < count && i < MEDIA_MAX_CANDIDATES; ++i) {
                if (list[i].type == CANDIDATE_RELAY) list[kept++] = list[i];
            }
            count = kept;
        }
        if (m->rtpCandidateCount) {
            m->address = m->rtpCandidates[0].address;
            m->port = m->rtpCandidates[0].port;
        }
    }
    m->block.rtp.setupRole = o.isA ? SETUP_ACTPASS : SETUP_PASSIVE;
    if (Ssl::getLocalCertificateFingerprintSha256(m->block.rtp.fingerprint))
        m->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
    return m;
}

MediaDescription* describe(Leg& leg, const Options& o) {
    if (leg.halves || leg.videoHalves) return describeHalves(leg, o);
    MediaDescription* m = MediaDescription::create();
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    m->mediaType = leg.video ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_AUDIO;
    std::snprintf(m->label, sizeof m->label, "%s", leg.kind);
    char credentials[512] = {};
    leg.session->localIceCredentials(credentials);
    std::snprintf(m->iceUfrag, sizeof m->iceUfrag, "%s", credentials);
    std::snprintf(m->icePwd, sizeof m->icePwd, "%s", credentials + 256);
    for (bool isMedia : {true, false}) {
        Ice::Candidate offered[Ice::MAX_CANDIDATES];
        const uint32_t count = offeredCandidates(leg, isMedia, o.turnPort != 0, offered);
        for (uint32_t i = 0; i < count; ++i) {
            IceCandidate c{};
            std::memcpy(c.foundation, offered[i].foundation, sizeof c.foundation);
            c.priority = offered[i].priority;
            c.type = offered[i].type;
            c.transport = CANDIDATE_UDP;
            c.address = offered[i].address;
            c.port = offered[i].port;
            c.relatedAddress = offered[i].relatedAddress;
            c.relatedPort = offered[i].relatedPort;
            MediaDescription::addCandidate(m, isMedia ? 1 : 2, &c);
            if (isMedia && i == 0) {
                m->address = c.address;
                m->port = c.port;
            }
        }
    }
    m->block.rtp.setupRole = o.isA ? SETUP_ACTPASS : SETUP_PASSIVE;
    if (Ssl::getLocalCertificateFingerprintSha256(m->block.rtp.fingerprint))
        m->block.rtp.fingerprintHash = FINGERPRINT_SHA256;
    m->block.rtp.send = leg.sends;
    m->block.rtp.receive = 1;
    if (leg.video) {
        addCodec(m, 96, CODEC_H264, 90000, 0);
        addCodec(m, 97, CODEC_X_IO, 90000, 0);
    } else {
        addCodec(m, 111, CODEC_OPUS, 48000, 2);
        addCodec(m, 101, CODEC_TELEPHONE_EVENT, 8000, 0);
    }
    return m;
}

// The halves' sessions take both descriptions from the media factory, by
// media kind as in a call: the first audio section is the audio leg's, the
// first video section the camera's (the content section comes after it and
// its leg is not a factory session).
void applyThroughFactory(const std::vector<Leg*>& legs, const SessionDescription* ours,
                         const SessionDescription* theirs) {
    std::vector<RtpSessionInterface*> sessions;
    for (Leg* leg : legs) {
        if (leg->halves || leg->videoHalves) sessions.push_back(leg->session);
    }
    if (sessions.empty()) return;
    const uint32_t count = static_cast<uint32_t>(sessions.size());
    defaultMediaFactory()->applyLocalSessionDescription(ours, sessions.data(), count);
    defaultMediaFactory()->applyRemoteSessionDescription(theirs, sessions.data(), count);
}

// A leg on the bases: candidates, ICE credentials and keys by hand.
void applyRemote(Leg& leg, const MediaDescription* local, const MediaDescription* remote) {
    char credentials[512] = {};
    std::snprintf(credentials, 256, "%s", remote->iceUfrag);
    std::snprintf(credentials + 256, 256, "%s", remote->icePwd);
    leg.session->setRemoteIceCredentials(credentials);
    for (bool isMedia : {true, false}) {
        const IceCandidate* from = isMedia ? remote->rtpCandidates : remote->rtcpCandidates;
        const uint32_t count = isMedia ? remote->rtpCandidateCount : remote->rtcpCandidateCount;
        Ice::Candidate list[Ice::MAX_CANDIDATES];
        uint32_t n = 0;
        for (uint32_t i = 0; i < count && n < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i) {
            Ice::Candidate& c = list[n++];
            c = Ice::Candidate{};
            std::memcpy(c.foundation, from[i].foundation, sizeof c.foundation);
            c.priority = from[i].priority;
            c.type = from[i].type;
            c.address = from[i].address;
            c.port = from[i].port;
            c.relatedAddress = from[i].relatedAddress;
            c.relatedPort = from[i].relatedPort;
        }
        leg.session->configureRemoteCandidates(isMedia, list, n);
    }
    RtpSessionKeyingEngine* engine = leg.session->keying()->engine();
    engine->setLocalDescription(local);
    engine->setRemoteDescription(remote);
    // The receive base learns the far end's remote-input payload type (X-IO).
    if (leg.rx) leg.rx->setRemoteMediaDescription(remote);
}

class StringWriter final : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// The writer masks every ICE password (its text is for diagnostics); the
// pipe between the two peers is theirs alone, so each masked line gets its
// section's password back, in section order.
std::string withIcePasswords(const std::string& text, const SessionDescription* ours) {
    static const std::string masked = "a=ice-pwd:********";
    std::string out;
    const MediaDescription* m = ours->media;
    size_t at = 0;
    for (size_t found; (found = text.find(masked, at)) != std::string::npos && m; m = m->next) {
        out += text.substr(at, found - at) + "a=ice-pwd:" + m->icePwd;
        at = found + masked.size();
    }
    return out + text.substr(at);
}

// Ours out, theirs in: a writer opens its pipe first on peer a and last on
// peer b, so neither waits for the other forever.
bool tradeDescriptions(const Options& o, const SessionDescription* ours,
                       SessionDescription** theirs) {
    StringWriter writer;
    sdpWriteSession(&writer, ours, SdpWriteOptions{0, 0, 0, 1, 1});
    std::fputs(writer.text.c_str(), stderr);
    writer.text = withIcePasswords(writer.text, ours) + ".\n";
    std::FILE* out = nullptr;
    std::FILE* in = nullptr;
    if (o.isA) {
        out = std::fopen(o.sdpOut.c_str(), "w");
        in = std::fopen(o.sdpIn.c_str(), "r");
    } else {
        in = std::fopen(o.sdpIn.c_str(), "r");
        out = std::fopen(o.sdpOut.c_str(), "w");
    }
    if (!out || !in) return false;
    std::fputs(writer.text.c_str(), out);
    std::fclose(out);
    std::string text;
    char line[4096];
    while (std::fgets(line, sizeof line, in) && std::strcmp(line, ".\n") != 0) text += line;
    std::fclose(in);
    static char scratch[65536];
    SdpParser parser(scratch, sizeof scratch);
    if (!parser.feed(text.data(), text.size()) || !parser.finish()) return false;
    *theirs = parser.take();
    return *theirs != nullptr;
}

// ---- keys and media ----

// The media bases program their objects' keys when the session's keying
// has them; the encoder's packets are routed to the session only once it has
// carried out its key (a "trace" message queued behind it, with a line the
// encoder does not know instead of its "enabled" one, changes nothing and
// comes back as the parser's one error text, the barrier).
constexpr char kBarrier[] = "media_peer_barrier";

void openRoute(Leg& leg) {
    RtpSessionKeyingEngine* engine = leg.session->keying()->engine();
    CryptoAttribute chosen{};
    leg.keyed = engine->ready() && engine->selectTransmitCrypto(&chosen);
    std::memset(&chosen, 0, sizeof chosen);
    if (!leg.encoder || !leg.keyed) return;
    leg.tx->programEncoderSrtp();
    mf_helper_controlf(leg.encoder, "trace\n%s 1", kBarrier);
}

// ---- telephone events and other status texts ----

std::mutex g_textsLock;
std::vector<int> g_events;

// The legs whose encoders may answer the barrier (set once each, read on
// framework threads).
std::atomic<Leg*> g_legs[3] = {};

void onStatus(mf_object_handle_t object, uint32_t type, const char* text) {
    statusCallback(object, type, text);
    if (type == MF_STATUS_ERROR && text && std::strstr(text, kBarrier)) {
        for (std::atomic<Leg*>& entry : g_legs) {
            Leg* leg = entry.load();
            if (leg && leg->encoder == object) leg->barrierPassed = true;
        }
        return;
    }
    if (text && (type == MF_STATUS_ERROR || std::strstr(text, "rtp") || std::strstr(text, "SRTP")))
        std::fprintf(stderr, "object %llu: %s\n", static_cast<unsigned long long>(object), text);
    int event = -1;
    if (text && std::sscanf(text, "DecoderRFC2833\nEvent %d", &event) == 1) {
        std::lock_guard<std::mutex> hold(g_textsLock);
        if (g_events.empty() || g_events.back() != event) g_events.push_back(event);
    }
}

std::vector<uint8_t> wavOf(const std::vector<int16_t>& samples) {
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> file(44 + bytes);
    auto put = [&](size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(&file[0], "RIFF", 4);
    put(4, 36 + bytes, 4);
    std::memcpy(&file[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, kRate, 4);
    put(28, kRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&file[36], "data", 4);
    put(40, bytes, 4);
    std::memcpy(&file[44], samples.data(), bytes);
    return file;
}

void playTone(Leg& audio, const Options& o) {
    const std::vector<uint8_t> wav =
        wavOf(MediaPeer::sineTone(kRate, kLongestCall, o.tone, o.toneLevel));
    const mf_object_handle_t blob = 0x7E570000u + (o.isA ? 1 : 2);
    // The helper's formatter is the framework's own: numbers go in as text.
    const std::string handle = std::to_string(blob);
    mf_helper_controlf_data(0, wav.data(), static_cast<uint32_t>(wav.size()),
                            "blob_upload\nhandle %s\nformat audio_wav", handle.c_str());
    mf_helper_controlf(audio.source, "blob_play\nhandle %s", handle.c_str());
}

MfTestClient::VideoProducer* producerOf(mf_object_handle_t object) {
    MfTestClient::VideoProducer* p = nullptr;
    mf_call_object(mf_helper_framework(), object, MfTestClient::kVideoProducerType,
                   MfTestClient::VideoProducerDetail::take, &p);
    return p;
}

// Paints the shared window with the content's coded picture of the frame.
void paintScreen(MediaPeer::XContent* screen, uint32_t frame, const Options& o) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, o.width, o.height, 0);
    if (!s) return;
    MediaPeer::paintCodedPicture(s, kCodeContent + frame % kCodeSpan);
    screen->paint(s);
    videosurface_destroy(s);
}

// Real time: one coded picture per 33 ms to each video leg on the bases
// that sends (content through the X display when there is one: painted by
// the X client, grabbed off the screen), and, while the screen is shared,
// one into the shared window (the screen-grab source grabs it).
void feedPictures(std::vector<Leg*> legs, const Options& o, MediaPeer::XContent* screen,
                  bool shareScreen, std::atomic<bool>* stop) {
    std::vector<MfTestClient::VideoProducer*> producers;
    for (Leg* leg : legs) producers.push_back(producerOf(leg->source));
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t frame = 0; !stop->load(); ++frame) {
        if (shareScreen) paintScreen(screen, frame, o);
        for (size_t i = 0; i < legs.size(); ++i) {
            if (!producers[i]) continue;
            const bool content = std::strcmp(legs[i]->kind, "content") == 0;
            const uint32_t first =
                content ? kCodeContent : (o.isA ? kCodeCameraA : kCodeCameraB) + o.codeBase;
            videosurface* s =
                videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, o.width, o.height, 0);
            if (!s) continue;
            const uint32_t code = first + frame % kCodeSpan;
            MediaPeer::paintCodedPicture(s, code);
            if (content && screen) {
                screen->paint(s);
                if (!screen->grab(s)) {
                    videosurface_destroy(s);
                    continue;
                }
            }
            s->timestamp = 90000 + static_cast<uint64_t>(frame) * 3000;
            if (!content) {
                std::lock_guard<std::mutex> hold(g_picturesLock);
                g_stamps.push_back({static_cast<int>(code), monotonicNs()});
                g_cameraStamps.push_back(g_stamps.back());
            }
            producers[i]->deliver(s);
            videosurface_destroy(s);
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * (frame + 1));
    }
}

bool waitFor(const std::function<bool()>& condition, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The call lasts its seconds, and then until both peers have their pictures
// and tones (at most a minute): each says so with a file in the shared folder, so a
// slow machine lengthens the call instead of failing it.
constexpr uint32_t kEnoughPictures = 20;
std::atomic<bool> g_stopAsked{false};  // a "stop" command came

bool haveEnoughPictures(const Options& o) {
    std::vector<uint32_t> expected;
    if (o.cameraOnly) {
        if (!o.isA) expected = {kCodeCameraA / kCodeSpan};
    } else if (o.isA) {
        expected = {kCodeCameraB / kCodeSpan};
    } else {
        expected = {kCodeCameraA / kCodeSpan, kCodeContent / kCodeSpan};
    }
    std::lock_guard<std::mutex> hold(g_picturesLock);
    for (uint32_t range : expected) {
        auto it = g_pictures.find(range);
        if (it == g_pictures.end() || it->second.coded < kEnoughPictures) return false;
    }
    return true;
}

// In a two-peer call with the audio leg on the media layer's halves, enough
// is also a render tap that has held the other's tone clean for a second
// and a half (looked at twice a second: the tap grows through the call).
bool heardEnough(const Options& o, double otherTone) {
    if (o.panes || o.cameraOnly || !o.audioHalves) return true;
    static auto nextLook = std::chrono::steady_clock::time_point{};
    static bool heard = false;
    if (heard || std::chrono::steady_clock::now() < nextLook) return heard;
    nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    heard = MediaPeer::cleanToneSeconds(MediaPeer::renderTap(), kRate, otherTone, kRate, 20) >= 1.5;
    return heard;
}

void runUntilBothHaveEnough(const Options& o, double otherTone) {
    if (o.untilStopped) {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int>(o.seconds * 1000) - 1500));
        while (!g_stopAsked.load()) {
            if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(120)) {
                std::printf("the call ended at its time limit\n");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return;
    }
    if (!o.untilEnough) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int>(o.seconds * 1000) - 1500));
        return;
    }
    const std::string mine = o.out + "/" + (o.isA ? "a" : "b") + ".enough";
    const std::string theirs = o.out + "/" + (o.isA ? "b" : "a") + ".enough";
    const auto start = std::chrono::steady_clock::now();
    const auto least = std::chrono::milliseconds(static_cast<int>(o.seconds * 1000) - 1500);
    bool said = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        const bool long_enough = std::chrono::steady_clock::now() - start >= least;
        if (long_enough && !said && haveEnoughPictures(o) && heardEnough(o, otherTone)) {
            std::ofstream(mine) << "enough\n";
            said = true;
        }
        if (said && std::ifstream(theirs).good()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("the call ended at its time limit\n");
}

// Remote control of peer a's content by peer b, in steps each peer marks
// with a file in the shared folder: a grants, b points at kGranted until a
// revokes, then b points at kRevoked; a reports where its pointer was after
// each step. Everything waits on the other peer's step (20 s at most).
constexpr uint32_t kControlKey = 0x1D0C0DE5;
constexpr int kGrantedX = 120, kGrantedY = 90, kRevokedX = 200, kRevokedY = 150;

bool stepDone(const Options& o, const char* name) {
    return std::ifstream(o.out + "/" + name).good();
}

void markStep(const Options& o, const char* name) {
    std::ofstream(o.out + "/" + name) << "done\n";
}

// The content leg's halves, or its media bases.
TxMedia* contentTx(Leg& content) {
    if (content.videoHalves) return content.videoHalves->tx();
    return content.tx.get();
}

RxMedia* contentRx(Leg& content) {
    if (content.videoHalves) return content.videoHalves->rx();
    return content.rx.get();
}

void pointAt(Leg& content, int x, int y) {
    RemoteControl::RemoteInputEvent event{};
    RemoteControl::RemoteInputPointer* p = RemoteControl::input_event_init_kind0(&event);
    p->flags = 0;
    p->x = static_cast<uint16_t>(x);
    p->y = static_cast<uint16_t>(y);
    if (RxMedia* rx = contentRx(content)) rx->sendRemoteInput(event);
}

void controlContent(Leg& content, const Options& o, MediaPeer::RemotePointer* pointer) {
    TxMedia* tx = contentTx(content);
    if (!pointer || !tx) {
        markStep(o, "a.no-control");
        return;
    }
    // The transmit half injects through the display's input itself (into
    // the shared window); the bases' stand-in moves this pointer.
    if (content.tx) content.tx->setPointer(pointer);
    tx->setRemoteInputKey(kControlKey);
    markStep(o, "a.granted");
    int x = -1, y = -1;
    // The display maps the normalised position back to within a pixel.
    waitFor(
        [&] {
            return pointer->position(&x, &y) && std::abs(x - kGrantedX) <= 1 &&
                   std::abs(y - kGrantedY) <= 1;
        },
        20);
    std::printf("pointer granted-at %d %d\n", x, y);
    tx->clearRemoteInputKey();
    markStep(o, "a.revoked");
    waitFor([&] { return stepDone(o, "b.pointed-revoked"); }, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pointer->position(&x, &y);
    std::printf("pointer revoked-at %d %d injected %u\n", x, y, pointer->injected());
}

void pointAtContent(Leg& content, const Options& o) {
    RxMedia* rx = contentRx(content);
    if (!rx) return;
    rx->setRemoteInputKey(kControlKey);
    if (!waitFor([&] { return stepDone(o, "a.granted") || stepDone(o, "a.no-control"); }, 20) ||
        stepDone(o, "a.no-control"))
        return;
    waitFor(
        [&] {
            pointAt(content, kGrantedX, kGrantedY);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return stepDone(o, "a.revoked");
        },
        20);
    for (int i = 0; i < 10; ++i) {
        pointAt(content, kRevokedX, kRevokedY);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    markStep(o, "b.pointed-revoked");
}

// Telephone events: through the transmit half (which refuses them until the
// session may send), or straight to the encoder.
void sendDigits(Leg& audio, const std::string& digits) {
    if (audio.halves) {
        if (!waitFor([&] { return audio.halves->sendDtmf(digits); }, 10))
            std::printf("digits refused\n");
        return;
    }
    mf_helper_controlf_data(audio.encoder, digits.data(), static_cast<uint32_t>(digits.size()),
                            "dtmf_string\nmethod rfc2833\ncharacter_duration 100\n"
                            "character_gap 60");
}

// ---- commands while the call runs ----

std::vector<std::string> g_commandsDone;  // under g_textsLock: what each did, when

// One command line: what it did, or empty for a line it does not know.
std::string runCommand(const std::string& line) {
    int level = -1;
    if (std::sscanf(line.c_str(), "tone-level %d", &level) == 1 && level >= 0 && level <= 32767) {
        MediaPeer::setToneLevel(static_cast<int16_t>(level));
        return "tone-level " + std::to_string(level) + " at " + std::to_string(monotonicNs());
    }
    if (line == "stop") {
        g_stopAsked = true;
        return "stop at " + std::to_string(monotonicNs());
    }
    return std::string();
}

// Reads the commands file's new whole lines every 20 ms until stop (a
// file the caller appends to; missing until the first command), and says
// when the bridge's panes have their pictures (enoughMark, once; empty:
// never).
void followCommands(std::string path, std::string enoughMark, std::atomic<bool>* stop) {
    std::string pending;
    std::streamoff at = 0;
    while (!stop->load()) {
        if (!enoughMark.empty() && MediaPeer::bridgePanesHaveEnough(kEnoughPictures)) {
            std::ofstream(enoughMark) << "enough\n";
            enoughMark.clear();
        }
        std::ifstream file(path, std::ios::binary);
        if (file && file.seekg(at)) {
            std::string more((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
            at += static_cast<std::streamoff>(more.size());
            pending += more;
        }
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string done = runCommand(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> hold(g_textsLock);
            g_commandsDone.push_back(done.empty() ? "command refused" : done);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---- results ----

std::vector<int16_t> readWav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    wav_info info;
    if (wav_file_parse(bytes.data(), bytes.size(), &info) != WAV_PARSE_OK) return {};
    return std::vector<int16_t>(reinterpret_cast<const int16_t*>(info.data),
                                reinterpret_cast<const int16_t*>(info.data) + info.data_length / 2);
}

void printResults(const std::vector<Leg*>& legs, const Options& o, double otherTone) {
    // The sessions' sockets: this address, these ports.
    const IpAddress host = network_interface_first_non_loopback_ipv4();
    char hostText[64] = {};
    ip_address_to_string(hostText, sizeof hostText, &host);
    std::printf("address %s\n", hostText);
    std::printf("ports");
    for (Leg* leg : legs) {
        for (const RtpSocketPair& pair : leg->session->socketPairs())
            std::printf(" %u %u", pair.mediaPort, pair.controlPort);
    }
    std::printf("\n");
    for (Leg* leg : legs) {
        IpAddress remote{};
        uint16_t media = 0, control = 0;
        leg->session->remoteAddress(&remote, &media, &control);
        char text[64] = {};
        ip_address_to_string(text, sizeof text, &remote);
        std::printf("leg %s ice %s remote %s:%u/%u channel %u keyed %s ssrc %08x\n", leg->kind,
                    leg->session->iceComplete() ? "yes" : "no", text, media, control,
                    leg->session->turnChannel(), leg->keyed ? "yes" : "no", leg->ssrc);
    }
    const std::string wav = o.out + "/" + (o.isA ? "a" : "b") + "-audio.wav";
    const std::vector<int16_t> heard = o.audioHalves ? MediaPeer::renderTap() : readWav(wav);
    if (o.audioHalves) {
        // The render tap, kept beside the recordings (raw 16-bit, 48 kHz).
        const std::string tap = o.out + "/" + (o.isA ? "a" : "b") + "-tap.raw";
        if (std::FILE* f = std::fopen(tap.c_str(), "wb")) {
            std::fwrite(heard.data(), sizeof(int16_t), heard.size(), f);
            std::fclose(f);
        }
    }
    double sounding = 0;
    const double dominance =
        MediaPeer::soundingToneDominanceDb(heard, kRate, otherTone, kRate, &sounding);
    const double clean = MediaPeer::cleanToneSeconds(heard, kRate, otherTone, kRate, 20);
    std::printf("tone heard %.0f samples %zu dominance %.1f sounding %.1f clean %.1f\n", otherTone,
                heard.size(), dominance, sounding, clean);
    {
        std::lock_guard<std::mutex> hold(g_textsLock);
        std::printf("events");
        for (int e : g_events) std::printf(" %d", e);
        std::printf("\n");
        for (const std::string& done : g_commandsDone) std::printf("%s\n", done.c_str());
    }
    std::lock_guard<std::mutex> hold(g_picturesLock);
    for (auto& [range, tally] : g_pictures) {
        std::vector<double> p = tally.psnr;
        std::sort(p.begin(), p.end());
        const char* name = range == kCodeContent / kCodeSpan   ? "content"
                           : range == kCodeCameraA / kCodeSpan ? "camera-a"
                           : range == kCodeCameraB / kCodeSpan ? "camera-b"
                                                               : "uncoded";
        std::printf("pictures %s received %u coded %u min-psnr %.1f median-psnr %.1f\n", name,
                    tally.pictures, tally.coded, p.empty() ? 0.0 : p.front(),
                    p.empty() ? 0.0 : p[p.size() / 2]);
    }
}

// A camera frame handed to the framework: its code and when.
void stampCameraFrame(uint32_t code, int64_t handedNs) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    g_stamps.push_back({static_cast<int>(code), handedNs});
    g_cameraStamps.push_back({static_cast<int>(code), handedNs});
}

std::FILE* g_liveStamps = nullptr;  // under g_picturesLock

// A received camera pane's code and when its picture arrived.
void stampReceivedPane(int code, int64_t arrivedNs) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    g_stamps.push_back({code, arrivedNs});
    if (g_liveStamps) {
        std::fprintf(g_liveStamps, "%d %lld\n", code, static_cast<long long>(arrivedNs));
        std::fflush(g_liveStamps);
    }
}

// "CODE NS" a line.
void writeStamps(const std::string& path, const std::vector<std::pair<int, int64_t>>& stamps) {
    std::lock_guard<std::mutex> hold(g_picturesLock);
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
        for (const auto& [code, ns] : stamps)
            std::fprintf(f, "%d %lld\n", code, static_cast<long long>(ns));
        std::fclose(f);
    }
}

// The media layer's data folder is the call's own, and its configuration
// leaves the pointer out of the shared content (b's pointer moves over it;
// the pictures are compared with what was painted).
void configureMedia(const Options& o) {
    media_set_app_folder(o.out.c_str());
    char path[1024];
    config_file_path(path, sizeof path);
    if (std::FILE* f = std::fopen(path, "w")) {
        std::fputs("grab_cursor = no\n", f);
        std::fclose(f);
    }
}

void printDebugAnswer(mf_framework_handle_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void startFramework(const Options& o) {
    configureMedia(o);
    if (o.audioHalves)
        MediaPeer::prepareMemoryAudio(static_cast<uint32_t>(o.tone),
                                      static_cast<int16_t>(o.toneLevel));
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    ipp_audio_install_modules();
    vn_opus_install_modules();
    webrtc_cn_install_module();
    rfc2833_install_module();
    MfTestClient::registerVideoProducer();
    MfTestClient::VideoConsumerType<PictureSink>::registerAs(kSinkType);
    videosurface_ensure_init();
    setStatusReportHooks({startStatusReportDispatcher, onStatus});
    vn_local_address address{};
    std::snprintf(address.name, sizeof address.name, "host");
    address.address = network_interface_first_non_loopback_ipv4();
    if (o.videoHalves) {
        // The camera source's camera, in place before the sources are made
        // (start-up step 7), which the media layer's video side makes.
        g_camera = MediaPeer::PeerCamera::install(
            o.width, o.height, (o.isA ? kCodeCameraA : kCodeCameraB) + o.codeBase);
        g_fakeCamera = g_camera != nullptr;
        installVideoSources();
    }
    initialise(&address, 1, 0, nullptr, nullptr);
    // The RTP sessions come from the media factory, as in a call.
    installRtpSessions();
    // The halves come from the media factory's sessions, as in a call.
    installCallMediaSessions();
}

// The call's TURN server goes to the media layer as the service's list
// would: the interface's chooser probes it and the sessions take the server
// it names. Waits until the chooser found it reachable (20 s at most).
bool useTurnServer(const Options& o) {
    VnManagementClientMessages::TurnServerList list{};
    VnManagementClientMessages::TurnServer& server = list.servers[0];
    server.guid.data1 = 0x7E57;
    std::snprintf(server.ip, sizeof server.ip, "127.0.0.1");
    server.port = static_cast<uint16_t>(o.turnPort);
    std::string password;
    std::getline(std::ifstream(o.turnPasswordFile), password);
    std::snprintf(server.username, sizeof server.username, "%s", o.turnUser.c_str());
    std::snprintf(server.password, sizeof server.password, "%s", password.c_str());
    list.count = 1;
    defaultMediaFactory()->setTurnServers(list);
    std::memset(&list, 0, sizeof list);
    return waitFor(
        [] {
            StringWriter writer;
            writeDiagnostics(&writer);
            if (writer.text.find(" best TURN server ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(90));
            return false;
        },
        20);
}

// A video leg on the halves: the pictures flow, the bridge's panes are
// watched (the first such leg's decoder), and the camera runs.
void startVideoHalves(Leg& leg, bool camera, const Options& o) {
    leg.keyed = leg.session->keying()->engine()->ready();
    leg.videoHalves->start(leg.sends, o.width, o.height, recordPicture);
    if (o.panes && camera && (!o.stamps.empty() || !o.liveStamps.empty())) {
        if (!o.liveStamps.empty()) {
            std::lock_guard<std::mutex> hold(g_picturesLock);
            g_liveStamps = std::fopen(o.liveStamps.c_str(), "w");
        }
        MediaPeer::stampBridgePanes(stampReceivedPane);
    }
    if (o.panes) {
        MediaPeer::keepLowBridgePanes(g_lowPictures);
        MediaPeer::markBridgeMainPanes(o.out + "/main-");
        MediaPeer::watchBridgePanes(leg.decoder, kCodeContent, o.width, o.height);
    }
    if (camera && leg.sends && g_camera) g_camera->start(stampCameraFrame);
}

int fail(const char* why) {
    std::printf("failed: %s\n", why);
    return 1;
}

int run(const Options& o) {
    // The screen-grab source's grab, its window monitor and the transmit
    // half's input injection work on $DISPLAY: the shared one (set before
    // any thread reads the environment).
    if (o.isA && !o.contentDisplay.empty()) setenv("DISPLAY", o.contentDisplay.c_str(), 1);
    vn_random_initialise();
    g_codesOnly = !o.stamps.empty();
    g_lowPictures = o.out + "/" + (o.isA ? "a" : "b");
    IpAddress host = network_interface_first_non_loopback_ipv4();
    if (!ip_address_is_valid(&host)) return fail("no IPv4 address but loopback");
    if (!Ssl::initialise(false, false, nullptr)) return fail("no TLS");
    startFramework(o);
    if (!mf_helper_framework()) return fail("no media framework");
    for (const std::string& command : o.mfDebug) {
        if (!mf_debug(mf_helper_framework(), command.c_str(), printDebugAnswer))
            return fail("framework debug command refused");
    }
    std::unique_ptr<MediaPeer::XContent> screen;
    std::unique_ptr<MediaPeer::RemotePointer> pointer;
    if (o.isA && !o.contentDisplay.empty()) {
        screen = std::make_unique<MediaPeer::XContent>();
        if (!screen->open(o.contentDisplay, o.width, o.height))
            return fail(screen->error().c_str());
        pointer = std::make_unique<MediaPeer::RemotePointer>();
        if (!pointer->open(o.contentDisplay)) return fail("no input injection on the display");
    }
    const bool shareScreen = screen && o.videoHalves;
    if (shareScreen) {
        // The user shares the content's window.
        setScreenGrabOptions(ScreenGrabOptions{1, screen->window(), 0, 0});
    }
    if (o.turnPort && !useTurnServer(o)) return fail("the TURN server was never found reachable");
    QuietOwner owner;
    Leg audio{"audio", false, !o.cameraOnly}, camera{"camera", true, o.isA || !o.cameraOnly},
        content{"content", true, o.isA && !o.cameraOnly && o.present};
    std::vector<Leg*> legs = {&audio, &camera, &content};
    // The video legs on the media layer's halves: the camera, and the
    // content where it is shared from a display (peer a) or received.
    camera.onHalves = o.videoHalves;
    content.onHalves = o.videoHalves && (shareScreen || !o.isA);
    LegReports reports[] = {LegReports(audio), LegReports(camera), LegReports(content)};
    for (size_t i = 0; i < legs.size(); ++i) {
        Leg* leg = legs[i];
        if (!makeSession(*leg, &owner)) return fail("no RTP session");
        if (leg == &audio && o.audioHalves) {
            leg->halves = std::make_unique<MediaPeer::AudioHalves>(*leg->session);
            leg->encoder = leg->halves->encoder();
            leg->decoder = leg->halves->decoder();
            mf_helper_controlf(leg->encoder, "record_rtp %s/%s-audio.rtp", o.out.c_str(),
                               o.isA ? "a" : "b");
            continue;
        }
        if (leg->onHalves) {
            leg->videoHalves =
                std::make_unique<MediaPeer::VideoHalves>(*leg->session, leg == &content);
            leg->encoder = leg->videoHalves->encoder();
            leg->decoder = leg->videoHalves->decoder();
            mf_helper_controlf(leg->encoder, "record_rtp %s/%s-%s.rtp", o.out.c_str(),
                               o.isA ? "a" : "b", leg->kind);
            continue;
        }
        makeObjects(*leg, o);
        g_legs[i] = leg;
        const StatusRouteKind kind = leg->video ? StatusRouteKind::Video : StatusRouteKind::Audio;
        statusReportDispatcher().addDecoderRoute(leg->decoder, kind, &reports[i]);
        if (leg->encoder) statusReportDispatcher().addEncoderRoute(leg->encoder, kind, &reports[i]);
    }
    // Both components of every leg have what they offer.
    Ice::Candidate scratch[Ice::MAX_CANDIDATES];
    if (!waitFor(
            [&] {
                for (Leg* leg : legs) {
                    for (bool isMedia : {true, false}) {
                        if (!offeredCandidates(*leg, isMedia, o.turnPort != 0, scratch))
                            return false;
                    }
                }
                return true;
            },
            20))
        return fail("no candidates to offer");
    SessionDescription* ours = SessionDescription::create();
    std::snprintf(ours->originUserName, sizeof ours->originUserName, "media-peer-%s",
                  o.isA ? "a" : "b");
    ours->originSessionId = o.isA ? 1001 : 2002;
    ours->originSessionVersion = 1;
    ours->originAddress = host;
    std::snprintf(ours->sessionName, sizeof ours->sessionName, "call");
    for (Leg* leg : legs) SessionDescription::addMedia(ours, describe(*leg, o));
    SessionDescription* theirs = nullptr;
    if (!tradeDescriptions(o, ours, &theirs) || theirs->mediaCount != ours->mediaCount)
        return fail("no description from the other peer");
    applyThroughFactory(legs, ours, theirs);
    const MediaDescription* local = ours->media;
    const MediaDescription* remote = theirs->media;
    for (Leg* leg : legs) {
        if (!leg->halves && !leg->videoHalves) applyRemote(*leg, local, remote);
        local = local->next;
        remote = remote->next;
    }
    const bool ready = waitFor(
        [&] {
            for (Leg* leg : legs) {
                if (!leg->session->iceComplete() || !leg->session->keying()->engine()->ready())
                    return false;
            }
            return true;
        },
        30);
    std::printf("ready %s\n", ready ? "yes" : "no");
    for (Leg* leg : legs) {
        if (leg->halves) {
            leg->keyed = leg->session->keying()->engine()->ready();
            leg->halves->start(!o.cameraOnly);
        } else if (leg->videoHalves) {
            startVideoHalves(*leg, leg == &camera, o);
        } else {
            openRoute(*leg);
        }
    }
    for (Leg* leg : legs) {
        if (!leg->encoder || !leg->keyed || leg->halves || leg->videoHalves) continue;
        if (waitFor([&] { return leg->barrierPassed.load(); }, 20)) {
            registerDataRoute(leg->encoder, leg->session);
        } else {
            std::printf("%s encoder never carried out its key\n", leg->kind);
        }
    }
    if (!o.cameraOnly && !audio.halves) playTone(audio, o);
    std::atomic<bool> stop{false};
    std::vector<Leg*> senders;
    for (Leg* leg : {&camera, &content}) {
        if (leg->source) senders.push_back(leg);
    }
    std::thread feeder(feedPictures, senders, o, screen.get(), shareScreen, &stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!o.dtmf.empty()) sendDigits(audio, o.dtmf);
    if (o.remoteControl) {
        if (o.isA) {
            controlContent(content, o, pointer.get());
        } else {
            pointAtContent(content, o);
        }
    }
    std::thread commands;
    if (!o.control.empty())
        commands = std::thread(followCommands, o.control,
                               o.panes ? o.out + "/panes-enough" : std::string(), &stop);
    runUntilBothHaveEnough(o, o.isA ? 1500 : 1000);
    stop = true;
    feeder.join();
    if (commands.joinable()) commands.join();
    if (g_camera) g_camera->stop();
    for (Leg* leg : legs) {
        if (leg->halves || leg->videoHalves) {
            mf_helper_controlf(leg->encoder, "record_rtp");
            continue;
        }
        if (leg->encoder) unregisterDataRoutes(leg->encoder);
        if (leg->video) mf_helper_controlf(leg->decoder, "behaviour\ndecode no");
        if (leg->encoder) mf_helper_controlf(leg->encoder, "record_rtp");
        mf_helper_disconnect(leg->decoder, leg->sink);
        mf_helper_destroy(leg->sink);  // completes the WAV file
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MediaPeer::stopBridgePanes();
    printResults(legs, o, o.isA ? 1500 : 1000);
    MediaPeer::printBridgePanes();
    if (!o.stamps.empty()) writeStamps(o.stamps, g_stamps);
    if (o.panes) writeStamps(o.out + "/camera-stamps", g_cameraStamps);
    {
        std::lock_guard<std::mutex> hold(g_picturesLock);
        if (g_liveStamps) std::fclose(g_liveStamps);
        g_liveStamps = nullptr;
    }
    for (Leg* leg : legs) {
        if (leg->halves || leg->videoHalves) {
            if (leg->halves) leg->halves->stop();
            if (leg->videoHalves) leg->videoHalves->stop();
            defaultMediaFactory()->destroyRtpSession(leg->session);
            continue;
        }
        statusReportDispatcher().removeDecoderRoute(leg->decoder);
        if (leg->encoder) statusReportDispatcher().removeEncoderRoute(leg->encoder);
        if (leg->txHost) leg->txHost->unregisterMedia();
        leg->rxHost->unregisterMedia();
        defaultMediaFactory()->destroyRtpSession(leg->session);
    }
    SessionDescription::destroy(ours);
    SessionDescription::destroy(theirs);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // What it prints and the framework's reports on standard error go to
    // one file the caller reads: whole lines each, never a line cut by a
    // full buffer with a report in between.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!parseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: media-peer --role a|b --sdp-out FIFO --sdp-in FIFO --out DIR "
                     "[--seconds S] [--video WxH] [--tone HZ] [--dtmf DIGITS] [--turn PORT "
                     "--turn-user U --turn-password-file F] [--audio-halves yes|no] "
                     "[--content-display :N] [--until-enough yes] [--remote-control yes] "
                     "[--camera-only yes --stamps FILE] [--code-base N] [--panes yes "
                     "[--live-stamps FILE]] [--tone-level PEAK] [--control FILE "
                     "[--until-stopped yes]] [--present yes|no] [--mf-debug COMMAND]...\n");
        return 2;
    }
    const int status = run(o);
    std::fflush(stdout);
    // The framework and the layer live for the process: leave without
    // running static destructors under their threads.
    std::_Exit(status);
}
