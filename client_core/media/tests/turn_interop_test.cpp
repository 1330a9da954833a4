// The TURN choice of a local interface against coturn, in a network
// namespace of the test's own: lo up with 192.0.2.1/32, a documentation
// address that exists only there, and coturn listening on it. The test runs
// itself again under `unshare -rn`; where user namespaces are unavailable it
// is skipped with the reason.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>

#include "client_core/media/src/media_state.h"
#include "client_core/media/tests/media_test_support.h"
#include "common/text_utils/text_writer.h"
#include "protocols/ice/ice_runtime.h"
#include "tools/test_support/coturn_service.h"
#include "tools/test_support/wait_for.h"

namespace {

// The single test takes two paths, told apart by this environment variable. Without it, the
// process probes for namespaces, starts its own binary with the variable set, and judges that
// child by exit status and captured output. With it, the process configures lo, starts coturn,
// feeds a MediaState, and polls the diagnostics text for a best server and then, once coturn is
// stopped, for none.
constexpr const char* kInsideVariable = "VN_MEDIA_TURN_NAMESPACE";

class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// Each call collects into a fresh writer, so a poll sees the current state alone and a line from
// an earlier call cannot satisfy a later search.
std::string diagnostics(ClientCore::Media::MediaState& state) {
    StringWriter out;
    state.writeDiagnostics(&out);
    return out.text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Inside the namespace: the checks themselves.
void runInsideNamespace() {
    ASSERT_EQ(std::system("ip link set lo up && ip addr add 192.0.2.1/32 dev lo"), 0);
    TestSupport::ScopedEnv listen("TURN_LISTEN_IP", "192.0.2.1");
    TestSupport::CoturnService turn;
    ASSERT_TRUE(turn.start()) << turn.error();
    ASSERT_TRUE(Ice::initialise(nullptr));

    ClientCore::Media::MediaState state{ClientCore::Media::MediaStateOptions{}};
    // Wake sockets, interface and server list are all in place before startPollThread, so the
    // thread finds them from its first pass.
    ASSERT_TRUE(state.createWakeSockets());
    const vn_local_address address = MediaTest::localAddress("lo", "192.0.2.1");
    state.setLocalInterfaces(&address, 1, 0);
    VnManagementClientMessages::TurnServerList list{};
    list.servers[0].guid.data1 = 0x7E57;
    std::strcpy(list.servers[0].ip, "192.0.2.1");
    list.servers[0].port = uint16_t(turn.port());
    std::snprintf(list.servers[0].username, sizeof list.servers[0].username, "%s",
                  turn.user().c_str());
    std::snprintf(list.servers[0].password, sizeof list.servers[0].password, "%s",
                  turn.password().c_str());
    list.count = 1;
    state.setTurnServers(list);
    ASSERT_TRUE(state.startPollThread());

    // The closing newline makes the port match whole: 347 would otherwise be found inside 3478.
    const std::string best =
        "Local interface 192.0.2.1 best TURN server 192.0.2.1:" + std::to_string(turn.port()) +
        "\n";
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return diagnostics(state).find(best) != std::string::npos; },
                             std::chrono::seconds(30)))
        << diagnostics(state);
    EXPECT_EQ(diagnostics(state).find(turn.password()), std::string::npos);

    turn.stop();
    const std::string none = "Local interface 192.0.2.1 no TURN server found\n";
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return diagnostics(state).find(none) != std::string::npos; },
                             std::chrono::seconds(90)))
        << diagnostics(state);
}

}  // namespace

TEST(MediaTurnInterop, InterfaceChooserProbesCoturnAndNoticesItStopped) {
    // Tested before anything else, since a child that missed this branch would launch itself again
    // without end.
    if (std::getenv(kInsideVariable)) {
        runInsideNamespace();
        return;
    }
    if (std::system("unshare -rn true > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "user namespaces are unavailable here (unshare -rn failed)";
    }
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string output = testing::TempDir() + "media_turn_interop.txt";
    // The assignment in front applies to unshare and is inherited by the binary it runs; the
    // quotes keep paths with spaces whole.
    const std::string command = std::string(kInsideVariable) + "=1 unshare -rn '" + self +
                                "' --gtest_filter=MediaTurnInterop.* > '" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string inner = readFile(output);
    EXPECT_EQ(status, 0) << inner;
    // An exit status of 0 also covers a skipped test or a filter that matched nothing, so the
    // summary must count one passed test.
    EXPECT_NE(inner.find("[  PASSED  ] 1 test."), std::string::npos) << inner;
}
