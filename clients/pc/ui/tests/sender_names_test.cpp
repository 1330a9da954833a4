// Sender names: a message from a sender known only by address waits for the
// directory's record of that address (or the wait bound), once per address.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/pc/ui/sender_names.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;
using DeskoTest::FakeDirectory;
using DeskoTest::waitProcessing;
namespace Mc = VnManagementClientMessages;

namespace {

Mc::DirectoryServiceRecord record(const char* jid, const char* display) {
    Mc::DirectoryServiceRecord r{};
    std::strncpy(r.jid, jid, sizeof r.jid - 1);
    std::strncpy(r.display, display, sizeof r.display - 1);
    return r;
}

struct Names {
    Names(FakeDirectory* directory, int waitMs)
        : names(std::make_unique<SenderNames>(
              directory,
              [this](const Mc::DirectoryServiceRecord& r) { applied.push_back(r.display); },
              waitMs)) {}
    std::function<void()> mark(const std::string& what) {
        return [this, what] { ran.push_back(what); };
    }
    std::vector<std::string> applied;
    std::vector<std::string> ran;
    std::unique_ptr<SenderNames> names;
};

}  // namespace

TEST(SenderNames, MessagesWaitForTheSendersOwnRecordAndTheAddressIsLookedUpOnce) {
    DeskoTest::application();
    registerDirectoryRecordListType();
    FakeDirectory directory;
    Names n(&directory, 60000);
    n.names->whenLookedUp("Bob@Example.test", n.mark("first"));
    n.names->whenLookedUp("bob@example.test", n.mark("second"));
    ASSERT_EQ(directory.lookups.size(), 1u);
    EXPECT_EQ(directory.lookups[0]->text, "Bob@Example.test");
    EXPECT_TRUE(n.ran.empty());
    EXPECT_TRUE(n.names->isLookingUp("BOB@example.test"));

    // The search matches parts of names too: another person's record names nobody.
    DirectoryLookupResponseHandler* handler = directory.lookups[0]->handler;
    std::thread([&] {
        handler->recordReceived(0, record("bobby@example.test", "Bobby Tables"));
        handler->recordReceived(0, record("bob@example.test", "Bob Marley"));
        handler->lookupComplete(0, false);
    }).join();
    ASSERT_TRUE(waitProcessing([&] { return n.ran.size() == 2; }));
    EXPECT_EQ(n.ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(n.applied, std::vector<std::string>{"Bob Marley"});
    EXPECT_FALSE(n.names->isLookingUp("bob@example.test"));

    // Looked up already, or no address (a sender with a name): at once.
    n.names->whenLookedUp("bob@example.test", n.mark("third"));
    n.names->whenLookedUp("", n.mark("named"));
    EXPECT_EQ(n.ran, (std::vector<std::string>{"first", "second", "third", "named"}));
    EXPECT_EQ(directory.lookups.size(), 1u);
}

TEST(SenderNames, AMessageShowsWhenItsSearchRunsOutOfTimeAndTheNextAsksAgain) {
    DeskoTest::application();
    FakeDirectory directory;
    Names n(&directory, 50);
    n.names->whenLookedUp("ann@example.test", n.mark("late"));
    ASSERT_TRUE(waitProcessing([&] { return n.ran.size() == 1; }));
    EXPECT_TRUE(directory.lookups[0]->cancelled);
    n.names->whenLookedUp("ann@example.test", n.mark("again"));
    EXPECT_EQ(directory.lookups.size(), 2u);
    ASSERT_TRUE(waitProcessing([&] { return n.ran.size() == 2; }));
    // Not signed in to the bridge all along: the message waits its bound and shows.
    directory.refuse = true;
    n.names->whenLookedUp("carl@example.test", n.mark("not signed in"));
    ASSERT_TRUE(waitProcessing([&] { return n.ran.size() == 3; }));
    EXPECT_EQ(n.ran, (std::vector<std::string>{"late", "again", "not signed in"}));
    EXPECT_EQ(directory.lookups.size(), 2u);
}

TEST(SenderNames, GoingAwayCancelsTheRunningSearchAndItsMessagesNeverShow) {
    DeskoTest::application();
    FakeDirectory directory;
    bool shown = false;
    {
        Names n(&directory, 60000);
        n.names->whenLookedUp("ann@example.test", [&] { shown = true; });
        ASSERT_EQ(directory.lookups.size(), 1u);
    }
    EXPECT_TRUE(directory.lookups[0]->cancelled);
    EXPECT_FALSE(shown);
}

// Messages kept while offline come with the sign-in, before the bridge is
// known: the search goes out as soon as it can, within the wait.
TEST(SenderNames, ASearchThatCannotBeSentYetIsSentOnceItCan) {
    DeskoTest::application();
    FakeDirectory directory;
    directory.refuse = true;
    Names n(&directory, 60000);
    n.names->whenLookedUp("dora@example.test", n.mark("kept while offline"));
    EXPECT_TRUE(n.names->isLookingUp("dora@example.test"));
    EXPECT_TRUE(directory.lookups.empty());
    directory.refuse = false;
    ASSERT_TRUE(waitProcessing([&] { return directory.lookups.size() == 1; }));
    DirectoryLookupResponseHandler* handler = directory.lookups[0]->handler;
    std::thread([&] {
        handler->recordReceived(0, record("dora@example.test", "Dora Maar"));
        handler->lookupComplete(0, false);
    }).join();
    ASSERT_TRUE(waitProcessing([&] { return n.ran.size() == 1; }));
    EXPECT_EQ(n.applied, std::vector<std::string>{"Dora Maar"});
    EXPECT_EQ(directory.lookups.size(), 1u);
}
