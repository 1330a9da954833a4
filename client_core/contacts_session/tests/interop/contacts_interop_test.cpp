// The roster list against the local prosody: adding a contact sends the
// roster set and the subscription request, the contact's presence arrives
// once it agrees, its features are learned by one disco#info query, and a
// second run takes them from the capabilities file without asking again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/contacts_session/entity_caps_store.h"
#include "client_core/contacts_session/roster_list.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/service_fixture.h"
#include "tools/test_support/scratch_folder.h"

namespace {

using ClientCore::Xmpp::EntityCapsFileStore;
using ClientCore::Xmpp::RosterListEntryInterface;
using ClientCore::Xmpp::RosterListInterface;
using XmppTest::TestClient;
using XmppTest::XmppService;

// Both clients register this feature before signing in, so they announce the same capabilities.
constexpr const char* kFeature = "urn:example:contacts-interop";

// Records the roster list's reports ("kind jid") and hands presence to it.
class Recorder : public ClientCore::Xmpp::RosterListEventHandler,
                 public Xmpp::PresenceEventHandler {
public:
    void entryAdded(const RosterListEntryInterface* e) override { add("added", e); }
    void entryRemoved(const RosterListEntryInterface* e) override { add("removed", e); }
    void entryAvailable(const RosterListEntryInterface* e) override { add("available", e); }
    void entryUnavailable(const RosterListEntryInterface* e) override { add("unavailable", e); }
    void entryPresenceChanged(const RosterListEntryInterface* e) override { add("presence", e); }
    void rosterComplete() override { add("complete", nullptr); }
    void subscriptionRequest(const char*, size_t, const char*, size_t) override {}
    void presenceReceived(const char* bare, size_t bareLength, const char* resource,
                          size_t resourceLength, const Xmpp::PresenceDetails* details,
                          const Xmpp::CapsInfo* caps) override {
        // The pointer is copied and the lock released before the call, because the list may report
        // back through add, which takes the same mutex. Presence that arrives while no list is set
        // is dropped.
        RosterListInterface* target;
        {
            VnStdLock hold(mutex);
            target = list;
        }
        if (target)
            target->presenceReceived(bare, bareLength, resource, resourceLength, details, caps);
    }
    // Matches a whole line, such as "added " followed by the bare jid, at any position; the order
    // and number of reports are not checked.
    bool has(const std::string& line) {
        VnStdLock hold(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    VnStdMutex mutex;
    std::vector<std::string> lines VN_GUARDED_BY(mutex);
    RosterListInterface* list VN_GUARDED_BY(mutex) = nullptr;

private:
    // The line is built before locking, so getJid runs without the mutex. A null entry gives the
    // kind alone, as in "complete".
    void add(const char* kind, const RosterListEntryInterface* entry) {
        std::string line = kind;
        if (entry) {
            char jid[400];
            entry->getJid(jid, sizeof jid);
            line += std::string(" ") + jid;
        }
        VnStdLock hold(mutex);
        lines.push_back(line);
    }
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class ContactsInterop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start()) << service.error();
        ASSERT_TRUE(scratch.made());
        capsFile = scratch.file("caps");
    }
    void signIn(TestClient& client, int user) {
        client.configure(service.jid(user), service.password(user), "127.0.0.1",
                         static_cast<uint16_t>(service.port()));
        // Registered before sign-in, so that the first presence sent can already announce it.
        client->addService(kFeature, true);
        ASSERT_TRUE(client.signIn()) << "user " << user;
        client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        ASSERT_TRUE(client->sendPresenceStatus());
    }
    XmppService service;
    TestSupport::ScratchFolder scratch{"contacts_interop_caps"};
    std::string capsFile;
};

// Bob stays signed in throughout, while Alice's client, store and list are made anew in each run.
// What the second run inherits is the roster kept by the service and the capabilities file, both
// of which outlive the loop body.
TEST_F(ContactsInterop, AddSubscribePresenceAndCapabilitiesAcrossTwoRuns) {
    const std::string aliceJid = service.jid(1), bobJid = service.jid(2);
    TestClient bob;
    signIn(bob, 2);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EntityCapsFileStore store(capsFile);
        // The first run finds no file, so load must fail; the second must find what the first
        // stored.
        EXPECT_EQ(run == 1, store.load());
        Recorder recorder;
        TestClient alice;
        alice->setPresenceEventHandler(&recorder);
        RosterListInterface* list =
            ClientCore::Xmpp::createRosterList(&recorder, alice.client, &store);
        ASSERT_NE(nullptr, list);
        {
            // The list is handed over before Alice signs in, so no presence of her session arrives
            // without a target.
            VnStdLock hold(recorder.mutex);
            recorder.list = list;
        }
        signIn(alice, 1);
        // Waiting for the complete roster gives the check below its meaning: before that, Bob
        // could be missing merely because the roster had not arrived.
        ASSERT_TRUE(alice.events.waitFor([&] { return recorder.has("complete"); }));
        if (run == 0) {
            EXPECT_FALSE(recorder.has("added " + bobJid));
            ASSERT_TRUE(list->addToRoster(bobJid.c_str(), "Bob"));
            // Bob can only approve a request he has received, so the test waits until Alice's jid
            // is among his subscription requests.
            ASSERT_TRUE(bob.events.waitFor([&] {
                return std::find(bob.events.subscriptionRequests.begin(),
                                 bob.events.subscriptionRequests.end(),
                                 aliceJid) != bob.events.subscriptionRequests.end();
            }));
            ASSERT_TRUE(
                bob->sendPresenceSubscribed(aliceJid.data(), aliceJid.size(), nullptr, 0, true));
        }
        // In the first run this report follows from addToRoster; in the second nothing is added,
        // so the entry must come from the roster the service kept.
        ASSERT_TRUE(alice.events.waitFor([&] { return recorder.has("added " + bobJid); }));
        ASSERT_TRUE(alice.events.waitFor([&] { return recorder.has("available " + bobJid); }));
        // The services become known only with Bob's capabilities, from a query in the first run
        // and from the store in the second. Waiting here also makes sure that a needed query is
        // already in the sent text when it is counted below.
        ASSERT_TRUE(alice.events.waitFor(
            [&] { return list->getServices(bobJid.data(), bobJid.size()) != 0; }));
        char full[400];
        EXPECT_TRUE(list->findFullJid(full, sizeof full, bobJid.data(), bobJid.size(), 0, 0));
        // Position 0 means that the full jid begins with the bare one and a slash, so a resource
        // was found for Bob.
        EXPECT_EQ(0u, std::string(full).find(bobJid + "/"));
        const std::string sent = alice.traffic.sentText();
        // Both clients announce the same capabilities: the first run asks
        // once (the first resource seen with them), the second not at all.
        EXPECT_EQ(
            run == 0 ? 1u : 0u,
            countOf(sent, "type=\"get\"><query xmlns=\"http://jabber.org/protocol/disco#info\""))
            << sent;
        if (run == 0) {
            EXPECT_NE(std::string::npos, sent.find("jabber:iq:roster"));
            EXPECT_NE(std::string::npos, sent.find("type=\"subscribe\""));
        }
        {
            // The recorder lets go of the list before it is destroyed, so presence arriving during
            // sign-out is dropped instead of reaching a list about to go.
            VnStdLock hold(recorder.mutex);
            recorder.list = nullptr;
        }
        ASSERT_TRUE(alice.signOut());
        // Destroyed only after sign-out, and while the store, recorder and client it was created
        // with still exist.
        list->destroy();
    }
}

}  // namespace
