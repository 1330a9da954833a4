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

// Fetches the stored context anew on each call, so an expectation sees the state at that moment.
// With no context on the user the test fails here, but a default-built one is still returned.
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

    // 4294966296 is 2^32 - 1000, above the signed 32-bit range, so the receive value must stay
    // unsigned all the way through.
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
    // False means the pair equals the one last applied. The comparison is with the settings' own
    // pair, not with the context, so the 7 and 8 stay.
    EXPECT_FALSE(setCallBandwidth(1500000, 4294966296u));
    EXPECT_EQ(contextOf(user).transmitBandwidth, 7u);
    EXPECT_EQ(contextOf(user).receiveBandwidth, 8u);

    // One differing half is enough to make the pair new: the receive value is unchanged, yet
    // 800000 replaces the 7.
    EXPECT_TRUE(setCallBandwidth(800000, 4294966296u));
    EXPECT_EQ(contextOf(user).transmitBandwidth, 800000u);
    Core::setCallMediaContext(user, nullptr);
}

TEST_F(CallBandwidthTest, WithoutACallMediaContextThePairIsKeptOnly) {
    Core::setCallMediaContext(user, nullptr);
    // True although there is no context to write to: the result tells that the pair is new, not
    // that a context took it.
    EXPECT_TRUE(setCallBandwidth(300000, 200000));
    Core::CallMediaContext context;
    EXPECT_FALSE(Core::getCallMediaContext(user, &context));
    uint32_t tx = 0, rx = 0;
    getCallBandwidth(&tx, &rx);
    EXPECT_EQ(tx, 300000u);
    EXPECT_EQ(rx, 200000u);
}

// Only compared, never called.
ClientCore::Media::MediaFactoryInterface* markerFactory(int which) {
    // The static storage gives two addresses that differ and stay the same between calls; which
    // must be 0 or 1.
    alignas(16) static char markers[2][16];
    return reinterpret_cast<ClientCore::Media::MediaFactoryInterface*>(markers[which]);
}

TEST_F(CallBandwidthTest, MediaFactoryMakesAContextWithThePairOrJoinsTheOneThere) {
    Core::setCallMediaContext(user, nullptr);
    setCallBandwidth(640000, 320000);
    // With no context on the user, installing the factory builds one and fills it from the stored
    // pair, which is why the pair is set first.
    ASSERT_TRUE(setCallMediaFactory(markerFactory(0)));
    Core::CallMediaContext made = contextOf(user);
    EXPECT_EQ(made.factory, markerFactory(0));
    EXPECT_EQ(made.transmitBandwidth, 640000u);
    EXPECT_EQ(made.receiveBandwidth, 320000u);
    EXPECT_EQ(made.xmpp, nullptr) << "no media session is made without a stream";

    made.clientName = "kept";
    made.transmitBandwidth = 5;
    // The 5 now differs from the settings' 640000, so the next factory change shows that it swaps
    // the factory alone and does not apply the pair again.
    Core::setCallMediaContext(user, &made);
    ASSERT_TRUE(setCallMediaFactory(markerFactory(1)));
    EXPECT_EQ(contextOf(user).factory, markerFactory(1));
    EXPECT_EQ(contextOf(user).clientName, "kept");
    EXPECT_EQ(contextOf(user).transmitBandwidth, 5u);

    EXPECT_TRUE(setCallBandwidth(900000, 320000));
    EXPECT_EQ(contextOf(user).factory, markerFactory(1)) << "the pair leaves the factory";
    Core::setCallMediaContext(user, nullptr);
}

}  // namespace
}  // namespace Models
}  // namespace Desko
