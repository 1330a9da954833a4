// Three participants, each a media-peer process of its own (the client media
// layer's audio and video halves), call the bridge's media endpoint (hosted
// by the test, on the machine's own address; offers and answers over named
// pipes as SDP). Each camera sends coded pictures from a frame code of its
// own. Each participant's receive half gets one composed picture: its
// layout lists the other two participants' uids, and each pane, cut out by
// its uid, holds its sender's codes at a PSNR of at least 30 dB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/local-service/bridge_sim/media/sdp_pipes.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

using BridgeSim::Media::Endpoint;

std::string program() {
    const char* binary = std::getenv("VN_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/tools/media-peer/media-peer";
}

// What media-peer printed of the panes: the last layout's uids and, per
// uid, the counted pictures of its camera.
struct PaneLine {
    uint32_t received = 0, coded = 0;
    int first = -1, last = -1;
    double minPsnr = 0, medianPsnr = 0;
};
struct PanesSeen {
    std::set<uint32_t> layout;
    std::map<uint32_t, PaneLine> panes;
};

PanesSeen readPanes(const std::string& path) {
    PanesSeen seen;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "layout") {
            seen.layout.clear();
            for (std::string w; words >> w && w != "main";) seen.layout.insert(std::stoul(w));
        } else if (word == "pane") {
            unsigned uid = 0, received = 0, coded = 0;
            int first = -1, last = -1;
            double minPsnr = 0, median = 0;
            if (std::sscanf(
                    line.c_str(),
                    "pane %u camera received %u coded %u codes %d-%d min-psnr %lf median-psnr %lf",
                    &uid, &received, &coded, &first, &last, &minPsnr, &median) == 7)
                seen.panes[uid] = PaneLine{received, coded, first, last, minPsnr, median};
        }
    }
    return seen;
}

class BridgeMediaVideoCall : public ::testing::Test {
protected:
    void SetUp() override {
        const IpAddress host = network_interface_first_non_loopback_ipv4();
        if (!ip_address_is_valid(&host)) GTEST_SKIP() << "no non-loopback IPv4 address";
        struct stat built {};
        ASSERT_EQ(stat(program().c_str(), &built), 0) << program() << " is not built";
        static const bool initialised = [] {
            vn_random_initialise();
            network_socket_initialise(nullptr, nullptr);
            return true;
        }();
        ASSERT_TRUE(initialised);
        ASSERT_TRUE(Ssl::initialise(false, false, nullptr));
        ASSERT_TRUE(BridgeSim::Media::startMediaEngine(host));
        BridgeSim::Media::EndpointConfig config;
        config.hostAddress = host;
        config.media = true;
        endpoint = Endpoint::create(config);
        ASSERT_NE(endpoint, nullptr);
        root = TestSupport::makeTempFolder("bridge-media-video-call");
    }
    void TearDown() override { endpoint.reset(); }

    std::unique_ptr<Endpoint> endpoint;
    std::string root;
};

TEST_F(BridgeMediaVideoCall, EachOfThreeSeesTheOtherTwoPanesByUidAndFrameCode) {
    // Camera codes from 1 + the base (the content's start at 30000); the
    // cameras alone send.
    const std::vector<uint32_t> codeBases = {0, 10000, 20000};
    const std::vector<int> tones = {700, 1100, 1700};
    std::vector<std::unique_ptr<TestSupport::ChildProcess>> peers(codeBases.size());
    std::vector<std::thread> traders;
    std::atomic<int> traded{0};
    for (size_t i = 0; i < peers.size(); ++i) {
        const std::string folder = root + "/p" + std::to_string(i);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(BridgeSim::Media::makeSdpPipes(folder));
        peers[i] = std::make_unique<TestSupport::ChildProcess>();
        ASSERT_TRUE(peers[i]->start(
            {program(), "--role", "a", "--sdp-out", folder + "/offer", "--sdp-in",
             folder + "/answer", "--out", folder, "--video", "176x144",
             // Long enough for a sanitizer build on two loaded cores to get
             // through ICE, keys and the first composed pictures (10 s
             // showed none there).
             "--seconds", "20", "--tone", std::to_string(tones[i]), "--code-base",
             std::to_string(codeBases[i]), "--panes", "yes", "--camera-only", "yes"},
            {}, folder + "/peer.out"));
        Endpoint* bridge = endpoint.get();
        traders.emplace_back([bridge, &traded, folder, i] {
            if (BridgeSim::Media::answerOverPipes(*bridge, "p" + std::to_string(i), folder))
                ++traded;
        });
    }
    for (std::thread& t : traders) t.join();
    ASSERT_EQ(traded.load(), 3) << root;
    std::vector<uint32_t> uids;
    for (size_t i = 0; i < peers.size(); ++i)
        uids.push_back(endpoint->uid("p" + std::to_string(i)));
    for (size_t i = 0; i < peers.size(); ++i) {
        const std::string folder = root + "/p" + std::to_string(i);
        EXPECT_TRUE(peers[i]->waitExit(std::chrono::seconds(120))) << folder;
        EXPECT_EQ(peers[i]->exitStatus(), 0) << folder;
        const PanesSeen seen = readPanes(folder + "/peer.out");
        std::set<uint32_t> others;
        for (size_t j = 0; j < peers.size(); ++j) {
            if (j != i) others.insert(uids[j]);
        }
        EXPECT_EQ(seen.layout, others) << folder;
        for (size_t j = 0; j < peers.size(); ++j) {
            if (j == i) continue;
            const auto pane = seen.panes.find(uids[j]);
            ASSERT_NE(pane, seen.panes.end()) << "p" << i << " has no pane of p" << j;
            const PaneLine& p = pane->second;
            EXPECT_GE(p.coded, 20u) << "p" << i << " sees p" << j;
            EXPECT_GE(p.first, static_cast<int>(codeBases[j])) << "p" << i << " sees p" << j;
            EXPECT_LT(p.last, static_cast<int>(codeBases[j] + 10000)) << "p" << i << " sees p" << j;
            EXPECT_GE(p.medianPsnr, 30.0) << "p" << i << " sees p" << j;
        }
    }
}

}  // namespace
