/*
 * Checks the diagnostics text that MediaState writes. Each test feeds a state its input, has
 * writeDiagnostics write into a string and examines the result: the order of the sections, the
 * absence of credentials, and the length to which a stored text is cut.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_core/media/src/media_state.h"
#include "client_core/media/tests/media_test_support.h"
#include "common/text_utils/text_writer.h"

using ClientCore::Media::MediaState;
namespace Mc = VnManagementClientMessages;

namespace {

class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

}  // namespace

TEST(MediaDiagnosticsText, SectionsInOrderWithoutCredentials) {
    MediaTest::initialiseNetwork();
    MediaTest::ChooserFarm farm;
    MediaState state(farm.options());
    const vn_local_address list[] = {MediaTest::localAddress("eth0", "192.0.2.1"),
                                     MediaTest::localAddress("lo", "127.0.0.1"),
                                     MediaTest::localAddress("eth1", "192.0.2.2")};
    state.setLocalInterfaces(list, 3, 0);
    // Just the first chooser gets a result. That is why eth0 is expected with a best server and
    // eth1 with none found, while loopback is expected to take no part in choosing.
    farm.made[0]->hasBest = true;
    farm.made[0]->best = MediaTest::ip("198.51.100.7");
    farm.made[0]->bestPort = 3478;
    Mc::TurnServerList servers{};
    std::strcpy(servers.servers[0].ip, "198.51.100.7");
    servers.servers[0].port = 3478;
    std::strcpy(servers.servers[0].username, "alice");
    std::strcpy(servers.servers[0].password, "hunter2-secret");
    // This server has a name and no IP, and its line is expected to show the name instead.
    std::strcpy(servers.servers[1].server_address, "turn.example.org");
    servers.servers[1].port = 443;
    std::strcpy(servers.servers[1].password, "other-secret");
    servers.count = 2;
    state.setTurnServers(servers);
    state.storeMediaDiagnosticsText("MediaDiagnostics\nKind 40\n");
    state.storeMediaDebugText("MediaDebug\nSlot 0 hello\n");

    StringWriter out;
    state.writeDiagnostics(&out);
    const std::string& t = out.text;
    const char* inOrder[] = {
        "\n=========== TURN ============\n\n",
        "TURN server 198.51.100.7:3478\n",
        "TURN server turn.example.org:443\n",
        "Local interface 192.0.2.1 best TURN server 198.51.100.7:3478\n",
        "Local interface 127.0.0.1 not doing TURN server choosing\n",
        "Local interface 192.0.2.2 no TURN server found\n",
        "\n======== OS & CPU =========\n\n",
        "WindowsVer Major ",
        "CPU ",
        "Freq ",
        "\n======== Media Diagnostics =========\n\n",
        "MediaDiagnostics\nKind 40\n",
        "\n========= Media Debug =========\n\n",
        "MediaDebug\nSlot 0 hello\n",
    };
    size_t at = 0;
    for (const char* expected : inOrder) {
        const size_t found = t.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << expected << "\n" << t;
        // The next search starts behind this match, so a text that appears too early is not found
        // and the test fails.
        at = found + std::strlen(expected);
    }
    // Both passwords contain "secret", so one search covers the two of them.
    EXPECT_EQ(t.find("secret"), std::string::npos);
    EXPECT_EQ(t.find("alice"), std::string::npos);
}

TEST(MediaDiagnosticsText, StoredTextsAreCutAt16383Characters) {
    MediaTest::ChooserFarm farm;
    MediaState state(farm.options());
    std::string huge(100000, 'z');
    state.storeMediaDebugText(huge.c_str());
    // Null must be accepted as a text.
    state.storeMediaDiagnosticsText(nullptr);
    StringWriter out;
    state.writeDiagnostics(&out);
    const size_t start = out.text.find("zzz");
    ASSERT_NE(start, std::string::npos);
    // The debug text comes last and nothing is written after it, so the distance from the first z
    // to the end is exactly the stored length.
    EXPECT_EQ(out.text.size() - start, 16383u);
}
