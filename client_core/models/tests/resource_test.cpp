// Resources: names, order and search, state evaluation with its follow-up
// requests, creation, activation and presenting through a media session.
#include "client_core/models/resource.h"

// Before the models' headers (see resource.cpp).
#include "client_core/session_api/resource_list_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/models/local_video_source.h"
#include "client_core/models/tests/models_test_support.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// %G takes a pointer to a GUID in vn_snprintf; the standard printf functions would read a
// floating-point number there, so the two must not be swapped.
std::string text(const vn_guid& g) {
    char buffer[40];
    vn_snprintf(buffer, sizeof buffer, "%G", &g);
    return buffer;
}

// Two different GUIDs, so that the log shows which one a request named: activating goes by the
// configured GUID, deactivating by the active one.
const vn_guid kConfigured = guidFromText("c0000000-0000-0000-0000-000000000001");
const vn_guid kActive = guidFromText("a0000000-0000-0000-0000-000000000002");

// Shares the log of Services, so session calls and requests can be checked as one sequence. It
// reports nothing by itself; a test plays its events through the handler that Services kept.
class FakeSession : public ResourceMediaSession {
public:
    explicit FakeSession(std::vector<std::string>* log) : m_log(log) {}
    void advertiseStreams(bool audio, bool video, bool extended) override {
        // One letter for each stream that is on and a dash for one that is off: video alone gives
        // "advertise -v-", nothing at all "advertise ---".
        m_log->push_back(std::string("advertise ") + (audio ? "a" : "-") + (video ? "v" : "-") +
                         (extended ? "x" : "-"));
    }
    void clearStreamSelection() override { m_log->push_back("clearSelection"); }
    // Deletes itself after logging, so it must be called once and the pointer is dead afterwards.
    void destroy() override {
        m_log->push_back("destroy");
        delete this;
    }

private:
    std::vector<std::string>* m_log;
};

// Records every request and service asked for, one line each.
class Services : public ResourceServices {
public:
    // The line is written and the handler kept before accept is looked at, so a refused request
    // shows in the log as well. Kind is printed as its number, as in "create 0 New room".
    bool sendResourceCreate(const ResourceCreateRequest& request,
                            ResourceCreationHandler* handler) override {
        log.push_back("create " + std::to_string(request.kind) + " " + request.name);
        creator = handler;
        return accept;
    }
    bool sendResourceModify(const vn_guid& g, const char* name, const char* value) override {
        log.push_back("modify " + text(g) + " " + name + "=" + value);
        return accept;
    }
    bool sendResourceDestroy(const vn_guid& g) override {
        log.push_back("destroy " + text(g));
        return accept;
    }
    bool sendActivateResource(const vn_guid& g) override {
        log.push_back("activate " + text(g));
        return accept;
    }
    bool sendDeactivateResource(const vn_guid& g) override {
        log.push_back("deactivate " + text(g));
        return accept;
    }
    // Makes a new session on each call, even for a GUID seen before. The shared handler is kept
    // here, so it can outlive the resource that passed it.
    ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid& g, std::shared_ptr<ResourceMediaSessionHandler> h) override {
        log.push_back("session " + text(g));
        handler = std::move(h);
        return new FakeSession(&log);
    }
    // Only stores the pointer. The session still exists, and the test must call destroy on it or
    // it leaks.
    void discardMediaSession(ResourceMediaSession* session) override {
        log.push_back("discard");
        discarded.push_back(session);
    }
    // Prints both flags with their handles: window 42 without a monitor or sound gives "grab
    // window 1:42 monitor 0:0".
    void setScreenGrabOptions(bool window, uintptr_t w, bool monitor, uintptr_t m,
                              bool withSound) override {
        log.push_back("grab window " + std::to_string(window) + ":" + std::to_string(w) +
                      " monitor " + std::to_string(monitor) + ":" + std::to_string(m) +
                      (withSound ? " sound" : ""));
    }
    // A null endpoint means that there is none and is logged as "none".
    void publishActiveEndpoint(const vn_guid* endpoint, bool audio, bool video) override {
        log.push_back("publish " + (endpoint ? text(*endpoint) : std::string("none")) +
                      (audio ? " a" : "") + (video ? " v" : ""));
    }
    // Empties the log while answering it, so each check sees just the lines since the previous
    // take.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
    ResourceCreationHandler* creator = nullptr;
    std::shared_ptr<ResourceMediaSessionHandler> handler;
    std::vector<ResourceMediaSession*> discarded;
    bool accept = true;
};

// Resources made through keep are given up in TearDown. A test that makes one directly must give
// it up itself, or add it to made, but not both.
class ResourceTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        ASSERT_NE(make(), nullptr);
        // Needs the user that make() has just created, and must come before the first resource
        // sends a request.
        setResourceServices(user, &requests);
    }
    void TearDown() override {
        // The resources go while the services are still set, because one that goes with a media
        // session hands it to discardMediaSession.
        for (Resource* r : made) giveUp(r);
        setResourceServices(user, nullptr);
        ModelsTest::TearDown();
        // Read after the models are gone, so invariants broken while they were taken down are
        // reported too.
        for (const TwinHub::Error& e : hub().takeErrors())
            ADD_FAILURE() << "broken invariant " << e.file << ":" << e.line << " " << e.text;
    }
    // The activeGuids argument is a count: 0 makes an inactive resource and 1 an active one.
    // kActive is written to the first slot either way, and the count decides whether it belongs to
    // the entry.
    Resource* makeSip(const char* uri, int64_t lastUsed = 0, uint32_t activeGuids = 0,
                      uint32_t screens = 1) {
        ResourceListEntryData entry;
        entry.configuredGuid = kConfigured;
        entry.kind = ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        entry.lastUsed = lastUsed;
        std::snprintf(entry.sip.uri, sizeof entry.sip.uri, "%s", uri);
        entry.sip.numScreens = screens;
        entry.activeGuids[0] = kActive;
        entry.activeGuidCount = activeGuids;
        return keep(entry);
    }
    Resource* makeRdp(int64_t lastUsed = 0) {
        ResourceListEntryData entry;
        entry.configuredGuid = kConfigured;
        entry.kind = ServerObject::RESOURCE_KIND_RDP;
        entry.lastUsed = lastUsed;
        std::snprintf(entry.rdp.hostname, sizeof entry.rdp.hostname, "desk.example.test");
        // The dump test searches its output for this user name and password, so they must be
        // changed together with it.
        std::snprintf(entry.rdp.username, sizeof entry.rdp.username, "carol");
        std::snprintf(entry.rdp.password, sizeof entry.rdp.password, "s3cret-pass");
        return keep(entry);
    }
    // Resources are built under the tree lock; the list of those to give up belongs to the test
    // and needs none.
    Resource* keep(const ResourceListEntryData& entry) {
        TreeLock tree(*user);
        auto* r = new Twin<Resource>(user, &entry);
        tree.unlock();
        made.push_back(r);
        return r;
    }
    // Pops every event; answers the kinds delivered (state events as
    // "7:old>new").
    std::vector<std::string> pop(Resource* r) {
        std::vector<std::string> out;
        // Takes events from the resource itself, not through the hub. An event that turns out to
        // change nothing is not answered, so the result can be shorter than what was queued.
        // Callers release the tree lock first.
        while (std::unique_ptr<ServerObjectEvent> e = r->nextEvent()) {
            out.push_back(e->kind == SERVER_OBJECT_EVENT_STATE_CHANGED
                              ? "7:" + std::to_string(e->oldState) + ">" +
                                    std::to_string(e->newState)
                              : std::to_string(e->kind));
        }
        return out;
    }
    // Only queues the evaluation. The new state and its event show once pop has run.
    void evaluate(Resource* r) {
        TreeLock tree(*user);
        r->queueStateEvaluation();
    }
    Services requests;
    std::vector<Resource*> made;
};

TEST_F(ResourceTest, NamesFollowTheKindAndUri) {
    Resource* room = makeSip("sip:room@example.test");
    Resource* unnamed = makeSip("");
    Resource* desk = makeRdp();
    Resource* longer = makeSip("sip:long@example.test");
    TreeLock tree(*user);
    char name[64];
    EXPECT_TRUE(room->getName(name, sizeof name));
    EXPECT_STREQ("sip:room@example.test", name);
    EXPECT_FALSE(unnamed->getName(name, sizeof name));
    EXPECT_STREQ("Unnamed endpoint", name);
    EXPECT_FALSE(desk->getName(name, sizeof name));
    EXPECT_STREQ("Unnamed desktop", name);
    // Five bytes hold four characters and the terminator, so the name is cut to "sip:" and stays
    // terminated.
    char small[5];
    longer->getName(small, sizeof small);
    EXPECT_STREQ("sip:", small);
}

// A negative answer puts a first, and the more recently used resource comes first. The row with -1
// needs a signed comparison: read as unsigned, -1 would be the latest time of all and the order
// would flip. At equal times SIP goes before RDP, even with the URI "sip:z", and two RDP entries
// tie.
TEST_F(ResourceTest, OrderIsByWholeLastUsedTimeThenKindThenUri) {
    struct Row {
        Resource* a;
        Resource* b;
        int sign;  // of a.compare(b)
    } rows[] = {
        // Low 32 bits alone would put 0x1'0000'0001 before 2 the wrong way.
        {makeSip("sip:a", 0x100000001LL), makeSip("sip:b", 2), -1},
        {makeSip("sip:a", 2), makeSip("sip:b", 0x100000001LL), 1},
        {makeSip("sip:a", -1), makeSip("sip:b", 0x7fffffffffffffffLL), 1},
        {makeSip("sip:z", 5), makeRdp(5), -1},
        {makeRdp(5), makeSip("sip:a", 5), 1},
        {makeSip("sip:a", 5), makeSip("sip:b", 5), -1},
        {makeSip("sip:b", 5), makeSip("sip:a", 5), 1},
        {makeRdp(5), makeRdp(5), 0},
    };
    TreeLock tree(*user);
    for (const Row& row : rows) {
        // Only the sign of compare matters, so any answer is reduced to -1, 0 or 1: for -17 this
        // is 0 - 1 = -1.
        const int answer = row.a->compare(*row.b);
        EXPECT_EQ(row.sign, (answer > 0) - (answer < 0));
    }
}

// The text must match from the start of the name or of the URI. "board" occurs inside both but
// starts neither, so it fails, while "SIP:board" matches the URI. An empty text matches.
TEST_F(ResourceTest, SearchMatchesNameOrUriPrefixIgnoringCase) {
    Resource* r = makeSip("sip:Boardroom@example.test");
    TreeLock tree(*user);
    r->setName("Main Boardroom");
    struct Row {
        std::string text;
        bool match;
    } rows[] = {
        {"main", true},   {"MAIN BOARD", true}, {"SIP:board", true},
        {"board", false}, {"", true},           {std::string(256, 'm'), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.match, r->matchesSearch(row.text.c_str())) << row.text;
    // Longer than 256 bytes never matches, even as a prefix of a long name.
    const std::string longName(300, 'x');
    // The row of 256 letters above fails on its content alone. With a name of 300 equal letters,
    // content can no longer be the reason: 255 match and 257 do not.
    r->setName(longName.c_str());
    EXPECT_TRUE(r->matchesSearch(std::string(255, 'x').c_str()));
    EXPECT_FALSE(r->matchesSearch(std::string(257, 'x').c_str()));
}

// Two screens give main and presentation, none gives neither. A desktop answers false although it
// sets main, so the return value does not simply repeat that flag.
TEST_F(ResourceTest, ConnectionRulesAndParametersFollowScreens) {
    Resource* room = makeSip("sip:room", 0, 0, 2);
    Resource* phone = makeSip("sip:phone", 0, 0, 0);
    Resource* desk = makeRdp();
    EXPECT_TRUE(room->canConnectTo(phone));
    EXPECT_FALSE(room->canConnectTo(desk));
    // The same struct is reused on purpose: main goes from true to false to true, which shows that
    // each call writes it and does not leave the previous answer.
    VnManagementClientMessages::ResourceConnectionParameters p{};
    TreeLock tree(*user);
    EXPECT_TRUE(room->getConnectionParameters(&p));
    EXPECT_TRUE(p.main);
    EXPECT_TRUE(p.presentation);
    EXPECT_FALSE(phone->getConnectionParameters(&p));
    EXPECT_FALSE(p.main);
    EXPECT_FALSE(desk->getConnectionParameters(&p));
    EXPECT_TRUE(p.main);
    EXPECT_FALSE(p.presentation);
}

// In the event texts 3 is inactive, 4 active and 5 active with a media session. Each step changes
// one input, the device list or the session, and then evaluates.
TEST_F(ResourceTest, StateFollowsTheDeviceListAndTheMediaSession) {
    Resource* r = makeSip("sip:room", 0, 1);
    EXPECT_EQ(Resource::RESOURCE_STATE_ACTIVE, r->getState());  // from the entry
    // The management list alone does not make it active on evaluation.
    evaluate(r);
    EXPECT_EQ(std::vector<std::string>{"7:4>3"}, pop(r));
    TreeLock tree(*user);
    // The resource is now on the device list, which is what the evaluation goes by, so the same
    // GUID that did not count before makes it active.
    r->addActiveGuidFromDeviceList(kActive);
    r->queueStateEvaluation();
    r->queueStateEvaluation();  // the same state again: no second event
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"7:3>4"}, pop(r));

    // Presenting makes a session for the active GUID: viewing.
    LocalVideoSourceCreation creation;
    // No kind is set here, and the window handle comes out in the grab line, so a window is the
    // default kind.
    creation.name = "slides";
    creation.window = 42;
    tree.lock();
    auto* source = new Twin<LocalVideoSource>(user, creation);
    tree.unlock();
    // The session has to exist before its streams can be advertised, hence the order of the three
    // lines checked next. Only video is offered.
    r->presentLocalSource(source);
    EXPECT_EQ((std::vector<std::string>{"session " + text(kActive), "grab window 1:42 monitor 0:0",
                                        "advertise -v-"}),
              requests.take());
    EXPECT_EQ(source, r->getPresentedLocalSource());
    r->presentLocalSource(source);  // the same source: nothing
    EXPECT_TRUE(requests.take().empty());
    // The test asks for this evaluation itself; the new session then turns active into viewing.
    evaluate(r);
    EXPECT_EQ(std::vector<std::string>{"7:4>5"}, pop(r));
    // Plays the session's own report, which reaches the resource as an event and has to be popped.
    requests.handler->sessionConnected();
    EXPECT_EQ(std::vector<std::string>{"11"}, pop(r));
    EXPECT_TRUE(r->isSessionConnected());

    // The device list drops it: the session goes with the state.
    tree.lock();
    // Removing the GUID and evaluating happen under one lock. The session is then destroyed
    // directly, without the clearing and advertising that derequestMedia does first.
    r->removeActiveGuidFromDeviceList(kActive);
    r->queueStateEvaluation();
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"7:5>3"}, pop(r));
    EXPECT_EQ(std::vector<std::string>{"destroy"}, requests.take());
    EXPECT_FALSE(r->hasMediaSession());
    // The source is not in made, so the test gives it up itself.
    giveUp(source);
}

// Stopping is the orderly way out: the selection is cleared and no streams are advertised before
// the session is destroyed.
TEST_F(ResourceTest, StoppingMediaDestroysTheSessionAndReevaluates) {
    Resource* r = makeSip("sip:room", 0, 1);
    r->derequestMedia();  // no session: nothing
    EXPECT_TRUE(requests.take().empty());
    TreeLock tree(*user);
    r->addActiveGuidFromDeviceList(kActive);
    tree.unlock();
    LocalVideoSourceCreation creation;
    // A monitor source this time, so both kinds of source are presented somewhere in these tests.
    creation.kind = LOCAL_VIDEO_SOURCE_MONITOR;
    creation.monitor = 7;
    tree.lock();
    auto* screen = new Twin<LocalVideoSource>(user, creation);
    tree.unlock();
    r->presentLocalSource(screen);
    evaluate(r);
    EXPECT_EQ(std::vector<std::string>{"7:4>5"}, pop(r));
    // Drops the lines written by presenting, so that the next check sees the stopping alone.
    requests.take();
    // No evaluate call follows, because this queues one itself. The state falls to 4 and not to 3,
    // since the device list still holds the GUID.
    r->derequestMedia();
    EXPECT_EQ((std::vector<std::string>{"clearSelection", "advertise ---", "destroy"}),
              requests.take());
    EXPECT_EQ(std::vector<std::string>{"7:5>4"}, pop(r));

    r->presentLocalSource(nullptr);  // no session left: only the stored source changes
    EXPECT_TRUE(requests.take().empty());
    giveUp(screen);
}

TEST_F(ResourceTest, AResourceGoingWithItsSessionHandsItOverAndHearsNoMore) {
    ResourceListEntryData entry;
    entry.configuredGuid = kConfigured;
    entry.activeGuids[0] = kActive;
    entry.activeGuidCount = 1;
    TreeLock tree(*user);
    // Made directly and not through keep, because the test deletes it halfway and TearDown would
    // give it up a second time.
    auto* r = new Twin<Resource>(user, &entry);
    tree.unlock();
    LocalVideoSourceCreation creation;
    creation.window = 5;
    tree.lock();
    auto* source = new Twin<LocalVideoSource>(user, creation);
    tree.unlock();
    r->presentLocalSource(source);
    ASSERT_TRUE(r->hasMediaSession());
    // This copy keeps the handler alive after the resource is deleted, as a session's thread
    // would. The calls below must then find out that the resource has gone.
    std::shared_ptr<ResourceMediaSessionHandler> late = requests.handler;
    requests.take();
    giveUp(r);  // deleted under the tree lock
    // Handed over to be destroyed outside the lock, not destroyed there.
    EXPECT_EQ(std::vector<std::string>{"discard"}, requests.take());
    ASSERT_EQ(1u, requests.discarded.size());
    // The session's thread calls after the resource has gone: nothing.
    late->sessionConnected();
    late->sessionFailed(1);
    // The test now does what the owner of the services has to do with a session handed over:
    // destroy it outside the lock.
    for (ResourceMediaSession* session : requests.discarded) session->destroy();
    requests.discarded.clear();
    giveUp(source);
}

// The flag decides what a state change leads to: on becoming active the endpoint is published and
// the flag cleared, on becoming inactive a new activation is sent.
TEST_F(ResourceTest, BecomingTheActiveEndpointPublishesItOrActivatesAgain) {
    Resource* r = makeSip("sip:room", 0, 0);
    EXPECT_EQ(Resource::RESOURCE_STATE_INACTIVE, r->getState());
    TreeLock tree(*user);
    // Set before the evaluation, which reads it. The published line has neither "a" nor "v", so
    // audio and video are both off.
    r->setBecomingActiveEndpoint(true);
    r->addActiveGuidFromDeviceList(kActive);
    r->queueStateEvaluation();
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"7:3>4"}, pop(r));
    EXPECT_EQ(std::vector<std::string>{"publish " + text(kActive)}, requests.take());
    EXPECT_FALSE(r->isBecomingActiveEndpoint());

    // Dropped while becoming: activated again for its configured GUID.
    tree.lock();
    r->setBecomingActiveEndpoint(true);
    // The active GUID is gone at this point, so the new activation can only name the configured
    // one.
    r->removeActiveGuidFromDeviceList(kActive);
    r->queueStateEvaluation();
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"7:4>3"}, pop(r));
    EXPECT_EQ(std::vector<std::string>{"activate " + text(kConfigured)}, requests.take());

    // The management list dropping its GUID while becoming: no endpoint.
    tree.lock();
    // The failure event is queued by hand in place of a real list update. The flag is not set
    // again here, so this step builds on the one before it.
    r->queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_ACTIVATE_FAILED));
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"15"}, pop(r));
    EXPECT_EQ(std::vector<std::string>{"publish none"}, requests.take());
}

// Of the four calls just two send something: activating what is inactive and deactivating what is
// active. The other two would change nothing and leave no line.
TEST_F(ResourceTest, ActivateAndDeactivateSendOnlyWhenTheyChangeSomething) {
    Resource* idle = makeSip("sip:idle", 0, 0);
    Resource* busy = makeSip("sip:busy", 0, 1);
    idle->activate();
    busy->activate();
    idle->deactivate();
    busy->deactivate();
    EXPECT_EQ(
        (std::vector<std::string>{"activate " + text(kConfigured), "deactivate " + text(kActive)}),
        requests.take());
    // Changing and deleting concern the configured resource, so both name the configured GUID even
    // while an active one exists.
    busy->modify("name", "New name");
    busy->requestDelete();
    EXPECT_EQ((std::vector<std::string>{"modify " + text(kConfigured) + " name=New name",
                                        "destroy " + text(kConfigured)}),
              requests.take());
}

// The connected flag is separate from the state: this resource starts active but not connected, so
// the first update is a change and gives event 14.
TEST_F(ResourceTest, ConnectedFlagChangesAreReportedOncePerChange) {
    Resource* r = makeSip("sip:room", 0, 1);
    TreeLock tree(*user);
    r->updateConnectedFromDeviceList(true);
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"14"}, pop(r));
    EXPECT_TRUE(r->isConnected());
    tree.lock();
    r->updateConnectedFromDeviceList(true);  // unchanged: nothing queued
    r->deviceListEntryRemoved();
    r->deviceListEntryRemoved();  // queued twice; the second pop finds no change
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"14"}, pop(r));
    EXPECT_FALSE(r->isConnected());
}

// Covers the three ends of a creation: the server accepts it, the server refuses it, or the
// request could not be sent.
TEST_F(ResourceTest, ACreatedResourceLearnsItsGuidOrGoes) {
    TreeLock tree(*user);
    // Without an entry the resource does not exist on the server yet and has no configured GUID.
    auto* r = new Twin<Resource>(user, nullptr);
    // Not added to made, because the refusal below makes it go by itself.
    auto* refused = new Twin<Resource>(user, nullptr);
    tree.unlock();
    made.push_back(r);
    EXPECT_EQ(Resource::RESOURCE_STATE_NONEXISTENT, r->getState());
    VnManagementClientMessages::SipConnectionParameters sip{};
    std::snprintf(sip.uri, sizeof sip.uri, "sip:new@example.test");
    ASSERT_TRUE(r->sendCreate(ServerObject::RESOURCE_KIND_SIP_ENDPOINT, "New room", &sip, nullptr));
    // sendCreate sets this state at once and queues no event for it. State 1 in the next event
    // text is this one.
    EXPECT_EQ(Resource::RESOURCE_STATE_CREATING, r->getState());
    EXPECT_EQ(std::vector<std::string>{"create 0 New room"}, requests.take());
    // creator holds the handler of the latest request, so it must be used before the next
    // sendCreate replaces it.
    requests.creator->createSucceeded(kConfigured);
    EXPECT_EQ(std::vector<std::string>{"7:1>3"}, pop(r));
    ASSERT_NE(nullptr, r->getConfiguredGuid());
    EXPECT_EQ(text(kConfigured), text(*r->getConfiguredGuid()));

    ASSERT_TRUE(refused->sendCreate(ServerObject::RESOURCE_KIND_RDP, "Desk", nullptr, nullptr));
    requests.creator->createFailed();
    EXPECT_TRUE(refused->isDestroySignalled());
    // Lets the hub carry out the signalled destruction; refused must not be touched after this.
    hub().processAll();

    requests.accept = false;
    tree.lock();
    auto* unsent = new Twin<Resource>(user, nullptr);
    tree.unlock();
    made.push_back(unsent);
    // False reports that nothing was sent, yet the state has already moved to creating. The
    // evaluation queued below takes it from there.
    EXPECT_FALSE(unsent->sendCreate(ServerObject::RESOURCE_KIND_SIP_ENDPOINT, "x", &sip, nullptr));
    EXPECT_EQ(Resource::RESOURCE_STATE_CREATING, unsent->getState());
    tree.lock();
    unsent->queueStateEvaluation();
    tree.unlock();
    pop(unsent);
}

// The credentials are searched for in the whole text, while the layout checks ask for position 0
// and so fix only the beginning; lines added at the end do not break them.
TEST_F(ResourceTest, DumpsNeverShowDesktopCredentials) {
    Resource* desk = makeRdp(1234);
    // A negative time must be printed with its sign, and 3 screens differ from the default of 1,
    // so a value that was not taken over would show.
    Resource* room = makeSip("sip:room@example.test", -7, 0, 3);
    StringWriter rdp, sip;
    TreeLock tree(*user);
    desk->dump(&rdp);
    room->dump(&sip);
    tree.unlock();
    EXPECT_EQ(std::string::npos, rdp.text.find("s3cret-pass"));
    EXPECT_EQ(std::string::npos, rdp.text.find("carol"));
    EXPECT_EQ(0u, rdp.text.find("  Unnamed desktop\n  Last used: 1234\n  RDP\n  Inactive\n"));
    EXPECT_EQ(0u, sip.text.find("  sip:room@example.test\n  Last used: -7\n  SIP\n"
                                "  Num screens: 3\n  URI: sip:room@example.test\n"
                                "  Connected: 0\n  Inactive\n"));
}

// An entry for a known resource replaces its details in place. Every detail checked here differs
// from the one it started with.
TEST_F(ResourceTest, ListEntriesUpdateGuidsTimeAndDetails) {
    Resource* r = makeSip("sip:old", 1, 0);
    ResourceListEntryData entry;
    entry.configuredGuid = kConfigured;
    entry.kind = ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
    entry.lastUsed = 99;
    std::snprintf(entry.sip.uri, sizeof entry.sip.uri, "sip:new");
    entry.activeGuids[0] = kActive;
    entry.activeGuidCount = 1;
    TreeLock tree(*user);
    // The new time can be read at once under the same lock; the event that tells others of the
    // update waits for pop.
    r->updateFromResourceListEntry(entry);
    EXPECT_EQ(99, r->getLastUsed());
    tree.unlock();
    // Only on the management list: inactive by the device list's measure.
    EXPECT_EQ((std::vector<std::string>{"4"}), pop(r));
    char uri[32];
    uint32_t screens = 0;
    tree.lock();
    r->getUri(uri, sizeof uri, &screens);
    tree.unlock();
    EXPECT_STREQ("sip:new", uri);
}

TEST_F(ResourceTest, SessionLayerEntriesAreReadByTheirType) {
    // A session-layer entry whose type the test can switch, so one object serves both readings.
    struct Entry : VnControl::ResourceListEntryInterface {
        // 2 to the power of 40 has its low 32 bits all zero, so a reader that cut the time to 32
        // bits would give 0 here.
        int64_t getLastUsed() const override { return 1LL << 40; }
        bool getConfiguredGuid(vn_guid* out) const override {
            *out = kConfigured;
            return true;
        }
        uint32_t getType() const override { return type; }
        bool getSipParameters(
            VnManagementClientMessages::SipConnectionParameters* out) const override {
            // For another type nothing is written, so the reader's own initial values remain.
            if (type != TYPE_SIP) return false;
            std::snprintf(out->uri, sizeof out->uri, "sip:entry");
            out->numScreens = 2;
            return true;
        }
        bool getRdpParameters(
            VnManagementClientMessages::RdpConnectParameters* out) const override {
            if (type != TYPE_RDP) return false;
            std::snprintf(out->hostname, sizeof out->hostname, "host");
            return true;
        }
        // Offers three GUIDs but writes no more than the caller has room for. The reader ends up
        // with two, as its capacity is smaller than the offer: with 2, n is 2 and the third is
        // dropped.
        uint32_t getActiveGuids(vn_guid* out, uint32_t capacity) const override {
            const vn_guid all[3] = {kActive, kConfigured, kActive};
            const uint32_t n = capacity < 3 ? capacity : 3;
            for (uint32_t i = 0; i < n; ++i) out[i] = all[i];
            return n;
        }
        uint32_t type = TYPE_SIP;
    } entry;
    ResourceListEntryData sip = readResourceListEntry(entry);
    EXPECT_EQ(ServerObject::RESOURCE_KIND_SIP_ENDPOINT, sip.kind);
    EXPECT_EQ(1LL << 40, sip.lastUsed);
    EXPECT_STREQ("sip:entry", sip.sip.uri);
    EXPECT_EQ(2u, sip.sip.numScreens);
    EXPECT_EQ(2u, sip.activeGuidCount);
    EXPECT_EQ(text(kConfigured), text(sip.configuredGuid));
    // The second reading fills a new struct, so the empty SIP URI checked at the end shows that
    // the SIP part was left alone for a desktop.
    entry.type = VnControl::ResourceListEntryInterface::TYPE_RDP;
    ResourceListEntryData rdp = readResourceListEntry(entry);
    EXPECT_EQ(ServerObject::RESOURCE_KIND_RDP, rdp.kind);
    EXPECT_STREQ("host", rdp.rdp.hostname);
    EXPECT_STREQ("", rdp.sip.uri);
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
