// The media settings' call bandwidth: a new pair reaches the media sessions
// calls make from then on; the pair last applied changes nothing.
#include <gtest/gtest.h>

#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;

using CallBandwidthTest = UserModelsTest;

Core::CallMediaContext contextOf(Core::UserModels* user) {
    Core::CallMediaContext context;
    EXPECT_TRUE(Core::getCallMediaContext(user, &context));
    return context;
}

TEST_F(CallBandwidthTest, ANewPairReachesTheCallsMediaContextAndTheSamePairDoesNothing) {
    Core::CallMediaContext context;
    context.transmitBandwidth = 1;
    context.receiveBandwidth = 2;
    Core::setCallMediaContext(user, &context);

    EXPECT_TRUE(setCallBandwidth(1500000, 4294966296u));
    EXPECT_EQ(contextOf(user).transmitBandwidth, 1500000u);
    EXPECT_EQ(contextOf(user).receiveBandwidth, 4294966296u);
    uint32_t tx = 0, rx = 0;
    getCallBandwidth(&tx, &rx);
    EXPECT_EQ(tx, 1500000u);
    EXPECT_EQ(rx, 4294966296u);

    // Changed behind the settings' back: the same pair again leaves it.
    context.transmitBandwidth = 7;
    context.receiveBandwidth = 8;
    Core::setCallMediaContext(user, &context);
    EXPECT_FALSE(setCallBandwidth(1500000, 4294966296u));
    EXPECT_EQ(contextOf(user).transmitBandwidth, 7u);
    EXPECT_EQ(contextOf(user).receiveBandwidth, 8u);

    EXPECT_TRUE(setCallBandwidth(800000, 4294966296u));
    EXPECT_EQ(contextOf(user).transmitBandwidth, 800000u);
    Core::setCallMediaContext(user, nullptr);
}

TEST_F(CallBandwidthTest, WithoutACallMediaContextThePairIsKeptOnly) {
    Core::setCallMediaContext(user, nullptr);
    EXPECT_TRUE(setCallBandwidth(300000, 200000));
    Core::CallMediaContext context;
    EXPECT_FALSE(Core::getCallMediaContext(user, &context));
    uint32_t tx = 0, rx = 0;
    getCallBandwidth(&tx, &rx);
    EXPECT_EQ(tx, 300000u);
    EXPECT_EQ(rx, 200000u);
}

}  // namespace
}  // namespace Models
}  // namespace Desko
