// The message boards' read positions on the account's state: a call's board
// reads the stored position when it binds to its conference wall, a read
// board publishes every board's position, and a position another client
// published reaches the board it names.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client_core/calls_session/client_state_models.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/models/activity_list.h"
#include "client_core/models/call.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/message_board.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace VnControl {
namespace {

namespace Models = ClientCore::Models;

// Drives ClientStateModels against an in-memory client state that answers lookups from its fields
// and records what is published as lines of text. One test follows a board's read position from
// the stored value, through the user's own reading, to a report from another client. The other
// reports participations before their call exists and expects the call to hold them once the
// device list adds it. The tests run hub().processAll() between a report and the checks on the
// models, and detach the client state before it goes out of scope.
class PositionState : public ::ClientCore::Xmpp::ClientStateInterface {
public:
    void subscribe(bool) override {}
    void setLowTraffic(bool) override {}
    bool publishActiveCall(const vn_guid*) override { return false; }
    bool getActiveCall(vn_guid*, std::string*, const vn_guid*) override { return false; }
    void publishActiveEndpoint(const vn_guid*, bool, bool) override {}
    bool getActiveEndpoint(const vn_guid*, bool*, bool*) override { return false; }
    std::unique_ptr<::ClientCore::Xmpp::ParticipationHandle> publishParticipation(
        const ::ClientCore::Xmpp::Participation&) override {
        return nullptr;
    }
    bool updateParticipation(const ::ClientCore::Xmpp::ParticipationHandle&,
                             const ::ClientCore::Xmpp::Participation&) override {
        return false;
    }
    void retractParticipation(std::unique_ptr<::ClientCore::Xmpp::ParticipationHandle>) override {}
    // Matches one GUID exactly; a null conference counts nothing, and a null visitor still gets
    // the count. With items held for 80, 81 and 99, asking for 81 counts 1, so a call known by
    // both 80 and 81 needs a lookup for each.
    uint32_t enumerateParticipations(::ClientCore::Xmpp::ParticipationEnumerator* visitor,
                                     const vn_guid* conference) override {
        uint32_t count = 0;
        for (const ::ClientCore::Xmpp::Participation& p : held) {
            if (!conference || !(p.conference == *conference)) continue;
            ++count;
            if (visitor) visitor->visit(p);
        }
        return count;
    }
    bool beginMessageBoardHistory() override {
        // The bracket calls go into the same list as the positions, so one comparison checks
        // content and order together.
        published.push_back("begin");
        return true;
    }
    bool addHuddletMessageBoardTimestamp(const vn_guid* guid, int64_t timestamp) override {
        published.push_back("huddlet " + std::to_string(guid->data1) + " " +
                            std::to_string(timestamp));
        return true;
    }
    bool addConferenceMessageBoardTimestamp(const vn_guid* guid, int64_t timestamp) override {
        // The text carries just the GUID's first field, which is the number given to numberedGuid:
        // 61 reads "conference 61 ...".
        published.push_back("conference " + std::to_string(guid->data1) + " " +
                            std::to_string(timestamp));
        return true;
    }
    bool endMessageBoardHistory() override {
        published.push_back("end");
        return true;
    }
    int64_t getMessageBoardTimestamp(const vn_guid* guid) override {
        // Looks up by the first field alone, so test GUIDs must differ there. An unknown board
        // answers 0, the same as a stored 0.
        auto it = stored.find(guid->data1);
        return it == stored.end() ? 0 : it->second;
    }
    std::map<uint32_t, int64_t> stored;
    std::vector<std::string> published;
    std::vector<::ClientCore::Xmpp::Participation> held;
};

class PositionBoard : public Models::Testing::Twin<Models::MessageBoard> {
public:
    using Models::Testing::Twin<Models::MessageBoard>::Twin;
    void processModelEvent() override {
        // Takes one event per call, whatever its kind. The position is read from the board at
        // delivery, not from the event, so lastRead shows what a handler would see at that moment.
        std::unique_ptr<Event> event = nextEvent();
        if (event && event->getKind() == Event::KIND_LAST_READ) lastRead.push_back(getLastSeen());
    }
    std::vector<int64_t> lastRead;
};

class PositionCall : public Models::Testing::Twin<Models::Call> {
public:
    using Models::Testing::Twin<Models::Call>::Twin;
    // Takes the event and drops it at once; these tests look at the call's state, not at its
    // events.
    void processModelEvent() override { nextEvent(); }
};

class BoardPositionsTest : public Models::Testing::ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        Models::HuddletModelFactories huddlets;
        // Makes every board a PositionBoard, which the unchecked static_cast in the first test
        // relies on.
        huddlets.newMessageBoard = [](Models::UserModels* u, Models::Call* c,
                                      Models::Huddlet* h) -> Models::MessageBoard* {
            return new PositionBoard(u, c, h);
        };
        Models::registerHuddletModelFactories(huddlets);
        Models::registerCallFactory([](Models::UserModels* u, const Models::CallCreation& c) {
            // The cast gives the lambda the return type Models::Call*; without it the type deduced
            // would be PositionCall*.
            return static_cast<Models::Call*>(new PositionCall(u, c));
        });
        ASSERT_NE(make(), nullptr);
        hub().processAll();
    }
    void TearDown() override {
        // Delivers what is still queued while the models exist. The empty factories are registered
        // after the base teardown, so later tests do not get PositionBoards.
        hub().processAll();
        ModelsTest::TearDown();
        Models::registerHuddletModelFactories(Models::HuddletModelFactories());
    }
};

TEST_F(BoardPositionsTest, ACallsBoardReadsPublishesAndHearsItsReadPosition) {
    PositionState state;
    // Keyed by 61, the conference instance, not by 60, the participation: the board's position
    // belongs to the conference.
    state.stored[61] = 1700000000;
    ClientStateModels models(user);
    models.setClientState(&state);

    Models::DeviceParticipationData entry;
    entry.activeGuid = Models::Testing::numberedGuid(60);
    entry.instanceGuid = Models::Testing::numberedGuid(61);
    entry.pubSubServer = "pubsub.example.test";
    Models::deviceParticipationAdded(user, entry);
    hub().processAll();
    // The tree lock covers the lookup and is released before the call and its board are used.
    Models::TreeLock tree(*user);
    auto* call = dynamic_cast<Models::Call*>(user->findByActiveGuid(
        Models::Testing::numberedGuid(60), Models::UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(call, nullptr);
    auto* board = static_cast<PositionBoard*>(call->getOwnMessageBoard());
    ASSERT_NE(board, nullptr);
    // Bound to the conference wall: the stored position is taken.
    EXPECT_EQ(board->getLastSeen(), 1700000000);

    // The user reads further: every board's position is published.
    board->setLastSeen(1700000100);
    // The whole list is compared, so it also shows that taking the stored position at binding
    // published nothing. No hub pass is needed: setLastSeen publishes before it returns.
    EXPECT_EQ(state.published,
              (std::vector<std::string>{"begin", "conference 61 1700000100", "end"}));

    // Another client of the account read further still.
    models.conferenceMessageBoardTimestamp(Models::Testing::numberedGuid(61), 1700000200);
    hub().processAll();
    // Exactly one event: neither the stored position taken at binding nor the user's own
    // setLastSeen appears here, just the position from the other client.
    EXPECT_EQ(board->lastRead, std::vector<int64_t>{1700000200});
    EXPECT_EQ(board->getLastSeen(), 1700000200);
    // A position for a conference no call holds changes nothing.
    models.conferenceMessageBoardTimestamp(Models::Testing::numberedGuid(99), 5);
    hub().processAll();
    EXPECT_EQ(board->lastRead.size(), 1u);

    // Detached first, so the call's removal below runs with no client state behind the models.
    models.setClientState(nullptr);
    Models::deviceParticipationRemoved(user, Models::Testing::numberedGuid(60));
    hub().processAll();
}

// Items the account's state received before the device list named their
// call reach the call when it comes, whole, whether they name the call's
// participation GUID or its conference instance.
TEST_F(BoardPositionsTest, ParticipationsHeldBeforeTheirCallReachItWhenItComes) {
    using Models::Testing::numberedGuid;
    // Declared before the models that point to it, so it is destroyed after them.
    PositionState state;
    ClientStateModels models(user);
    models.setClientState(&state);
    DeviceListModels devices(user, nullptr);
    devices.setClientStateModels(&models);

    ::ClientCore::Xmpp::Participation desk;
    desk.jid = "me@example.test/desk";
    // The desk names the call's participation GUID (80) and the phone its conference instance
    // (81), so the two items cover both ways of finding the call.
    desk.conference = numberedGuid(80);
    desk.mainVideo = true;
    desk.layout = VnMessages::Layout(3);
    desk.viewingPresentation = true;
    ::ClientCore::Xmpp::Participation phone;
    phone.jid = "me@example.test/phone";
    phone.conference = numberedGuid(81);
    phone.phone = true;
    phone.mainAudio = true;
    ::ClientCore::Xmpp::Participation elsewhere = phone;
    // A copy of the phone's item with another address and conference 99; its media flags are the
    // same, so they cannot be what keeps it out of the call.
    elsewhere.jid = "me@example.test/other";
    elsewhere.conference = numberedGuid(99);
    state.held = {desk, phone, elsewhere};
    // Reported while no call holds them: dropped for now.
    for (const auto& p : state.held) models.participationAdded(p);

    DeviceEntry entry;
    entry.kind = DeviceEntry::KIND_CONFERENCE;
    entry.guid = numberedGuid(80);
    // The entry ties the two numbers together: 80 is the participation itself, 81 the conference
    // it takes part in.
    entry.record.parameters.conferenceParticipation.conferenceGuid = numberedGuid(81);
    devices.entryAdded(entry);
    hub().processAll();
    Models::TreeLock tree(*user);
    auto* call = dynamic_cast<Models::Call*>(
        user->findByActiveGuid(numberedGuid(80), Models::UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(call, nullptr);
    // Two of the three held items: 80 and 81 match, 99 does not.
    EXPECT_EQ(call->participationCount(), 2u);
    Models::AddressParticipation found;
    ASSERT_TRUE(call->findParticipation("me@example.test/desk", &found, nullptr));
    // Checks that the item's fields came along and not just its address: mainVideo arrives as
    // video, viewingPresentation as receivingPresentation.
    EXPECT_TRUE(found.video && found.receivingPresentation);
    EXPECT_EQ(found.videoLayout, 3u);
    ASSERT_TRUE(call->findParticipation("me@example.test/phone", &found, nullptr));
    EXPECT_TRUE(found.phone && found.audio);
    EXPECT_FALSE(call->findParticipation("me@example.test/other", nullptr, nullptr));

    // The state's own removal reaches the call too.
    models.participationRemoved(phone);
    hub().processAll();
    EXPECT_EQ(call->participationCount(), 1u);

    // Both links are cut before forgetAll, so dropping the entries no longer involves the client
    // state.
    devices.setClientStateModels(nullptr);
    models.setClientState(nullptr);
    devices.forgetAll();
    hub().processAll();
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore
