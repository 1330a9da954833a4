/*
 * Drives the program's user models as its services would, so that the list widgets can be tested
 * without a server. One fixture builds a participant list alone over a recording call. The other
 * announces a call through the device list, waits for its model and puts a call view over it.
 * Changes to the models arrive as events, so tests report a change and then pump the GUI loop with
 * runUntil until it shows. Both fixtures hold a reference on their model from SetUp until TearDown
 * has seen it end.
 */
#include "clients/pc/ui/participant_list/tests/participant_list_test_support.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "client_core/models/contact_handlers.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/user_models_huddlet_list.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/participant_list/participant_list.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer matches the pattern after "leak:" against the module, function and file names
    // in a leak's stack, so other leaks are still reported.
    return "leak:libfontconfig.so\n";
}

namespace DeskoParticipantListTest {

namespace Core = ClientCore::Models;

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>(
        "desko_ui_participant_list_tests");
}

bool runUntil(const std::function<bool()>& done, int limitMs) {
    return Desko::Models::Testing::runUntil(done, limitMs);
}

void ParticipantListTest::SetUp() {
    UserModelsCase::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // code below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    Core::TreeLock tree(*user);
    Core::ParticipantList* list =
        Core::getParticipantFactories().newParticipantList(user, &call, &services, false);
    // The lock covers the making of the list and is dropped before the assertions.
    tree.unlock();
    model = dynamic_cast<Desko::Models::ParticipantList*>(list);
    ASSERT_NE(model, nullptr) << "the program's factory makes the Qt adapter";
    // Held by the test until the list has given itself up.
    model->reference(this, __FILE__, __LINE__);
}

void ParticipantListTest::TearDown() {
    if (model) {
        // The call goes: every participant leaves and the list gives itself up.
        model->callDestroyed();
        // The reference taken in SetUp keeps the model alive while it is polled here. Waiting for
        // an empty event queue as well means no event is still pending when that reference goes.
        EXPECT_TRUE(runUntil([&] { return model->isDestroySignalled() && settled(); }));
        model->release(this, __FILE__, __LINE__);
        model = nullptr;
    }
    UserModelsCase::TearDown();
}

Desko::Models::CallParticipation* ParticipantListTest::invite(uint32_t n, const char* address) {
    Core::TreeLock tree(*user);
    Core::ContactHandlers contacts(user);
    Core::Contact* contact =
        contacts.createContactWithMethod(Core::CONTACT_METHOD_TYPE_XMPP, address, strlen(address),
                                         Core::CONTACT_METHOD_SOURCE_NETWORK, nullptr);
    if (!contact) return nullptr;
    // The GUID comes from n alone, so a later Entry with the same n stands for this invitation:
    // invite(21, ...) followed by listed() of entry 21 updates the one line.
    const vn_guid guid = Core::Testing::participantGuid(n);
    return Desko::Models::participationAdapter(
        model->addInvitedParticipant(contact, nullptr, &guid));
}

bool ParticipantListTest::settled() {
    // The count is read under the tree lock, so it is not taken halfway through a change to the
    // models.
    Core::TreeLock tree(*user);
    return model->pendingEventCount() == 0;
}

namespace {

vn_guid numbered(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    return guid;
}

constexpr uint32_t kCall = 90;
// A global because the lookup given to setCallViewLookup is a lambda without captures.
Desko::Ui::CallView* g_view = nullptr;  // the test's, as the main window's

// The device list's entry of the test's call, in the huddlet named (nil: none).
Core::DeviceParticipationData deviceEntry(const vn_guid& huddlet) {
    Core::DeviceParticipationData entry;
    entry.activeGuid = numbered(kCall);
    entry.instanceGuid = numbered(kCall + 1);
    entry.huddletGuid = huddlet;
    entry.pubSubServer = "pubsub.example.test";
    return entry;
}

class HuddletEntry : public ClientCore::VnControl::HuddletListEntryInterface {
public:
    explicit HuddletEntry(uint32_t n) : m_guid(numbered(n)) {}
    size_t getName(char* buffer, size_t size) const override {
        // snprintf returns the full length without the terminator even when the buffer is too
        // short, here 6 for "Design".
        return static_cast<size_t>(snprintf(buffer, size, "%s", "Design"));
    }
    size_t getPubsubServer(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", "pubsub.example.test"));
    }
    bool getGuid(vn_guid* out) const override {
        *out = m_guid;
        return true;
    }
    bool getCallBrandingId(vn_guid*) const override { return false; }
    void getPermissions(ClientCore::VnControl::HuddletPermissions* out) const override {
        *out = {};
    }
    bool isMessageBoardEnabled() const override { return false; }

private:
    vn_guid m_guid;
};

class MemberEntry : public ClientCore::VnControl::HuddletMemberListEntryInterface {
public:
    // Keeps the pointer, not a copy: the string must outlive the entry.
    explicit MemberEntry(const char* jid) : m_jid(jid) {}
    size_t getName(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", ""));
    }
    bool getJid(char* buffer, size_t size) const override {
        snprintf(buffer, size, "%s", m_jid);
        return true;
    }
    bool isMember() const override { return true; }
    bool isAdministrator() const override { return false; }

private:
    const char* m_jid;
};

}  // namespace

Core::Huddlet* ListUnderCallViewTest::listHuddlet(uint32_t n) {
    HuddletEntry entry(n);
    Core::HuddletListModels lists(user);
    // Joining at once keeps the stack entry alive for the whole report and lets the lookup below
    // see its result.
    std::thread([&] { lists.entryAdded(&entry); }).join();
    // Recorded before the lookup, so TearDown takes the huddlet off even when null is returned.
    listedHuddlets.push_back(n);
    Core::TreeLock tree(*user);
    return dynamic_cast<Core::Huddlet*>(user->findHuddlet(numbered(n)));
}

void ListUnderCallViewTest::listMember(Core::Huddlet* huddlet, const char* jid) {
    const MemberEntry entry(jid);
    std::thread([&] { huddlet->entryAdded(&entry); }).join();
}

bool ListUnderCallViewTest::placeCallIn(Core::Huddlet* huddlet) {
    const Core::DeviceParticipationData entry =
        deviceEntry(huddlet ? huddlet->getGuid() : vn_guid{});
    std::thread([&] { Core::deviceParticipationChanged(user, entry); }).join();
    Core::TreeLock tree(*user);
    // With a null huddlet the entry carries the nil GUID, and the call must then have no huddlet.
    return core()->getHuddlet() == huddlet;
}

void ListUnderCallViewTest::SetUp() {
    UserModelsCase::SetUp();
    if (HasFatalFailure()) return;
    Core::setCallServices(user, &requests);
    const Core::DeviceParticipationData entry = deviceEntry(vn_guid{});
    std::thread([&] { Core::deviceParticipationAdded(user, entry); }).join();
    Core::Call* made = Desko::Models::Testing::awaitCall(user, entry.activeGuid);
    ASSERT_NE(made, nullptr);
    call = Desko::Models::callAdapter(made);
    call->reference(this, __FILE__, __LINE__);
    ASSERT_NE(participantList(), nullptr);
    view = std::make_unique<Desko::Ui::CallView>(call);
    g_view = view.get();
    Desko::Ui::setCallViewLookup([] { return g_view; });
}

void ListUnderCallViewTest::TearDown() {
    // The lookup goes first, then the view, then the call, so nothing can find a destroyed view
    // and the view never outlasts its call.
    Desko::Ui::setCallViewLookup(nullptr);
    g_view = nullptr;
    view.reset();
    if (call) {
        std::thread([&] { Core::deviceParticipationRemoved(user, numbered(kCall)); }).join();
        EXPECT_TRUE(runUntil([&] { return core()->getState() == Core::CALL_STATE_ENDED; }));
        Desko::Models::Testing::endCall(core(), this);
        call = nullptr;
    }
    // The huddlets leave the list, and their members go with them.
    Core::HuddletListModels lists(user);
    for (uint32_t n : listedHuddlets) {
        HuddletEntry entry(n);
        std::thread([&] { lists.entryRemoved(&entry); }).join();
    }
    // The services object is a member of the fixture, so the user must let go of it before the
    // fixture dies. The user is null if the base SetUp failed early.
    if (user) Core::setCallServices(user, nullptr);
    UserModelsCase::TearDown();
}

}  // namespace DeskoParticipantListTest
