// The bridge's video: three clients (each a client-layer RTP session with the
// framework's H.264 encoder fed coded test pictures and its decoder, as a
// client's receive half has them) join one conference through the bridge's
// media endpoint on the machine's own address. Each receives one composed
// picture whose layout information names the other two participants'
// uids; the decoder's pane outputs cut each participant's pane out by its
// uid, and the pane's frame codes are its sender's, at a PSNR of at least
// 30 dB. A participant that leaves is gone from the others' layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_core/media/media.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"
#include "client_core/media/rtp_session/rtp_session_security.h"
#include "client_core/media/rtp_session_keying/keying.h"
#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/session_description/media_codec.h"
#include "common/session_description/session_description.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "media/media_common/include/vn_media_control.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/testing/mf_test_video_consumer.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/media-peer/peer_analysis.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace ClientCore::Media;
using BridgeSim::Media::Endpoint;

// Pictures are painted at this size, and a pane of any other size is scaled back to it before
// matching, so the PSNR figures compare like with like.
constexpr int kWidth = 176, kHeight = 144;  // QCIF: two side by side make CIF
// The whole three-party call (the clients' and the bridge's decoders, the
// bridge's composers and encoders) runs in this one process: under
// ThreadSanitizer, at a fraction of its speed on two processors beside the
// other tests, 30 pictures a second from each client left the bridge
// composing fewer than one a second, so there they send 10.
#if defined(__SANITIZE_THREAD__)
constexpr int kPicturesPerSecond = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kPicturesPerSecond = 10;
#else
constexpr int kPicturesPerSecond = 30;
#endif
#else
constexpr int kPicturesPerSecond = 30;
#endif
// Width of the block of frame codes one participant owns. A code divided by this gives its
// sender's range: bob's codes start at 10000, so 10037 / 10000 = 1. Camera codes take the first
// 5000 of a block and content codes the second 5000, so both fall in the same range.
constexpr uint32_t kCodeSpan = 10000;

// What the client sessions ask of their surroundings: one local interface, no TURN, and the media
// lock. One instance serves the sessions of all the clients, so holding its lock holds it for all
// of them.
class ClientEnvironment final : public RtpSessionEnvironment {
public:
    explicit ClientEnvironment(const IpAddress& host) {
        std::snprintf(m_interface.address.name, sizeof m_interface.address.name, "client");
        m_interface.address.address = host;
        m_interface.preferred = true;
    }
    uint32_t localInterfaces(RtpLocalInterface* out, uint32_t maximum) override {
        // With no room in the caller's array nothing is written and 0 is returned; otherwise one
        // entry is written, however large the array is.
        if (maximum == 0) return 0;
        out[0] = m_interface;
        return 1;
    }
    bool turnCredentials(const vn_guid&, TurnCredentials*) override { return false; }
    void lockMedia() override { m_media.lock(); }
    void unlockMedia() override { m_media.unlock(); }
    void registerSession(RtpSessionImplementation*) override {}
    void unregisterSession(RtpSessionImplementation*) override {}

private:
    RtpLocalInterface m_interface{};
    // Recursive, so a thread that already holds the media lock can take it again, for instance
    // when session code called under lockMedia locks through the environment itself.
    std::recursive_mutex m_media;
};

class Owner final : public RtpSessionOwner {
public:
    void candidateGatheringRestart(RtpSessionInterface*) override {}
    void candidateGatheringComplete(RtpSessionInterface*) override {}
    void iceComplete(RtpSessionInterface*) override {}
    void lipSyncData(RtpSessionInterface*, const uint8_t*, uint32_t) override {}
};

// Receive half of a section. It ties the session's receive host to the decoder handle that
// makeSection created; the handle itself is destroyed in endClient, not here.
class ClientRx final : public RxMedia {
public:
    ClientRx(RtpSessionRxHost& host, uint64_t decoder) : RxMedia(host, frameworkControlChannel()) {
        setDecoder(decoder);
    }
    bool isAudio() const override { return false; }
};

class ClientTx final : public TxMedia {
public:
    ClientTx(RtpSessionTxHost& host, uint64_t encoder) : TxMedia(host, frameworkControlChannel()) {
        setEncoder(encoder);
    }
    // A request for a refresh becomes a text command to the encoder for an intra frame, from which
    // a receiver can start decoding without earlier pictures.
    void refreshRequested() override { mf_helper_controlf(encoder(), "control\niframe"); }
    void applicationFeedback(const uint8_t* data, size_t length) override {
        // Empty feedback is dropped here, so the encoder gets a media-control message only when
        // there are bytes to carry.
        if (data && length)
            mf_helper_controlf_data(encoder(), data, static_cast<uint32_t>(length),
                                    "vn_media_control");
    }
};

// Passes the dispatcher's decoder and encoder reports to the matching half of a section. The
// pointers are borrowed, so endClient takes both routes out of the dispatcher before it destroys
// the halves.
class ClientReports final : public StatusReportSession {
public:
    ClientReports(RxMedia* rx, TxMedia* tx) : m_rx(rx), m_tx(tx) {}
    void decoderReport(uint64_t handle, const StatusRecord& record) override {
        m_rx->decoderReport(handle, record);
    }
    void encoderReport(uint64_t handle, const StatusRecord& record) override {
        m_tx->encoderReport(handle, record);
    }

private:
    RxMedia* const m_rx;
    TxMedia* const m_tx;
};

// What one decoder output received: pictures by sender (frame code range),
// their PSNR, and the layouts' pane uids.
struct Tally {
    // Guards every other field: sinks write them on the framework's threads while the test polls
    // them on its own.
    std::mutex lock;
    // Keyed by code / kCodeSpan, one PSNR for each picture whose code could be read. Filled by
    // pane sinks; a whole-picture sink returns before it gets here, so its map stays empty.
    std::map<uint32_t, std::vector<double>> psnrByRange;
    // Pictures in which no frame code was found. They are kept out of psnrByRange and so do not
    // count towards the pictures a test waits for.
    uint32_t uncoded = 0;
    uint32_t withLayout = 0;
    // A set, so two panes with the same uid, such as a presenter's camera and content, count once.
    std::set<uint32_t> lastUids;
    uint32_t lastMain = 0;      // 0: no single main pane
    int width = 0, height = 0;  // of the last picture
    std::string panes;          // the last layout's panes
};

// A decoder may still hand a sink a picture after the test has disconnected
// it (the framework carries the disconnection out on its own threads): the
// tallies live for the process.
Tally* newTally() {
    static std::mutex lock;
    // A deque keeps the addresses of its elements when it grows at the end, so pointers given out
    // earlier stay valid. It is allocated and never deleted, so no destructor runs on it at
    // process exit while a late picture is still arriving.
    static std::deque<Tally>* all = new std::deque<Tally>;
    std::lock_guard<std::mutex> hold(lock);
    all->emplace_back();
    return &all->back();
}

// The object behind a picture sink. With whole set it records the layout of the composed picture;
// otherwise it takes the picture as one pane, reads its frame code and measures its PSNR. Both
// members are atomic because the test sets them while the framework may already be calling frame.
struct SinkRecord {
    mf_video_input_connection input;
    std::atomic<Tally*> tally{nullptr};
    std::atomic<bool> whole{false};
    static void frame(void* record, void* picture) {
        auto* self = static_cast<SinkRecord*>(record);
        Tally* tally = self->tally.load();
        auto* surface = static_cast<videosurface*>(picture);
        // A sink has no tally until the test gives it one; pictures that come before that are
        // ignored.
        if (!tally || !surface) return;
        {
            std::lock_guard<std::mutex> hold(tally->lock);
            tally->width = surface->width;
            tally->height = surface->height;
            // A picture without layout information leaves the panes of the previous one in place,
            // while width and height follow every picture.
            if (layout_info* li = surface->layout) {
                tally->panes.clear();
                // The loop is bounded by the capacity of the array as well as by the pane count
                // the layout states, so a count larger than the array cannot lead past its end.
                for (int i = 0; i < li->num_panes && i < li->max_panes; ++i) {
                    const layout_pane& p = li->panes[i];
                    tally->panes += std::to_string(p.uid) + ":" + std::to_string(p.x) + "," +
                                    std::to_string(p.y) + "/" + std::to_string(p.w) + "x" +
                                    std::to_string(p.h) + " ";
                }
            }
        }
        if (self->whole.load()) {
            std::set<uint32_t> uids;
            uint32_t main = 0;
            bool mainValid = false;
            if (layout_info* li = surface->layout) {
                for (int i = 0; i < li->num_panes && i < li->max_panes; ++i) {
                    // The uid field means something only when this flag is set, so panes without
                    // it stay out of the set. The text in panes above lists them all the same.
                    if (li->panes[i].flags & LAYOUT_PANE_FLAG_HAS_UID)
                        uids.insert(li->panes[i].uid);
                }
                layout_info_classify(li, &main, &mainValid);
            }
            std::lock_guard<std::mutex> hold(tally->lock);
            // Without layout information the last known uids and main pane are kept, so a test
            // polling them does not see them vanish between two pictures.
            if (!surface->layout) return;
            ++tally->withLayout;
            tally->lastUids = uids;
            // layout_info_classify says through mainValid whether there is a single main pane.
            // Without one, 0 is stored, which no test mistakes for a participant because they
            // compare it with nonzero uids.
            tally->lastMain = mainValid ? main : 0;
            return;
        }
        // A pane the composer scaled (a lone pane fills the picture) is
        // compared at its sender's size.
        videosurface* scaled = nullptr;
        // scaled stays null when the sizes already agree, and the picture is then matched
        // directly. The scaled copy belongs to this function and is destroyed after matching; the
        // surface that was delivered is not destroyed here.
        if (surface->width != kWidth || surface->height != kHeight)
            scaled = videosurface_scale(surface, kWidth, kHeight);
        // Scaling and matching run without the tally's lock, so a test polling the tally waits
        // only for the short update below.
        const MediaPeer::PictureMatch m = MediaPeer::matchPicture(scaled ? scaled : surface);
        if (scaled) videosurface_destroy(scaled);
        std::lock_guard<std::mutex> hold(tally->lock);
        if (m.code < 0) {
            ++tally->uncoded;
            return;
        }
        // The sender is worked out from the picture itself and not from the pane it came in: code
        // 20123 goes under 2, carol's range. A picture shown in the wrong pane therefore appears
        // as a foreign key in that pane's map.
        tally->psnrByRange[static_cast<uint32_t>(m.code) / kCodeSpan].push_back(m.psnrY);
    }
};
constexpr char kSinkType[] = "bridge_test_picture_sink";

// The tests' object types are known before the framework starts (whichever
// test starts it).
const bool kTypesRegistered = [] {
    MfTestClient::registerVideoProducer();
    MfTestClient::VideoConsumerType<SinkRecord>::registerAs(kSinkType);
    return true;
}();

// The record of a sink (objects are made on the framework's threads: waits
// for it).
SinkRecord* sinkOf(mf_object_handle_t object) {
    SinkRecord* record = nullptr;
    (void)TestSupport::waitFor([&] {
        return mf_call_object(
                   mf_helper_framework(), object, kSinkType,
                   [](void* context, void* user) {
                       *static_cast<SinkRecord**>(user) = static_cast<SinkRecord*>(context);
                   },
                   &record) &&
               record != nullptr;
    });
    return record;
}

// Gets the producer behind a handle in the same way as sinkOf. It can also return null; the feeder
// thread skips such an entry.
MfTestClient::VideoProducer* producerOf(mf_object_handle_t object) {
    MfTestClient::VideoProducer* p = nullptr;
    (void)TestSupport::waitFor([&] {
        return mf_call_object(mf_helper_framework(), object, MfTestClient::kVideoProducerType,
                              MfTestClient::VideoProducerDetail::take, &p) &&
               p != nullptr;
    });
    return p;
}

// One participant: its video session, encoder fed by a producer, decoder
// with a whole-picture output and one pane output per other participant.
struct Client {
    std::string name;
    // First frame code of this section. Divided by kCodeSpan it is also the key under which
    // others' tallies hold its pictures.
    uint32_t codeBase = 0;
    RtpSessionImplementation* session = nullptr;
    std::unique_ptr<RtpSessionRxHost> rxHost;
    std::unique_ptr<RtpSessionTxHost> txHost;
    std::unique_ptr<ClientRx> rx;
    std::unique_ptr<ClientTx> tx;
    std::unique_ptr<ClientReports> reports;
    uint64_t decoder = 0, encoder = 0, producer = 0;
    uint64_t wholeSink = 0;
    // A reference to a tally that outlives the client, so a picture arriving after the client is
    // gone still has somewhere to be counted.
    Tally& whole = *newTally();
    std::map<uint32_t, uint64_t> paneSinks;  // by uid
    // Shares its keys with paneSinks: the sink made for a uid writes into the tally stored here
    // under that uid.
    std::map<uint32_t, Tally*> panes;
    MediaDescription* offer = nullptr;
    SessionDescription* description = nullptr;
    // Set once the data routes are registered in startSending, so that endClient removes them only
    // when they exist.
    bool routed = false;
    // A presenter's content section (a section of the same kind, its codes
    // 5000 past the camera's).
    std::unique_ptr<Client> content;
};

// Sets up one bridge endpoint and any number of clients in this process. A test calls join for
// each client, then watchPanes when it needs separate panes, then startSending, and after that
// polls the tallies and the bridge's own layout and status. The uids used by watchPanes come from
// the endpoint, so the joins have to come first.
class BridgeVideoConference : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = network_interface_first_non_loopback_ipv4();
        // A skip here still leads to TearDown. By then there are no clients, no running feeder and
        // no endpoint, and each step there copes with that.
        if (!ip_address_is_valid(&m_host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        // A function-local static runs its initialiser once, so the random source and the sockets
        // are set up a single time however many tests run in the process.
        static const bool initialised = [] {
            vn_random_initialise();
            network_socket_initialise(nullptr, nullptr);
            return true;
        }();
        ASSERT_TRUE(initialised);
        ASSERT_TRUE(kTypesRegistered);
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        ASSERT_TRUE(Ice::initialise(nullptr));
        ASSERT_TRUE(BridgeSim::Media::startMediaEngine(m_host));
        // Created by the first test and never deleted; later tests reuse it, so the sessions of
        // one process share one media lock.
        static ClientEnvironment* const shared = new ClientEnvironment(m_host);
        m_environment = shared;
        BridgeSim::Media::EndpointConfig config;
        config.hostAddress = m_host;
        config.media = true;
        config.videoBitRate = 800000;
        m_endpoint = Endpoint::create(config);
        ASSERT_NE(m_endpoint, nullptr);
    }

    void TearDown() override {
        // The feeder has to end first: it delivers into producers that endClient destroys, and a
        // thread still joinable when the fixture is destroyed would terminate the process.
        m_stop = true;
        if (m_feeder.joinable()) m_feeder.join();
        // The bridge drops all the participants before any client is taken apart, so the two loops
        // must not be merged.
        for (auto& c : m_clients) m_endpoint->close(c->name);
        for (auto& c : m_clients) {
            if (c->content) endClient(*c->content);
            endClient(*c);
        }
        m_endpoint.reset();
    }

    // Every section of every client: cameras, then content.
    std::vector<Client*> sections() {
        std::vector<Client*> out;
        for (auto& c : m_clients) out.push_back(c.get());
        for (auto& c : m_clients) {
            if (c->content) out.push_back(c->content.get());
        }
        return out;
    }

    // Undoes makeSection and startSending for one section, from the outside in: routes and reports
    // first, then the connections, the media halves, the framework objects and last the session
    // they were built on.
    void endClient(Client& c) {
        if (c.routed) {
            unregisterDataRoutes(c.encoder);
            unregisterDataRoutes(c.decoder);
        }
        // Reports for these handles must stop before rx and tx go, because ClientReports calls
        // straight through its pointers to them.
        if (c.reports) {
            statusReportDispatcher().removeDecoderRoute(c.decoder);
            statusReportDispatcher().removeEncoderRoute(c.encoder);
        }
        mf_helper_disconnect(c.producer, c.encoder);
        // Output 0 and input 0 here repeat the pair makeSection used to connect the whole-picture
        // sink.
        mf_helper_disconnect_indexed(c.decoder, 0, c.wholeSink, 0);
        uint8_t output = 1;
        for (auto& entry : c.paneSinks) {
            mf_helper_disconnect_indexed(c.decoder, output++, entry.second, 0);
            mf_helper_destroy(entry.second);
        }
        // Unregistering and destroying the halves happen in one hold of the media lock, so a
        // session working under that lock finds them either registered and alive or gone. The
        // halves go before their hosts because they were constructed with references to them.
        m_environment->lockMedia();
        if (c.txHost) c.txHost->unregisterMedia();
        if (c.rxHost) c.rxHost->unregisterMedia();
        c.tx.reset();
        c.rx.reset();
        c.txHost.reset();
        c.rxHost.reset();
        m_environment->unlockMedia();
        for (uint64_t object : {c.wholeSink, c.producer, c.decoder, c.encoder})
            mf_helper_destroy(object);
        if (c.session) c.session->destroy();
        c.session = nullptr;
        SessionDescription::destroy(c.description);
        c.description = nullptr;
    }

    // A client's objects and offer (with a content section when it
    // presents), answered by the bridge.
    void join(const std::string& name, uint32_t codeBase, bool presents = false) {
        auto c = std::make_unique<Client>();
        c->name = name;
        c->codeBase = codeBase;
        makeSection(*c);
        // A fatal assertion returns only from the function it stands in, so a failure inside
        // makeSection has to be looked for here before its results are used.
        if (HasFatalFailure()) return;
        c->description = SessionDescription::create();
        ASSERT_TRUE(SessionDescription::addMedia(c->description, c->offer));
        if (presents) {
            c->content = std::make_unique<Client>();
            c->content->name = name;
            // The content's codes start in the middle of the presenter's block: for codeBase 0
            // they run from 5000 to 9999, still range 0.
            c->content->codeBase = codeBase + 5000;
            makeSection(*c->content);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(SessionDescription::addMedia(c->description, c->content->offer));
        }
        SessionDescription* answer = m_endpoint->answer(name, c->description);
        ASSERT_NE(answer, nullptr);
        const MediaDescription* m = answer->media;
        // Sections of an answer come in the order of the offer, so walking m in step with camera,
        // then content, pairs each session with its own section. The content pointer is null for a
        // client that does not present.
        for (Client* section : {c.get(), c->content.get()}) {
            if (!section) continue;
            ASSERT_NE(m, nullptr);
            // Port 0 in an answer means that the section was refused.
            ASSERT_NE(m->port, 0);
            m_environment->lockMedia();
            // This side made the offer, so its own description is set first and the bridge's
            // answer second, both in one hold of the media lock.
            section->session->setLocalMediaDescription(section->offer);
            section->session->setRemoteMediaDescription(m);
            m_environment->unlockMedia();
            m = m->next;
        }
        SessionDescription::destroy(answer);
        EXPECT_NE(m_endpoint->uid(name), 0u);
        // Reached only when everything above succeeded, so m_clients holds fully joined clients,
        // in the order of the join calls. Tests rely on that order when they index it.
        m_clients.push_back(std::move(c));
    }

    // One video section: its session, objects and offer.
    void makeSection(Client& client) {
        Client* c = &client;
        RtpSessionCreationRecord record;
        record.useIce = 1;
        record.agentFlag = 1;
        record.mediaKind = 1;
        record.owner = &m_owner;
        RtpSessionHooks hooks;
        hooks.environment = m_environment;
        hooks.makeKeying = makeRtpSessionSecurity({});
        c->session = RtpSessionImplementation::create(record, &hooks);
        ASSERT_NE(c->session, nullptr);
        c->decoder = mf_helper_create("video_decoder", false);
        c->encoder = mf_helper_create("video_encoder", false);
        c->producer = mf_helper_create(MfTestClient::kVideoProducerType, false);
        c->wholeSink = mf_helper_create(kSinkType, false);
        SinkRecord* whole = sinkOf(c->wholeSink);
        ASSERT_NE(whole, nullptr);
        // Set before the tally. The frame callback does nothing until it sees a tally, so it never
        // treats a composed picture as a single pane.
        whole->whole = true;
        whole->tally = &c->whole;
        // The payload type here, the encoder's below and the one of the codec in the offer have to
        // agree: 96 in all three.
        mf_helper_controlf(c->decoder, "configure h264\npayload_type 96");
        mf_helper_controlf(c->decoder, "behaviour\ndecode yes");
        mf_helper_connect_indexed(c->decoder, 0, c->wholeSink, 0);
        mf_helper_controlf(c->encoder, "configure h264\npayload_type 96\nbit_rate 600000");
        mf_helper_connect(c->producer, c->encoder);
        c->rxHost = std::make_unique<RtpSessionRxHost>(*c->session);
        c->txHost = std::make_unique<RtpSessionTxHost>(*c->session);
        c->rx = std::make_unique<ClientRx>(*c->rxHost, c->decoder);
        c->tx = std::make_unique<ClientTx>(*c->txHost, c->encoder);
        m_environment->lockMedia();
        ASSERT_TRUE(c->rxHost->registerMedia(*c->rx));
        c->rx->receiveUnkeyed();
        ASSERT_TRUE(c->txHost->registerMedia(*c->tx));
        m_environment->unlockMedia();
        c->reports = std::make_unique<ClientReports>(c->rx.get(), c->tx.get());
        statusReportDispatcher().addDecoderRoute(c->decoder, StatusRouteKind::Video,
                                                 c->reports.get());
        statusReportDispatcher().addEncoderRoute(c->encoder, StatusRouteKind::Video,
                                                 c->reports.get());
        // The offer is made only after both localCandidates queries return at least one candidate.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            Ice::Candidate list[Ice::MAX_CANDIDATES];
            return c->session->localCandidates(true, list, Ice::MAX_CANDIDATES, nullptr, nullptr) >
                       0 &&
                   c->session->localCandidates(false, list, Ice::MAX_CANDIDATES, nullptr, nullptr) >
                       0;
        }));
        c->offer = c->rx->createLocalMediaDescription(true);
        ASSERT_NE(c->offer, nullptr);
        c->offer->mediaType = MEDIA_TYPE_VIDEO;
        c->offer->block.rtp.send = 1;
        c->offer->block.rtp.receive = 1;
        MediaCodec* h264 = MediaCodec::create(96);
        ASSERT_NE(h264, nullptr);
        MediaCodec::setType(h264, CODEC_H264);
        // The RTP clock of H.264 video. The feeder's timestamps count in the same unit, 90000 to
        // the second.
        h264->clockRate = 90000;
        ASSERT_TRUE(MediaDescription::addCodec(c->offer, h264));
    }

    // Each client's decoder cuts out the panes of the others' uids.
    void watchPanes() {
        for (auto& c : m_clients) {
            uint8_t output = 1;
            for (auto& other : m_clients) {
                if (other == c) continue;
                const uint32_t uid = m_endpoint->uid(other->name);
                c->panes[uid] = newTally();
                const uint64_t sink = mf_helper_create(kSinkType, false);
                SinkRecord* record = sinkOf(sink);
                ASSERT_NE(record, nullptr);
                // The tally is attached before the output is connected, so the first pane picture
                // is already counted.
                record->tally = c->panes[uid];
                c->paneSinks[uid] = sink;
                // The index in this command and the output connected below must be the same
                // number; that is how the pane of this uid reaches this sink.
                mf_helper_controlf(c->decoder, "output_pane\nproducer_index %u\nuid %u",
                                   static_cast<unsigned>(output), static_cast<unsigned>(uid));
                mf_helper_connect_indexed(c->decoder, output++, sink, 0);
            }
        }
    }

    // Once keyed, each client's encoder takes its key and its packets go to
    // its session, with the decoder's messages; then the pictures flow.
    void startSending() {
        for (Client* c : sections()) {
            // Encoders can be given their SRTP key only after ICE has completed and the keys have
            // arrived, so each section is waited for in turn, up to 20 seconds.
            ASSERT_TRUE(TestSupport::waitFor(
                [&] { return c->session->iceComplete() && c->session->keying()->keysIn(); },
                std::chrono::seconds(20)))
                << c->name;
            c->tx->programEncoderSrtp();
            // Sent after the key, and waited for in the next loop. Data routes are registered only
            // once it has passed, so no packet of an encoder is routed to its session before the
            // encoder has dealt with its key.
            BridgeSim::Media::sendKeyBarrier(c->encoder);
        }
        for (Client* c : sections()) {
            ASSERT_TRUE(
                TestSupport::waitFor([&] { return BridgeSim::Media::barrierPassed(c->encoder); },
                                     std::chrono::seconds(20)));
            registerDataRoute(c->encoder, c->session);
            registerDataRoute(c->decoder, c->session);
            c->routed = true;
        }
        std::vector<std::pair<MfTestClient::VideoProducer*, uint32_t>> producers;
        // The lookup may have to wait for the framework, so it is done here on the test's thread.
        // The feeder then gets its own copy of the list, since this one ends with the function.
        for (Client* c : sections()) producers.push_back({producerOf(c->producer), c->codeBase});
        m_feeder = std::thread([this, producers] {
            const auto start = std::chrono::steady_clock::now();
            for (uint32_t frame = 0; !m_stop.load(); ++frame) {
                for (const auto& [producer, base] : producers) {
                    if (!producer) continue;
                    videosurface* s =
                        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
                    if (!s) continue;
                    // The code wraps after 5000 frames, so a long run does not leave its half of
                    // the block: with base 10000, frame 5001 paints 10001 again.
                    MediaPeer::paintCodedPicture(s, base + frame % 5000);
                    // At 30 pictures a second the step is 3000 ticks, so frame 2 is stamped 96000.
                    // The cast makes the product 64 bits wide.
                    s->timestamp =
                        90000 + static_cast<uint64_t>(frame) * (90000 / kPicturesPerSecond);
                    producer->deliver(s);
                    videosurface_destroy(s);
                }
                // Waits for a point counted from the start, not for a fixed pause, so time spent
                // painting does not add up. When the loop is late the call returns at once and the
                // feeder catches up.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(1000000 / kPicturesPerSecond) * (frame + 1));
            }
        });
    }

    // Whether every client's pane of each other participant holds enough
    // coded pictures.
    bool everyPaneHasPictures(size_t enough) {
        for (auto& c : m_clients) {
            for (auto& [uid, tally] : c->panes) {
                std::lock_guard<std::mutex> hold(tally->lock);
                size_t coded = 0;
                for (auto& entry : tally->psnrByRange) coded += entry.second.size();
                if (coded < enough) return false;
            }
        }
        return true;
    }

    // Returns a copy made under the lock, so the caller can compare it while the sink goes on
    // writing.
    std::set<uint32_t> lastLayout(Client& c) {
        std::lock_guard<std::mutex> hold(c.whole.lock);
        return c.whole.lastUids;
    }

    IpAddress m_host{};
    ClientEnvironment* m_environment = nullptr;
    Owner m_owner;
    std::unique_ptr<Endpoint> m_endpoint;
    // Held by pointer so that a Client stays at its address when the vector grows; sections(), and
    // tests that key maps by client, depend on that.
    std::vector<std::unique_ptr<Client>> m_clients;
    std::atomic<bool> m_stop{false};
    std::thread m_feeder;
};

// The cases of what the participants ask of the bridge (control messages,
// a compose size, REMB and TMMBR) are a suite of their own, which ctest runs
// as a process of its own beside the pictures' cases.
class BridgeConferenceControl : public BridgeVideoConference {};

TEST_F(BridgeVideoConference, EachSeesTheOtherTwoInPanesNamedByTheirUids) {
    join("alice", 0);
    join("bob", 10000);
    join("carol", 20000);
    ASSERT_EQ(m_clients.size(), 3u);
    watchPanes();
    startSending();
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return everyPaneHasPictures(20); }, std::chrono::seconds(30)));
    for (auto& c : m_clients) {
        std::set<uint32_t> others;
        for (auto& other : m_clients) {
            if (other != c) others.insert(m_endpoint->uid(other->name));
        }
        EXPECT_EQ(lastLayout(*c), others) << c->name << "'s layout names the other two";
        EXPECT_EQ(m_endpoint->layout(c->name).size(), 2u);
        for (auto& other : m_clients) {
            if (other == c) continue;
            Tally& tally = *c->panes[m_endpoint->uid(other->name)];
            std::lock_guard<std::mutex> hold(tally.lock);
            for (auto& [range, psnr] : tally.psnrByRange) {
                // Every range found in the pane must be the sender's, so one picture from someone
                // else fails the test. For bob's pane the expected key is 10000 / 10000 = 1.
                EXPECT_EQ(range, other->codeBase / kCodeSpan)
                    << c->name << " sees a picture of another in " << other->name << "'s pane";
                if (psnr.empty()) continue;
                std::vector<double> sorted = psnr;
                std::sort(sorted.begin(), sorted.end());
                // The median is judged, not the minimum, so a few poor pictures, such as the first
                // ones after the start, do not decide the result.
                EXPECT_GE(sorted[sorted.size() / 2], 30.0)
                    << c->name << " sees " << other->name << " at a low PSNR; pane " << tally.width
                    << "x" << tally.height << " of " << c->whole.width << "x" << c->whole.height
                    << " " << c->whole.panes;
            }
        }
    }
    // Carol leaves: the others' layouts drop her.
    const uint32_t carol = m_endpoint->uid("carol");
    m_endpoint->close("carol");
    // The first two entries are alice and bob. Carol's client stays in m_clients and is still fed
    // until TearDown; only the bridge's side of her has closed.
    for (size_t i = 0; i < 2; ++i) {
        Client& c = *m_clients[i];
        EXPECT_TRUE(TestSupport::waitFor([&] { return lastLayout(c).count(carol) == 0; },
                                         std::chrono::seconds(10)))
            << c.name << " still sees carol";
        EXPECT_EQ(lastLayout(c).size(), 1u);
        for (const auto& pane : m_endpoint->layout(c.name)) EXPECT_NE(pane.uid, carol);
    }
}

// Media-control messages of bad lengths (usage, pane entries, layout
// information, a backchannel record too long, one cut short) reach the
// bridge in the participant's feedback: each is refused and counted, and
// the pictures go on both ways.
TEST_F(BridgeConferenceControl, ControlMessagesOfBadLengthsAreRefusedAndPicturesGoOn) {
    join("alice", 0);
    join("bob", 10000);
    ASSERT_EQ(m_clients.size(), 2u);
    watchPanes();
    startSending();
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return everyPaneHasPictures(10); }, std::chrono::seconds(30)));
    struct Bad {
        int type;
        size_t payload;
    };
    const std::vector<Bad> bad = {
        {VN_MEDIA_CONTROL_USAGE, 27},
        {VN_MEDIA_CONTROL_PANE_ENTRIES, 0},
        {VN_MEDIA_CONTROL_LAYOUT_INFO, 1},
        {VN_MEDIA_CONTROL_BACKCHANNEL, VN_MEDIA_CONTROL_MAX_BACKCHANNEL + 1},
        {VN_MEDIA_CONTROL_HELLO, 15}};
    for (const Bad& b : bad) {
        uint8_t message[128] = {};
        const std::vector<uint8_t> payload(b.payload, 0x5A);
        // The builder writes the header and a payload of whatever length it is given, so a wrong
        // length reaches the bridge well framed. A return of 0 would mean that no message was
        // built.
        const size_t n =
            vn_media_control_build(message, sizeof message, b.type, payload.data(), payload.size());
        ASSERT_GT(n, 0u);
        m_clients[0]->rx->sendFeedback(message, n);
    }
    // A hello whose header promises more than comes.
    uint8_t cut[12] = {
        VN_MEDIA_CONTROL_VERSION, VN_MEDIA_CONTROL_HELLO, 0, 16, 0, 0, 0, 0, 1, 2, 3, 4};
    m_clients[0]->rx->sendFeedback(cut, sizeof cut);
    // Status can have more than one entry for a participant, so the refusals of all of alice's are
    // added together.
    auto refused = [&] {
        uint64_t total = 0;
        for (const auto& s : m_endpoint->status()) {
            if (s.participant == "alice") total += s.controlRefused;
        }
        return total;
    };
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return refused() >= bad.size() + 1; }, std::chrono::seconds(10)))
        << refused();
    for (const auto& s : m_endpoint->status()) {
        if (s.participant == "bob") {
            // Refusals are counted against the participant that sent the message, so bob, who sent
            // nothing bad, must still be at 0.
            EXPECT_EQ(s.controlRefused, 0u);
        }
    }
    // Both still receive each other's pictures.
    std::map<Client*, size_t> before;
    auto coded = [](Client& c) {
        size_t n = 0;
        for (auto& [uid, tally] : c.panes) {
            std::lock_guard<std::mutex> hold(tally->lock);
            for (auto& entry : tally->psnrByRange) n += entry.second.size();
        }
        return n;
    };
    // The baseline is taken after the refusals have been seen, so the ten further pictures each
    // client must receive show that the media went on after the bad messages.
    for (auto& c : m_clients) before[c.get()] = coded(*c);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            for (auto& c : m_clients) {
                if (coded(*c) < before[c.get()] + 10) return false;
            }
            return true;
        },
        std::chrono::seconds(20)));
    // A lone pane fills the picture: still its sender's, at its quality.
    for (size_t i = 0; i < 2; ++i) {
        Tally& tally = *m_clients[i]->panes.begin()->second;
        std::lock_guard<std::mutex> hold(tally.lock);
        // With two clients, 1 - i is the other one, and each has just one pane: for alice the
        // expected key is bob's range, 1.
        const auto sender = tally.psnrByRange.find(m_clients[1 - i]->codeBase / kCodeSpan);
        ASSERT_NE(sender, tally.psnrByRange.end());
        std::vector<double> sorted = sender->second;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_GE(sorted[sorted.size() / 2], 30.0) << m_clients[i]->name;
        // A misread code may put a picture under a foreign range here, but such ranges must stay
        // rare: with one extra range the sender's needs more than 20 pictures, with two more than
        // 40, and with none a single picture is enough.
        EXPECT_GT(sorted.size(), 20 * (tally.psnrByRange.size() - 1))
            << "hardly a code misread in " << m_clients[i]->name << "'s pane";
    }
}

// One client alone with two bots sees both bots' cameras, each pane with its
// bot's frame codes; the louder bot is the one main pane.
TEST_F(BridgeVideoConference, OneClientSeesTwoBotsTheLouderAsTheMainPane) {
    ASSERT_TRUE(m_endpoint->addBot("bot-a", 700, 4000));
    ASSERT_TRUE(m_endpoint->addBot("bot-b", 1100, 16000));
    join("alice", 0);
    ASSERT_EQ(m_clients.size(), 1u);
    Client& alice = *m_clients[0];
    const uint32_t a = m_endpoint->uid("bot-a"), b = m_endpoint->uid("bot-b");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    uint8_t output = 1;
    // The same wiring as watchPanes, done by hand because that goes through m_clients and the bots
    // exist only in the endpoint.
    for (uint32_t uid : {a, b}) {
        alice.panes[uid] = newTally();
        const uint64_t sink = mf_helper_create(kSinkType, false);
        SinkRecord* record = sinkOf(sink);
        ASSERT_NE(record, nullptr);
        record->tally = alice.panes[uid];
        alice.paneSinks[uid] = sink;
        mf_helper_controlf(alice.decoder, "output_pane\nproducer_index %u\nuid %u",
                           static_cast<unsigned>(output), static_cast<unsigned>(uid));
        mf_helper_connect_indexed(alice.decoder, output++, sink, 0);
    }
    startSending();
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return everyPaneHasPictures(20); }, std::chrono::seconds(30)));
    EXPECT_EQ(lastLayout(alice), (std::set<uint32_t>{a, b}));
    // Waited for separately, since the pictures can be flowing before the choice of the main
    // speaker has settled.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            std::lock_guard<std::mutex> hold(alice.whole.lock);
            return alice.whole.lastMain == b;
        },
        std::chrono::seconds(20)))
        << "the louder bot is the main pane";
    for (uint32_t uid : {a, b}) {
        Tally& tally = *alice.panes[uid];
        std::lock_guard<std::mutex> hold(tally.lock);
        ASSERT_EQ(tally.psnrByRange.size(), 1u) << "one bot's codes in its pane";
        const uint32_t range = tally.psnrByRange.begin()->first;
        // Clients' blocks in these tests lie below 30000, so a bot's pane must show a range of 3
        // or more: 3 * 10000 = 30000 passes, 2 * 10000 does not.
        EXPECT_GE(range * kCodeSpan, 30000u) << "a bot's codes";
        std::vector<double> sorted = tally.psnrByRange.begin()->second;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_GE(sorted[sorted.size() / 2], 30.0)
            << "pane " << tally.width << "x" << tally.height << " " << alice.whole.panes;
    }
}

// A bridge given a compose size sends its pictures at that size, whatever
// the composer would choose for the bit rate.
TEST_F(BridgeConferenceControl, AComposeSizeSetsTheComposedPicturesSize) {
    // The endpoint made by SetUp is replaced before anyone has joined it. TearDown then closes the
    // clients on the new one.
    m_endpoint.reset();
    BridgeSim::Media::EndpointConfig config;
    config.hostAddress = m_host;
    config.media = true;
    config.videoBitRate = 800000;
    ASSERT_TRUE(BridgeSim::Media::parseComposeSize("640x360", &config));
    m_endpoint = Endpoint::create(config);
    ASSERT_NE(m_endpoint, nullptr);
    // Gives alice, the only client, someone to see, so that the bridge has a picture to compose
    // for her.
    ASSERT_TRUE(m_endpoint->addBot("bot-a", 700, 4000));
    join("alice", 0);
    ASSERT_EQ(m_clients.size(), 1u);
    Client& alice = *m_clients[0];
    startSending();
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            std::lock_guard<std::mutex> hold(alice.whole.lock);
            // These are the dimensions of the picture alice's decoder put out, so the size is
            // checked after encoding and decoding and not just in the bridge's configuration.
            return alice.whole.width == 640 && alice.whole.height == 360;
        },
        std::chrono::seconds(30)))
        << alice.whole.width << "x" << alice.whole.height;
}

// A presenter's content reaches the others as the main pane, under the
// presenter's uid and flagged as content, its camera beside it.
TEST_F(BridgeVideoConference, APresentersContentIsTheOthersMainPane) {
    join("alice", 0, true);
    join("bob", 10000);
    join("carol", 20000);
    ASSERT_EQ(m_clients.size(), 3u);
    startSending();
    const uint32_t alice = m_endpoint->uid("alice");
    for (const char* viewer : {"bob", "carol"}) {
        EXPECT_TRUE(TestSupport::waitFor(
            [&] {
                const auto panes = m_endpoint->layout(viewer);
                // Three panes: alice's content, alice's camera and the remaining viewer's camera.
                // The content must come first, be the main one and carry alice's own uid.
                return panes.size() == 3 && panes[0].content && panes[0].main &&
                       panes[0].uid == alice;
            },
            std::chrono::seconds(20)))
            << viewer << " sees alice's content as the main pane";
    }
    // The composed picture itself carries it: one significant pane, alice's.
    for (size_t i = 1; i < 3; ++i) {
        Client& viewer = *m_clients[i];
        EXPECT_TRUE(TestSupport::waitFor(
            [&] {
                std::lock_guard<std::mutex> hold(viewer.whole.lock);
                // lastUids is a set, so alice's two panes give one entry and the other participant
                // the second: 2 uids for 3 panes.
                return viewer.whole.lastMain == alice && viewer.whole.lastUids.size() == 2;
            },
            std::chrono::seconds(20)))
            << viewer.name;
    }
    for (const auto& pane : m_endpoint->layout("alice")) {
        EXPECT_FALSE(pane.content) << "the presenter is not shown its own content";
    }
}

// The main pane follows the loudest speaker: when the quieter bot's tone
// turns louder than the other's, it becomes the main pane of the composed
// picture (the time it took is printed; the wait is generous).
TEST_F(BridgeVideoConference, ASpeakerTurningLouderBecomesTheMainPane) {
    ASSERT_TRUE(m_endpoint->addBot("bot-a", 700, 16000));
    ASSERT_TRUE(m_endpoint->addBot("bot-b", 1100, 3000));
    join("alice", 0);
    ASSERT_EQ(m_clients.size(), 1u);
    Client& alice = *m_clients[0];
    const uint32_t a = m_endpoint->uid("bot-a"), b = m_endpoint->uid("bot-b");
    startSending();
    // Reads the main pane from the layout of the picture alice decoded, so a change counts only
    // once it has come through composing, encoding and decoding.
    auto mainIs = [&](uint32_t uid) {
        std::lock_guard<std::mutex> hold(alice.whole.lock);
        return alice.whole.lastMain == uid;
    };
    ASSERT_TRUE(TestSupport::waitFor([&] { return mainIs(a); }, std::chrono::seconds(20)));
    // Taken before the levels change, so the printed time covers the bridge's decision as well as
    // the picture's way to alice.
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_endpoint->setBotLevel("bot-b", 24000));
    ASSERT_TRUE(m_endpoint->setBotLevel("bot-a", 2000));
    // A name that no bot has is answered with false.
    EXPECT_FALSE(m_endpoint->setBotLevel("nobody", 2000));
    EXPECT_TRUE(TestSupport::waitFor([&] { return mainIs(b); }, std::chrono::seconds(20)));
    std::printf("main pane switched after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - changed)
                                           .count()));
    EXPECT_EQ(m_endpoint->loudestSpeaker(), "bot-b");
}

// A participant's REMB or TMMBR limits what the bridge sends it.
TEST_F(BridgeConferenceControl, TheBridgeFollowsAParticipantsRembAndTmmbr) {
    join("alice", 0);
    join("bob", 10000);
    watchPanes();
    startSending();
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return everyPaneHasPictures(10); }, std::chrono::seconds(30)));
    // Finds the participant's video entry and returns its limit. 0 stands for no limit, and is
    // also what a participant without a video entry gives.
    auto limitOf = [&](const std::string& name) {
        for (const auto& s : m_endpoint->status()) {
            if (s.participant == name && s.video) return s.sendLimit;
        }
        return 0u;
    };
    EXPECT_EQ(limitOf("alice"), 0u);
    Client& alice = *m_clients[0];
    // The report is sent again at each poll, so losing one packet does not fail the test. The
    // inner block releases the RTCP mutex before the status is read.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            {
                VnNamedMutexLock hold(alice.session->rtcpMutex());
                alice.session->rtcp().sendRemb(250000, 0);
            }
            // The REMB's mantissa keeps 18 bits: 249984.
            return limitOf("alice") > 240000u && limitOf("alice") <= 250000u;
        },
        std::chrono::seconds(20)));
    // Alice's limit applies to what she is sent; bob's stream must be untouched by it.
    EXPECT_EQ(limitOf("bob"), 0u);
    // Bob's TMMBR (RFC 5104: its entry names the bridge's stream) does too.
    Client& bob = *m_clients[1];
    // The stream bob receives is the bridge's, so his receive statistics name the SSRC his request
    // has to carry. It is known by now because pictures have already arrived.
    const uint32_t bridgeSsrc = bob.rx->statistics().ssrc;
    ASSERT_NE(bridgeSsrc, 0u);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            {
                // Fields are SSRC, exponent, mantissa and overhead: 80000 * 2^2 = 320000 bit/s.
                // The value is represented exactly, so the limit is compared for equality, unlike
                // the range allowed for the REMB.
                const rtcp_tmmbr_entry entry = {bridgeSsrc, 2, 80000, 40};  // 320 kbit/s
                VnNamedMutexLock hold(bob.session->rtcpMutex());
                bob.session->rtcp().sendTmmbr(bob.session->txSsrc(bob.txHost->source()), &entry, 1);
            }
            return limitOf("bob") == 320000u;
        },
        std::chrono::seconds(20)));
}

}  // namespace
