// The whole start-up in this process (once: the media state lives until the
// process ends): the framework, the interfaces, the poll thread and the
// entry points of media.h on the process-wide state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_core/media/media.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/tests/media_test_support.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_environment.h"

namespace {

class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

std::string diagnostics() {
    StringWriter out;
    ClientCore::Media::writeDiagnostics(&out);
    return out.text;
}

}  // namespace

TEST(MediaStartUp, InitialiseStartsTheMediaSideOnceAndRoutesFromThenOn) {
    using namespace ClientCore::Media;
    MediaTest::CountingSession session;
    registerDataRoute(77, &session);  // before the state exists: nothing
    const uint8_t block[12] = {0x80};
    onMediaData(77, "RTP", block, sizeof block);
    EXPECT_FALSE(isInitialised());

    const vn_local_address addresses[] = {MediaTest::localAddress("lo", "127.0.0.1")};
    initialise(addresses, 1, 0, nullptr, nullptr);
    ASSERT_TRUE(isInitialised());
    initialise(nullptr, 0, 0, nullptr, nullptr);  // a second call changes nothing
    EXPECT_NE(diagnostics().find("Local interface 127.0.0.1 not doing TURN server choosing\n"),
              std::string::npos);

    registerDataRoute(77, &session);
    onMediaData(77, "RTP", block, sizeof block);
    EXPECT_EQ(session.packets, 1u);
    unregisterDataRoutes(77);

    EXPECT_TRUE(sendGlobalMediaMessage("trace\nenabled no\n"));
    EXPECT_TRUE(setMediaActivityState(0));
    EXPECT_FALSE(setMediaActivityState(3));
    EXPECT_FALSE(sendGlobalMediaMessage(nullptr));

    VnManagementClientMessages::TurnServerList list{};
    list.servers[0].guid.data1 = 5;
    std::strcpy(list.servers[0].ip, "192.0.2.50");
    list.servers[0].port = 3478;
    std::strcpy(list.servers[0].username, "bob");
    std::strcpy(list.servers[0].password, "never-shown");
    list.count = 1;
    defaultMediaFactory()->setTurnServers(list);
    TurnCredentials credentials{};
    ASSERT_TRUE(findTurnServerCredentials(list.servers[0].guid, &credentials));
    EXPECT_STREQ(credentials.user, "bob");
    const std::string text = diagnostics();
    EXPECT_NE(text.find("TURN server 192.0.2.50:3478\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("never-shown"), std::string::npos);
    defaultMediaFactory()->clearTurnServers();
    EXPECT_FALSE(findTurnServerCredentials(list.servers[0].guid, &credentials));

    // The framework runs only while held: the first RTP session holds it
    // for the calls until the last one goes; other holders count apart.
    EXPECT_EQ(mediaActivityHolds(), 0u);
    registerRtpSession(&session);
    registerRtpSession(&session);
    EXPECT_EQ(mediaActivityHolds(), 1u);
    holdMediaActivity();
    EXPECT_EQ(mediaActivityHolds(), 2u);
    unregisterRtpSession(&session);
    unregisterRtpSession(&session);
    EXPECT_EQ(mediaActivityHolds(), 1u);
    releaseMediaActivity();
    releaseMediaActivity();
    EXPECT_EQ(mediaActivityHolds(), 0u) << "a release without a hold";

    // The lock operations and lockMedia share "mediaMutex".
    lockMedia();
    unlockMedia();
    EXPECT_EQ(defaultMediaFactory()->lockVideoRxByHandle(0), nullptr);
}
