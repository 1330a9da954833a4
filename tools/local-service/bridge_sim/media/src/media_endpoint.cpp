// The bridge's media endpoint (media_endpoint.h): one client-layer RTP
// session per offered RTP section, described by its own receive media.
#include "tools/local-service/bridge_sim/media/media_endpoint.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "client_core/media/audio/audio_codecs.h"
#include "client_core/media/media.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/rtp_session_keying/keying.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "common/network_interface/network_interface.h"
#include "common/session_description/media_codec.h"
#include "common/session_description/session_description.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_framework/mf_helper.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/ice_agent.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/local-service/bridge_sim/media/bot_camera.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/local-service/bridge_sim/media/video_layout.h"

namespace BridgeSim {
namespace Media {

using namespace ClientCore::Media;

namespace {

// The sessions' view of the bridge: one interface, optionally one TURN
// server, and the bridge's own media lock.
class BridgeEnvironment final : public RtpSessionEnvironment {
public:
    explicit BridgeEnvironment(const EndpointConfig& config) {
        std::snprintf(m_interface.address.name, sizeof m_interface.address.name, "bridge");
        m_interface.address.address = config.hostAddress;
        m_interface.preferred = true;
        if (config.turnPort) {
            m_interface.hasTurnServer = true;
            m_interface.turnServer.data1 = 0xB71;
            m_interface.turnServerAddress = config.turnAddress;
            m_interface.turnServerPort = config.turnPort;
            std::snprintf(m_credentials.user, sizeof m_credentials.user, "%s",
                          config.turnUser.c_str());
            m_credentials.userLength = static_cast<uint32_t>(std::strlen(m_credentials.user));
            std::snprintf(m_credentials.password, sizeof m_credentials.password, "%s",
                          config.turnPassword.c_str());
            m_credentials.passwordLength =
                static_cast<uint32_t>(std::strlen(m_credentials.password));
        }
    }
    ~BridgeEnvironment() override { forgetCredentials(); }
    // The endpoint has gone: its TURN password is no longer handed out.
    void forgetCredentials() {
        VnStdLock hold(m_credentialsLock);
        std::memset(&m_credentials, 0, sizeof m_credentials);
        m_interface.hasTurnServer = false;
    }
    uint32_t localInterfaces(RtpLocalInterface* out, uint32_t maximum) override {
        if (maximum == 0) return 0;
        VnStdLock hold(m_credentialsLock);
        out[0] = m_interface;
        return 1;
    }
    bool turnCredentials(const vn_guid&, TurnCredentials* out) override {
        VnStdLock hold(m_credentialsLock);
        if (!m_interface.hasTurnServer) return false;
        *out = m_credentials;
        return true;
    }
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override {}
    void unregisterSession(RtpSessionImplementation*) override {}

private:
    VnStdMutex m_credentialsLock;
    RtpLocalInterface m_interface VN_GUARDED_BY(m_credentialsLock){};
    TurnCredentials m_credentials VN_GUARDED_BY(m_credentialsLock){};
    std::recursive_mutex m_media;
};

// A destroyed session's threads end after destroy() returns and still read
// its environment: an endpoint's environment lives for the process (one per
// endpoint; a bridge makes one).
BridgeEnvironment& lastingEnvironment(const EndpointConfig& config) {
    static VnStdMutex lock;
    static std::vector<std::unique_ptr<BridgeEnvironment>>* kept =
        new std::vector<std::unique_ptr<BridgeEnvironment>>;
    VnStdLock hold(lock);
    kept->push_back(std::make_unique<BridgeEnvironment>(config));
    return *kept->back();
}

class QuietOwner final : public RtpSessionOwner {
public:
    void candidateGatheringRestart(RtpSessionInterface*) override {}
    void candidateGatheringComplete(RtpSessionInterface*) override {}
    void iceComplete(RtpSessionInterface*) override {}
    void lipSyncData(RtpSessionInterface*, const uint8_t*, uint32_t) override {}
};

// The receive media of one session: describes the bridge's side (transport,
// keys, fingerprint) and hands the participant's packets to its decoder (the
// RTP packet itself: a relayed datagram comes with its TURN channel header,
// which no decoder reads).
class BridgeRx final : public RxMedia {
public:
    BridgeRx(RtpSessionRxHost& host, uint64_t decoder, bool video)
        : RxMedia(host, frameworkControlChannel()), m_video(video) {
        setDecoder(decoder);
    }
    mf_object_handle_t packetArrived(const uint8_t* data, size_t length) override {
        const mf_object_handle_t object = RxMedia::packetArrived(data, length);
        m_packets.fetch_add(1, std::memory_order_relaxed);
        m_lastPacket.store(steadyMs(), std::memory_order_relaxed);
        if (object && length <= 0xFFFFFFFFu)
            mf_helper_send_data(object, data, static_cast<uint32_t>(length), true);
        return 0;
    }
    bool isAudio() const override { return !m_video; }
    uint64_t packets() const { return m_packets.load(std::memory_order_relaxed); }
    // Whether a packet came within the last ms milliseconds.
    bool recent(int64_t ms) const {
        return m_packets.load(std::memory_order_relaxed) &&
               steadyMs() - m_lastPacket.load(std::memory_order_relaxed) < ms;
    }
    static int64_t steadyMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    const bool m_video;
    std::atomic<uint64_t> m_packets{0};
    std::atomic<int64_t> m_lastPacket{0};
};

// The rate a video encoder's packets are paced at for a coding rate. The
// pacer sends at 125 % of the rate it is given: at the coding rate itself an
// ordinary picture's packets take most of a picture period to leave and a
// large one queues the next pictures behind it. At 2.5 times the coding rate
// a picture leaves within about a third of a period and bursts are still
// spread.
uint32_t videoPacingRate(uint32_t bitRate) {
    return static_cast<uint32_t>(std::min<uint64_t>(50000000, uint64_t{bitRate} * 5 / 2));
}

// The transmit media of one session: the bridge's encoder for that
// participant; a picture loss or refresh request asks it for a key picture.
class BridgeTx final : public TxMedia {
public:
    BridgeTx(RtpSessionTxHost& host, uint64_t encoder, bool video, uint32_t bitRate)
        : TxMedia(host, frameworkControlChannel()), m_video(video), m_bitRate(bitRate) {
        setEncoder(encoder);
    }
    // The participant's REMB or TMMBR: the encoder keeps under it (and under
    // the bridge's own rate), at least 64 kbit/s.
    void bandwidthLimitReceived(uint32_t bitsPerSecond) override {
        if (m_limit.exchange(bitsPerSecond) == bitsPerSecond || !m_video) return;
        const uint32_t rate = std::max<uint32_t>(64000, std::min(m_bitRate, bitsPerSecond));
        mf_helper_controlf(encoder(), "ratecontrol\nbit_rate %u", static_cast<unsigned>(rate));
        // The rate control message also sets the pacing rate to the coding rate.
        mf_helper_controlf(encoder(), "packet_pacing\nbit_rate %u",
                           static_cast<unsigned>(videoPacingRate(rate)));
    }
    uint32_t limit() const { return m_limit.load(); }
    void refreshRequested() override {
        if (m_video) mf_helper_controlf(encoder(), "control\niframe");
    }
    // The participant's media-control messages (its decoder's hello, usage
    // and pane usage, its compositor's messages): each well-formed one goes
    // to the encoder, which hands the composer what concerns it; a message
    // of a bad length is refused and counted; one of a bad version or cut
    // short is too, and ends the walk (nothing after it can be framed).
    void applicationFeedback(const uint8_t* data, size_t length) override {
        if (!m_video || !data) return;
        vn_media_control_reader reader;
        vn_media_control_reader_init(&reader, data, length);
        for (;;) {
            vn_media_control_message m;
            const vn_media_control_status status = vn_media_control_next(&reader, &m);
            if (status == VN_MEDIA_CONTROL_END) return;
            if (status != VN_MEDIA_CONTROL_MESSAGE) {
                // Zeros to the end are the feedback packet's padding.
                bool padding = true;
                for (size_t i = reader.at; i < length; ++i) padding = padding && data[i] == 0;
                if (!padding) m_refused.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if ((m.known && !m.length_ok) || m.total > 0xFFFFFFFFu) {
                m_refused.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            mf_helper_controlf_data(encoder(), m.bytes, static_cast<uint32_t>(m.total),
                                    "vn_media_control");
        }
    }
    uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }

private:
    const bool m_video;
    const uint32_t m_bitRate;
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint32_t> m_limit{0};
};

// Whether the bridge takes and sends this codec.
bool accepted(const MediaCodec* codec, uint32_t mediaType) {
    switch (codec->kind) {
        case CODEC_OPUS:
        case CODEC_SPEEX:
        case CODEC_PCMU:
        case CODEC_PCMA:
        case CODEC_G722:
        case CODEC_TELEPHONE_EVENT:
            return mediaType == MEDIA_TYPE_AUDIO;
        case CODEC_H264:
            return mediaType == MEDIA_TYPE_VIDEO;
        default:
            return false;
    }
}

struct DescriptionDeleter {
    void operator()(MediaDescription* m) const { MediaDescription::destroy(m); }
};
using Description = std::unique_ptr<MediaDescription, DescriptionDeleter>;

// The dispatcher's decoder and encoder records of one session go to its
// receive and transmit media (statistics, RTCP reports, loss requests).
class LegReports final : public StatusReportSession {
public:
    LegReports(RxMedia* rx, TxMedia* tx) : m_rx(rx), m_tx(tx) {}
    void decoderReport(uint64_t handle, const StatusRecord& record) override {
        m_authenticationDropped.fetch_add(record.decoder.packetsDroppedDecryptionFailed,
                                          std::memory_order_relaxed);
        m_framesDecoded.fetch_add(record.decoder.framesDecoded, std::memory_order_relaxed);
        if (m_rx) m_rx->decoderReport(handle, record);
    }
    uint64_t authenticationDropped() const {
        return m_authenticationDropped.load(std::memory_order_relaxed);
    }
    uint64_t framesDecoded() const { return m_framesDecoded.load(std::memory_order_relaxed); }
    void encoderReport(uint64_t handle, const StatusRecord& record) override {
        if (m_tx) m_tx->encoderReport(handle, record);
    }

private:
    RxMedia* const m_rx;  // the leg's; the routes are removed before they go
    TxMedia* const m_tx;
    std::atomic<uint64_t> m_authenticationDropped{0};
    std::atomic<uint64_t> m_framesDecoded{0};
};

// One participant's RTP session with its receive media and, with the media
// engine, its decoder and encoder (audio: on the mixer's entry `slot`;
// video: the camera section's encoder codes the participant's composer).
struct Leg {
    uint32_t section = 0;
    bool video = false;
    bool camera = false;  // the participant's first video section (later ones: content)
    // The presentation's sender: a second transmit media on the camera
    // section's session (which its camera leg owns), sending only while the
    // participant selected the presentation (streamKey, 0: not).
    bool presentation = false;
    uint32_t streamKey = 0;
    // What a camera leg's encoder codes (its presentation sender's too).
    unsigned payloadType = 0;
    uint32_t bitRate = 0;
    // An audio section after the first: the sound of the participant's
    // share, heard in the mix; the bridge sends nothing on it.
    bool contentSound = false;
    uint64_t compose = 0;
    RtpSessionImplementation* session = nullptr;
    std::unique_ptr<RtpSessionRxHost> rxHost;
    std::unique_ptr<BridgeRx> rx;
    std::unique_ptr<RtpSessionTxHost> txHost;
    std::unique_ptr<BridgeTx> tx;
    std::unique_ptr<LegReports> reports;
    uint64_t decoder = 0;
    uint64_t encoder = 0;
    int slot = -1;
    bool barrierSent = false;    // the encoder has its keys, then the barrier
    bool routed = false;         // its packets go to the session
    bool decoderRouted = false;  // a video decoder's media-control messages go out
};

// A pane the bridge has made in a receiver's composer: fed by that
// decoder's output, with that configuration.
struct PaneState {
    uint64_t decoder = 0;
    uint8_t output = 0;
    uint32_t uid = 0;
    bool content = false;
    bool main = false;
    std::string configuration;
};

// A participant's place in the conference's video.
struct Seat {
    int index = -1;
    uint32_t uid = 0;
};

// The answer's security: DTLS (the role the offer leaves us, our fingerprint)
// when the offer has a fingerprint, else the SDES key of ours whose suite the
// offer names first, under the offer's tag.
void chooseSecurity(RtpBlock& answer, const RtpBlock& offer) {
    if (offer.fingerprintHash != FINGERPRINT_NONE) {
        answer.setupRole = offer.setupRole == SETUP_PASSIVE ? SETUP_ACTIVE : SETUP_PASSIVE;
        std::memset(answer.crypto, 0, sizeof answer.crypto);
        answer.cryptoCount = 0;
        return;
    }
    answer.fingerprintHash = FINGERPRINT_NONE;
    std::memset(answer.fingerprint, 0, sizeof answer.fingerprint);
    answer.setupRole = SETUP_UNSET;
    CryptoAttribute chosen{};
    bool found = false;
    for (uint32_t i = 0; i < offer.cryptoCount && i < MEDIA_MAX_CRYPTO && !found; ++i) {
        for (uint32_t j = 0; j < answer.cryptoCount && j < MEDIA_MAX_CRYPTO; ++j) {
            if (answer.crypto[j].suite != offer.crypto[i].suite) continue;
            chosen = answer.crypto[j];
            chosen.tag = offer.crypto[i].tag;
            found = true;
            break;
        }
    }
    std::memset(answer.crypto, 0, sizeof answer.crypto);
    answer.cryptoCount = 0;
    if (found) {
        answer.crypto[0] = chosen;
        answer.cryptoCount = 1;
    }
    std::memset(&chosen, 0, sizeof chosen);
}

// With relayedOnly, the TURN server's candidates alone, the first of them
// as the connection address.
void keepRelayedOnly(MediaDescription* m) {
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

// The first codec of the answer that carries media (not telephone events).
const MediaCodec* mediaCodec(const MediaDescription* d) {
    for (const MediaCodec* c = MediaDescription::getCodecs(d); c; c = c->next) {
        if (c->kind != CODEC_TELEPHONE_EVENT) return c;
    }
    return nullptr;
}

constexpr int kMixerSlots = 32;
constexpr int kRate = 48000;
constexpr int kBotToneSeconds = 30;

// A mono 16-bit WAV image of a sine at hz with that peak lasting seconds.
std::vector<uint8_t> toneWav(double hz, int peak, int seconds) {
    const uint32_t count = static_cast<uint32_t>(kRate * seconds);
    std::vector<uint8_t> file(44 + 2 * static_cast<size_t>(count));
    auto put = [&](size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(&file[0], "RIFF", 4);
    put(4, 36 + 2 * count, 4);
    std::memcpy(&file[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, kRate, 4);
    put(28, kRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&file[36], "data", 4);
    put(40, 2 * count, 4);
    for (uint32_t i = 0; i < count; ++i) {
        const double v = peak * std::sin(2 * M_PI * hz * i / kRate);
        put(44 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
    }
    return file;
}

// A bot: its tone played by an audio streamer into its mixer entry, again
// whenever the tone has run out, and its camera's coded pictures in the
// others' composers.
struct Bot {
    std::string name;
    int slot = -1;
    uint64_t camera = 0;
    uint64_t content = 0;  // while it presents
    uint64_t streamer = 0;
    uint64_t blob = 0;  // the tone playing
    double hz = 0;
    std::chrono::steady_clock::time_point playedAt;
};

class EndpointImplementation final : public Endpoint {
public:
    explicit EndpointImplementation(const EndpointConfig& config)
        : m_config(config), m_environment(lastingEnvironment(config)) {
        if (m_config.media) {
            m_mixer = mf_helper_create("audio_mixer", false);
            mf_helper_controlf(m_mixer, "voice_switching\nmin_switch_time 300\nsensitivity 2");
            m_maintenance = std::thread([this] { maintain(); });
        }
    }
    ~EndpointImplementation() override {
        if (m_maintenance.joinable()) {
            {
                VnStdLock hold(m_mutex);
                m_stopping = true;
            }
            m_wake.notify_all();
            m_maintenance.join();
        }
        std::map<std::string, std::vector<Leg>> all;
        std::vector<Bot> bots;
        {
            VnStdLock hold(m_mutex);
            all.swap(m_participants);
            bots.swap(m_bots);
        }
        for (auto& entry : all) endLegs(entry.second);
        for (Bot& bot : bots) {
            detachVideo({bot.camera, bot.content}, {});
            mf_helper_destroy(bot.camera);
            if (bot.content) mf_helper_destroy(bot.content);
            mf_helper_disconnect_indexed(bot.streamer, 0, m_mixer, static_cast<uint8_t>(bot.slot));
            mf_helper_destroy(bot.streamer);
            mf_helper_controlf(0, "blob_destroy\nhandle %s", std::to_string(bot.blob).c_str());
        }
        if (m_mixer) {
            mf_helper_destroy(m_mixer);
            forgetObject(m_mixer);
        }
        m_environment.forgetCredentials();
    }

    SessionDescription* answer(const std::string& participant,
                               const SessionDescription* offer) override;
    void close(const std::string& participant) override {
        std::vector<Leg> legs;
        {
            VnStdLock hold(m_mutex);
            m_seats.erase(participant);
            m_presentationKeys.erase(participant);
            auto found = m_participants.find(participant);
            if (found == m_participants.end()) return;
            legs.swap(found->second);
            m_participants.erase(found);
        }
        endLegs(legs);
    }
    bool setSendKeys(const std::string& participant, uint32_t audioKey,
                     uint32_t videoKey) override {
        VnStdLock hold(m_mutex);
        auto found = m_participants.find(participant);
        if (found == m_participants.end()) return false;
        m_environment.lockMedia();
        for (Leg& leg : found->second) {
            const uint32_t key = leg.video ? (leg.camera ? videoKey : 0) : audioKey;
            if (leg.tx && key) leg.tx->setStreamKey(key);
        }
        m_environment.unlockMedia();
        return true;
    }
    bool setReceiverDisplay(const std::string& participant,
                            const ReceiverDisplay& display) override {
        VnStdLock hold(m_mutex);
        auto found = m_participants.find(participant);
        if (found == m_participants.end()) return false;
        m_displays[participant] = display;
        for (Leg& leg : found->second) {
            if (leg.compose) sendReceiverDisplay(leg.compose, display);
        }
        return true;
    }
    uint32_t uid(const std::string& participant) override {
        VnStdLock hold(m_mutex);
        auto found = m_uids.find(participant);
        return found == m_uids.end() ? 0 : found->second;
    }
    std::vector<LayoutPane> layout(const std::string& participant) override;
    std::vector<SessionStatus> status() override;
    std::string loudestSpeaker() override {
        VnStdLock hold(m_mutex);
        return loudestLocked();
    }

    bool addBot(const std::string& name, double hz, int peak, uint32_t uid) override;
    bool setBotLevel(const std::string& name, int peak) override;
    bool setBotPresenting(const std::string& name, bool on) override;
    bool setPresentationKey(const std::string& participant, uint32_t key) override;

private:
    bool makeLeg(Leg& leg, const std::string& participant);
    bool makeObjects(Leg& leg, const std::string& participant);
    bool makePresentationLeg(const std::string& participant, const Leg& camera, Leg* out)
        VN_REQUIRES(m_mutex);
    bool waitForCandidates(const Leg& leg);
    MediaDescription* answerSection(Leg& leg, const MediaDescription* offered);
    void startObjects(Leg& leg, const MediaDescription* answer);
    void hearNoOwnShare(const std::vector<Leg>& legs);
    void endLegs(std::vector<Leg>& legs);
    void startAudio(Leg& leg, const MediaDescription* answer);
    void startVideo(Leg& leg, const MediaDescription* answer);
    void startEncoder(const Leg& leg);
    void maintain();
    void maintainLeg(Leg& leg) VN_REQUIRES(m_mutex);
    std::string loudestLocked() VN_REQUIRES(m_mutex);
    void arrangeVideo() VN_REQUIRES(m_mutex);
    void arrangeReceiver(uint64_t compose, int seat, const std::vector<PanePlan>& plan,
                         const std::map<int, uint64_t>& decoders) VN_REQUIRES(m_mutex);
    void arrangeParticipant(const std::string& participant, const Seat& seat,
                            const std::vector<VideoSource>& sources,
                            const std::map<int, uint64_t>& decoders) VN_REQUIRES(m_mutex);
    void detachVideo(const std::vector<uint64_t>& sources, const std::vector<uint64_t>& composes);
    void takeSeat(const std::string& participant) VN_REQUIRES(m_mutex);
    static void sendReceiverDisplay(uint64_t compose, const ReceiverDisplay& display) {
        mf_helper_controlf(compose,
                           "resolution_selection_hint\ndisplay_width %u\ndisplay_height %u\n"
                           "flags %u",
                           static_cast<unsigned>(display.width),
                           static_cast<unsigned>(display.height), display.clientCompose ? 1u : 0u);
    }
    bool uidTaken(uint32_t uid) const VN_REQUIRES(m_mutex);

    const EndpointConfig m_config;
    BridgeEnvironment& m_environment;
    QuietOwner m_owner;
    uint64_t m_mixer = 0;  // the conference's audio mixer (with the media engine)
    VnStdMutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
    std::map<std::string, std::vector<Leg>> m_participants VN_GUARDED_BY(m_mutex);
    // The participant on each mixer entry (empty: free).
    std::string m_slots[kMixerSlots] VN_GUARDED_BY(m_mutex);
    std::vector<Bot> m_bots VN_GUARDED_BY(m_mutex);
    // The video seats of the participants, their uids (kept for good: a
    // participant that comes back has its uid again) and the panes of each
    // receiver's composer (by the composer's handle, then the pane index).
    std::map<std::string, Seat> m_seats VN_GUARDED_BY(m_mutex);
    std::map<std::string, uint32_t> m_uids VN_GUARDED_BY(m_mutex);
    // What each participant's client told of its display (kept across a
    // new offer's sessions).
    std::map<std::string, ReceiverDisplay> m_displays VN_GUARDED_BY(m_mutex);
    // The presentation's key of each participant that receives it apart.
    std::map<std::string, uint32_t> m_presentationKeys VN_GUARDED_BY(m_mutex);
    uint32_t m_nextUid VN_GUARDED_BY(m_mutex) = 1001;
    std::map<uint64_t, std::map<int, PaneState>> m_panes VN_GUARDED_BY(m_mutex);
    std::thread m_maintenance;
};

std::vector<SessionStatus> EndpointImplementation::status() {
    std::vector<SessionStatus> out;
    VnStdLock hold(m_mutex);
    for (auto& [participant, legs] : m_participants) {
        for (Leg& leg : legs) {
            if (leg.presentation) continue;  // its camera leg's session is reported
            SessionStatus s;
            s.participant = participant;
            s.section = leg.section;
            s.video = leg.video;
            s.contentSound = leg.contentSound;
            s.iceComplete = leg.session->iceComplete();
            s.keyed = leg.session->keying() && leg.session->keying()->keysIn();
            s.sending = leg.routed;
            s.strangersDropped = leg.session->strangersDropped();
            s.unprotectedDropped = leg.session->unprotectedDropped();
            s.authenticationDropped = leg.reports ? leg.reports->authenticationDropped() : 0;
            s.framesDecoded = leg.reports ? leg.reports->framesDecoded() : 0;
            s.controlRefused = leg.tx ? leg.tx->refused() : 0;
            s.sendLimit = leg.tx ? leg.tx->limit() : 0;
            s.packetsReceived = leg.rx ? leg.rx->packets() : 0;
            if (leg.rx) {
                const RtpMediaStatistics r = leg.rx->statistics();
                s.receiveBitrate = r.bitrate;
                s.receiveLossPerMille = r.lossPerMille;
            }
            if (leg.tx) {
                const RtpMediaStatistics t = leg.tx->statistics();
                s.sendBitrate = t.bitrate;
                s.sendLossPerMille = t.lossPerMille;
                s.roundTripMs = t.roundTripMs;
            }
            out.push_back(s);
        }
    }
    return out;
}

void EndpointImplementation::endLegs(std::vector<Leg>& legs) {
    // A presentation sender leaves its session before the camera leg that
    // owns the session destroys it.
    std::stable_partition(legs.begin(), legs.end(), [](const Leg& l) { return l.presentation; });
    std::vector<uint64_t> sources, composes;
    for (const Leg& leg : legs) {
        if (leg.video && leg.decoder) sources.push_back(leg.decoder);
        if (leg.compose) composes.push_back(leg.compose);
    }
    detachVideo(sources, composes);
    for (Leg& leg : legs) {
        if (leg.encoder) ClientCore::Media::unregisterDataRoutes(leg.encoder);
        if (leg.decoderRouted) ClientCore::Media::unregisterDataRoutes(leg.decoder);
        if (leg.reports) {
            // Once removed, no record reaches the leg's media.
            if (leg.decoder) statusReportDispatcher().removeDecoderRoute(leg.decoder);
            statusReportDispatcher().removeEncoderRoute(leg.encoder);
            leg.reports.reset();
        }
        if (leg.slot >= 0) {
            mf_helper_disconnect_indexed(leg.decoder, 0, m_mixer, static_cast<uint8_t>(leg.slot));
            if (leg.encoder)
                mf_helper_disconnect_indexed(m_mixer, static_cast<uint8_t>(leg.slot), leg.encoder,
                                             0);
            // The entry's next user is a speaker that hears every share again.
            mf_helper_controlf(m_mixer, "usage_hint\n%s %u",
                               leg.contentSound ? "input_index" : "output_index",
                               static_cast<unsigned>(leg.slot));
            VnStdLock hold(m_mutex);
            m_slots[leg.slot].clear();
        }
        m_environment.lockMedia();
        if (leg.txHost) leg.txHost->unregisterMedia();
        if (leg.rxHost) leg.rxHost->unregisterMedia();
        leg.tx.reset();
        leg.txHost.reset();
        leg.rx.reset();
        leg.rxHost.reset();
        m_environment.unlockMedia();
        if (leg.compose) mf_helper_disconnect(leg.compose, leg.encoder);
        for (uint64_t object : {leg.decoder, leg.compose, leg.encoder}) {
            if (!object) continue;
            mf_helper_destroy(object);
            forgetObject(object);
        }
        if (!leg.presentation) leg.session->destroy();
        leg.session = nullptr;
    }
    legs.clear();
}

bool EndpointImplementation::makeLeg(Leg& leg, const std::string& participant) {
    RtpSessionCreationRecord record;
    record.useIce = 1;
    record.agentFlag = 0;  // the offerer controls
    record.mediaKind = leg.video ? 1 : 0;
    record.transmitBitrateLimit = leg.video ? 2000000 : 0;
    record.owner = &m_owner;
    RtpSessionHooks hooks;
    hooks.environment = &m_environment;
    hooks.makeKeying = makeRtpSessionSecurity({});
    leg.session = RtpSessionImplementation::create(record, &hooks);
    if (!leg.session) return false;
    if (!leg.session->keying() || !leg.session->keying()->engine()) return false;
    return makeObjects(leg, participant);
}

// The receive media (with the engine: on a decoder) and, for audio with the
// engine, the encoder of what the participant hears on a free mixer entry.
bool EndpointImplementation::makeObjects(Leg& leg, const std::string& participant) {
    const bool audio = m_config.media && !leg.video;
    if (audio) {
        VnStdLock hold(m_mutex);
        for (int i = 0; i < kMixerSlots && leg.slot < 0; ++i) {
            if (!m_slots[i].empty()) continue;
            m_slots[i] = participant;
            leg.slot = i;
        }
        if (leg.slot < 0) return false;
    }
    if (audio) {
        leg.decoder = mf_helper_create("audio_decoder", false);
        if (!leg.contentSound) leg.encoder = mf_helper_create("audio_encoder", false);
    } else if (m_config.media && m_config.video) {
        leg.decoder = mf_helper_create("video_decoder", false);
        if (leg.camera) {
            leg.compose = mf_helper_create("video_compose", false);
            leg.encoder = mf_helper_create("video_encoder", false);
        }
    }
    leg.rxHost = std::make_unique<RtpSessionRxHost>(*leg.session);
    leg.rx = std::make_unique<BridgeRx>(*leg.rxHost, leg.decoder, leg.video);
    if (leg.encoder) {
        leg.txHost = std::make_unique<RtpSessionTxHost>(*leg.session);
        leg.tx =
            std::make_unique<BridgeTx>(*leg.txHost, leg.encoder, leg.video, m_config.videoBitRate);
    }
    m_environment.lockMedia();
    bool registered = leg.rxHost->registerMedia(*leg.rx);
    if (registered) leg.rx->receiveUnkeyed();
    // Registering tells the encoder its SSRC.
    if (registered && leg.tx) registered = leg.txHost->registerMedia(*leg.tx);
    m_environment.unlockMedia();
    if (registered && leg.decoder) {
        const StatusRouteKind kind = leg.video ? StatusRouteKind::Video : StatusRouteKind::Audio;
        leg.reports = std::make_unique<LegReports>(leg.rx.get(), leg.tx.get());
        statusReportDispatcher().addDecoderRoute(leg.decoder, kind, leg.reports.get());
        if (leg.encoder)
            statusReportDispatcher().addEncoderRoute(leg.encoder, kind, leg.reports.get());
    }
    return registered;
}

// The presentation's sender of a participant's camera leg, made when the
// participant first selects the presentation (a session without one is as
// before): its own composer and encoder, a second transmit media on the
// camera leg's session, coding as the camera leg's encoder does.
bool EndpointImplementation::makePresentationLeg(const std::string& participant, const Leg& camera,
                                                 Leg* out) {
    if (!camera.session || !camera.payloadType) return false;
    Leg& leg = *out;
    leg.section = camera.section;
    leg.video = true;
    leg.presentation = true;
    leg.session = camera.session;
    leg.payloadType = camera.payloadType;
    leg.bitRate = camera.bitRate;
    leg.compose = mf_helper_create("video_compose", false);
    leg.encoder = mf_helper_create("video_encoder", false);
    leg.txHost = std::make_unique<RtpSessionTxHost>(*leg.session);
    leg.tx = std::make_unique<BridgeTx>(*leg.txHost, leg.encoder, true, m_config.videoBitRate);
    m_environment.lockMedia();
    const bool registered = leg.txHost->registerMedia(*leg.tx);
    if (!registered) {
        // The session's transmit table is full: nothing of it stays.
        leg.tx.reset();
        leg.txHost.reset();
    }
    m_environment.unlockMedia();
    if (!registered) {
        for (uint64_t* object : {&leg.compose, &leg.encoder}) {
            mf_helper_destroy(*object);
            forgetObject(*object);
            *object = 0;
        }
        return false;
    }
    leg.reports = std::make_unique<LegReports>(nullptr, leg.tx.get());
    statusReportDispatcher().addEncoderRoute(leg.encoder, StatusRouteKind::Video,
                                             leg.reports.get());
    startEncoder(leg);
    auto display = m_displays.find(participant);
    if (display != m_displays.end()) sendReceiverDisplay(leg.compose, display->second);
    return true;
}

// The encoder speaks the codec a client's transmit half would choose from
// the answer (the audio engine's best rated one the codec table allows; else
// the answer's first media codec), with telephone events when answered, and
// the participant's entry of the mixer joins its decoder to the mix and the
// mix without it to its encoder.
void EndpointImplementation::startObjects(Leg& leg, const MediaDescription* answer) {
    if (leg.video) {
        startVideo(leg, answer);
    } else {
        startAudio(leg, answer);
    }
}

// The decoder takes the participant's H.264; a camera section's encoder codes
// the participant's composer (whose panes arrangeVideo makes).
void EndpointImplementation::startVideo(Leg& leg, const MediaDescription* answer) {
    const MediaCodec* h264 = MediaDescription::findCodec(answer, CODEC_H264, 90000);
    if (!h264 || !leg.decoder) return;
    leg.payloadType = h264->payloadType;
    mf_helper_controlf(leg.decoder, "configure h264\npayload_type %u", leg.payloadType);
    mf_helper_controlf(leg.decoder, "behaviour\ndecode yes");
    // The participant's own limit (its offer's bandwidth) is kept.
    leg.bitRate = m_config.videoBitRate;
    if (answer->block.rtp.bandwidth)
        leg.bitRate = std::min(leg.bitRate, answer->block.rtp.bandwidth);
    startEncoder(leg);
}

// The leg's composer coded by its encoder in the payload type and at the
// bit rate the leg has.
void EndpointImplementation::startEncoder(const Leg& leg) {
    if (!leg.encoder || !leg.compose || !leg.payloadType) return;
    const unsigned payloadType = leg.payloadType;
    const uint32_t bitRate = leg.bitRate;
    mf_helper_controlf(leg.encoder, "configure h264\npayload_type %u\nbit_rate %u", payloadType,
                       static_cast<unsigned>(bitRate));
    // The configure message paces at the coding rate; see videoPacingRate.
    mf_helper_controlf(leg.encoder, "packet_pacing\nbit_rate %u",
                       static_cast<unsigned>(videoPacingRate(bitRate)));
    mf_helper_controlf(leg.compose, "usage_hint\nserver_encoder");
    if (m_config.composeWidth && m_config.composeHeight) {
        // One choice: the set size, every picture period.
        mf_helper_controlf(leg.compose, "resolution reset");
        mf_helper_controlf(leg.compose, "resolution add_choice\nwidth %u\nheight %u\nmpi 1",
                           static_cast<unsigned>(m_config.composeWidth),
                           static_cast<unsigned>(m_config.composeHeight));
    }
    mf_helper_connect(leg.compose, leg.encoder);
}

void EndpointImplementation::startAudio(Leg& leg, const MediaDescription* answer) {
    if (leg.contentSound && leg.decoder && leg.slot >= 0) {
        // A share's sound is no speaker. It is mixed apart from the voices
        // (a peer entry of the mixer), so that its sharer, whose entry the
        // answer makes a peer listener, hears the voices without it. The hint
        // follows the connection: the mixer drops an entry nothing connects
        // at its next run, and a hint given before would go with it.
        const uint8_t slot = static_cast<uint8_t>(leg.slot);
        mf_helper_connect_indexed(leg.decoder, 0, m_mixer, slot);
        mf_helper_controlf(m_mixer,
                           "usage_hint\ninput_index %u\nis_peer\nexclude_from_loudest_speaker",
                           static_cast<unsigned>(slot));
        return;
    }
    if (!leg.encoder || leg.slot < 0) return;
    const AudioSendCodecChoice choice = chooseAudioSendCodec(answer, audioCodecs(), 0, 0, 0);
    const MediaCodec* codec =
        choice.codec && choice.engineName[0] ? choice.codec : mediaCodec(answer);
    char name[17] = {};
    if (codec == choice.codec) {
        std::memcpy(name, choice.engineName, sizeof name);
    } else if (!codec || !MediaCodec::getInternalName(codec, name, sizeof name)) {
        return;
    }
    if (!name[0]) return;
    const MediaCodec* events = MediaDescription::findCodec(answer, CODEC_TELEPHONE_EVENT, 8000);
    if (events) {
        mf_helper_controlf(leg.encoder, "configure %s\npayload_type %u\nrfc2833_payload_type %u",
                           name, static_cast<unsigned>(codec->payloadType),
                           static_cast<unsigned>(events->payloadType));
    } else {
        mf_helper_controlf(leg.encoder, "configure %s\npayload_type %u", name,
                           static_cast<unsigned>(codec->payloadType));
    }
    const uint8_t slot = static_cast<uint8_t>(leg.slot);
    mf_helper_connect_indexed(leg.decoder, 0, m_mixer, slot);
    mf_helper_connect_indexed(m_mixer, slot, leg.encoder, 0);
}

// A participant that sends its share's sound listens as a peer of the
// mixer: a peer listener hears the voices alone, so the share's sound (a peer
// entry) is not played back to its sharer, while every other participant
// hears it. (Two sharers with sound at once would not hear each other's
// share; a conference has one presentation at a time.)
void EndpointImplementation::hearNoOwnShare(const std::vector<Leg>& legs) {
    const auto share = std::find_if(legs.begin(), legs.end(), [](const Leg& leg) {
        return leg.contentSound && leg.slot >= 0 && leg.decoder;
    });
    const auto voice = std::find_if(legs.begin(), legs.end(), [](const Leg& leg) {
        return !leg.video && !leg.contentSound && leg.slot >= 0 && leg.encoder;
    });
    if (share == legs.end() || voice == legs.end()) return;
    mf_helper_controlf(m_mixer, "usage_hint\noutput_index %u\nis_peer",
                       static_cast<unsigned>(voice->slot));
}

// Every 20 ms: an encoder whose session has its keys programs them and sends
// the barrier; once the barrier is through, its packets go to the session.
void EndpointImplementation::maintain() {
    VnStdUniqueLock hold(m_mutex);
    while (!m_stopping) {
        for (auto& entry : m_participants) {
            for (Leg& leg : entry.second) maintainLeg(leg);
        }
        arrangeVideo();
        const auto now = std::chrono::steady_clock::now();
        for (Bot& bot : m_bots) {
            if (now - bot.playedAt < std::chrono::seconds(kBotToneSeconds)) continue;
            mf_helper_controlf(bot.streamer, "blob_play\nhandle %s",
                               std::to_string(bot.blob).c_str());
            bot.playedAt = now;
        }
        m_wake.wait_for(hold.native(), std::chrono::milliseconds(20));
    }
}

void EndpointImplementation::maintainLeg(Leg& leg) {
    if (leg.video && leg.decoder && !leg.decoderRouted && leg.session->iceComplete() &&
        leg.session->keying()->keysIn()) {
        // The decoder's hello, refresh and usage messages go to the participant.
        ClientCore::Media::registerDataRoute(leg.decoder, leg.session);
        leg.decoderRouted = true;
    }
    if (leg.presentation && !leg.streamKey) {
        // Not selected (any more): nothing of it goes out.
        if (leg.routed) ClientCore::Media::unregisterDataRoutes(leg.encoder);
        leg.routed = false;
        return;
    }
    if (!leg.encoder || leg.routed) return;
    if (!leg.barrierSent) {
        if (!leg.session->iceComplete() || !leg.session->keying()->keysIn()) return;
        leg.tx->programEncoderSrtp();
        sendKeyBarrier(leg.encoder);
        leg.barrierSent = true;
        return;
    }
    if (!barrierPassed(leg.encoder)) return;
    ClientCore::Media::registerDataRoute(leg.encoder, leg.session);
    leg.routed = true;
}

bool EndpointImplementation::uidTaken(uint32_t uid) const {
    for (const auto& known : m_uids) {
        if (known.second == uid) return true;
    }
    return false;
}

void EndpointImplementation::takeSeat(const std::string& participant) {
    auto known = m_uids.find(participant);
    uint32_t uid = known != m_uids.end() ? known->second : 0;
    while (uid == 0 || (known == m_uids.end() && uidTaken(uid))) uid = m_nextUid++;
    m_uids[participant] = uid;
    bool taken[kVideoSeats] = {};
    for (const auto& entry : m_seats) {
        if (entry.second.index >= 0) taken[entry.second.index] = true;
    }
    Seat seat;
    seat.uid = uid;
    for (int i = 0; i < kVideoSeats && seat.index < 0; ++i) {
        if (!taken[i]) seat.index = i;
    }
    m_seats[participant] = seat;
}

std::string EndpointImplementation::loudestLocked() {
    const int index = m_mixer ? loudestIndex(m_mixer) : -1;
    if (index < 0 || index >= kMixerSlots) return std::string();
    return m_slots[index];
}

// Every 20 ms: each receiver's composer gets the panes its layout asks for
// now (who is in the conference, who speaks loudest, who presents).
void EndpointImplementation::arrangeVideo() {
    const std::string loudest = loudestLocked();
    std::vector<VideoSource> sources;
    std::map<int, uint64_t> decoders;  // by pane index
    for (auto& [participant, legs] : m_participants) {
        auto seat = m_seats.find(participant);
        if (seat == m_seats.end() || seat->second.index < 0) continue;
        for (const Leg& leg : legs) {
            if (!leg.video || !leg.decoder || !leg.rx) continue;
            // Content shows while it comes (the presenter presents).
            if (!leg.camera && !leg.rx->recent(2000)) continue;
            VideoSource source;
            source.uid = seat->second.uid;
            source.seat = seat->second.index;
            source.content = !leg.camera;
            source.loudest = leg.camera && participant == loudest;
            sources.push_back(source);
            decoders[2 * source.seat + (source.content ? 1 : 0)] = leg.decoder;
        }
    }
    for (const Bot& bot : m_bots) {
        auto seat = m_seats.find(bot.name);
        if (!bot.camera || seat == m_seats.end() || seat->second.index < 0) continue;
        VideoSource source;
        source.uid = seat->second.uid;
        source.seat = seat->second.index;
        source.loudest = bot.name == loudest;
        sources.push_back(source);
        decoders[2 * source.seat] = bot.camera;
        if (!bot.content) continue;
        source.content = true;
        source.loudest = false;
        sources.push_back(source);
        decoders[2 * source.seat + 1] = bot.content;
    }
    for (const auto& entry : m_participants) {
        auto seat = m_seats.find(entry.first);
        if (seat == m_seats.end() || seat->second.index < 0) continue;
        arrangeParticipant(entry.first, seat->second, sources, decoders);
    }
}

// A receiver's composers: the camera section's shows the combined picture,
// or the cameras alone while the receiver takes the presentation apart,
// which its presentation sender's composer then shows alone. A picture
// goes to one of the two: the one that gives it up is arranged first.
void EndpointImplementation::arrangeParticipant(const std::string& participant, const Seat& seat,
                                                const std::vector<VideoSource>& sources,
                                                const std::map<int, uint64_t>& decoders) {
    auto key = m_presentationKeys.find(participant);
    const bool apart = key != m_presentationKeys.end() && key->second != 0;
    auto display = m_displays.find(participant);
    const bool composes = display != m_displays.end() && display->second.clientCompose;
    std::vector<Leg*> order;
    for (Leg& leg : m_participants[participant]) {
        if (!leg.compose) continue;
        order.insert(leg.camera == apart ? order.begin() : order.end(), &leg);
    }
    for (Leg* leg : order) {
        std::vector<PanePlan> plan;
        if (leg->camera) {
            plan = planPanes(seat.uid, sources,
                             apart ? PictureKind::CamerasOnly : PictureKind::Combined, composes);
        } else if (apart) {
            plan = planPanes(seat.uid, sources, PictureKind::PresentationOnly);
        }
        arrangeReceiver(leg->compose, seat.index, plan, decoders);
    }
}

void EndpointImplementation::arrangeReceiver(uint64_t compose, int seat,
                                             const std::vector<PanePlan>& plan,
                                             const std::map<int, uint64_t>& decoders) {
    std::map<int, PaneState>& panes = m_panes[compose];
    std::map<int, PaneState> wanted;
    for (const PanePlan& p : plan) {
        PaneState state;
        state.decoder = decoders.at(p.index);
        state.output = static_cast<uint8_t>(seat);
        state.uid = p.uid;
        state.content = p.content;
        state.main = p.main;
        state.configuration = paneConfiguration(p);
        wanted[p.index] = state;
    }
    for (auto it = panes.begin(); it != panes.end();) {
        auto keep = wanted.find(it->first);
        if (keep != wanted.end() && keep->second.decoder == it->second.decoder) {
            ++it;
            continue;
        }
        mf_helper_disconnect_indexed(it->second.decoder, it->second.output, compose,
                                     static_cast<uint8_t>(it->first));
        mf_helper_controlf(compose, "pane destroy\nindex %d", it->first);
        it = panes.erase(it);
    }
    for (auto& [index, state] : wanted) {
        auto have = panes.find(index);
        if (have == panes.end()) {
            mf_helper_controlf(compose, "pane create\nindex %d\n%s", index,
                               state.configuration.c_str());
            mf_helper_controlf(compose, "%s", paneBufferingControl(index).c_str());
            mf_helper_connect_indexed(state.decoder, state.output, compose,
                                      static_cast<uint8_t>(index));
            panes[index] = state;
        } else if (have->second.configuration != state.configuration) {
            mf_helper_controlf(compose, "pane configure\nindex %d\n%s", index,
                               state.configuration.c_str());
            have->second = state;
        }
    }
}

// Before a leaver's objects go: its pictures (decoders, a bot's camera)
// leave every composer, and its composers lose their inputs.
void EndpointImplementation::detachVideo(const std::vector<uint64_t>& sources,
                                         const std::vector<uint64_t>& composes) {
    auto listed = [](const std::vector<uint64_t>& list, uint64_t handle) {
        return std::find(list.begin(), list.end(), handle) != list.end();
    };
    VnStdLock hold(m_mutex);
    for (auto entry = m_panes.begin(); entry != m_panes.end();) {
        const bool own = listed(composes, entry->first);
        std::map<int, PaneState>& panes = entry->second;
        for (auto it = panes.begin(); it != panes.end();) {
            if (!own && !listed(sources, it->second.decoder)) {
                ++it;
                continue;
            }
            mf_helper_disconnect_indexed(it->second.decoder, it->second.output, entry->first,
                                         static_cast<uint8_t>(it->first));
            if (!own) mf_helper_controlf(entry->first, "pane destroy\nindex %d", it->first);
            it = panes.erase(it);
        }
        entry = own ? m_panes.erase(entry) : std::next(entry);
    }
}

std::vector<LayoutPane> EndpointImplementation::layout(const std::string& participant) {
    std::vector<LayoutPane> out;
    VnStdLock hold(m_mutex);
    auto found = m_participants.find(participant);
    if (found == m_participants.end()) return out;
    for (const Leg& leg : found->second) {
        // The composed picture's (not the presentation's).
        auto panes = leg.compose && !leg.presentation ? m_panes.find(leg.compose) : m_panes.end();
        if (panes == m_panes.end()) continue;
        for (const auto& entry : panes->second) {
            LayoutPane pane;
            pane.uid = entry.second.uid;
            pane.content = entry.second.content;
            pane.main = entry.second.main;
            out.insert(pane.main ? out.begin() : out.end(), pane);
        }
    }
    return out;
}

// A streamer plays its tone to the end before it takes another: the bot's
// mixer entry gets a new streamer playing the new tone (under the bot's
// other blob handle), and the old one and its tone go.
bool EndpointImplementation::setBotLevel(const std::string& name, int peak) {
    if (peak <= 0 || peak > 32767) return false;
    VnStdLock hold(m_mutex);
    for (Bot& bot : m_bots) {
        if (bot.name != name) continue;
        const uint64_t blob = bot.blob ^ 0x10000u;
        const std::string handle = std::to_string(blob);
        const std::vector<uint8_t> wav = toneWav(bot.hz, peak, kBotToneSeconds);
        mf_helper_controlf_data(0, wav.data(), static_cast<uint32_t>(wav.size()),
                                "blob_upload\nhandle %s\nformat audio_wav", handle.c_str());
        const uint64_t streamer = mf_helper_create("audio_streamer", false);
        mf_helper_controlf(streamer, "comfort_noise\nenabled no");
        const uint8_t slot = static_cast<uint8_t>(bot.slot);
        mf_helper_disconnect_indexed(bot.streamer, 0, m_mixer, slot);
        mf_helper_connect_indexed(streamer, 0, m_mixer, slot);
        mf_helper_controlf(streamer, "blob_play\nhandle %s", handle.c_str());
        mf_helper_destroy(bot.streamer);
        mf_helper_controlf(0, "blob_destroy\nhandle %s", std::to_string(bot.blob).c_str());
        bot.streamer = streamer;
        bot.blob = blob;
        bot.playedAt = std::chrono::steady_clock::now();
        return true;
    }
    return false;
}

bool EndpointImplementation::setBotPresenting(const std::string& name, bool on) {
    uint64_t ended = 0;
    {
        VnStdLock hold(m_mutex);
        auto bot = std::find_if(m_bots.begin(), m_bots.end(),
                                [&](const Bot& b) { return b.name == name; });
        auto seat = m_seats.find(name);
        if (bot == m_bots.end() || seat == m_seats.end() || seat->second.index < 0 ||
            seat->second.index >= kBotContentSeats)
            return false;
        if (on && !bot->content) {
            bot->content = mf_helper_create(kBotCameraType, false);
            mf_helper_controlf(bot->content, "configure\ncode_base %u\nwidth 176\nheight 144",
                               static_cast<unsigned>(botContentCodeBase(seat->second.index)));
        } else if (!on) {
            std::swap(ended, bot->content);
        }
    }
    if (ended) {
        detachVideo({ended}, {});
        mf_helper_destroy(ended);
    }
    return true;
}

bool EndpointImplementation::setPresentationKey(const std::string& participant, uint32_t key) {
    VnStdLock hold(m_mutex);
    auto found = m_participants.find(participant);
    if (found == m_participants.end()) return false;
    m_presentationKeys[participant] = key;
    std::vector<Leg>& legs = found->second;
    const bool made =
        std::any_of(legs.begin(), legs.end(), [](const Leg& l) { return l.presentation; });
    auto camera = std::find_if(legs.begin(), legs.end(), [](const Leg& l) { return l.compose; });
    if (key && !made && camera != legs.end()) {
        Leg leg;
        if (makePresentationLeg(participant, *camera, &leg)) legs.push_back(std::move(leg));
    }
    m_environment.lockMedia();
    for (Leg& leg : legs) {
        if (!leg.presentation) continue;
        leg.streamKey = key;
        if (key && leg.tx) leg.tx->setStreamKey(key);
    }
    m_environment.unlockMedia();
    return true;
}

bool EndpointImplementation::addBot(const std::string& name, double hz, int peak, uint32_t uid) {
    if (!m_mixer || name.empty() || peak <= 0 || peak > 32767) return false;
    Bot bot;
    bot.name = name;
    {
        VnStdLock hold(m_mutex);
        if (m_participants.count(name)) return false;
        for (const Bot& other : m_bots) {
            if (other.name == name) return false;
        }
        if (uid != 0 && uidTaken(uid)) return false;
        for (int i = 0; i < kMixerSlots && bot.slot < 0; ++i) {
            if (!m_slots[i].empty()) continue;
            m_slots[i] = name;
            bot.slot = i;
        }
        if (bot.slot >= 0 && uid != 0) m_uids[name] = uid;
    }
    if (bot.slot < 0) return false;
    int seat = -1;
    {
        VnStdLock hold(m_mutex);
        takeSeat(name);
        seat = m_seats[name].index;
    }
    if (seat >= 0) {
        bot.camera = mf_helper_create(kBotCameraType, false);
        mf_helper_controlf(bot.camera, "configure\ncode_base %u\nwidth 176\nheight 144",
                           static_cast<unsigned>(botCodeBase(seat)));
    }
    bot.streamer = mf_helper_create("audio_streamer", false);
    mf_helper_controlf(bot.streamer, "comfort_noise\nenabled no");
    // Blob handles are the bridge's own range, one per mixer entry.
    bot.hz = hz;
    bot.blob = 0xB7100000u + static_cast<uint64_t>(bot.slot);
    const std::string handle = std::to_string(bot.blob);
    const std::vector<uint8_t> wav = toneWav(hz, peak, kBotToneSeconds);
    mf_helper_controlf_data(0, wav.data(), static_cast<uint32_t>(wav.size()),
                            "blob_upload\nhandle %s\nformat audio_wav", handle.c_str());
    mf_helper_connect_indexed(bot.streamer, 0, m_mixer, static_cast<uint8_t>(bot.slot));
    mf_helper_controlf(bot.streamer, "blob_play\nhandle %s", handle.c_str());
    bot.playedAt = std::chrono::steady_clock::now();
    VnStdLock hold(m_mutex);
    m_bots.push_back(bot);
    return true;
}

bool EndpointImplementation::waitForCandidates(const Leg& leg) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.gatheringTimeoutMs);
    for (;;) {
        bool all = true;
        for (bool isMedia : {true, false}) {
            Ice::Candidate list[Ice::MAX_CANDIDATES];
            const uint32_t count =
                leg.session->localCandidates(isMedia, list, Ice::MAX_CANDIDATES, nullptr, nullptr);
            bool usable = false;
            for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i)
                usable = usable || !m_config.relayedOnly || list[i].type == Ice::CANDIDATE_RELAYED;
            all = all && usable;
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

MediaDescription* EndpointImplementation::answerSection(Leg& leg, const MediaDescription* offered) {
    Description d(leg.rx->createLocalMediaDescription(true));
    if (!d) return nullptr;
    if (m_config.relayedOnly) keepRelayedOnly(d.get());
    d->mediaType = offered->mediaType;
    std::memcpy(d->label, offered->label, sizeof d->label);
    std::memcpy(d->mid, offered->mid, sizeof d->mid);
    for (const MediaCodec* c = MediaDescription::getCodecs(offered); c; c = c->next) {
        if (!accepted(c, offered->mediaType)) continue;
        MediaCodec* copy = MediaCodec::clone(c);
        if (copy && !MediaDescription::addCodec(d.get(), copy)) MediaCodec::destroy(copy);
    }
    RtpBlock& rtp = d->block.rtp;
    const RtpBlock& theirs = offered->block.rtp;
    chooseSecurity(rtp, theirs);
    rtp.receive = theirs.send ? 1 : 0;
    // The bridge sends the composed picture (and the presentation) on the
    // camera section, and the mix on the first audio section.
    rtp.send = theirs.receive && (leg.video ? leg.camera : !leg.contentSound) ? 1 : 0;
    rtp.rtcpReducedSize = theirs.rtcpReducedSize;
    rtp.bandwidth = theirs.bandwidth;
    m_environment.lockMedia();
    leg.session->setLocalMediaDescription(d.get());
    leg.session->setRemoteMediaDescription(offered);
    m_environment.unlockMedia();
    startObjects(leg, d.get());
    return d.release();
}

// A section the bridge does not take: the offer's kind with port 0.
MediaDescription* rejected(const MediaDescription* offered) {
    MediaDescription* d = MediaDescription::create();
    if (!d) return nullptr;
    MediaDescription::setMediaKind(d, MediaDescription::getMediaKind(offered));
    d->mediaType = offered->mediaType;
    std::memcpy(d->label, offered->label, sizeof d->label);
    std::memcpy(d->mid, offered->mid, sizeof d->mid);
    d->port = 0;
    return d;
}

bool takes(const MediaDescription* offered) {
    if (MediaDescription::getMediaKind(offered) != MEDIA_KIND_RTP || offered->port == 0)
        return false;
    for (const MediaCodec* c = MediaDescription::getCodecs(offered); c; c = c->next) {
        if (accepted(c, offered->mediaType)) return true;
    }
    return false;
}

SessionDescription* EndpointImplementation::answer(const std::string& participant,
                                                   const SessionDescription* offer) {
    close(participant);
    if (!offer) return nullptr;
    std::vector<Leg> legs;
    uint32_t section = 0;
    bool cameraTaken = false, audioTaken = false;
    for (const MediaDescription* m = offer->media; m; m = m->next, ++section) {
        if (!takes(m)) continue;
        Leg leg;
        leg.section = section;
        leg.video = m->mediaType == MEDIA_TYPE_VIDEO;
        leg.camera = leg.video && !cameraTaken;
        cameraTaken = cameraTaken || leg.camera;
        leg.contentSound = !leg.video && audioTaken;
        audioTaken = audioTaken || !leg.video;
        const bool made = makeLeg(leg, participant);
        legs.push_back(std::move(leg));
        if (!made) {
            endLegs(legs);
            return nullptr;
        }
    }
    for (const Leg& leg : legs) {
        if (!waitForCandidates(leg)) {
            endLegs(legs);
            return nullptr;
        }
    }
    if (legs.empty()) return nullptr;
    SessionDescription* out = SessionDescription::create();
    if (!out) {
        endLegs(legs);
        return nullptr;
    }
    std::snprintf(out->originUserName, sizeof out->originUserName, "bridge");
    out->originSessionId = offer->originSessionId;
    out->originSessionVersion = 1;
    out->originAddress = m_config.hostAddress;
    std::snprintf(out->sessionName, sizeof out->sessionName, "conference");
    section = 0;
    size_t next = 0;
    for (const MediaDescription* m = offer->media; m; m = m->next, ++section) {
        MediaDescription* d = nullptr;
        Leg* answered =
            next < legs.size() && legs[next].section == section ? &legs[next++] : nullptr;
        d = answered ? answerSection(*answered, m) : rejected(m);
        if (!d || !SessionDescription::addMedia(out, d)) {
            MediaDescription::destroy(d);
            SessionDescription::destroy(out);
            endLegs(legs);
            return nullptr;
        }
    }
    hearNoOwnShare(legs);
    VnStdLock hold(m_mutex);
    m_participants[participant] = std::move(legs);
    takeSeat(participant);
    auto display = m_displays.find(participant);
    if (display != m_displays.end()) {
        for (Leg& leg : m_participants[participant]) {
            if (leg.compose) sendReceiverDisplay(leg.compose, display->second);
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<Endpoint> Endpoint::create(const EndpointConfig& config) {
    EndpointConfig c = config;
    if (!ip_address_is_valid(&c.hostAddress))
        c.hostAddress = network_interface_first_non_loopback_ipv4();
    if (!ip_address_is_valid(&c.hostAddress)) return nullptr;
    if (!Ice::initialise(nullptr)) return nullptr;  // once per process; later calls answer true
    if (c.media && !mediaEngineStarted()) return nullptr;
    return std::make_unique<EndpointImplementation>(c);
}

bool parseComposeSize(const std::string& text, EndpointConfig* config) {
    unsigned width = 0, height = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%ux%u%c", &width, &height, &end) != 2) return false;
    const auto fits = [](unsigned v) { return v >= 16 && v <= 4096 && v % 2 == 0; };
    if (!fits(width) || !fits(height)) return false;
    config->composeWidth = static_cast<uint16_t>(width);
    config->composeHeight = static_cast<uint16_t>(height);
    return true;
}

}  // namespace Media
}  // namespace BridgeSim
