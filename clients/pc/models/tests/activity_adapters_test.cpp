// The huddlet list's and the activity models' Qt halves: the program's
// factories make them, and what their cores queue becomes their signals on
// the GUI thread.
#include <gtest/gtest.h>

#include <QThread>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/user_models_huddlet_list.h"
//
#include "client_core/models/huddlet.h"
#include "client_core/models/scheduled_call.h"
#include "clients/pc/models/activity_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;

// An entry with fixed answers, so that adding it and removing it name the same huddlet.
class ListEntry : public ClientCore::VnControl::HuddletListEntryInterface {
public:
    size_t getName(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", "Design"));
    }
    size_t getPubsubServer(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", "pubsub.example"));
    }
    bool getGuid(vn_guid* out) const override {
        *out = vn_guid{};
        out->data1 = 42;
        return true;
    }
    bool getCallBrandingId(vn_guid*) const override { return false; }
    void getPermissions(ClientCore::VnControl::HuddletPermissions* out) const override {
        *out = {};
    }
    bool isMessageBoardEnabled() const override { return true; }
};

class ActivityAdaptersTest : public UserModelsTest {
protected:
    // Called from the slots. offThread is set and not cleared again, so a single note from another
    // thread still shows at the end of the test.
    void note(const std::string& what) {
        offThread |= QThread::currentThread() != testApplication()->thread();
        seen.push_back(what);
    }
    std::vector<std::string> seen;
    bool offThread = false;
};

TEST_F(ActivityAdaptersTest, AListedHuddletIsAnnouncedWithItsAdapter) {
    auto* list = dynamic_cast<HuddletList*>(user->getHuddletList());
    ASSERT_NE(list, nullptr);
    Huddlet* added = nullptr;
    // With context as the receiver, Qt runs the lambda in the thread of context and drops the
    // connection when context is deleted.
    QObject::connect(list, &HuddletList::signalHuddletAdded, context.get(), [&](Huddlet* h) {
        added = h;
        note(h ? "added" : "added null");
    });
    // Compares the pointer with the one announced earlier and does not look into it.
    QObject::connect(list, &HuddletList::signalHuddletRemoved, context.get(),
                     [&](Huddlet* h) { note(h == added ? "removed" : "removed wrong"); });
    Core::HuddletListModels lists(user);
    ListEntry entry;
    // The entry is added off the GUI thread, and the join returns before the loop runs, so what
    // runUntil delivers has come through the event queue.
    std::thread worker([&] { lists.entryAdded(&entry); });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 1; }));
    // ASSERT, because the next line goes through the pointer.
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(list->contains(dynamic_cast<Core::Huddlet*>(added->coreModel())));
    std::thread remover([&] { lists.entryRemoved(&entry); });
    remover.join();
    // The count of two includes the "added" note from before, which is still in the vector.
    ASSERT_TRUE(runUntil([&] { return seen.size() >= 2; }));
    // Comparing the whole vector checks the order as well; a removal naming another huddlet would
    // read "removed wrong".
    EXPECT_EQ(seen, (std::vector<std::string>{"added", "removed"}));
    EXPECT_FALSE(offThread);
}

TEST_F(ActivityAdaptersTest, AScheduledCallIsMadeWithItsAdapter) {
    Core::ScheduleParameters parameters;
    parameters.start = 1800000000;
    parameters.end = 1800003600;
    snprintf(parameters.name, sizeof parameters.name, "%s", "Review");
    Core::ScheduledCall* call = Core::createScheduledCall(user, parameters);
    ASSERT_NE(call, nullptr);
    auto* adapter = dynamic_cast<ScheduledCall*>(call);
    ASSERT_NE(adapter, nullptr);
    // Keeps the adapter usable for the checks below, until the release with the same holder at the
    // end.
    adapter->reference(this, __FILE__, __LINE__);
    EXPECT_EQ(adapter->thread(), testApplication()->thread());
    // No stream: the request is not sent, which fails the call.
    EXPECT_EQ(call->getState(), Core::ScheduledCall::STATE_FAILED);
    // The flag is read and the destruction signalled under one lock, so no other holder of the
    // tree lock can come between the two.
    ClientCore::Models::TreeLock tree(*user);
    if (!call->isDestroySignalled()) call->signalDestroy();
    tree.unlock();
    adapter->release(this, __FILE__, __LINE__);
}

}  // namespace
}  // namespace Models
}  // namespace Desko
