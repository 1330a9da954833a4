/*
 * Runs the bridge fixture through a full start with two scenarios, then through two starts that
 * must fail. The trust callbacks stand in for installing the certificate: one records the file it
 * is given and accepts, the other refuses. Checks on the running service come before the fixture's
 * scope closes, and the check for cleanup after it.
 */
#include "tools/test_support/bridge_sim_fixture.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

namespace {

const char kScenario[] = R"({ "users": [ { "name": "alice", "display": "Alice Liddell" } ] })";

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Kept at file level because recordTrust is a plain function with no context argument. The flag
// tells a call with an empty path from no call.
bool g_trustAsked = false;
std::string g_trusted;
bool recordTrust(const std::string& pemFile) {
    g_trustAsked = true;
    g_trusted = pemFile;
    return true;
}
bool refuseTrust(const std::string&) {
    return false;
}

TEST(BridgeSimFixture, StartsOneBridgePerScenarioAndCleansUp) {
    // Declared outside the block so that the path outlives the fixture whose cleanup it checks.
    std::string folder;
    {
        TestSupport::BridgeSimFixture service;
        ASSERT_TRUE(service.startScenarios("vn-fixture-", {kScenario, kScenario}, &recordTrust))
            << service.error();
        folder = service.scenarioFolder();
        EXPECT_TRUE(exists(folder + "/scenario1.json"));
        EXPECT_TRUE(exists(folder + "/scenario2.json"));
        EXPECT_TRUE(g_trustAsked);
        EXPECT_EQ(g_trusted, service.value("CA_FILE"));
        EXPECT_FALSE(service.bridgeJid(1).empty());
        EXPECT_FALSE(service.bridgeJid(2).empty());
        EXPECT_NE(service.bridgeJid(1), service.bridgeJid(2));
        EXPECT_EQ(service.userJid(1), service.value("USER1") + "@" + service.value("DOMAIN"));
        EXPECT_FALSE(service.password(1).empty());
        EXPECT_EQ(service.clientPort(), service.port("C2S_PORT"));
        EXPECT_GT(service.clientPort(), 0);
    }
    EXPECT_FALSE(exists(folder)) << "the scenario folder stays after the fixture";
}

TEST(BridgeSimFixture, FailsWithAReasonWhenTrustIsRefusedOrNothingToRun) {
    TestSupport::BridgeSimFixture noScenario;
    EXPECT_FALSE(noScenario.startScenarios("vn-fixture-", {}, nullptr));
    EXPECT_FALSE(noScenario.error().empty());

    TestSupport::BridgeSimFixture refused;
    // The scenario is the same valid one as above, so the refusal alone must make the start fail.
    EXPECT_FALSE(refused.startScenarios("vn-fixture-", {kScenario}, &refuseTrust));
    EXPECT_NE(refused.error().find("cannot trust"), std::string::npos) << refused.error();
}

}  // namespace
