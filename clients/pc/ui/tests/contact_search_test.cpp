// Contact search: one running and one waiting lookup per list, results
// delivered in order on the GUI thread, cancel on destruction.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;
using DeskoTest::FakeDirectory;
using DeskoTest::waitProcessing;
namespace Mc = VnManagementClientMessages;

namespace {

// The record starts zeroed and at most one byte less than the field is copied, so a name that is
// too long is cut but still ends in a null.
Mc::DirectoryServiceRecord record(const char* name) {
    Mc::DirectoryServiceRecord r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    return r;
}

// A list in the pattern the widgets use.
struct List : ContactSearch {
    // Takes the fake directory as its service, so a case decides when results arrive and on which
    // thread.
    explicit List(DirectorySearchService* s) : ContactSearch(s) {}
    void type(const char* text) {
        setSearchText(QString::fromUtf8(text));
        startSearch();
    }
    void processRecord(Mc::DirectoryServiceRecord*) override {}
    // Keeps each delivery apart, so that a case can check how the records were grouped as well as
    // their order.
    void partialResultsReceived(QList<Mc::DirectoryServiceRecord>* records) override {
        std::vector<std::string> batch;
        for (const auto& r : *records) batch.push_back(r.name);
        batches.push_back(batch);
    }
    // The running state is cleared before searchFinished(), which may start the waiting lookup; in
    // the reverse order the new lookup's state would be wiped. With an empty text there is nothing
    // left to look up.
    void searchComplete() override {
        ++completes;
        clearSearching();
        if (!searchText().isEmpty()) searchFinished();
    }
    std::vector<std::vector<std::string>> batches;
    int completes = 0;
};

// Delivers from another thread, as the session layer does.
void onResultThread(const std::function<void()>& work) {
    std::thread t(work);
    // Joined before returning: the handler calls are over by then, and what they queued for the
    // GUI thread waits until the case processes events.
    t.join();
}

}  // namespace

TEST(ContactSearch, TypingDuringALookupStartsOneMoreForTheLatestText) {
    DeskoTest::application();
    registerDirectoryRecordListType();
    FakeDirectory directory;
    List list(&directory);
    // The first text starts a lookup at once, the second has to wait, and the third takes the
    // second's place. So "ab" is never looked up.
    list.type("a");
    list.type("ab");
    list.type("abc");
    ASSERT_EQ(directory.lookups.size(), 1u);
    EXPECT_EQ(directory.lookups[0]->text, "a");
    EXPECT_TRUE(list.isSearchPending());

    auto* first = directory.lookups[0]->handler;
    // The first two records are closed by batchComplete(); the third has no such call, so
    // lookupComplete() must hand it over as a batch of its own.
    onResultThread([&] {
        first->recordReceived(0, record("one"));
        first->recordReceived(0, record("two"));
        first->batchComplete(0);
        first->recordReceived(0, record("three"));
        first->lookupComplete(0, false);
    });
    ASSERT_TRUE(waitProcessing([&] { return directory.lookups.size() == 2; }));
    EXPECT_EQ(directory.lookups[1]->text, "abc");
    EXPECT_FALSE(list.isSearchPending());
    EXPECT_TRUE(list.isSearching());
    ASSERT_EQ(list.batches.size(), 2u);
    EXPECT_EQ(list.batches[0], (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(list.batches[1], (std::vector<std::string>{"three"}));

    // No results: no batch, one completion, then idle.
    auto* second = directory.lookups[1]->handler;
    onResultThread([&] { second->lookupComplete(0, false); });
    ASSERT_TRUE(waitProcessing([&] { return list.completes == 2; }));
    EXPECT_EQ(list.batches.size(), 2u);
    EXPECT_FALSE(list.isSearching());
    EXPECT_EQ(directory.lookups.size(), 2u);
}

TEST(ContactSearch, ClearingTheTextLeavesNothingWaiting) {
    DeskoTest::application();
    FakeDirectory directory;
    List list(&directory);
    list.type("x");
    list.type("xy");
    // The empty text drops the waiting "xy" but leaves the running lookup for "x" alone, which
    // still has to complete once.
    list.type("");
    EXPECT_FALSE(list.isSearchPending());
    auto* h = directory.lookups[0]->handler;
    onResultThread([&] { h->lookupComplete(0, true); });
    ASSERT_TRUE(waitProcessing([&] { return list.completes == 1; }));
    EXPECT_FALSE(list.isSearching());
    EXPECT_FALSE(list.isSearchPending());
    EXPECT_EQ(directory.lookups.size(), 1u);
}

TEST(ContactSearch, UnsentLookupLeavesTheListIdleForTheNextText) {
    DeskoTest::application();
    FakeDirectory directory;
    directory.refuse = true;
    List list(&directory);
    list.type("a");
    // No completion follows a refused lookup. A list that still counted as searching would make
    // the next text wait for ever.
    EXPECT_FALSE(list.isSearching());
    directory.refuse = false;
    list.type("ab");
    // The refused text left no entry in the fake, so "ab" is the first one.
    ASSERT_EQ(directory.lookups.size(), 1u);
    EXPECT_EQ(directory.lookups[0]->text, "ab");
    EXPECT_TRUE(list.isSearching());
}

TEST(ContactSearch, DestroyingTheListCancelsItsLookup) {
    DeskoTest::application();
    FakeDirectory directory;
    {
        List list(&directory);
        list.type("a");
        auto* h = directory.lookups[0]->handler;
        // A batch already on its way is dropped with the handler (ASan checks
        // that it is freed).
        onResultThread([&] {
            h->recordReceived(0, record("late"));
            h->batchComplete(0);
        });
    }
    // The directory is declared outside the block, so its entry for the lookup can still be read
    // after the list is gone.
    ASSERT_EQ(directory.lookups.size(), 1u);
    EXPECT_TRUE(directory.lookups[0]->cancelled);
    // Runs what is still queued; a delivery that had outlived its handler would reach the
    // destroyed list here.
    QCoreApplication::processEvents();

    // A finished lookup is not cancelled again.
    List list(&directory);
    list.type("b");
    // Index 1, because the fake keeps the cancelled lookup as entry 0.
    auto* h = directory.lookups[1]->handler;
    onResultThread([&] { h->lookupComplete(0, false); });
    ASSERT_TRUE(waitProcessing([&] { return list.completes == 1; }));
    EXPECT_FALSE(directory.lookups[1]->cancelled);
}
