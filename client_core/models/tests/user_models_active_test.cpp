// The account's active call and endpoint as the user models keep them: the
// choices published on the account's state, the connections the choosing
// client makes and ends, the mute states an endpoint disables, presenting
// through the endpoint, the sign-out clean-up, the branding record, the
// TURN servers, the last-login line and the names of the hello answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/local_video_source.h"
#include "client_core/models/resource.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/session_api/roster_list_interface.h"
#include "common/text_utils/vn_printf.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// Formats through vn_snprintf because %G, which takes the address of the GUID, is not a standard
// conversion. Expected lines and recorded lines both come from here, so the tests compare whole
// strings without knowing how a GUID is spelled.
std::string guidText(const vn_guid& g) {
    char buffer[40];
    vn_snprintf(buffer, sizeof buffer, "%G", &g);
    return buffer;
}

// The configured and active GUIDs differ on purpose, so that a recorded line shows which of the
// two was sent. Activating an idle endpoint names 0xe1, for example, while publishing, connecting
// and deactivating it name 0xe2.
const vn_guid kEndpointConfigured = numberedGuid(0xe1);
const vn_guid kEndpointActive = numberedGuid(0xe2);
const vn_guid kDesktopConfigured = numberedGuid(0xd1);
const vn_guid kDesktopActive = numberedGuid(0xd2);
const vn_guid kCallActive = numberedGuid(0xc2);

class DeskStream : public XmppTesting::FakeStream {
public:
    size_t getFullJid(char* buffer, size_t size) override {
        return static_cast<size_t>(snprintf(buffer, size, "me@example.com/desk"));
    }
};

// What the tree publishes on the account's state.
class PublishingServices : public RecordingServices {
public:
    // A null participation means that no call is active and is recorded as "call none". The GUID
    // becomes text at once, so the entry does not depend on how long the caller's pointer stays
    // valid.
    void publishActiveCall(const vn_guid* participation) override {
        published.push_back("call " + (participation ? guidText(*participation) : "none"));
    }
    std::vector<std::string> published;
};

// A media session that writes its ending into the log of the Requests object that made it. It
// holds only a plain pointer to that log, so the Requests object has to outlive the session.
class EndingSession : public ResourceMediaSession {
public:
    explicit EndingSession(std::vector<std::string>* log) : m_log(log) {}
    void advertiseStreams(bool, bool, bool) override {}
    void clearStreamSelection() override { m_log->push_back("clearSelection"); }
    // The session frees itself, so the log line is written first and nobody may use the pointer
    // after this call.
    void destroy() override {
        m_log->push_back("endSession");
        delete this;
    }

private:
    std::vector<std::string>* m_log;
};

// The resources' and connections' requests, one line each.
class Requests : public ResourceServices, public ConnectionServices {
public:
    bool sendResourceCreate(const ResourceCreateRequest&, ResourceCreationHandler*) override {
        return false;
    }
    bool sendResourceModify(const vn_guid&, const char*, const char*) override { return true; }
    bool sendResourceDestroy(const vn_guid&) override { return true; }
    bool sendActivateResource(const vn_guid& g) override {
        log.push_back("activate " + guidText(g));
        return true;
    }
    bool sendDeactivateResource(const vn_guid& g) override {
        log.push_back("deactivate " + guidText(g));
        return true;
    }
    // Makes a new session on each call, whatever the GUID, and drops the handler. The session
    // lives until destroy() is called on it, either directly or through discardMediaSession().
    ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid& g, std::shared_ptr<ResourceMediaSessionHandler>) override {
        log.push_back("session " + guidText(g));
        return new EndingSession(&log);
    }
    // Ends the session through its own destroy(), so both ways of giving it up free it and leave
    // the same "endSession" line.
    void discardMediaSession(ResourceMediaSession* session) override { session->destroy(); }
    void setScreenGrabOptions(bool, uintptr_t, bool, uintptr_t, bool) override {}
    void publishActiveEndpoint(const vn_guid* endpoint, bool, bool) override {
        log.push_back("endpoint " + (endpoint ? guidText(*endpoint) : std::string("none")));
    }
    // Accepts the request and reports nothing back. The two ends therefore go on awaiting their
    // connection, which is what the tests look at with isAwaitingConnectionTo().
    bool sendConnectionCreate(
        const vn_guid& source, const vn_guid& sink,
        const VnManagementClientMessages::ResourceConnectionParameters&) override {
        log.push_back("connect " + guidText(source) + ">" + guidText(sink));
        return true;
    }
    bool sendConnectionDestroy(const vn_guid& connection) override {
        log.push_back("disconnect " + guidText(connection));
        return true;
    }
    bool sendConnectionConfigure(
        const vn_guid&, const VnManagementClientMessages::ResourceConnectionParameters&) override {
        return true;
    }
    // Hands over the lines so far and starts again with none. The swap exchanges the contents and
    // leaves the log object in place, so sessions that hold its address keep writing to the right
    // vector.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
};

// Activity items and the list, taking each event off as the interface does:
// a call in a call shows on the activity list.
class ShownItem : public Twin<ActivityListItem> {
public:
    using Twin<ActivityListItem>::Twin;
    void processModelEvent() override { nextEvent(); }
};

class ShownList : public Twin<ActivityList> {
public:
    using Twin<ActivityList>::Twin;
    void processModelEvent() override { nextEvent(); }
};

// Builds a tree whose choices and requests end up as text in publishing and requests. The
// factories, the services and the stream are set before make(), which constructs the tree with
// them; the resource and connection services need the finished tree and follow it. Helpers note
// the models they make in made, and TearDown gives those up.
class ActiveTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        // Starts from the usual twins and replaces the activity list alone, so that its events are
        // popped as they arrive.
        ModelFactories models = twinFactories();
        models.newActivityList = [](UserModels* u) -> ActivityList* { return new ShownList(u); };
        registerModelFactories(models);
        ActivityModelFactories activity;
        activity.newActivityListItem = [](UserModels* u) -> ActivityListItem* {
            return new ShownItem(u);
        };
        registerActivityModelFactories(activity);
        parameters.services = &publishing;
        parameters.xmppClient = &stream;
        registerCallFactory(
            [](UserModels* u, const CallCreation& c) -> Call* { return new PoppingCall(u, c); });
        ASSERT_NE(make(), nullptr);
        setResourceServices(user, &requests);
        setConnectionServices(user, &requests);
    }
    void TearDown() override {
        // The order matters: the models are given up while requests is still attached and can
        // record what they send, then the services are detached, and only then does the base class
        // tear the tree down. The hub's errors are read last, so that a broken invariant during
        // the teardown also fails the test.
        for (Model* m : made) giveUp(m);
        setResourceServices(user, nullptr);
        setConnectionServices(user, nullptr);
        ModelsTest::TearDown();
        registerCallFactory(nullptr);
        registerActivityModelFactories(ActivityModelFactories{});
        for (const TwinHub::Error& e : hub().takeErrors())
            ADD_FAILURE() << "broken invariant " << e.file << ":" << e.line << " " << e.text;
    }
    // A SIP endpoint (active when active is set) with screens.
    Resource* endpoint(bool active, uint32_t screens) {
        ResourceListEntryData entry;
        entry.configuredGuid = kEndpointConfigured;
        entry.kind = ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        std::snprintf(entry.sip.uri, sizeof entry.sip.uri, "sip:room@example.com");
        entry.sip.numScreens = screens;
        entry.activeGuids[0] = kEndpointActive;
        // The count decides whether the endpoint is active, not the array: endpoint(false, 1)
        // still has a GUID in slot 0, but with a count of 0 it is not used.
        entry.activeGuidCount = active ? 1 : 0;
        return keep(entry);
    }
    Resource* desktop() {
        ResourceListEntryData entry;
        entry.configuredGuid = kDesktopConfigured;
        entry.kind = ServerObject::RESOURCE_KIND_RDP;
        entry.activeGuids[0] = kDesktopActive;
        entry.activeGuidCount = 1;
        return keep(entry);
    }
    // Makes the resource from a list entry with the tree lock held and notes it for TearDown. A
    // test that gives a resource up itself must clear made afterwards, or TearDown would give the
    // same one up again.
    Resource* keep(const ResourceListEntryData& entry) {
        TreeLock tree(*user);
        auto* r = new Twin<Resource>(user, &entry);
        tree.unlock();
        made.push_back(r);
        return r;
    }
    // A call made without active has no participation GUID, so there is nothing to publish for it
    // yet. With active set it gets kCallActive the way the device list would give it, under the
    // tree lock.
    Call* call(bool active) {
        Call* c = createCall(user, CallParameters{});
        EXPECT_NE(c, nullptr);
        if (c && active) {
            TreeLock tree(*user);
            c->addActiveGuidFromDeviceList(kCallActive);
        }
        if (c) made.push_back(c);
        return c;
    }
    // Marks the resource connected as the device list would. Its own events are popped until the
    // queue is empty and the hub then runs the rest, because the states read by the interface
    // follow the popped events.
    void connect(Resource* r) {
        TreeLock tree(*user);
        r->updateConnectedFromDeviceList(true);
        tree.unlock();
        while (r->nextEvent()) {
        }
        hub().processAll();
    }
    // The account's state names object as active (from this client or not).
    void stateNamesEndpoint(ServerObject* object, bool setLocally) {
        // Queues the event directly instead of going through setActiveEndpoint(), which only asks
        // for a change. A null object means that no endpoint is active. With setLocally true this
        // client made the choice and has to set up the connections; with false another client did.
        TreeLock tree(*user);
        user->queueEvent(UserModels::Event::activeEndpointChanged(object, setLocally));
        tree.unlock();
        hub().processAll();
    }
    // Does for the call what stateNamesEndpoint() does for the endpoint. Without it
    // getActiveCall() stays null, however often setActiveCall() has been called.
    void stateNamesCall(ServerObject* object, bool setLocally) {
        TreeLock tree(*user);
        user->queueEvent(UserModels::Event::activeCallChanged(object, setLocally));
        tree.unlock();
        hub().processAll();
    }
    DeskStream stream;
    PublishingServices publishing;
    Requests requests;
    std::vector<Model*> made;
};

// These strings are built at start-up from the GUIDs above. Objects in one source file are
// initialised in the order of their definitions, so the two must stay below kEndpointActive and
// kCallActive.
const std::string kEndpointToCall =
    "connect " + guidText(kEndpointActive) + ">" + guidText(kCallActive);
const std::string kCallToEndpoint =
    "connect " + guidText(kCallActive) + ">" + guidText(kEndpointActive);

TEST_F(ActiveTest, ChoosingAnEndpointPublishesItOrActivatesItFirst) {
    // With no active GUID there is nothing to publish yet. The endpoint is activated by its
    // configured GUID and marked as becoming the active one.
    Resource* idle = endpoint(false, 1);
    EXPECT_TRUE(user->setActiveEndpoint(idle));
    EXPECT_EQ(std::vector<std::string>{"activate " + guidText(kEndpointConfigured)},
              requests.take());
    {
        TreeLock tree(*user);
        EXPECT_TRUE(idle->isBecomingActiveEndpoint());
    }
    // The next endpoint uses the same GUIDs, so the idle one has to go first. Clearing made keeps
    // TearDown from giving it up a second time.
    giveUp(idle);
    made.clear();

    Resource* ready = endpoint(true, 1);
    EXPECT_TRUE(user->setActiveEndpoint(ready));
    EXPECT_TRUE(user->setActiveEndpoint(nullptr));  // none is active already: nothing
    EXPECT_EQ(std::vector<std::string>{"endpoint " + guidText(kEndpointActive)}, requests.take());
    stateNamesEndpoint(ready, false);
    EXPECT_TRUE(user->setActiveEndpoint(ready));  // already active: nothing
    EXPECT_TRUE(user->setActiveEndpoint(nullptr));
    EXPECT_EQ(std::vector<std::string>{"endpoint none"}, requests.take());
    stateNamesEndpoint(nullptr, false);
    // Drops whatever leaving the endpoint has sent, so that the empty check at the end speaks for
    // the desktop alone.
    requests.take();
    // Desktops are never the active endpoint; nothing changes locally
    // until the account's state names the endpoint.
    EXPECT_FALSE(user->setActiveEndpoint(desktop()));
    EXPECT_EQ(nullptr, user->getActiveEndpoint());
    EXPECT_TRUE(requests.take().empty());
}

TEST_F(ActiveTest, ChoosingACallPublishesItsGuidOrMarksItToBecomeActive) {
    // The waiting call has no participation GUID, so choosing it succeeds but publishes nothing.
    Call* waiting = call(false);
    EXPECT_TRUE(user->setActiveCall(waiting));
    EXPECT_TRUE(publishing.published.empty());
    Call* running = call(true);
    EXPECT_TRUE(user->setActiveCall(running));
    EXPECT_TRUE(user->setActiveCall(nullptr));  // none is active already: nothing
    // The published list is not emptied between the checks. It holds one entry here and two at the
    // end, which shows that each repeated choice added nothing.
    EXPECT_EQ(std::vector<std::string>{"call " + guidText(kCallActive)}, publishing.published);
    EXPECT_EQ(nullptr, user->getActiveCall());
    stateNamesCall(running, true);
    EXPECT_EQ(running, user->getActiveCall());
    EXPECT_TRUE(user->setActiveCall(running));  // already active: nothing
    EXPECT_TRUE(user->setActiveCall(nullptr));
    EXPECT_EQ((std::vector<std::string>{"call " + guidText(kCallActive), "call none"}),
              publishing.published);
}

TEST_F(ActiveTest, TheChoosingClientConnectsTheEndpointAndTheCallBothWays) {
    Call* c = call(true);
    stateNamesCall(c, true);
    Resource* room = endpoint(true, 1);
    connect(room);
    requests.take();
    stateNamesEndpoint(room, true);
    std::vector<std::string> sent = requests.take();
    // The order of the two connect requests is not part of what is tested, so both lists are
    // sorted before they are compared.
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> both{kCallToEndpoint, kEndpointToCall};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, sent);
    EXPECT_EQ(room, user->getActiveEndpoint());
    {
        TreeLock tree(*user);
        EXPECT_TRUE(room->isAwaitingConnectionTo(c));
        EXPECT_TRUE(c->isAwaitingConnectionTo(room));
    }

    // Leaving: the requests are forgotten and the endpoint deactivated.
    stateNamesEndpoint(nullptr, true);
    EXPECT_EQ(nullptr, user->getActiveEndpoint());
    EXPECT_EQ(std::vector<std::string>{"deactivate " + guidText(kEndpointActive)}, requests.take());
    // The awaiting marks are read under the tree lock. This lock ends with the test body, before
    // TearDown runs.
    TreeLock tree(*user);
    EXPECT_FALSE(room->isAwaitingConnectionTo(c));
    EXPECT_FALSE(c->isAwaitingConnectionTo(room));
}

TEST_F(ActiveTest, AnotherClientsChoiceMakesNoConnections) {
    // The same steps as in the test before, but with setLocally false. The endpoint still becomes
    // the active one here, yet no request goes out, since connecting is left to the client that
    // chose.
    Call* c = call(true);
    stateNamesCall(c, false);
    Resource* room = endpoint(true, 1);
    connect(room);
    requests.take();
    stateNamesEndpoint(room, false);
    EXPECT_EQ(room, user->getActiveEndpoint());
    EXPECT_TRUE(requests.take().empty());
}

TEST_F(ActiveTest, TheDeviceListMakesAnActivatedEndpointActiveAndConnected) {
    Resource* room = endpoint(true, 1);
    // Pops the endpoint's own events before running the hub, so that the state checks that follow
    // see the result of every queued step.
    auto settle = [&] {
        while (room->nextEvent()) {
        }
        hub().processAll();
    };
    {
        TreeLock tree(*user);
        room->queueStateEvaluation();
    }
    settle();
    {
        // Activated on the service but not yet among the account's devices.
        TreeLock tree(*user);
        EXPECT_EQ(Resource::RESOURCE_STATE_INACTIVE, room->getState());
    }
    deviceResourceReported(user, kEndpointActive, true);
    settle();
    {
        TreeLock tree(*user);
        EXPECT_EQ(Resource::RESOURCE_STATE_ACTIVE, room->getState());
        EXPECT_TRUE(room->isConnected());
    }
    // Losing the device entry undoes both results of the report: the endpoint is inactive and no
    // longer connected, although its list entry still carries the active GUID.
    deviceResourceRemoved(user, kEndpointActive);
    deviceResourceReported(user, numberedGuid(0x77), true);  // no such resource: dropped
    settle();
    TreeLock tree(*user);
    EXPECT_EQ(Resource::RESOURCE_STATE_INACTIVE, room->getState());
    EXPECT_FALSE(room->isConnected());
}

TEST_F(ActiveTest, AnInactiveEndpointIsTakenAsNone) {
    // Being named by the account's state is not enough. This endpoint has no active GUID, so the
    // tree keeps none as active even though the choice is marked as made here.
    Resource* idle = endpoint(false, 1);
    stateNamesEndpoint(idle, true);
    EXPECT_EQ(nullptr, user->getActiveEndpoint());
}

TEST_F(ActiveTest, WithoutACallTheViewedDesktopConnectsToTheEndpoint) {
    Resource* room = endpoint(true, 1);
    connect(room);
    stateNamesEndpoint(room, true);
    requests.take();
    Resource* desk = desktop();
    EXPECT_TRUE(user->setViewedResource(desk));
    EXPECT_EQ(desk, user->getViewedResource());
    // A desktop is connected in one direction, from the desktop to the endpoint, while a call gets
    // a request each way.
    EXPECT_EQ(std::vector<std::string>{"connect " + guidText(kDesktopActive) + ">" +
                                       guidText(kEndpointActive)},
              requests.take());
    // Viewing nothing also forgets the request that was still waiting for its answer, so the
    // desktop no longer awaits the endpoint.
    EXPECT_TRUE(user->setViewedResource(nullptr));
    TreeLock tree(*user);
    EXPECT_FALSE(desk->isAwaitingConnectionTo(room));
}

// Both mute states as the interface shows them, after the endpoint's
// changes have been popped.
TEST_F(ActiveTest, AConnectedEndpointDisablesTheLocalDevices) {
    struct Case {
        bool connected;
        uint32_t screens;
        bool cameraMuted;
        MUTE_STATE audio;
        MUTE_STATE video;
    };
    // An unconnected endpoint disables nothing. A connected one without screens takes over the
    // sound alone, so the video state keeps following the camera: rows two and three differ only
    // in cameraMuted and give NOT_MUTED and MUTED. With two screens the video is disabled as well.
    const Case cases[] = {
        {false, 1, false, MUTE_STATE_NOT_MUTED, MUTE_STATE_NOT_MUTED},
        {true, 0, false, MUTE_STATE_DISABLED_FOR_ENDPOINT, MUTE_STATE_NOT_MUTED},
        {true, 0, true, MUTE_STATE_DISABLED_FOR_ENDPOINT, MUTE_STATE_MUTED},
        {true, 2, false, MUTE_STATE_DISABLED_FOR_ENDPOINT, MUTE_STATE_DISABLED_FOR_ENDPOINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connected << " " << c.screens << " " << c.cameraMuted);
        publishing.cameraMuted = c.cameraMuted;
        Resource* room = endpoint(true, c.screens);
        if (c.connected) connect(room);
        stateNamesEndpoint(room, false);
        EXPECT_EQ(c.audio, user->getAudioMuteState());
        EXPECT_EQ(c.video, user->getVideoMuteState());
        // Leaving gives the devices back.
        stateNamesEndpoint(nullptr, false);
        EXPECT_EQ(MUTE_STATE_NOT_MUTED, user->getAudioMuteState());
        EXPECT_EQ(c.cameraMuted ? MUTE_STATE_MUTED : MUTE_STATE_NOT_MUTED,
                  user->getVideoMuteState());
        // Each row makes its endpoint with the same GUIDs, so the old one is given up, and
        // forgotten by made, before the next row.
        giveUp(room);
        made.clear();
        requests.take();
    }
}

TEST_F(ActiveTest, TheEndpointPresentsWithoutACallAndStopsWhenLeft) {
    Resource* room = endpoint(true, 1);
    stateNamesEndpoint(room, false);
    LocalVideoSourceCreation creation;
    creation.name = "shared";
    LocalVideoSource* source;
    {
        TreeLock tree(*user);
        source = new Twin<LocalVideoSource>(user, creation);
    }
    made.push_back(source);
    std::vector<LocalVideoSource*> presented;
    // Records each change of the presented source, with null for the end of presenting.
    hub().onUserEvent = [&](const UserModels::Event& event) {
        if (event.getKind() == UserModels::EVENT_LOCAL_SOURCE_PRESENTED)
            presented.push_back(event.getLocalSource());
    };
    user->presentLocalSource(source);
    hub().processAll();
    EXPECT_EQ(source, user->getPresentedLocalSource());
    stateNamesEndpoint(nullptr, false);
    // The handler refers to the local vector, which is gone by the time TearDown runs the hub, so
    // it has to be removed within the test.
    hub().onUserEvent = nullptr;
    EXPECT_EQ((std::vector<LocalVideoSource*>{source, nullptr}), presented);
    EXPECT_EQ(nullptr, user->getPresentedLocalSource());
    // The session was opened for the endpoint's active GUID when presenting began. On leaving, the
    // media ends before the endpoint is deactivated.
    EXPECT_EQ((std::vector<std::string>{"session " + guidText(kEndpointActive), "endSession",
                                        "deactivate " + guidText(kEndpointActive)}),
              requests.take());
    // Neither a call nor an endpoint: nothing to present through.
    user->presentLocalSource(source);
    EXPECT_EQ(nullptr, user->getPresentedLocalSource());
}

TEST_F(ActiveTest, SignOutEndsTheDesktopsMedia) {
    Resource* desk = desktop();
    LocalVideoSourceCreation creation;
    creation.name = "shared";
    LocalVideoSource* source;
    {
        TreeLock tree(*user);
        source = new Twin<LocalVideoSource>(user, creation);
    }
    made.push_back(source);
    // Presents through the desktop itself, not through the user models. The session line this
    // causes is dropped, leaving just what the sign-out does.
    desk->presentLocalSource(source);
    requests.take();
    user->signOutCleanup();
    // The stream selection is cleared first because ending the session deletes it.
    EXPECT_EQ((std::vector<std::string>{"clearSelection", "endSession"}), requests.take());
    EXPECT_EQ(nullptr, desk->getPresentedLocalSource());
}

TEST_F(ActiveTest, TurnServersAreKeptFromTheLastAnswerWithServers) {
    // Each hello answer sends one TURN request, answered below.
    auto discovered = [this] {
        TreeLock tree(*user);
        user->queueEvent(UserModels::Event::managementServerDiscovered(false, 0, "", 0));
        tree.unlock();
        hub().processAll();
    };
    VnManagementClientMessages::TurnServerList servers{};
    EXPECT_FALSE(user->getTurnServers(&servers));
    servers.count = 1;
    snprintf(servers.servers[0].server_address, sizeof servers.servers[0].server_address,
             "turn.example.com");
    // The request has to be outstanding before turnRequestFinished() can answer it, so a hello
    // answer comes first each time.
    discovered();
    user->turnRequestFinished(true, &servers);
    VnManagementClientMessages::TurnServerList copy{};
    EXPECT_TRUE(user->getTurnServers(&copy));
    EXPECT_EQ(1u, copy.count);
    EXPECT_STREQ("turn.example.com", copy.servers[0].server_address);
    // A successful answer may hold no servers. After it getTurnServers() returns false, although
    // copy still contains the server from the earlier call.
    VnManagementClientMessages::TurnServerList empty{};
    discovered();
    user->turnRequestFinished(true, &empty);
    EXPECT_FALSE(user->getTurnServers(&copy));
}

class Messages : public ContactMessageEnumerator {
public:
    void visit(const ContactMessage& message) override { texts.push_back(message.text); }
    std::vector<std::string> texts;
};

// The server contact's history after one hello answer per row.
TEST_F(ActiveTest, TheLastLoginIsReportedOncePerTimeWhenTheBrandAsksForIt) {
    struct Row {
        bool brandAsks;
        uint32_t time;
        const char* lastJid;
        bool reported;
    };
    // A time counts as seen even when the brand does not ask for the message, which is why row two
    // stays silent. Row three has a new time but names this client's own full JID. Row four is new
    // in both respects and is reported, row five repeats its time, and a time of 0 reports
    // nothing.
    const Row rows[] = {
        {false, 1600000000, "me@example.com/laptop", false},
        {true, 1600000000, "me@example.com/laptop", false},  // already reported by time
        {true, 1600000100, "me@example.com/desk", false},    // this very client
        {true, 1600000200, "me@example.com/laptop", true},
        {true, 1600000200, "me@example.com/laptop", false},  // same time again
        {true, 0, "me@example.com/laptop", false},
    };
    publishing.turnSent = false;  // no TURN request stays outstanding
    size_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time);
        Branding::BrandingOptions options;
        options.lastLoginMessage = row.brandAsks;
        user->setBrandingOptions(options);
        Branding::BrandingOptions copy;
        user->getBrandingOptions(&copy);
        EXPECT_EQ(row.brandAsks, copy.lastLoginMessage);
        TreeLock tree(*user);
        user->queueEvent(
            UserModels::Event::managementServerDiscovered(false, row.time, row.lastJid, 3));
        tree.unlock();
        hub().processAll();
        // The history is never emptied, so the expected size adds up over the rows: 0, 0, 0, 1, 1,
        // 1.
        if (row.reported) ++expected;
        Messages messages;
        user->getServerContact()->enumerateMessagesOldestFirst(&messages);
        ASSERT_EQ(expected, messages.texts.size());
    }
    Messages messages;
    user->getServerContact()->enumerateMessagesOldestFirst(&messages);
    ASSERT_EQ(1u, messages.texts.size());
    // Position 0 means that the text starts this way. The formatted time that follows is not
    // compared; the 3 further on is the last argument of the queued event.
    EXPECT_EQ(0u, messages.texts[0].find("Last login at "));
    EXPECT_NE(std::string::npos,
              messages.texts[0].find("; failed attempts since last successful login 3\n"));
}

TEST_F(ActiveTest, TheHelloAnswerNamesTheLocalContact) {
    Contact* local = user->getLocalContact();
    TreeLock tree(*user);
    // Gives the names to the local contact directly, as own names, under the tree lock. They are
    // read back after the hub has run the resulting events.
    local->takeOwnNames("Ada", "Lovelace", "Ada L.");
    tree.unlock();
    hub().processAll();
    EXPECT_EQ("Ada", local->getFirstName());
    EXPECT_EQ("Lovelace", local->getLastName());
    EXPECT_EQ("Ada L.", local->getDisplayName());
}

// The account's resources as the roster list holds them.
class OwnResources : public Xmpp::RosterListInterface {
public:
    struct Entry : Xmpp::RosterListResourceInterface {
        Entry(const char* n, uint32_t s, uint64_t f) : name(n), state(s), services(f) {}
        std::string name;
        uint32_t state;
        uint64_t services;
        uint32_t getState() const override { return state; }
        // Returns what snprintf returns: the length of the whole name without its terminator, even
        // if the buffer was too small. For "desk" that is 4.
        size_t getName(char* buffer, size_t size) const override {
            return static_cast<size_t>(snprintf(buffer, size, "%s", name.c_str()));
        }
        uint64_t getServices() const override { return services; }
        uint32_t getClientType() const override { return 0; }
    };
    void destroy() override {}
    void setModelLogging(bool) override {}
    bool addToRoster(const char*, const char*) override { return false; }
    bool removeFromRoster(const char*) override { return false; }
    void presenceReceived(const char*, size_t, const char*, size_t, const ::Xmpp::PresenceDetails*,
                          const ::Xmpp::CapsInfo*) override {}
    // Visits the entries in the order they were added, passing null for the entry and only the
    // resource. The pointers lead into resources, so that vector must not change during the visit.
    void enumerateOwnResources(Xmpp::RosterListEntryEnumerator* visitor) override {
        for (const Entry& r : resources) visitor->visit(nullptr, &r);
    }
    void enumerateEntries(Xmpp::RosterListEntryEnumerator*) override {}
    bool isOwnResourceOnline(const char*, size_t) override { return false; }
    bool findFullJid(char*, size_t, const char*, size_t, uint32_t, uint32_t) override {
        return false;
    }
    uint64_t getServices(const char*, size_t) override { return 0; }
    std::vector<Entry> resources;
};

TEST_F(ActiveTest, TheDumpListsTheAccountsClients) {
    OwnResources roster;
    // The dump prints the services in hexadecimal and leaves out what lies above the low 32 bits:
    // 0x1234500000007 appears as 7 and 0x10 as 10.
    roster.resources.emplace_back("desk", 3, 0x1234500000007ull);
    roster.resources.emplace_back("laptop", 2, 0x10ull);
    ContactServices services;
    services.rosterList = &roster;
    user->setContactServices(&services);
    StringWriter writer;
    user->dump(&writer);
    // The roster and the services are locals of this test, so the tree has to let go of them
    // before the body ends and TearDown uses the tree again.
    user->setContactServices(nullptr);
    EXPECT_NE(std::string::npos, writer.text.find("Currently logged in clients:\n"
                                                  "  desk (this) : presence 3 services 7\n"
                                                  "  laptop : presence 2 services 10\n"
                                                  "\n"))
        << writer.text;
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
