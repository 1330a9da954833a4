// Contact search against the local service (prosody and the call-bridge
// simulator's directory): the program's directory search delivers the
// matching entries to the list, and a list destroyed mid-search cancels it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client_core/lookups/conference_lookups.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"

using namespace Desko::Ui;
using DeskoTest::managementServer;
using DeskoTest::waitProcessing;
namespace Mc = VnManagementClientMessages;

namespace {

// A list on the program's own directory search, keeping the names.
struct DirectoryNameList : ContactSearch {
    void type(const char* text) {
        setSearchText(QString::fromUtf8(text));
        startSearch();
    }
    void processRecord(Mc::DirectoryServiceRecord*) override {}
    void partialResultsReceived(QList<Mc::DirectoryServiceRecord>* records) override {
        for (const auto& r : *records) names.push_back(r.name);
    }
    void searchComplete() override {
        ++completes;
        clearSearching();
        if (!searchText().isEmpty()) searchFinished();
    }
    std::vector<std::string> names;
    int completes = 0;
};

}  // namespace

TEST(ContactSearchInterop, DirectoryEntriesReachTheListAndDestroyingCancels) {
    DeskoTest::signInStack();
    registerDirectoryRecordListType();
    Desko::Xmpp::disconnect();
    ASSERT_TRUE(waitProcessing([] {
        return !Desko::Xmpp::isConnecting() && !Desko::Xmpp::isConnected() &&
               Desko::Models::hasSignalledDestroyed();
    }));
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();
    Desko::Xmpp::setJid(service.userJid().c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(waitProcessing([] { return !managementServer().empty(); }));

    {
        DirectoryNameList list;
        list.type("marley");
        EXPECT_TRUE(list.isSearching());
        ASSERT_TRUE(waitProcessing([&] { return list.completes == 1; })) << service.log();
        EXPECT_EQ(list.names, std::vector<std::string>{"Bob Marley"});
        EXPECT_FALSE(list.isSearching());
    }
    {
        // The shipped brand completes a bare sign-in name with a domain; a
        // name searched for stays a name (only partial rules apply).
        const ClientCore::Branding::BrandingOptions shipped = brandingOptions();
        ClientCore::Branding::BrandingOptions options = shipped;
        options.forwardMangling = {{"/^([^@]+)$/$1@localhost/", false}, {"/^bob /marley/", true}};
        setBrandingOptions(options);
        DirectoryNameList list;
        list.type("bob ");
        ASSERT_TRUE(waitProcessing([&] { return list.completes == 1; })) << service.log();
        EXPECT_EQ(list.names, std::vector<std::string>{"Bob Marley"});
        setBrandingOptions(shipped);
    }
    {
        auto* list = new DirectoryNameList;
        list->type("liddell");
        delete list;  // the running search is cancelled
    }
    EXPECT_EQ(ClientCore::VnControl::pendingDirectorySearches(), 0u);
    EXPECT_TRUE(DeskoTest::endSignIn());
}
