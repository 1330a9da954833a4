// A user's client joins the bridge's media over XMPP: the session layer
// desko runs (the call requests, the device list and the account's state
// under the models, the media sessions on the media layer's own factory)
// signs in to prosody, joins a conference of a bridge simulator that is a
// media endpoint with two bots, and takes part with media. Its offer goes to
// the bridge over XMPP and the bridge's answer comes back; ICE and DTLS
// complete; the client selects the bridge's mix and composed picture, which
// the device list names for its participation, and hears both bots' tones
// but not its own, and decodes the composed pictures, whose layout names
// both bots, each pane showing that bot's coded camera (frame code, PSNR);
// the bridge receives the client's audio and camera. Then the bridge
// restarts mid-call.
//
// First: its declarations must not see the models' ClientCore::Xmpp.
#include "client_core/server_lists/requesters.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/client_state/client_state.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/sources/video_sources.h"
#include "client_core/media_sessions/media_session.h"
#include "client_core/models/local_video_source.h"
#include "client_core/models/participant_call_participation.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/resource.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/models/tests/participant_test_fakes.h"
#include "client_core/models/video_stream.h"
#include "client_core/vn_control/vn_control.h"
#include "client_core/xmpp/session_entry.h"
#include "common/text_utils/text_writer.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "media/video/videoutils/videoutils.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/tests/join/client_media_host.h"
#include "tools/media-peer/peer_analysis.h"
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Models = ClientCore::Models;

constexpr int kRate = 48000;
constexpr double kOwnTone = 440;
constexpr double kAnnTone = 700;
constexpr double kBenTone = 1100;
constexpr double kPeerTone = 1500;  // the second client's
constexpr uint32_t kPeerFirstCode = 7000;
constexpr uint32_t kOwnFirstCode = 5000;
// The bots' cameras paint coded test pictures of this size.
constexpr int kBotCameraWidth = 176;
constexpr int kBotCameraHeight = 144;
// The clients' fake cameras send 16:9 pictures (their first mode's size).
constexpr int kClientCameraWidth = 640;
constexpr int kClientCameraHeight = 360;
constexpr auto kDeadline = std::chrono::seconds(30);

const char kConference[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" },
             { "name": "bob", "display": "Bob Baxter" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test" } ]
})";

vn_guid guidOf(const char* t) {
    vn_guid g{};
    vn_guid_from_string(&g, t);
    return g;
}

std::string guidText(const vn_guid& guid) {
    char text[37] = {};
    vn_guid_format(text, &guid);
    return std::string(text, 36);
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class JoinCall : public Models::Testing::Twin<Models::Call> {
public:
    using Models::Testing::Twin<Models::Call>::Twin;
    void processModelEvent() override {
        while (nextEvent()) {
        }
    }
};

class JoinStream : public Models::Testing::Twin<Models::VideoStream> {
public:
    using Models::Testing::Twin<Models::VideoStream>::Twin;
    void processModelEvent() override {
        while (nextEvent()) {
        }
    }
};

// The program's screen grab, as the shell points it: what a share takes
// (and whether its sound goes with it) reaches the media layer.
class GrabServices : public Models::ResourceServices {
public:
    bool sendResourceCreate(const Models::ResourceCreateRequest&,
                            Models::ResourceCreationHandler*) override {
        return false;
    }
    bool sendResourceModify(const vn_guid&, const char*, const char*) override { return false; }
    bool sendResourceDestroy(const vn_guid&) override { return false; }
    bool sendActivateResource(const vn_guid&) override { return false; }
    bool sendDeactivateResource(const vn_guid&) override { return false; }
    Models::ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid&, std::shared_ptr<Models::ResourceMediaSessionHandler>) override {
        return nullptr;
    }
    void discardMediaSession(Models::ResourceMediaSession*) override {}
    void setScreenGrabOptions(bool window, uintptr_t windowHandle, bool monitor,
                              uintptr_t monitorHandle, bool withSound) override {
        ClientCore::Media::setScreenGrabOptions(ClientCore::Media::ScreenGrabOptions{
            uint8_t(window ? 1 : 0), static_cast<uint32_t>(windowHandle), uint8_t(monitor ? 1 : 0),
            static_cast<uint32_t>(monitorHandle), uint8_t(withSound ? 1 : 0)});
        ++grabs;
    }
    void publishActiveEndpoint(const vn_guid*, bool, bool) override {}
    int grabs = 0;
};

// What the bridge's status lines last said of one participant session.
struct BridgeLeg {
    bool seen = false;
    int ice = 0, keyed = 0;
    unsigned long long received = 0, decoded = 0;
};

// The last "media KEY section N audio|video|content-sound ..." line of the
// log for that kind.
BridgeLeg lastLeg(const std::string& log, const std::string& key, const char* kind) {
    BridgeLeg leg;
    std::istringstream lines(log);
    std::string line;
    const std::string head = "bridge-sim: media " + key + " section ";
    while (std::getline(lines, line)) {
        if (line.rfind(head, 0) != 0 ||
            line.find(std::string(" ") + kind + " ") == std::string::npos)
            continue;
        unsigned section = 0;
        char what[16] = {};
        if (std::sscanf(line.c_str() + head.size(),
                        "%u %15s ice %d keyed %d sending %*d received %llu decoded %llu", &section,
                        what, &leg.ice, &leg.keyed, &leg.received, &leg.decoded) == 6)
            leg.seen = true;
    }
    return leg;
}

// The received counts of every status line of that kind, in order.
std::vector<unsigned long long> legCounts(const std::string& log, const std::string& key,
                                          const char* kind) {
    std::vector<unsigned long long> counts;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::string one;
        (one += line) += "\n";
        const BridgeLeg leg = lastLeg(one, key, kind);
        if (leg.seen) counts.push_back(leg.received);
    }
    return counts;
}

// The last "layout KEY uid U panes ..." line's panes (uids, main marked "m").
std::string lastPanes(const std::string& log, const std::string& key) {
    std::istringstream lines(log);
    std::string line, panes;
    const std::string head = "bridge-sim: layout " + key + " uid ";
    while (std::getline(lines, line)) {
        if (line.rfind(head, 0) != 0) continue;
        const size_t at = line.find(" panes ");
        if (at != std::string::npos) panes = line.substr(at + 7);
    }
    return panes;
}

// The bridge's last status lines ("media ..." per session, "layout ..."
// per participant, "mixer ..." for the mix), at most `count`: what a failed
// wait on the composed picture or a tone prints, so that a missing pane
// names whose leg stopped and a faint voice whether the mix kept real time.
std::string lastStatus(const std::string& log, size_t count) {
    std::istringstream lines(log);
    std::string line;
    std::deque<std::string> kept;
    while (std::getline(lines, line)) {
        if (line.rfind("bridge-sim: media ", 0) != 0 && line.rfind("bridge-sim: layout ", 0) != 0 &&
            line.rfind("bridge-sim: mixer ", 0) != 0)
            continue;
        kept.push_back(line);
        if (kept.size() > count) kept.pop_front();
    }
    std::string out;
    for (const std::string& one : kept) out += one + "\n";
    return out;
}

// The uid the bridge's last run printed for a bot ("bot NAME:HZ uid U").
std::string botUid(const std::string& log, const std::string& bot) {
    const std::string head = "bridge-sim: bot " + bot + " uid ";
    const size_t at = log.rfind(head);
    if (at == std::string::npos) return std::string();
    const size_t end = log.find('\n', at);
    return log.substr(at + head.size(), end - at - head.size());
}

// One pane of a composed picture the client decoded: whose it is (the
// layout's uid) and what its picture is (the code and PSNR of the coded
// test picture it shows, at its source's size).
struct SeenPane {
    uint32_t uid = 0;
    MediaPeer::PictureMatch match;
};

std::vector<SeenPane> panesOf(videosurface* picture) {
    std::vector<SeenPane> seen;
    const layout_info* layout = picture ? picture->layout : nullptr;
    for (int i = 0; layout && i < layout->num_panes; ++i) {
        const layout_pane& pane = layout->panes[i];
        SeenPane one;
        one.uid = pane.uid;
        videosurface* cut = videosurface_crop_clipped(picture, pane.x, pane.y, pane.w, pane.h);
        // At the source's size the layout gives, else a client camera's (a
        // wide pane) or a bot camera's; a client camera's pictures are the
        // fake camera's, a bot's painted ones.
        const bool sized = pane.orig_w >= 96 && pane.orig_h >= 32;
        const bool camera = !sized && pane.w * 9 >= pane.h * 15;
        const int w = sized ? pane.orig_w : camera ? kClientCameraWidth : kBotCameraWidth;
        const int h = sized ? pane.orig_h : camera ? kClientCameraHeight : kBotCameraHeight;
        videosurface* scaled = cut ? videosurface_scale(cut, w, h) : nullptr;
        videosurface* compared = scaled ? scaled : cut;
        if (compared)
            one.match = camera ? MediaPeer::matchCameraPicture(compared)
                               : MediaPeer::matchPicture(compared);
        if (scaled) videosurface_destroy(scaled);
        if (cut) videosurface_destroy(cut);
        seen.push_back(one);
    }
    return seen;
}

// The uids of the panes seen, comma-separated.
std::string paneUids(const std::vector<SeenPane>& seen) {
    std::string out;
    for (const SeenPane& pane : seen) out += (out.empty() ? "" : ",") + std::to_string(pane.uid);
    return out;
}

class BridgeJoinMedia : public Models::Testing::ModelsTest {
protected:
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        s_service = new TestSupport::BridgeSimFixture();
        ASSERT_TRUE(
            s_service->startScenarios("vn-join-", {kScenario}, &XmppTest::trustCertificates))
            << s_service->error();
        ASSERT_TRUE(
            BridgeJoin::startClientMedia(s_service->scenarioFolder(), kOwnTone, kOwnFirstCode))
            << "the client media layer did not start";
        // The service's bridge again, as a media endpoint with two bots.
        s_relaunch = bridgeCommandLine() +
                     " --media yes --bot ann:700 --bot ben:1100 --compose 352x288 "
                     "--media-status 1 ";
        ASSERT_NO_FATAL_FAILURE(stopBridge());
        ASSERT_NO_FATAL_FAILURE(startBridge());
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    // What the bridge printed so far (the service's, or, in a peer process,
    // the file the service's environment names).
    static std::string bridgeLog() {
        if (s_service) return s_service->log();
        return readWholeFile(peerValue("BRIDGE_LOG"));
    }
    // A value of the environment file a peer process was given ("" when none).
    static std::string peerValue(const std::string& key) {
        const char* file = std::getenv("VN_JOIN_PEER_ENV");
        std::istringstream lines(file ? readWholeFile(file) : std::string());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        }
        return std::string();
    }
    static std::string firstLine(const std::string& path) {
        std::string line;
        std::getline(std::istringstream(readWholeFile(path)), line);
        return line;
    }

    // The bridge's command line as the service started it.
    static std::string bridgeCommandLine() {
        const std::string commandLine =
            readWholeFile("/proc/" + s_service->value("BRIDGE_PID") + "/cmdline");
        std::string relaunch;
        for (size_t start = 0, end; start < commandLine.size(); start = end + 1) {
            end = commandLine.find('\0', start);
            if (end == std::string::npos) end = commandLine.size();
            relaunch += "'" + commandLine.substr(start, end - start) + "' ";
        }
        return relaunch;
    }
    static std::string bridgeFolder() { return s_service->folder() + "/bridge"; }
    static void stopBridge() {
        ASSERT_EQ(TestSupport::runCommand(TestSupport::sourceDir() +
                                          "/tools/local-service/stop-pidfile.sh '" +
                                          bridgeFolder() + "/bridge-sim.pid' 200 >/dev/null 2>&1"),
                  0);
    }
    static void startBridge() {
        const std::string folder = bridgeFolder();
        TestSupport::runCommand("rm -f '" + folder + "/ready'");
        ASSERT_EQ(TestSupport::runCommand(s_relaunch + ">>'" + folder + "/bridge-sim.log' 2>&1 & " +
                                          "echo $! > '" + folder + "/bridge-sim.pid'"),
                  0);
        TestSupport::recordServerPid(std::atoi(readWholeFile(folder + "/bridge-sim.pid").c_str()));
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return access((folder + "/ready").c_str(), F_OK) == 0; }, kDeadline))
            << "the bridge did not get ready: " << bridgeLog();
    }

    void SetUp() override {
        ModelsTest::SetUp();
        if (s_service) {
            bridge = s_service->bridgeJid();
            ASSERT_EQ("", TestSupport::signInAs(*s_service, 1, client));
            signedIn = true;
            ASSERT_EQ("", TestSupport::sayHello(client, bridge));
        } else {
            // A peer process: the second user of the service it was given.
            bridge = peerValue("BRIDGE_JID");
            ASSERT_FALSE(bridge.empty()) << "no service";
            client.configure(peerValue("USER2") + "@" + peerValue("DOMAIN"),
                             firstLine(peerValue("PASS_FILE2")), "127.0.0.1",
                             static_cast<uint16_t>(std::atoi(peerValue("C2S_PORT").c_str())));
            ASSERT_TRUE(client.signIn());
            signedIn = true;
            ASSERT_EQ("", TestSupport::sayHello(client, bridge));
        }
        Models::registerCallFactory([](Models::UserModels* u, const Models::CallCreation& c) {
            return static_cast<Models::Call*>(new JoinCall(u, c));
        });
        Models::registerVideoStreamFactory(
            [](Models::UserModels* u, Models::ServerObject* owner, const vn_guid* active,
               const Models::MediaStreamDescriptor& s) -> Models::VideoStream* {
                return new JoinStream(u, owner, active, s);
            });
        Models::registerParticipantFactories(Models::Testing::twinParticipantFactories());
        parameters.xmppClient = client.client;
        services.entry = &ClientCore::Xmpp::sessionLayerEntry();
        ASSERT_NE(make(), nullptr);
        user->setManagementServer(bridge.c_str());
        session = std::make_unique<ClientCore::VnControl::CallSession>(user, client.client);
        deviceModels =
            std::make_unique<ClientCore::VnControl::DeviceListModels>(user, session.get());
        char own[257] = {};
        const size_t ownLength = client.client->getBareJid(own, sizeof own);
        ASSERT_LT(ownLength, sizeof own);
        devices = std::make_unique<ClientCore::VnControl::DeviceList>(deviceModels.get(),
                                                                      client.client, own);
        stateModels = std::make_unique<ClientCore::VnControl::ClientStateModels>(user);
        clientState = ClientCore::Xmpp::createClientState(client.client, stateModels.get());
        ASSERT_NE(clientState, nullptr);
        clientState->subscribe(true);
        session->setClientState(clientState.get());
        client.client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        ASSERT_TRUE(client.client->sendPresenceStatus());
        // The calls' media: the media layer's own factory; the far end's
        // streams from the device list.
        mediaHandler = ClientCore::VnControl::registerMediaMessageHandler(client.client, &module);
        ASSERT_NE(mediaHandler, nullptr);
        Models::CallMediaContext context;
        context.module = &module;
        context.xmpp = client.client;
        context.bridgeJid = bridge;
        context.directory = devices.get();
        context.factory = ClientCore::Media::defaultMediaFactory();
        context.receiveBandwidth = 2000000;
        context.transmitBandwidth = 1000000;
        context.clientName = "desko";
        char full[322] = {};
        ASSERT_LT(client.client->getFullJid(full, sizeof full), sizeof full);
        context.ownAddress = full;
        Models::setCallMediaContext(user, &context);
        hub().processAll();
    }
    void TearDown() override {
        if (user) Models::setCallMediaContext(user, nullptr);
        ClientCore::VnControl::unregisterMediaMessageHandler(mediaHandler);
        if (session) session->setClientState(nullptr);
        if (clientState) clientState->subscribe(false);
        clientState.reset();
        devices.reset();
        deviceModels.reset();
        stateModels.reset();
        session.reset();
        ModelsTest::TearDown();
        module.destroyAllMediaSessions();
        Models::registerVideoStreamFactory(nullptr);
        if (signedIn) client.signOut();
    }
    // Drives the hub until done holds or the deadline has passed.
    bool until(const std::function<bool()>& done,
               std::chrono::seconds deadline = std::chrono::seconds(kDeadline)) {
        return TestSupport::waitFor(
            [&] {
                hub().processAll();
                return done();
            },
            deadline);
    }
    // Waits until the last five seconds the speaker played (from `from` on)
    // meet `heard`, which reads the samples from the given skip; returns that
    // window's start. On a loaded machine the far tones may start late, so
    // the window slides until they are there or the deadline has passed; it
    // is looked at again when a tenth of a second more has been played.
    size_t untilHeard(size_t from,
                      const std::function<bool(const std::vector<int16_t>&, size_t)>& heard,
                      std::vector<int16_t>* samples) {
        const size_t window = static_cast<size_t>(5 * kRate);
        const size_t block = static_cast<size_t>(kRate / 10);
        size_t skip = from + kRate;
        size_t looked = 0;  // the samples played at the last look
        until([&] {
            const std::vector<int16_t>& played = BridgeJoin::playedSamples();
            if (played.size() < from + kRate + window || played.size() < looked + block)
                return false;
            looked = played.size();
            *samples = played;
            skip = samples->size() - window;
            return heard(*samples, skip);
        });
        return skip;
    }
    bool hasStreams(Models::Call* call) {
        Models::TreeLock tree(*user);
        const bool audio = !vn_guid_null(&call->audioStream().guid);
        tree.unlock();
        return audio && videoStreams(call).size() == 1;
    }
    std::vector<Models::VideoStream*> videoStreams(Models::Call* call) {
        struct Streams : Models::VideoStreamListEnumerator {
            void visit(Models::VideoStream* s) override { found.push_back(s); }
            std::vector<Models::VideoStream*> found;
        } streams;
        call->enumerateVideoStreams(&streams);
        return streams.found;
    }
    // Joins the conference and waits until the call is in call and its
    // participation names the bridge's streams.
    Models::Call* joinWithStreams() {
        Models::Call* call =
            user->joinConferenceByUri(guidOf(kConference), "weekly@example.test", nullptr);
        if (!call) return nullptr;
        if (!until(
                [&] { return call->getState() == Models::CALL_STATE_IN_CALL && hasStreams(call); }))
            return nullptr;
        return call;
    }
    // Takes part with audio and the camera, showing the composed picture.
    bool takePart(Models::Call* call) {
        std::vector<Models::VideoStream*> shown = videoStreams(call);
        for (Models::VideoStream* stream : shown) {
            stream->setDisplaySize(352, 288);
            stream->setLayout(VnMessages::LAYOUT_ALL_EQUAL);
        }
        bool created = false;
        return Models::participateWithMedia(user, call, shown.data(),
                                            static_cast<uint32_t>(shown.size()), true, true, true,
                                            0, &created, 0);
    }
    // The panes of the composed picture the call's shown stream has now
    // (the handle its selection gave the stream, as the window would read).
    std::vector<SeenPane> composedPanes(Models::Call* call) {
        return shownPanes(call, videoStreams(call), 0);
    }
    // The panes of the picture that stream `which` of the shown ones has now.
    std::vector<SeenPane> shownPanes(Models::Call* call, std::vector<Models::VideoStream*> shown,
                                     uint32_t which) {
        ClientCore::VnControl::MediaSessionInterface* session = call->getMediaSession();
        if (!session || shown.size() <= which) return {};
        Models::TreeLock tree(*user);
        const vn_guid audio = call->audioStream().guid;
        tree.unlock();
        Models::StreamSelectionTable table;
        Models::buildStreamSelection(shown.data(), static_cast<uint32_t>(shown.size()), true, audio,
                                     &table);
        uint32_t handles[Models::kMaxStreamSelection] = {};
        session->selectStreams(table.entries, handles, table.count);  // the same: nothing sent
        ClientCore::Media::MediaFactoryInterface* factory =
            ClientCore::Media::defaultMediaFactory();
        videosurface* picture = nullptr;
        if (auto* rx = dynamic_cast<ClientCore::Media::RxVideo*>(
                factory->lockVideoRxByHandle(handles[which]))) {
            picture = rx->getSurface(0, 352, 288);
        }
        factory->unlockMedia();
        std::vector<SeenPane> seen = panesOf(picture);
        if (picture) videosurface_destroy(picture);
        return seen;
    }
    // The participations the call's participant list has in the call, the
    // bots' (listed in every conference) left out.
    std::vector<std::string> listed(Models::Call* call) {
        struct Keys : Models::ParticipantListEnumerator {
            void visit(Models::CallParticipation* p) override {
                const std::string name = p->getName();
                if (name != "ann" && name != "ben")
                    found.push_back(guidText(p->getParticipationGuid()));
            }
            std::vector<std::string> found;
        } keys;
        if (Models::ParticipantList* list = call->getParticipantList())
            list->enumerateActiveParticipants(&keys);
        return keys.found;
    }
    // The uid of the participant the call's list names so ("" for none).
    std::string listedUid(Models::Call* call, const std::string& name) {
        struct Find : Models::ParticipantListEnumerator {
            void visit(Models::CallParticipation* p) override {
                if (p->getName() == name) uid = std::to_string(p->getUid());
            }
            std::string name, uid;
        } find;
        find.name = name;
        if (Models::ParticipantList* list = call->getParticipantList())
            list->enumerateActiveParticipants(&find);
        return find.uid;
    }
    std::string key(Models::Call* call) {
        vn_guid active{};
        call->getActiveGuid(&active);
        return guidText(active);
    }
    // Leaves and waits until the service and the models have let it go.
    void leaveAndWait(Models::Call* call) {
        call->leave();
        EXPECT_TRUE(until([&] {
            return user->getCallList()->enumerate(nullptr) == 0 && devices->entryCount() == 0;
        })) << bridgeLog();
        EXPECT_EQ(module.sessionCount(), 0u);
    }
    // The frames the receive statistics of that multiplex ID say were decoded.
    static unsigned framesDecoded(const std::string& text, unsigned multiplexId) {
        const std::string head =
            "Rx statistics:\n\t\tMultiplex ID\t\t" + std::to_string(multiplexId);
        const size_t at = text.find(head);
        if (at == std::string::npos) return 0;
        const size_t frames = text.find("FramesDecoded\t", at);
        if (frames == std::string::npos) return 0;
        return static_cast<unsigned>(std::strtoul(text.c_str() + frames + 14, nullptr, 10));
    }
    std::string dump() {
        FixedTextBuffer<65536> text;
        module.dumpMediaSessions(&text, ClientCore::Media::defaultMediaFactory());
        return std::string(text.text(), text.usedLength());
    }

    static TestSupport::BridgeSimFixture* s_service;
    static std::string s_relaunch;
    XmppTest::TestClient client;
    std::string bridge;
    ClientCore::VnControl::MediaSessionModule module{true, true, true};
    std::unique_ptr<ClientCore::VnControl::CallSession> session;
    std::unique_ptr<ClientCore::VnControl::DeviceListModels> deviceModels;
    std::unique_ptr<ClientCore::VnControl::DeviceList> devices;
    std::unique_ptr<ClientCore::VnControl::ClientStateModels> stateModels;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> clientState;
    ClientCore::VnControl::MediaHandlerRegistration* mediaHandler = nullptr;
    bool signedIn = false;
};

TestSupport::BridgeSimFixture* BridgeJoinMedia::s_service = nullptr;
std::string BridgeJoinMedia::s_relaunch;

// The media layer and its framework live for the process, as in the
// program: once the cases have run and printed, the process leaves without
// running static destructors under the framework's threads (whose finished
// helpers are joined only when their objects go); the scratch root, which a
// static destructor removes, is removed here.
class LeaveAfterTheRun : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        // The program's scratch root goes as its destructor would have
        // removed it (a peer process shares its parent's).
        if (!std::getenv("VN_JOIN_PEER_ENV"))
            TestSupport::runCommand("rm -rf '" + TestSupport::scratchRoot() + "'");
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(unit.Passed() ? 0 : 1);
    }
};
const bool kLeavesAfterTheRun = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveAfterTheRun);
    return true;
}();

TEST_F(BridgeJoinMedia, TheClientsOfferOverXmppCarriesMediaBothWays) {
    Models::Call* call = joinWithStreams();
    ASSERT_NE(call, nullptr) << bridgeLog();
    ASSERT_TRUE(takePart(call));
    ASSERT_TRUE(until([&] { return call->isSessionConnected(); })) << bridgeLog() << dump();
    const std::string participant = key(call);
    // The client hears the mix of the bots for a while.
    std::vector<int16_t> heard;
    const size_t skip = untilHeard(
        BridgeJoin::playedSamples().size(),
        [](const std::vector<int16_t>& played, size_t from) {
            return BridgeJoin::toneShare(played, kRate, kAnnTone, from) > 0.2 &&
                   BridgeJoin::toneShare(played, kRate, kBenTone, from) > 0.2;
        },
        &heard);
    const double ann = BridgeJoin::toneShare(heard, kRate, kAnnTone, skip);
    const double ben = BridgeJoin::toneShare(heard, kRate, kBenTone, skip);
    const double own = BridgeJoin::toneShare(heard, kRate, kOwnTone, skip);
    std::printf("tone shares: ann %.3f ben %.3f own %.4f\n", ann, ben, own);
    EXPECT_GT(ann, 0.2) << dump();
    EXPECT_GT(ben, 0.2) << dump();
    EXPECT_LT(own, 0.01) << "the bridge sent the client its own tone back";
    // The bridge decodes the client's audio and camera and composes both
    // bots for it.
    EXPECT_TRUE(until([&] {
        const std::string log = bridgeLog();
        // The client's tone and camera, decoded by the bridge.
        return lastLeg(log, participant, "audio").decoded > 100 &&
               lastLeg(log, participant, "video").decoded > 30;
    })) << bridgeLog();
    const std::string log = bridgeLog();
    std::printf(
        "bridge: audio received %llu decoded %llu, video received %llu decoded %llu\n",
        lastLeg(log, participant, "audio").received, lastLeg(log, participant, "audio").decoded,
        lastLeg(log, participant, "video").received, lastLeg(log, participant, "video").decoded);
    EXPECT_EQ(lastLeg(log, participant, "audio").ice, 1);
    EXPECT_EQ(lastLeg(log, participant, "video").keyed, 1);
    EXPECT_NE(log.find("streamSelection from"), std::string::npos) << log;
    const std::string annUid = botUid(log, "ann:700"), benUid = botUid(log, "ben:1100");
    ASSERT_FALSE(annUid.empty()) << log;
    ASSERT_FALSE(benUid.empty()) << log;
    const std::string panes = lastPanes(log, participant);
    EXPECT_NE(("," + panes + ",").find("," + annUid), std::string::npos) << panes;
    EXPECT_NE(("," + panes + ",").find("," + benUid), std::string::npos) << panes;
    // The client decodes the composed pictures at the bridge's size.
    std::string text;
    EXPECT_TRUE(until([&] {
        text = dump();
        return framesDecoded(text, 2) >= 30;
    })) << text;
    EXPECT_NE(text.find("Resolution\t\t352x288"), std::string::npos) << text;
    // The composed picture the client decoded: its layout names both bots,
    // and each bot's pane shows that bot's coded camera (a picture where
    // both panes reach 30 dB is awaited: the first ones after a key picture
    // may be coarser).
    std::vector<SeenPane> seen;
    EXPECT_TRUE(until([&] {
        seen = composedPanes(call);
        return seen.size() == 2 && seen[0].match.psnrY >= 30 && seen[1].match.psnrY >= 30;
    })) << "panes seen: "
        << seen.size();
    std::vector<std::string> uids;
    std::vector<int> seats;
    for (const SeenPane& pane : seen) {
        uids.push_back(std::to_string(pane.uid));
        std::printf("client pane uid %u code %d psnr %.1f\n", pane.uid, pane.match.code,
                    pane.match.psnrY);
        const int base = static_cast<int>(BridgeSim::Media::botCodeBase(0));
        seats.push_back(pane.match.code >= base ? (pane.match.code - base) / 1000 : -1);
        EXPECT_GE(pane.match.psnrY, 30) << "pane " << pane.uid;
    }
    // One pane per bot camera (seats 0 and 1, whichever order).
    std::sort(seats.begin(), seats.end());
    EXPECT_EQ(seats, (std::vector<int>{0, 1}));
    std::sort(uids.begin(), uids.end());
    std::vector<std::string> bots = {annUid, benUid};
    std::sort(bots.begin(), bots.end());
    EXPECT_EQ(uids, bots);
    // The participant list names the bots by the uids of their panes.
    EXPECT_TRUE(until([&] { return listedUid(call, "ann") == annUid; }))
        << listedUid(call, "ann") << " " << annUid;
    EXPECT_EQ(listedUid(call, "ben"), benUid);
    leaveAndWait(call);
}

// The user shares a monitor with the machine's sound: the call's session
// offered the content's sound as an audio stream of its own, the bridge
// answered it, ICE and DTLS complete on it, and once the bridge selects the
// presentation the machine's sound (here the memory platform's render tap)
// reaches the bridge and is decoded into its mix; the share ended, it stops.
TEST_F(BridgeJoinMedia, AShareWithItsSoundReachesTheBridgesMix) {
    GrabServices grab;
    Models::setResourceServices(user, &grab);
    Models::Call* call = joinWithStreams();
    ASSERT_NE(call, nullptr) << bridgeLog();
    ASSERT_TRUE(takePart(call));
    ASSERT_TRUE(until([&] { return call->isSessionConnected(); })) << bridgeLog() << dump();
    const std::string participant = key(call);
    Models::LocalVideoSourceCreation monitor;
    monitor.kind = Models::LOCAL_VIDEO_SOURCE_MONITOR;
    monitor.name = "Screen";
    monitor.monitor = 1;
    Models::TreeLock tree(*user);
    auto* source = new Models::Testing::Twin<Models::LocalVideoSource>(user, monitor);
    tree.unlock();
    user->presentLocalSource(source, true);
    EXPECT_EQ(grab.grabs, 1);
    BridgeLeg sound;
    EXPECT_TRUE(until([&] {
        sound = lastLeg(bridgeLog(), participant, "content-sound");
        return sound.decoded > 50;
    })) << lastStatus(bridgeLog(), 12)
        << dump();
    std::printf("bridge: content sound received %llu decoded %llu\n", sound.received,
                sound.decoded);
    EXPECT_EQ(sound.ice, 1);
    EXPECT_EQ(sound.keyed, 1);
    EXPECT_NE(dump().find("Content sound session"), std::string::npos);
    // The share ends: over the bridge's next status lines (one a second)
    // its count of the content's sound stands still.
    user->presentLocalSource(nullptr);
    const size_t before = legCounts(bridgeLog(), participant, "content-sound").size();
    std::vector<unsigned long long> counts;
    EXPECT_TRUE(until([&] {
        counts = legCounts(bridgeLog(), participant, "content-sound");
        const size_t n = counts.size();
        return n >= before + 4 && counts[n - 1] == counts[n - 2] && counts[n - 2] == counts[n - 3];
    })) << lastStatus(bridgeLog(), 12);
    leaveAndWait(call);
    Models::setResourceServices(user, nullptr);
    giveUp(source);
}

// The bridge restarts mid-call: the new run knows no participation and says
// so on the account's devices node, so the call ends cleanly (its media
// session closed, no device left); the client says hello to the new run and
// joins again, and the media flows as before.
TEST_F(BridgeJoinMedia, ACallOfARestartedBridgeEndsAndJoinsAgainWithMedia) {
    Models::Call* call = joinWithStreams();
    ASSERT_NE(call, nullptr) << bridgeLog();
    auto* held = dynamic_cast<JoinCall*>(call);
    ASSERT_NE(held, nullptr);
    held->reference();
    ASSERT_TRUE(takePart(call));
    ASSERT_TRUE(until([&] { return call->isSessionConnected(); })) << bridgeLog() << dump();
    // The service lists this call alone: a call left earlier (the case
    // before, with the same account) is off the participant list.
    const std::string before = key(call);
    EXPECT_TRUE(until([&] { return listed(call) == std::vector<std::string>{before}; }));
    EXPECT_EQ(listed(call), std::vector<std::string>{before});
    ASSERT_NO_FATAL_FAILURE(stopBridge());
    ASSERT_NO_FATAL_FAILURE(startBridge());
    EXPECT_TRUE(until([&] {
        return devices->entryCount() == 0 && module.sessionCount() == 0 &&
               call->getState() != Models::CALL_STATE_IN_CALL;
    })) << "state "
        << call->getState() << " devices " << devices->entryCount() << " sessions "
        << module.sessionCount() << "\n"
        << bridgeLog();
    EXPECT_EQ(user->getActiveCall(), nullptr);
    EXPECT_FALSE(call->isSessionConnected());
    held->release();
    hub().processAll();

    ASSERT_EQ("", TestSupport::sayHello(client, bridge));
    Models::Call* again = joinWithStreams();
    ASSERT_NE(again, nullptr) << bridgeLog();
    ASSERT_TRUE(takePart(again));
    ASSERT_TRUE(until([&] { return again->isSessionConnected(); })) << bridgeLog() << dump();
    std::vector<int16_t> heard;
    const size_t skip = untilHeard(
        BridgeJoin::playedSamples().size(),
        [](const std::vector<int16_t>& played, size_t from) {
            return BridgeJoin::toneShare(played, kRate, kAnnTone, from) > 0.2 &&
                   BridgeJoin::toneShare(played, kRate, kBenTone, from) > 0.2;
        },
        &heard);
    EXPECT_GT(BridgeJoin::toneShare(heard, kRate, kAnnTone, skip), 0.2) << dump();
    EXPECT_GT(BridgeJoin::toneShare(heard, kRate, kBenTone, skip), 0.2) << dump();
    // The new run lists only the call it knows: neither the call of the run
    // before nor a call left earlier is on the participant list.
    const std::vector<std::string> own{key(again)};
    EXPECT_TRUE(until([&] { return listed(again) == own; }));
    EXPECT_NE(own[0], before);
    EXPECT_EQ(listed(again), own) << "left before the restart: " << before;
    leaveAndWait(again);
}

// A bot presents: the participation names the bridge's presentation as a
// stream of its own beside the composed picture, which offers the combined
// layout too. The client that shows both receives the bot's content alone
// (its coded test pictures) as a second stream on its video session, and
// its composed picture keeps the bots' cameras without the content.
TEST_F(BridgeJoinMedia, APresentersContentComesAsAStreamOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(stopBridge());
    s_relaunch += "--bot-presents ann ";
    ASSERT_NO_FATAL_FAILURE(startBridge());
    ASSERT_EQ("", TestSupport::sayHello(client, bridge));
    Models::Call* call =
        user->joinConferenceByUri(guidOf(kConference), "weekly@example.test", nullptr);
    ASSERT_NE(call, nullptr);
    std::vector<Models::VideoStream*> shown;
    ASSERT_TRUE(until([&] {
        shown = videoStreams(call);
        return call->getState() == Models::CALL_STATE_IN_CALL && shown.size() == 2;
    })) << bridgeLog();
    EXPECT_TRUE(call->hasSeparatePresentationStream());
    // The composed picture first, then the presentation.
    if (shown[0]->getLayouts() & 0x20) std::swap(shown[0], shown[1]);
    EXPECT_EQ(shown[0]->getLayouts(), 0x46u) << "all equal, speaker only, combined";
    EXPECT_EQ(shown[1]->getLayouts(), 0x20u) << "presentation";
    shown[0]->setLayout(VnMessages::LAYOUT_ALL_EQUAL);
    shown[1]->setLayout(VnMessages::LAYOUT_PRESENTATION);
    for (Models::VideoStream* stream : shown) stream->setDisplaySize(352, 288);
    bool created = false;
    ASSERT_TRUE(Models::participateWithMedia(user, call, shown.data(), 2, true, true, true, 0,
                                             &created, 0));
    ASSERT_TRUE(until([&] { return call->isSessionConnected(); })) << bridgeLog() << dump();
    const std::string log = bridgeLog();
    const std::string annUid = botUid(log, "ann:700");
    ASSERT_FALSE(annUid.empty()) << log;
    // The presentation: one pane, ann's content, at its painted quality.
    const int contentBase = static_cast<int>(BridgeSim::Media::botContentCodeBase(0));
    std::vector<SeenPane> presentation;
    EXPECT_TRUE(until([&] {
        presentation = shownPanes(call, shown, 1);
        return presentation.size() == 1 && presentation[0].match.psnrY >= 30;
    })) << "panes "
        << presentation.size() << "\n"
        << dump() << lastStatus(bridgeLog(), 20);
    if (presentation.size() == 1) {
        EXPECT_EQ(std::to_string(presentation[0].uid), annUid);
        EXPECT_GE(presentation[0].match.code, contentBase);
        EXPECT_LT(presentation[0].match.code, contentBase + 1000);
    }
    // The composed picture: both bots' cameras, no content.
    std::vector<SeenPane> composed;
    EXPECT_TRUE(until([&] {
        composed = shownPanes(call, shown, 0);
        return composed.size() == 2 && composed[0].match.psnrY >= 30 &&
               composed[1].match.psnrY >= 30;
    })) << "panes "
        << composed.size();
    for (const SeenPane& pane : composed)
        EXPECT_GE(pane.match.code, static_cast<int>(BridgeSim::Media::botCodeBase(0)));
    leaveAndWait(call);
}

// The second client of the two-client case, in a process of its own: this
// program again, given the service's environment file (VN_JOIN_PEER_ENV).
// It joins as the service's second user with a tone and camera of its own,
// checks what it hears and sees, and stays in the call until the first
// client has checked it (the file "peer-leave" beside the environment file)
// or a minute has passed. Skipped when run on its own.
class BridgeJoinPeer : public BridgeJoinMedia {
protected:
    static void SetUpTestSuite() {
        const char* file = std::getenv("VN_JOIN_PEER_ENV");
        if (!file) return;
        XmppTest::initialiseProcess();
        ASSERT_TRUE(XmppTest::trustCertificates(peerValue("CA_FILE")));
        const std::string folder = std::string(file).substr(0, std::string(file).rfind('/'));
        const std::string media = folder + "/peer-media";
        TestSupport::runCommand("mkdir -p '" + media + "'");
        ASSERT_TRUE(BridgeJoin::startClientMedia(media, kPeerTone, kPeerFirstCode));
    }
    static void TearDownTestSuite() {}
    void SetUp() override {
        if (!std::getenv("VN_JOIN_PEER_ENV")) GTEST_SKIP() << "the two-client case runs it";
        BridgeJoinMedia::SetUp();
    }
    static std::string leaveFile() {
        const std::string file = std::getenv("VN_JOIN_PEER_ENV");
        return file.substr(0, file.rfind('/')) + "/peer-leave";
    }
};

TEST_F(BridgeJoinPeer, TakesPartAsTheSecondClient) {
    Models::Call* call = joinWithStreams();
    ASSERT_NE(call, nullptr) << bridgeLog();
    ASSERT_TRUE(takePart(call));
    ASSERT_TRUE(until([&] { return call->isSessionConnected(); })) << dump();
    // Three others composed: the bots and the first client.
    std::vector<SeenPane> seen;
    EXPECT_TRUE(until([&] { return (seen = composedPanes(call)).size() == 3; }))
        << "panes seen: " << seen.size() << " (" << paneUids(seen) << ")\n"
        << lastStatus(bridgeLog(), 12) << dump();
    std::vector<int16_t> heard;
    const size_t skip = untilHeard(
        BridgeJoin::playedSamples().size(),
        [](const std::vector<int16_t>& played, size_t from) {
            return BridgeJoin::toneShare(played, kRate, kOwnTone, from) > 0.02 &&
                   BridgeJoin::toneShare(played, kRate, kAnnTone, from) > 0.1 &&
                   BridgeJoin::toneShare(played, kRate, kBenTone, from) > 0.1;
        },
        &heard);
    std::printf("peer tone shares: first %.3f ann %.3f ben %.3f own %.4f\n",
                BridgeJoin::toneShare(heard, kRate, kOwnTone, skip),
                BridgeJoin::toneShare(heard, kRate, kAnnTone, skip),
                BridgeJoin::toneShare(heard, kRate, kBenTone, skip),
                BridgeJoin::toneShare(heard, kRate, kPeerTone, skip));
    // (A client's tone reaches the mix some 10 dB under the bots'.)
    EXPECT_GT(BridgeJoin::toneShare(heard, kRate, kOwnTone, skip), 0.02)
        << lastStatus(bridgeLog(), 12);
    EXPECT_GT(BridgeJoin::toneShare(heard, kRate, kAnnTone, skip), 0.1);
    EXPECT_GT(BridgeJoin::toneShare(heard, kRate, kBenTone, skip), 0.1);
    EXPECT_LT(BridgeJoin::toneShare(heard, kRate, kPeerTone, skip), 0.002);
    EXPECT_TRUE(
        until([&] { return access(leaveFile().c_str(), F_OK) == 0; }, std::chrono::seconds(60)))
        << "the first client never let go";
    leaveAndWait(call);
}

// Two clients over XMPP, each its own process: each hears the other and
// both bots, its composed picture holds the other's camera beside the
// bots', and when the second leaves the first's layout drops it.
TEST_F(BridgeJoinMedia, TwoClientsOverXmppHearAndSeeEachOther) {
    const std::string folder = s_service->folder();
    TestSupport::runCommand("rm -f '" + folder + "/peer-leave'");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    TestSupport::ChildProcess peer;
    ASSERT_TRUE(peer.start({self, "--gtest_filter=BridgeJoinPeer.*"},
                           {"VN_JOIN_PEER_ENV=" + folder + "/local-service.env"},
                           folder + "/peer.log"));
    Models::Call* call = joinWithStreams();
    ASSERT_NE(call, nullptr) << bridgeLog();
    ASSERT_TRUE(takePart(call));
    ASSERT_TRUE(until([&] { return call->isSessionConnected(); })) << dump();
    const std::string participant = key(call);
    // The bridge composes three others for this client once the peer is in.
    EXPECT_TRUE(until([&] {
        const std::string panes = lastPanes(bridgeLog(), participant);
        return std::count(panes.begin(), panes.end(), ',') == 2;
    })) << readWholeFile(folder + "/peer.log")
        << bridgeLog();
    std::vector<int16_t> heard;
    const size_t skip = untilHeard(
        BridgeJoin::playedSamples().size(),
        [](const std::vector<int16_t>& played, size_t from) {
            return BridgeJoin::toneShare(played, kRate, kPeerTone, from) > 0.02;
        },
        &heard);
    const double peerShare = BridgeJoin::toneShare(heard, kRate, kPeerTone, skip);
    std::printf("first tone shares: peer %.3f own %.4f\n", peerShare,
                BridgeJoin::toneShare(heard, kRate, kOwnTone, skip));
    EXPECT_GT(peerShare, 0.02) << lastStatus(bridgeLog(), 12);
    EXPECT_LT(BridgeJoin::toneShare(heard, kRate, kOwnTone, skip), 0.002);
    // The peer's pane shows its camera (its frame codes): its pane may be
    // laid out before the peer's first picture reaches the bridge.
    std::vector<SeenPane> seen;
    const auto showsPeerCamera = [](const std::vector<SeenPane>& panes) {
        return std::any_of(panes.begin(), panes.end(), [](const SeenPane& pane) {
            return pane.match.code >= static_cast<int>(kPeerFirstCode) &&
                   pane.match.code < static_cast<int>(kPeerFirstCode) + 10000;
        });
    };
    EXPECT_TRUE(until([&] {
        seen = composedPanes(call);
        return seen.size() == 3 && showsPeerCamera(seen);
    })) << "panes seen: "
        << seen.size() << " (" << paneUids(seen) << ")\n"
        << lastStatus(bridgeLog(), 12) << dump();
    for (const SeenPane& pane : seen)
        std::printf("first client's pane uid %u code %d psnr %.1f\n", pane.uid, pane.match.code,
                    pane.match.psnrY);
    EXPECT_TRUE(showsPeerCamera(seen)) << "no pane shows the peer's camera";
    // The peer leaves; this client's layout drops it.
    TestSupport::runCommand("touch '" + folder + "/peer-leave'");
    EXPECT_TRUE(peer.waitExit(std::chrono::seconds(60)));
    EXPECT_EQ(peer.exitStatus(), 0) << readWholeFile(folder + "/peer.log");
    EXPECT_TRUE(until([&] {
        const std::string panes = lastPanes(bridgeLog(), participant);
        return std::count(panes.begin(), panes.end(), ',') == 1;
    })) << bridgeLog();
    leaveAndWait(call);
}

}  // namespace
