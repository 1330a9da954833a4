/*
 * Runs a fresh CallRecovery through tables of inputs and checks the returned action and the
 * resulting state after every step. feed turns an Input value into the matching method call, so a
 * scenario is plain data: rows of input, action and state, plus an end reason read once after the
 * last row. Rows depend on order, since what an input does is decided by the state the earlier
 * rows left behind. A separate test walks one call by hand from idle to a refused rejoin and
 * checks keepsCallInView on the way.
 */
#include "client_core/models/call_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ClientCore {
namespace Models {
namespace {

using R = CallRecovery;

enum Input { IN_CALL, USER_LEFT, BRIDGE_LOST, BRIDGE_BACK, DROPPED, REJOIN_FAILED };

R::ACTION feed(R& recovery, Input input) {
    switch (input) {
        case IN_CALL:
            return recovery.callInCall();
        case USER_LEFT:
            return recovery.userLeft();
        case BRIDGE_LOST:
            return recovery.bridgeLost();
        case BRIDGE_BACK:
            return recovery.bridgeBack();
        case DROPPED:
            return recovery.callDropped();
        case REJOIN_FAILED:
            return recovery.rejoinFailed();
    }
    // The switch has no default label, so a compiler that checks enum switches can point out an
    // enumerator added later without a case. Each of the six cases returns, so this line serves
    // just values outside the enum.
    return R::ACTION_NONE;
}

// Both results are needed to tell steps apart: a first BRIDGE_LOST in a call asks to show the
// interruption, a second one returns ACTION_NONE, and both leave STATE_INTERRUPTED.
struct Step {
    Input input;
    R::ACTION action;
    R::STATE state;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    R::END_REASON reason;
};

TEST(CallRecovery, FollowsTheCallThroughTheLossOfItsBridge) {
    const std::vector<Case> cases = {
        {"lost, dropped by the restarted bridge, joined again",
         {{IN_CALL, R::ACTION_NONE, R::STATE_IN_CALL},
          {BRIDGE_LOST, R::ACTION_SHOW_INTERRUPTED, R::STATE_INTERRUPTED},
          {BRIDGE_LOST, R::ACTION_NONE, R::STATE_INTERRUPTED},
          {DROPPED, R::ACTION_NONE, R::STATE_INTERRUPTED},
          {BRIDGE_BACK, R::ACTION_REJOIN, R::STATE_REJOINING},
          {DROPPED, R::ACTION_NONE, R::STATE_REJOINING},
          {IN_CALL, R::ACTION_SHOW_REJOINED, R::STATE_IN_CALL}},
         R::END_REASON_NONE},
        {"rejoin refused: ended with its reason",
         {{IN_CALL, R::ACTION_NONE, R::STATE_IN_CALL},
          {BRIDGE_LOST, R::ACTION_SHOW_INTERRUPTED, R::STATE_INTERRUPTED},
          {BRIDGE_BACK, R::ACTION_REJOIN, R::STATE_REJOINING},
          {REJOIN_FAILED, R::ACTION_SHOW_ENDED, R::STATE_ENDED},
          {BRIDGE_BACK, R::ACTION_NONE, R::STATE_ENDED}},
         R::END_REASON_REJOIN_REFUSED},
        {"bridge gone again while rejoining waits for the next return",
         {{IN_CALL, R::ACTION_NONE, R::STATE_IN_CALL},
          {BRIDGE_LOST, R::ACTION_SHOW_INTERRUPTED, R::STATE_INTERRUPTED},
          {BRIDGE_BACK, R::ACTION_REJOIN, R::STATE_REJOINING},
          {BRIDGE_LOST, R::ACTION_SHOW_INTERRUPTED, R::STATE_INTERRUPTED},
          {REJOIN_FAILED, R::ACTION_NONE, R::STATE_INTERRUPTED},
          {BRIDGE_BACK, R::ACTION_REJOIN, R::STATE_REJOINING}},
         R::END_REASON_NONE},
        {"dropped with the bridge reachable: ended by the service",
         {{IN_CALL, R::ACTION_NONE, R::STATE_IN_CALL},
          {DROPPED, R::ACTION_SHOW_ENDED, R::STATE_ENDED},
          {BRIDGE_LOST, R::ACTION_NONE, R::STATE_ENDED}},
         R::END_REASON_ENDED_BY_SERVICE},
        {"the user leaves an interrupted call: nothing more",
         {{IN_CALL, R::ACTION_NONE, R::STATE_IN_CALL},
          {BRIDGE_LOST, R::ACTION_SHOW_INTERRUPTED, R::STATE_INTERRUPTED},
          {USER_LEFT, R::ACTION_NONE, R::STATE_IDLE},
          {BRIDGE_BACK, R::ACTION_NONE, R::STATE_IDLE},
          {DROPPED, R::ACTION_NONE, R::STATE_IDLE}},
         R::END_REASON_NONE},
        {"no call: the bridge's comings and goings change nothing",
         {{BRIDGE_LOST, R::ACTION_NONE, R::STATE_IDLE},
          {BRIDGE_BACK, R::ACTION_NONE, R::STATE_IDLE},
          {REJOIN_FAILED, R::ACTION_NONE, R::STATE_IDLE}},
         R::END_REASON_NONE},
    };
    for (const Case& c : cases) {
        // A new object per case starts idle; the "no call" case depends on that.
        R recovery;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            EXPECT_EQ(feed(recovery, step.input), step.action) << c.name << ", step " << i;
            EXPECT_EQ(recovery.state(), step.state) << c.name << ", step " << i;
        }
        // Read after the trailing inputs too, so a later BRIDGE_BACK or BRIDGE_LOST must not wipe
        // or replace the reason of an ended call.
        EXPECT_EQ(recovery.endReason(), c.reason) << c.name;
    }
}

TEST(CallRecovery, KeepsTheCallInViewOnlyWhileInterruptedOrRejoining) {
    R recovery;
    EXPECT_FALSE(recovery.keepsCallInView());
    recovery.callInCall();
    EXPECT_FALSE(recovery.keepsCallInView());
    recovery.bridgeLost();
    EXPECT_TRUE(recovery.keepsCallInView());
    recovery.bridgeBack();
    EXPECT_TRUE(recovery.keepsCallInView());
    // bridgeBack has to come first: a failed rejoin ends the call while rejoining, but is ignored
    // while interrupted, as the third case above shows.
    recovery.rejoinFailed();
    EXPECT_FALSE(recovery.keepsCallInView());
}

}  // namespace
}  // namespace Models
}  // namespace ClientCore
