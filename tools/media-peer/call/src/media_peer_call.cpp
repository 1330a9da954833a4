// One media-peer call (media_peer_call.h): the framework and the media
// layer started as the program starts them, three legs made and offered,
// the media run until both peers have what they wait for, and what was
// measured printed. The descriptions, the received pictures, what a peer
// sends and remote control are parts of their own (call_*.cpp).
#include "tools/media-peer/call/media_peer_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/av_sessions/halves/call_halves.h"
#include "client_core/media/media.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session_factory.h"
#include "client_core/media/rtp_session_keying/keying.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/sources/video_sources.h"
#include "client_core/media/video/tx_video.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/network_interface/network_interface.h"
#include "common/session_description/session_description.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/wav_file/vn_wav_file.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/media_config.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/media-peer/call/bridge_panes.h"
#include "tools/media-peer/call/src/call_internal.h"
#include "tools/media-peer/call/x_content.h"
#include "tools/media-peer/peer_analysis.h"

namespace MediaPeer {

bool waitFor(const std::function<bool()>& condition, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

namespace {

using namespace ClientCore::Media;

// The camera the camera leg's pictures come from (with the video halves),
// installed at start-up.
PeerCamera* g_camera = nullptr;

// ---- one RTP session with its objects ----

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

void makeObjects(Leg& leg, const CallOptions& o) {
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
std::atomic<Leg*> g_legs[4] = {};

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

// The call lasts its seconds, and then until both peers have their pictures
// and tones (at most a minute): each says so with a file in the shared folder, so a
// slow machine lengthens the call instead of failing it.
std::atomic<bool> g_stopAsked{false};  // a "stop" command came

// In a two-peer call with the audio leg on the media layer's halves, enough
// is also a render tap that has held the other's tone clean for a second
// and a half (looked at twice a second: the tap grows through the call).
bool heardEnough(const CallOptions& o, double otherTone) {
    if (o.panes || o.cameraOnly || !o.audioHalves) return true;
    static auto nextLook = std::chrono::steady_clock::time_point{};
    static bool heard = false;
    if (heard || std::chrono::steady_clock::now() < nextLook) return heard;
    nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    heard = cleanToneSeconds(renderTap(), kRate, otherTone, kRate, 20) >= 1.5;
    return heard;
}

// Peer b with --share-sound: the content's sound came for 3 s (150 packets
// of 20 ms), so its recording holds enough to measure.
bool contentSoundEnough(const CallOptions& o) {
    if (o.isA || !o.shareSound) return true;
    Leg* leg = g_legs[3].load();
    return leg && leg->rx && leg->rx->statistics().packets >= 150;
}

void runUntilBothHaveEnough(const CallOptions& o, double otherTone) {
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
        if (long_enough && !said && haveEnoughPictures(o) && heardEnough(o, otherTone) &&
            contentSoundEnough(o)) {
            std::ofstream(mine) << "enough\n";
            said = true;
        }
        if (said && std::ifstream(theirs).good()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("the call ended at its time limit\n");
}

// ---- commands while the call runs ----

std::vector<std::string> g_commandsDone;  // under g_textsLock: what each did, when

// One command line: what it did, or empty for a line it does not know.
std::string runCommand(const std::string& line) {
    int level = -1;
    if (std::sscanf(line.c_str(), "tone-level %d", &level) == 1 && level >= 0 && level <= 32767) {
        setToneLevel(static_cast<int16_t>(level));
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
        if (!enoughMark.empty() && bridgePanesHaveEnough(kEnoughPictures)) {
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

// The content's sound as b received it: the tone played on a's sink; a's
// microphone tone, which must not come a second time this way; b's own
// tone, which a plays on its sink and must leave out of what it shares.
void printContentSound(const CallOptions& o) {
    const std::vector<int16_t> content = readWav(o.out + "/b-content-sound.wav");
    for (double hz : {o.contentTone, 1000.0, o.tone}) {
        if (hz <= 0) continue;
        double sounding = 0;
        const double dominance = soundingToneDominanceDb(content, kRate, hz, kRate, &sounding);
        std::printf("content sound %.0f samples %zu dominance %.1f sounding %.1f clean %.1f\n", hz,
                    content.size(), dominance, sounding,
                    cleanToneSeconds(content, kRate, hz, 0, 20));
    }
}

void printResults(const std::vector<Leg*>& legs, const CallOptions& o, double otherTone) {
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
        std::printf(
            "leg %s ice %s remote %s:%u/%u channel %u keyed %s ssrc %08x early %llu "
            "strangers %llu\n",
            leg->kind, leg->session->iceComplete() ? "yes" : "no", text, media, control,
            leg->session->turnChannel(), leg->keyed ? "yes" : "no", leg->ssrc,
            static_cast<unsigned long long>(leg->session->earlyDropped()),
            static_cast<unsigned long long>(leg->session->strangersDropped()));
    }
    const std::string wav = o.out + "/" + (o.isA ? "a" : "b") + "-audio.wav";
    const std::vector<int16_t> heard = o.audioHalves ? renderTap() : readWav(wav);
    if (o.audioHalves) {
        // The render tap, kept beside the recordings (raw 16-bit, 48 kHz).
        const std::string tap = o.out + "/" + (o.isA ? "a" : "b") + "-tap.raw";
        if (std::FILE* f = std::fopen(tap.c_str(), "wb")) {
            std::fwrite(heard.data(), sizeof(int16_t), heard.size(), f);
            std::fclose(f);
        }
    }
    double sounding = 0;
    const double dominance = soundingToneDominanceDb(heard, kRate, otherTone, kRate, &sounding);
    const double clean = cleanToneSeconds(heard, kRate, otherTone, kRate, 20);
    std::printf("tone heard %.0f samples %zu dominance %.1f sounding %.1f clean %.1f\n", otherTone,
                heard.size(), dominance, sounding, clean);
    if (o.isA && o.strangerTone > 0) {
        std::printf("stranger tone %.0f clean %.1f\n", o.strangerTone,
                    cleanToneSeconds(heard, kRate, o.strangerTone, 0, 10));
    }
    if (!o.isA && o.shareSound) printContentSound(o);
    {
        std::lock_guard<std::mutex> hold(g_textsLock);
        std::printf("events");
        for (int e : g_events) std::printf(" %d", e);
        std::printf("\n");
        for (const std::string& done : g_commandsDone) std::printf("%s\n", done.c_str());
    }
    printPictureTallies();
}

// The media layer's data folder is the call's own, and its configuration
// leaves the pointer out of the shared content (b's pointer moves over it;
// the pictures are compared with what was painted).
void configureMedia(const CallOptions& o) {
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

void startFramework(const CallOptions& o) {
    configureMedia(o);
    if (o.audioHalves)
        prepareMemoryAudio(static_cast<uint32_t>(o.tone), static_cast<int16_t>(o.toneLevel),
                           o.isA && o.shareSound);
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    ipp_audio_install_modules();
    vn_opus_install_modules();
    webrtc_cn_install_module();
    rfc2833_install_module();
    MfTestClient::registerVideoProducer();
    registerPictureSink();
    videosurface_ensure_init();
    setStatusReportHooks({startStatusReportDispatcher, onStatus});
    vn_local_address address{};
    std::snprintf(address.name, sizeof address.name, "host");
    address.address = network_interface_first_non_loopback_ipv4();
    if (o.videoHalves) {
        // The camera source's camera, in place before the sources are made
        // (start-up step 7), which the media layer's video side makes.
        g_camera = PeerCamera::install(o.width, o.height,
                                       (o.isA ? kCodeCameraA : kCodeCameraB) + o.codeBase);
        setFakeCameraPictures(g_camera != nullptr);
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
bool useTurnServer(const CallOptions& o) {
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
void startVideoHalves(Leg& leg, bool camera, const CallOptions& o) {
    leg.keyed = leg.session->keying()->engine()->ready();
    leg.videoHalves->start(leg.sends, o.width, o.height, recordPicture);
    if (o.panes && camera && (!o.stamps.empty() || !o.liveStamps.empty())) {
        if (!o.liveStamps.empty()) openLiveStamps(o.liveStamps);
        stampBridgePanes(stampReceivedPane);
    }
    if (o.panes) {
        keepLowBridgePanes(lowPicturesPrefix());
        markBridgeMainPanes(o.out + "/main-");
        watchBridgePanes(leg.decoder, kCodeContent, o.width, o.height);
    }
    if (camera && leg.sends && g_camera) g_camera->start(stampCameraFrame);
}

int fail(const char* why) {
    std::printf("failed: %s\n", why);
    return 1;
}

// One call: its legs and what goes with them, in the order the stages below
// fill them in.
struct Call {
    explicit Call(const CallOptions& options)
        : o(options),
          audio{"audio", false, !options.cameraOnly},
          camera{"camera", true, options.isA || !options.cameraOnly},
          content{"content", true, options.isA && !options.cameraOnly && options.present},
          contentSound{"content-sound", false, options.isA},
          legs{&audio, &camera, &content},
          reports{LegReports(audio), LegReports(camera), LegReports(content),
                  LegReports(contentSound)} {
        if (options.shareSound) legs.push_back(&contentSound);
    }

    const CallOptions& o;  // runCall's caller's
    IpAddress host{};
    std::unique_ptr<XContent> screen;
    std::unique_ptr<RemotePointer> pointer;
    bool shareScreen = false;
    QuietOwner owner;
    Leg audio, camera, content;
    Leg contentSound;  // with --share-sound: the content's sound, a fourth session
    std::vector<Leg*> legs;
    LegReports reports[4];
    SessionDescription* ours = nullptr;
    SessionDescription* theirs = nullptr;
};

// The process's part: TLS, the framework and its debug commands, the
// display the content is shared from and the TURN server. 0, or the status
// of a failure.
int startUp(Call& call) {
    const CallOptions& o = call.o;
    // The screen-grab source's grab, its window monitor and the transmit
    // half's input injection work on $DISPLAY: the shared one (set before
    // any thread reads the environment).
    if (o.isA && !o.contentDisplay.empty()) setenv("DISPLAY", o.contentDisplay.c_str(), 1);
    vn_random_initialise();
    setPictureRecording(!o.stamps.empty(), o.out + "/" + (o.isA ? "a" : "b"));
    call.host = network_interface_first_non_loopback_ipv4();
    if (!ip_address_is_valid(&call.host)) return fail("no IPv4 address but loopback");
    if (!Ssl::initialise(false, false, nullptr)) return fail("no TLS");
    startFramework(o);
    if (!mf_helper_framework()) return fail("no media framework");
    for (const std::string& command : o.mfDebug) {
        if (!mf_debug(mf_helper_framework(), command.c_str(), printDebugAnswer))
            return fail("framework debug command refused");
    }
    if (o.isA && !o.contentDisplay.empty()) {
        call.screen = std::make_unique<XContent>();
        if (!call.screen->open(o.contentDisplay, o.width, o.height))
            return fail(call.screen->error().c_str());
        call.pointer = std::make_unique<RemotePointer>();
        if (!call.pointer->open(o.contentDisplay)) return fail("no input injection on the display");
    }
    call.shareScreen = call.screen && o.videoHalves;
    if (call.shareScreen) {
        // The user shares the content's window, with its sound when asked.
        setScreenGrabOptions(ScreenGrabOptions{1, call.screen->window(), 0, 0,
                                               o.shareSound ? uint8_t{1} : uint8_t{0}});
    }
    if (o.turnPort && !useTurnServer(o)) return fail("the TURN server was never found reachable");
    return 0;
}

// Each leg's session with its halves, or with its objects on the media
// bases; false when a session could not be made.
bool makeLegs(Call& call) {
    const CallOptions& o = call.o;
    // The video legs on the media layer's halves: the camera, and the
    // content where it is shared from a display (peer a) or received.
    call.camera.onHalves = o.videoHalves;
    call.content.onHalves = o.videoHalves && (call.shareScreen || !o.isA);
    for (size_t i = 0; i < call.legs.size(); ++i) {
        Leg* leg = call.legs[i];
        if (!makeSession(*leg, &call.owner)) return false;
        // The content's sound is sent from the halves (a share's sound)
        // and received on the bases, which record it apart.
        const bool shareSound = leg == &call.contentSound && o.isA && o.audioHalves;
        if ((leg == &call.audio && o.audioHalves) || shareSound) {
            leg->halves = std::make_unique<AudioHalves>(*leg->session, shareSound);
            leg->encoder = leg->halves->encoder();
            leg->decoder = leg->halves->decoder();
            mf_helper_controlf(leg->encoder, "record_rtp %s/%s-%s.rtp", o.out.c_str(),
                               o.isA ? "a" : "b", leg->kind);
            continue;
        }
        if (leg->onHalves) {
            leg->videoHalves = std::make_unique<VideoHalves>(*leg->session, leg == &call.content);
            leg->encoder = leg->videoHalves->encoder();
            leg->decoder = leg->videoHalves->decoder();
            mf_helper_controlf(leg->encoder, "record_rtp %s/%s-%s.rtp", o.out.c_str(),
                               o.isA ? "a" : "b", leg->kind);
            continue;
        }
        makeObjects(*leg, o);
        g_legs[i] = leg;
        const StatusRouteKind kind = leg->video ? StatusRouteKind::Video : StatusRouteKind::Audio;
        statusReportDispatcher().addDecoderRoute(leg->decoder, kind, &call.reports[i]);
        if (leg->encoder)
            statusReportDispatcher().addEncoderRoute(leg->encoder, kind, &call.reports[i]);
    }
    return true;
}

// Once both components of every leg have what they offer: ours goes out,
// theirs comes in and is applied. 0, or the status of a failure.
int offerAndAnswer(Call& call) {
    const CallOptions& o = call.o;
    Ice::Candidate scratch[Ice::MAX_CANDIDATES];
    if (!waitFor(
            [&] {
                for (Leg* leg : call.legs) {
                    for (bool isMedia : {true, false}) {
                        if (!offeredCandidates(*leg, isMedia, o.turnPort != 0, scratch))
                            return false;
                    }
                }
                return true;
            },
            20))
        return fail("no candidates to offer");
    SessionDescription* ours = call.ours = SessionDescription::create();
    std::snprintf(ours->originUserName, sizeof ours->originUserName, "media-peer-%s",
                  o.isA ? "a" : "b");
    ours->originSessionId = o.isA ? 1001 : 2002;
    ours->originSessionVersion = 1;
    ours->originAddress = call.host;
    std::snprintf(ours->sessionName, sizeof ours->sessionName, "call");
    for (Leg* leg : call.legs) SessionDescription::addMedia(ours, describe(*leg, o));
    if (o.receiveEarly) {
        applyThroughFactory(call.legs, ours, nullptr);
        if (call.audio.halves) call.audio.halves->receive();
    }
    if (!tradeDescriptions(o, ours, &call.theirs) || call.theirs->mediaCount != ours->mediaCount)
        return fail("no description from the other peer");
    applyThroughFactory(call.legs, o.receiveEarly ? nullptr : ours, call.theirs);
    const MediaDescription* local = ours->media;
    const MediaDescription* remote = call.theirs->media;
    for (Leg* leg : call.legs) {
        if (!leg->halves && !leg->videoHalves) applyRemote(*leg, local, remote);
        local = local->next;
        remote = remote->next;
    }
    return 0;
}

// Once ICE and the keys are ready (30 s at most): the halves start; the
// bases' encoders carry out their keys before their packets are routed.
void startMedia(Call& call) {
    const CallOptions& o = call.o;
    const bool ready = waitFor(
        [&] {
            for (Leg* leg : call.legs) {
                if (!leg->session->iceComplete() || !leg->session->keying()->engine()->ready())
                    return false;
            }
            return true;
        },
        30);
    std::printf("ready %s\n", ready ? "yes" : "no");
    for (Leg* leg : call.legs) {
        if (leg->halves) {
            leg->keyed = leg->session->keying()->engine()->ready();
            leg->halves->start(!o.cameraOnly);
        } else if (leg->videoHalves) {
            startVideoHalves(*leg, leg == &call.camera, o);
        } else {
            openRoute(*leg);
        }
    }
    for (Leg* leg : call.legs) {
        if (!leg->encoder || !leg->keyed || leg->halves || leg->videoHalves) continue;
        if (waitFor([&] { return leg->barrierPassed.load(); }, 20)) {
            registerDataRoute(leg->encoder, leg->session);
        } else {
            std::printf("%s encoder never carried out its key\n", leg->kind);
        }
    }
}

// The call itself: the tone, the pictures, the digits, remote control and
// the commands, until both peers have enough or the time is up.
void runMedia(Call& call) {
    const CallOptions& o = call.o;
    if (!o.cameraOnly && !call.audio.halves) playTone(call.audio, o);
    std::atomic<bool> stop{false};
    std::vector<Leg*> senders;
    for (Leg* leg : {&call.camera, &call.content}) {
        if (leg->source) senders.push_back(leg);
    }
    std::thread feeder(feedPictures, senders, o, call.screen.get(), call.shareScreen, &stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!o.dtmf.empty()) sendDigits(call.audio, o.dtmf);
    if (o.remoteControl) {
        if (o.isA) {
            controlContent(call.content, o, call.pointer.get());
        } else {
            pointAtContent(call.content, o);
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
}

// The media stops (the recordings end, the WAV files complete), and what
// was measured is printed.
void stopAndReport(Call& call) {
    const CallOptions& o = call.o;
    for (Leg* leg : call.legs) {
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
    stopBridgePanes();
    printResults(call.legs, o, o.isA ? 1500 : 1000);
    printBridgePanes();
    if (!o.stamps.empty()) writeStamps(o.stamps);
    if (o.panes) writeCameraStamps(o.out + "/camera-stamps");
    closeLiveStamps();
}

// The legs' halves and routes go, their sessions with them.
void tearDown(Call& call) {
    for (Leg* leg : call.legs) {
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
    SessionDescription::destroy(call.ours);
    SessionDescription::destroy(call.theirs);
}

}  // namespace

int runCall(const CallOptions& o) {
    Call call(o);
    if (int status = startUp(call)) return status;
    if (!makeLegs(call)) return fail("no RTP session");
    if (int status = offerAndAnswer(call)) return status;
    startMedia(call);
    runMedia(call);
    stopAndReport(call);
    tearDown(call);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace MediaPeer
