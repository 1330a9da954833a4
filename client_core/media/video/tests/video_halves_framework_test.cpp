// Assembled: the video halves on the real media framework (the client
// helper's instance) and two real RTP sessions on loopback. A's camera
// stream (video_io over the fake camera "Halves Cam") goes through A's
// compose and H.264 encoder, leaves as SRTP over A's session, arrives at
// B's session, is decoded by B's decoder and comes out of B's bitmapifier.
// Once directly between the sessions, once through a TURN server (coturn)
// only: there every datagram carries a ChannelData header, and the decoder
// must get the packet without it.
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/testing/counted_keying.h"
#include "client_core/media/testing/loopback_environment.h"
#include "client_core/media/video/tests/video_halves_support.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/session_description/media_codec.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/registry/mf_registry.h"
#include "media/media_framework/video_objects/mf_video_io.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/camera/camera_fake.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/test_support/coturn_service.h"
#include "tools/test_support/wait_for.h"

namespace VideoHalvesTest {
namespace {

// Feeds fake camera frames through a sending half on one RTP session and a receiving half on
// another until a decoded picture comes out. machine() sets up one framework and one fake camera
// per process, which both runs share, while each run makes its own sessions and halves. The
// framework hands encoded packets to onData, which sends them on the session that the table in
// routes() holds for that object. HelperFramework fills the table as objects are registered. Keys
// must be in at both ends before sending starts, and the halves are destroyed before their
// sessions.
const camera_backend_mode kModes[] = {{CAMERA_FOURCC_I420, 320, 240, 333333}};

// Stands in for device notification: open() reports failure and wait() returns no event, so the
// one camera added in machine() is the only device the test relies on.
class NoHotswap : public HotswapSource {
public:
    bool open(bool) override { return false; }
    int wait(hotswap_event*) override { return -1; }
    void wake() override {}
};

// The data routes as the media layer keeps them: an object's data goes to
// the session its route names.
struct Routes {
    // Guards the map, which the halves change through HelperFramework while onData reads it from
    // the framework's callback. The session pointers are borrowed, not owned.
    std::mutex lock;
    std::map<uint64_t, RtpSession*> sessions;
};
Routes& routes() {
    // Allocated once and not deleted, so a callback that comes late in process exit still finds a
    // valid table and mutex.
    static Routes* r = new Routes();
    return *r;
}

// Counts packets before the route lookup, so those of an object without a route are included. It
// is not reset between the two runs and serves only the failure message.
std::atomic<int> g_rtp{0};
void onData(mf_object_handle_t object, const char* kind, const void* data, uint32_t length) {
    if (kind && std::strncmp(kind, "RTP", 3) == 0) ++g_rtp;
    RtpSession* session = nullptr;
    {
        // The lock covers the lookup alone. Sending happens after it is released, so a slow send
        // does not hold up threads that register or remove routes.
        std::lock_guard<std::mutex> hold(routes().lock);
        auto it = routes().sessions.find(object);
        if (it != routes().sessions.end()) session = it->second;
    }
    if (!session || !kind) return;
    if (std::strncmp(kind, "RTP", 3) == 0) {
        session->sendMediaPacket(data, length);
    } else if (std::strncmp(kind, "VN_MEDIA_CONTROL", 16) == 0) {
        // The decoder's messages for the far end's encoder travel as RTCP
        // application feedback of that SSRC.
        const char* ssrcText = std::strstr(kind, "Ssrc ");
        if (ssrcText) {
            // Skips the five characters of "Ssrc " and reads the rest as hexadecimal up to the
            // first character that is no hex digit: "Ssrc 1a2b" gives 0x1a2b, or 6699. Without
            // that text in the kind, the message is dropped.
            const uint32_t ssrc = static_cast<uint32_t>(std::strtoul(ssrcText + 5, nullptr, 16));
            session->sendApplicationFeedback(ssrc, data, length);
        }
    }
}

void onStatus(mf_object_handle_t, uint32_t, const char*) {}

struct Machine {
    camera_fake* fake = nullptr;
    int device = -1;
    bool started = false;
};

// The static initialiser runs once, on the first call, so the process-wide framework is not
// initialised again for the second run. The platform with the fake camera is set before the
// framework's objects and its I/O are initialised. The result is kept until the process ends.
Machine& machine() {
    static Machine* m = [] {
        auto* made = new Machine();
        made->fake = camera_fake_create();
        made->device = camera_fake_add_device(made->fake, "Halves Cam", kModes, 1);
        // Static because the platform record holds a pointer to it, which must stay valid after
        // this initialiser returns.
        static camera_backend_ops ops = camera_fake_ops(made->fake);
        mf_video_io_platform platform;
        platform.camera = &ops;
        platform.hotswap = [] { return std::make_unique<NoHotswap>(); };
        mf_video_io_set_platform(platform);
        mf_objects_init();
        media_framework_io_init();
        MemoryAllocatorProvider* allocator = memory_allocator_provider_basic_create(16);
        // A missing allocator or a failed helper start leaves started false, and the test asserts
        // on it before using anything else.
        made->started = allocator && mf_helper_init(allocator, onStatus, onData);
        return made;
    }();
    return *m;
}

// The helper's objects; routes in the table above.
class HelperFramework final : public VideoFramework {
public:
    int control(uint64_t object, const char* text, const void* data, uint32_t length) override {
        return defaultVideoFramework().control(object, text, data, length);
    }
    uint64_t create(const char* type) override { return defaultVideoFramework().create(type); }
    void destroy(uint64_t object) override { defaultVideoFramework().destroy(object); }
    void connect(uint64_t p, uint64_t c) override { defaultVideoFramework().connect(p, c); }
    void disconnect(uint64_t p, uint64_t c) override { defaultVideoFramework().disconnect(p, c); }
    void connectIndexed(uint64_t p, uint8_t pi, uint64_t c, uint8_t ci) override {
        defaultVideoFramework().connectIndexed(p, pi, c, ci);
    }
    void disconnectIndexed(uint64_t p, uint8_t pi, uint64_t c, uint8_t ci) override {
        defaultVideoFramework().disconnectIndexed(p, pi, c, ci);
    }
    videosurface* getSurface(uint64_t b, int64_t t, uint32_t w, uint32_t h) override {
        return defaultVideoFramework().getSurface(b, t, w, h);
    }
    void registerDataRoute(uint64_t object, RtpSession* session) override {
        std::lock_guard<std::mutex> hold(routes().lock);
        // Registering an object again replaces its session, so an object's data goes to one
        // session at a time.
        routes().sessions[object] = session;
    }
    void unregisterDataRoutes(uint64_t object) override {
        std::lock_guard<std::mutex> hold(routes().lock);
        routes().sessions.erase(object);
    }
    // The four status report routes are left empty: this framework passes no encoder or decoder
    // reports on, and the halves have to work without them here.
    void addDecoderRoute(uint64_t, StatusReportSession*) override {}
    void addEncoderRoute(uint64_t, StatusReportSession*) override {}
    void removeDecoderRoute(uint64_t) override {}
    void removeEncoderRoute(uint64_t) override {}
    void print(const char*) override {}
    uint64_t nowMs() override { return defaultVideoFramework().nowMs(); }
};

// A camera source over a video_io object of the helper.
class CameraOnIo final : public MediaSource {
public:
    explicit CameraOnIo(VideoFramework& framework)
        : MediaSource(framework), m_framework(framework) {
        // Only creates the object. The camera is chosen when a consumer attaches and let go when
        // it detaches.
        setSource(framework.create("video_io"));
    }
    void consumerAttached() override {
        // The name must match the one given to camera_fake_add_device in machine(), or the input
        // names a camera that was not added.
        m_framework.control(source(), "input Halves Cam\n", nullptr, 0);
    }
    void consumerDetached() override { m_framework.control(source(), "input_off\n", nullptr, 0); }
    uint64_t handle() const { return source(); }

private:
    VideoFramework& m_framework;
};

// Keeps only the relayed candidates of a description, the first of them as
// its address.
void relayedOnly(MediaDescription* m) {
    for (bool isMedia : {true, false}) {
        IceCandidate* list = isMedia ? m->rtpCandidates : m->rtcpCandidates;
        // A reference, so that the shortened count is written back into the description.
        uint32_t& count = isMedia ? m->rtpCandidateCount : m->rtcpCandidateCount;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count && i < MEDIA_MAX_CANDIDATES; ++i) {
            // Compacts the list in place. kept is never ahead of i, so no entry is overwritten
            // before it is read: with relayed candidates at 1 and 3 of four, they move to 0 and 1
            // and the count becomes 2.
            if (list[i].type == CANDIDATE_RELAY) list[kept++] = list[i];
        }
        count = kept;
    }
    // With no relayed RTP candidate the old address and port stay, which is why the test asserts a
    // count above zero after calling this.
    if (m->rtpCandidateCount) {
        m->address = m->rtpCandidates[0].address;
        m->port = m->rtpCandidates[0].port;
    }
}

bool hasRelayedCandidates(RtpSessionImplementation* session) {
    // Both the RTP and the RTCP component need a relayed candidate; one without it makes the
    // answer false. The test polls this, since candidates are gathered in the background.
    for (bool isMedia : {true, false}) {
        Ice::Candidate all[Ice::MAX_CANDIDATES];
        const uint32_t count =
            session->localCandidates(isMedia, all, Ice::MAX_CANDIDATES, nullptr, nullptr);
        bool found = false;
        // The loop is bounded by the array as well as by the reported count, so a larger count
        // cannot lead past the end of all.
        for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(Ice::MAX_CANDIDATES); ++i)
            found = found || all[i].type == Ice::CANDIDATE_RELAYED;
        if (!found) return false;
    }
    return true;
}

// The parameter is true for the run through the TURN server and false for the direct one.
class VideoHalvesOnTheFramework : public ::testing::TestWithParam<bool> {};

TEST_P(VideoHalvesOnTheFramework, CameraPicturesCrossTwoSessionsIntoTheBitmapifier) {
    const bool relayed = GetParam();
    ASSERT_TRUE(machine().started);
    network_socket_initialise(nullptr, nullptr);
    ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
    ClientMediaTesting::LoopbackEnvironment environment;
    TestSupport::CoturnService turn;
    if (relayed) {
        ASSERT_TRUE(Ice::initialise(nullptr));
        const IpAddress host = network_interface_first_non_loopback_ipv4();
        // The relayed run needs a host address other than loopback; a machine without one skips
        // the run instead of failing it.
        if (!ip_address_is_valid(&host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        ASSERT_TRUE(turn.start()) << turn.error();
        environment.useTurn(host, turn);
    }
    // Each session's keying gets a pointer to this counter, so it has to outlive them. The wait at
    // the end of the test uses it.
    std::atomic<int> freed{0};
    HelperFramework framework;
    RecordingInjection injection;
    CameraOnIo camera(framework);
    FakeSources sources;
    sources.camera = &camera;
    const TxVideoWorld world{&framework, &sources, &injection};

    RtpSessionImplementation* sessions[2] = {};
    for (RtpSessionImplementation*& s : sessions) {
        RtpSessionCreationRecord record;
        record.useIce = relayed ? 1 : 0;
        // The loop variable is a reference to the array element, so its address tells which
        // session this is: A gets 1 and B gets 0.
        record.agentFlag = &s == &sessions[0] ? 1 : 0;
        record.mediaKind = 1;
        record.receiveBandwidth = 1000000;
        record.transmitBitrateLimit = 800000;
        RtpSessionHooks hooks;
        hooks.environment = &environment;
        auto security = makeRtpSessionSecurity({});
        std::atomic<int>* counter = &freed;
        hooks.makeKeying = [security, counter](RtpSessionImplementation& session) {
            return std::make_unique<ClientMediaTesting::CountedKeying>(security(session), counter);
        };
        s = RtpSessionImplementation::create(record, &hooks);
        ASSERT_NE(s, nullptr);
    }
    if (relayed) {
        // The descriptions made below must already contain the relayed candidates, because
        // relayedOnly() removes all others and would leave an empty list.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return hasRelayedCandidates(sessions[0]) && hasRelayedCandidates(sessions[1]); },
            std::chrono::seconds(20)));
    }
    auto tx = std::make_unique<TxVideo>(*sessions[0], nullptr, 0, world);
    auto rx = std::make_unique<RxVideo>(*sessions[1], 0, framework);
    rx->setMultiplexId(0);  // unkeyed
    // The in-call window attaches and asks for YUV 4:2:0 pictures.
    RxVideoDisplay display;
    rx->attachDisplay(&display, 1);
    MediaDescription* offer = rx->createLocalMediaDescription(true);  // B receives
    ASSERT_NE(offer, nullptr);
    // A's transport and keys in its own description.
    auto aReceive = std::make_unique<RxVideo>(*sessions[0], 0, framework);
    // aReceive is there to produce A's description; the pictures are taken from rx on B.
    MediaDescription* answer = aReceive->createLocalMediaDescription(true);
    ASSERT_NE(answer, nullptr);
    if (relayed) {
        relayedOnly(offer);
        relayedOnly(answer);
        ASSERT_GT(offer->rtpCandidateCount, 0u);
        ASSERT_GT(answer->rtpCandidateCount, 0u);
    }
    // The roles must differ: A, whose description is the answer, starts the key exchange and B
    // waits for it. With two passive ends neither would begin.
    answer->block.rtp.setupRole = SETUP_ACTIVE;
    offer->block.rtp.setupRole = SETUP_PASSIVE;
    // Each description is used twice, as the local one of the session it came from and as the
    // remote one of the other.
    sessions[0]->setLocalMediaDescription(answer);
    sessions[1]->setLocalMediaDescription(offer);
    sessions[0]->setRemoteMediaDescription(offer);
    sessions[1]->setRemoteMediaDescription(answer);
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return sessions[0]->keying()->keysIn() && sessions[1]->keying()->keysIn(); },
        std::chrono::seconds(30)));
    // TURN channel numbers begin at 0x4000, so a smaller value means that no channel is bound.
    if (relayed) {
        // Both paths through the server, on a channel.
        EXPECT_GE(sessions[0]->turnChannel(), 0x4000);
        EXPECT_GE(sessions[1]->turnChannel(), 0x4000);
    }
    tx->setSending(true);
    ASSERT_TRUE(tx->settings().started);

    Machine& m = machine();
    uint32_t frame = 0;
    videosurface* picture = nullptr;
    const bool shown = TestSupport::waitFor(
        [&] {
            // Every poll delivers one more frame, so the pipeline keeps getting input until a
            // picture appears. Timestamps advance by 1/30 s, frame 30 being at 1.0 s, although the
            // polls are only about 10 ms apart.
            camera_fake_deliver(m.fake, m.device, frame++ / 30.0, CAMERA_FAKE_FAULT_NONE);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            picture = rx->getSurface(0, 320, 240);
            return picture != nullptr;
        },
        std::chrono::seconds(30));
    // An expectation and not an assertion: a run without a picture must still go through the
    // teardown below.
    EXPECT_TRUE(shown) << frame << " frames delivered, " << g_rtp.load() << " RTP packets sent";
    if (picture) {
        EXPECT_GT(picture->width, 0);
        EXPECT_GT(picture->height, 0);
        // The surface returned by getSurface() belongs to the caller, so the test destroys it.
        videosurface_destroy(picture);
    }

    // Teardown runs from the source of the data to its end. Sending stops first, then the decoder
    // is told to stop decoding and the SRTP state of decoder and encoder is reset while their
    // handles still exist.
    tx->setSending(false);
    framework.control(rx->decoderHandle(), "behaviour\ndecode no", nullptr, 0);
    framework.control(rx->decoderHandle(), "srtp_reset\n", nullptr, 0);
    framework.control(tx->encoderHandle(), "srtp_reset\n", nullptr, 0);
    // The halves were built on references to the sessions, so all three go before the sessions do.
    tx.reset();
    rx.reset();
    aReceive.reset();
    MediaDescription::destroy(offer);
    MediaDescription::destroy(answer);
    // Waits for the sessions to be gone before the test returns, since they still use the
    // environment and the counter, which are locals of this function.
    EXPECT_TRUE(ClientMediaTesting::destroyAndWait({sessions[0], sessions[1]}, freed));
}

INSTANTIATE_TEST_SUITE_P(Paths, VideoHalvesOnTheFramework, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the runs readable names: false becomes "Direct" and true
                             // becomes "Relayed".
                             return std::string(info.param ? "Relayed" : "Direct");
                         });

}  // namespace
}  // namespace VideoHalvesTest
