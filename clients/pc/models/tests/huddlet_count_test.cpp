// The huddlet's participant-count badge counts the active participants of
// the huddlet's call as its participant list knows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "client_core/models/call.h"
#include "client_core/models/participant_list.h"
#include "client_core/vn_control/participant_list_receiver.h"
#include "clients/pc/models/call_model.h"
#include "clients/pc/models/huddlet_models.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;
namespace Receiver = ClientCore::VnControl;

class CountedEntry : public Receiver::ParticipantListEntryInterface {
public:
    CountedEntry(uint32_t n, int32_t entryState) : state(entryState) { guid.data1 = n; }
    size_t getName(char* buffer, size_t size) const override {
        // snprintf returns the length of the whole text even when the buffer is too small, so the
        // result can exceed what was stored.
        return static_cast<size_t>(
            snprintf(buffer, size, "P%u", static_cast<unsigned>(guid.data1)));
    }
    void getGuid(vn_guid* out) const override { *out = guid; }
    bool getUri(char* buffer, size_t size) const override {
        snprintf(buffer, size, "sip:p%u@example.test", static_cast<unsigned>(guid.data1));
        return true;
    }
    bool getJid(char*, size_t) const override { return false; }
    bool isGuest() const override { return false; }
    bool isActiveSpeaker() const override { return false; }
    bool isActivePresenter() const override { return false; }
    bool isFocused() const override { return false; }
    bool isAudioMuted() const override { return false; }
    bool isRxAudioRemoteMuted() const override { return false; }
    bool isRxVideoRemoteMuted() const override { return false; }
    bool isAudioBad() const override { return false; }
    int32_t getState() const override { return state; }
    uint32_t getEncryption() const override { return 0; }

    // Value-initialised, so entries differ from each other only in data1, which the constructor
    // sets.
    vn_guid guid{};
    int32_t state;
};

// Calls that follow their participants; nothing is ever sent.
class FollowingRequests : public Core::CallServices, public Core::ParticipantServices {
public:
    // Every send in this class answers false, so a caller learns at once that nothing went out,
    // and the response handlers passed in are never called.
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              Core::CallCreationHandler*) override {
        return false;
    }
    bool sendCallConference(const vn_guid&, const char*, const char*, const char*,
                            Core::JoinConferenceResponseHandler*) override {
        return false;
    }
    bool sendResourceIgnore(const vn_guid&) override { return false; }
    bool sendResourceRinging(const vn_guid&) override { return false; }
    bool sendResourceCancel(const vn_guid&) override { return false; }
    bool sendDeinstantiate(const vn_guid&) override { return false; }
    bool sendConferenceDestroy(const vn_guid&) override { return false; }
    // One object plays both roles. A non-null answer here is what gives the call a participant
    // list, which the test asserts before using it.
    Core::ParticipantServices* participantServices() override { return this; }

    // No receiver list is made; the test plays that part itself by calling entryAdded and
    // entryRemoved on the call's list.
    Receiver::ParticipantListInterface* createParticipantList(
        Receiver::ParticipantListEventHandler*, const vn_guid&, const char*, bool) override {
        return nullptr;
    }
    bool sendAddConferenceParticipant(const vn_guid&, uint32_t, const char*,
                                      Receiver::ParticipantInviteResponseHandler*) override {
        return false;
    }
    bool requestDisconnectInfo(const vn_guid&, Receiver::DisconnectInfoResponseHandler*) override {
        return false;
    }
};

// Puts the request services in place for the length of a test. They belong to the fixture while
// the user models hold a pointer to them, so the pointer is set after the models exist and taken
// back before they are shut down.
class HuddletCountTest : public UserModelsTest {
protected:
    void SetUp() override {
        UserModelsTest::SetUp();
        Core::setCallServices(user, &requests);
    }
    void TearDown() override {
        // Must come before the base TearDown, which shuts down the models that user points to.
        Core::setCallServices(user, nullptr);
        UserModelsTest::TearDown();
    }
    FollowingRequests requests;
};

// Follows the count through its whole range: 0 without a call, 0 with an empty call, 2 with three
// entries of which one is only ringing, and 0 again once all have left.
TEST_F(HuddletCountTest, TheBadgeCountsTheActiveParticipantsOfTheHuddletsCall) {
    Core::HuddletSettings settings;
    snprintf(settings.name, sizeof settings.name, "%s", "Team");
    Core::Huddlet* huddlet = user->createHuddlet(settings);
    ASSERT_NE(huddlet, nullptr);
    auto* core = dynamic_cast<HuddletCore*>(huddlet);
    ASSERT_NE(core, nullptr);
    Huddlet* adapter = huddletAdapter(huddlet);
    // The test's own reference, held until the matching release at the end, so the adapter stays
    // usable while the huddlet is being taken apart.
    adapter->reference(this, __FILE__, __LINE__);
    EXPECT_EQ(core->activeParticipantCount(), 0u) << "no call";

    Core::Call* call = user->createCall(Core::CallParameters{});
    ASSERT_NE(call, nullptr);
    Call* callSide = callAdapter(call);
    callSide->reference(this, __FILE__, __LINE__);
    Core::ParticipantList* list = call->getParticipantList();
    ASSERT_NE(list, nullptr) << "a call with participant services follows its participants";
    {
        // The block limits the lock to the change itself; the checks below and the loop in
        // runUntil run without this thread holding the tree.
        Core::TreeLock tree(*user);
        huddlet->addCall(call);
    }
    ASSERT_EQ(huddlet->findCall(), call);
    EXPECT_EQ(core->activeParticipantCount(), 0u) << "nobody in the call yet";

    // Two connected participants and one still being called, from the
    // receive thread; later all three leave.
    CountedEntry first(1, Receiver::ParticipantListEntryInterface::STATE_CONNECTED);
    CountedEntry second(2, Receiver::ParticipantListEntryInterface::STATE_CONNECTED);
    // Ringing does not count as active, so this entry must leave the total at 2 rather than 3.
    CountedEntry calling(3, Receiver::ParticipantListEntryInterface::STATE_RINGING);
    // Joined at once, so all three additions have been made before the wait begins and the entries
    // on this stack are not used by a thread that outlives them.
    std::thread([&] {
        list->entryAdded(&first);
        list->entryAdded(&second);
        list->entryAdded(&calling);
    }).join();
    // The count is polled while the GUI loop runs, because the additions came from another thread
    // and may need that loop to take effect. On a timeout the message shows the count reached.
    ASSERT_TRUE(runUntil([&] { return core->activeParticipantCount() == 2; }))
        << core->activeParticipantCount();
    EXPECT_FALSE(adapter->headerPixmap(Qt::white).isNull());

    // Removal passes the same entry objects that were added, including the ringing one that was
    // never counted.
    std::thread([&] {
        list->entryRemoved(&first);
        list->entryRemoved(&second);
        list->entryRemoved(&calling);
    }).join();
    EXPECT_TRUE(runUntil([&] { return core->activeParticipantCount() == 0; }));

    // One lock covers both taking the call out of the huddlet and giving it up. It is released
    // before the adapters' references are dropped.
    Core::TreeLock tree(*user);
    huddlet->removeCall(call);
    // Given up as a call with a participant list is: the list goes first
    // (on the GUI thread), then the call.
    call->checkDestroy();
    tree.unlock();
    callSide->release(this, __FILE__, __LINE__);
    huddlet->removedFromList();
    adapter->release(this, __FILE__, __LINE__);
}

}  // namespace
}  // namespace Models
}  // namespace Desko
