// The account's conference, resource and recent-call lists applied to the
// tree: each listed object is made once and found again by its GUID; what
// the service sends without its key or for an unknown object is dropped.
#include "client_core/models/user_models_server_lists.h"
//
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/call.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/resource.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// Feeds entries of the service's lists to the list models by hand and looks at the calls,
// resources and recent calls that result. The entry classes are plain fakes whose public fields a
// test edits between an added, a changed and a removed report. Reports queue work on the tree, so
// a test runs hub().processAll() before it looks at lists or states. Lookups go through the
// registries by configured GUID, and the last checks of most tests ask the hub for errors.
// Resource tests also play the device list, whose reports name endpoints by active GUID.
class ConferenceEntry : public VnControl::ConferenceListEntryInterface {
public:
    size_t getName(char* buffer, size_t size) const override {
        // snprintf returns the full length of the name even when the buffer cuts it short.
        return static_cast<size_t>(snprintf(buffer, size, "%s", name.c_str()));
    }
    size_t getPubsubServer(char* buffer, size_t size) const override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", "pubsub.example"));
    }
    bool getConfiguredGuid(vn_guid* out) const override { return give(configured, out); }
    bool getInstanceGuid(vn_guid* out) const override { return give(instance, out); }
    bool getHuddletGuid(vn_guid*) const override { return false; }

    // Zero stands for "no GUID": the result is false and out is left untouched. Any other number
    // is turned into a GUID, so a test can name objects by small integers.
    static bool give(uint32_t n, vn_guid* out) {
        if (!n) return false;
        *out = numberedGuid(n);
        return true;
    }
    uint32_t configured = 0, instance = 0;
    std::string name = "Weekly";
};

// Offers the connection parameters that match its type and refuses the others, so an entry is
// either a SIP endpoint or an RDP resource. A configured number of 0 makes it an entry without its
// key.
class ResourceEntry : public VnControl::ResourceListEntryInterface {
public:
    int64_t getLastUsed() const override { return 0; }
    bool getConfiguredGuid(vn_guid* out) const override {
        return ConferenceEntry::give(configured, out);
    }
    uint32_t getType() const override { return type; }
    bool getSipParameters(VnManagementClientMessages::SipConnectionParameters* out) const override {
        if (type != TYPE_SIP) return false;
        *out = {};
        snprintf(out->uri, sizeof out->uri, "%s", uri.c_str());
        out->numScreens = 1;
        return true;
    }
    bool getRdpParameters(VnManagementClientMessages::RdpConnectParameters* out) const override {
        if (type != TYPE_RDP) return false;
        *out = {};
        snprintf(out->hostname, sizeof out->hostname, "%s", "desk.example");
        return true;
    }
    // Writes at most one GUID and returns how many were written. A capacity of 0 gives 0 even when
    // an active GUID is set, so out is not touched.
    uint32_t getActiveGuids(vn_guid* out, uint32_t capacity) const override {
        if (!active || capacity == 0) return 0;
        out[0] = numberedGuid(active);
        return 1;
    }

    uint32_t configured = 0;
    uint32_t active = 0;  // one active GUID when not 0
    uint32_t type = TYPE_SIP;
    std::string uri = "room@example.test";
};

// Takes one event off the model's queue for each notification, as a widget would, and ignores what
// it says.
class PoppingResource : public Twin<Resource> {
public:
    using Twin<Resource>::Twin;
    void processModelEvent() override { nextEvent(); }
};

// Keeps the handler of the one create request a test sends.
class CreateServices : public ResourceServices {
public:
    // Reports the request as sent and answers nothing. The test calls the stored handler later,
    // which lets it place other reports between the request and its answer.
    bool sendResourceCreate(const ResourceCreateRequest&, ResourceCreationHandler* h) override {
        creator = h;
        return true;
    }
    bool sendResourceModify(const vn_guid&, const char*, const char*) override { return true; }
    bool sendResourceDestroy(const vn_guid&) override { return true; }
    bool sendActivateResource(const vn_guid&) override { return true; }
    bool sendDeactivateResource(const vn_guid&) override { return true; }
    ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid&, std::shared_ptr<ResourceMediaSessionHandler>) override {
        return nullptr;
    }
    void discardMediaSession(ResourceMediaSession*) override {}
    void setScreenGrabOptions(bool, uintptr_t, bool, uintptr_t, bool) override {}
    void publishActiveEndpoint(const vn_guid*, bool, bool) override {}
    ResourceCreationHandler* creator = nullptr;
};

// Builds the tree with calls and resources that pop their own events, and offers lookups that
// return null when nothing is registered.
class ServerListModelsTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        // Starts from the twin factories and replaces the one for resources, so the other models
        // stay the usual twins.
        ModelFactories factories = twinFactories();
        factories.newResource = [](UserModels* u, const ResourceListEntryData* e) -> Resource* {
            return new PoppingResource(u, e);
        };
        registerModelFactories(factories);
        registerCallFactory(
            [](UserModels* u, const CallCreation& c) -> Call* { return new PoppingCall(u, c); });
        // Both factories are registered before this point so that they are in place for whatever
        // the new tree creates.
        ASSERT_NE(make(), nullptr);
        hub().processAll();
    }
    void TearDown() override {
        // The call factory is registered without naming a tree, so it would stay in force for
        // later tests if it were not taken back.
        registerCallFactory(nullptr);
        ModelsTest::TearDown();
    }
    // The tree lock covers the search and the cast. Casting a null result gives null again, so an
    // unknown GUID needs no separate check.
    Call* callOf(uint32_t configured) {
        TreeLock tree(*user);
        auto* call = dynamic_cast<Call*>(
            user->findByConfiguredGuid(numberedGuid(configured), UserModels::REGISTRY_CALLS));
        return call;
    }
    // Counts the registry, not the list: an endpoint can be off its list and still registered, or
    // registered twice under different objects.
    size_t registeredEndpoints() {
        TreeLock tree(*user);
        return user->registeredObjects(UserModels::REGISTRY_ENDPOINTS).size();
    }
    Resource* resourceOf(uint32_t configured, UserModels::REGISTRY registry) {
        TreeLock tree(*user);
        auto* resource =
            dynamic_cast<Resource*>(user->findByConfiguredGuid(numberedGuid(configured), registry));
        return resource;
    }
};

// The same entry is added twice to show that the configured GUID, not the number of reports,
// decides how many calls exist.
TEST_F(ServerListModelsTest, AConfiguredConferenceIsOneCallThatFollowsItsEntry) {
    ConferenceListModels conferences(user);
    ConferenceEntry entry;
    entry.configured = 5;
    conferences.entryAdded(&entry);
    conferences.entryAdded(&entry);
    hub().processAll();
    Call* call = callOf(5);
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(1u, user->getCallList()->enumerate(nullptr));
    EXPECT_EQ(CALL_STATE_INACTIVE, call->getState());

    // An instance GUID on the entry is what turns the inactive call active; the call object found
    // before the change is the one that follows it.
    entry.instance = 50;
    conferences.entryChanged(&entry);
    hub().processAll();
    EXPECT_EQ(CALL_STATE_ACTIVE, call->getState());

    conferences.entryRemoved(&entry);
    hub().processAll();
    EXPECT_EQ(nullptr, callOf(5));
    EXPECT_EQ(0u, user->getCallList()->enumerate(nullptr));

    // Both numbers stay 0, so getConfiguredGuid answers false and none of the three reports has an
    // object to work on.
    ConferenceEntry keyless;
    conferences.entryAdded(&keyless);
    conferences.entryChanged(&keyless);
    conferences.entryRemoved(&keyless);
    hub().processAll();
    EXPECT_EQ(0u, user->getCallList()->enumerate(nullptr));
    EXPECT_TRUE(hub().takeErrors().empty());
}

// The entry's type decides both registry and list: the SIP room becomes an endpoint and the RDP
// desk a resource.
TEST_F(ServerListModelsTest, ListedResourcesGoOnTheirListsOnceAndLeaveWhenRemoved) {
    ResourceListModels resources(user);
    ResourceEntry room;
    room.configured = 7;
    ResourceEntry desk;
    desk.configured = 8;
    desk.type = ResourceEntry::TYPE_RDP;
    resources.entryAdded(&room);
    resources.entryAdded(&room);
    resources.entryAdded(&desk);
    hub().processAll();
    Resource* endpoint = resourceOf(7, UserModels::REGISTRY_ENDPOINTS);
    ASSERT_NE(nullptr, endpoint);
    // The room must be absent from the other registry, or one entry would have made two objects.
    EXPECT_EQ(nullptr, resourceOf(7, UserModels::REGISTRY_RESOURCES));
    ASSERT_NE(nullptr, resourceOf(8, UserModels::REGISTRY_RESOURCES));
    EXPECT_EQ(1u, user->getEndpointList()->enumerate(nullptr));
    EXPECT_EQ(1u, user->getResourceList()->enumerate(nullptr));
    EXPECT_EQ(Resource::RESOURCE_STATE_INACTIVE, endpoint->getState());

    room.uri = "hall@example.test";
    resources.entryChanged(&room);
    hub().processAll();
    char uri[64];
    // The URI belongs to the model's state and is read under the tree lock, after processAll has
    // applied the change.
    TreeLock tree(*user);
    endpoint->getUri(uri, sizeof uri, nullptr);
    tree.unlock();
    EXPECT_STREQ("hall@example.test", uri);

    // GUID 99 was not added, so the change and the removal find nothing, and they must not disturb
    // the room and the desk removed after them.
    ResourceEntry unknown;
    unknown.configured = 99;
    resources.entryChanged(&unknown);
    resources.entryRemoved(&unknown);
    resources.entryRemoved(&room);
    resources.entryRemoved(&desk);
    hub().processAll();
    EXPECT_EQ(0u, user->getEndpointList()->enumerate(nullptr));
    EXPECT_EQ(0u, user->getResourceList()->enumerate(nullptr));
    EXPECT_EQ(nullptr, resourceOf(7, UserModels::REGISTRY_ENDPOINTS));
    EXPECT_TRUE(hub().takeErrors().empty());
}

// The list (and the device list) may announce a created endpoint before the
// create answer names its GUID: the resource the user holds takes over what
// they said and is the one listed, the one made from the early entry goes,
// and the entries' removal lets the tree empty.
TEST_F(ServerListModelsTest, AnEntryBeforeTheCreateAnswerLeavesOneEndpoint) {
    CreateServices requests;
    // Must come before createResource, because the create request goes out through these services
    // and leaves its handler in creator.
    setResourceServices(user, &requests);
    ResourceListModels resources(user);
    ResourceEntry room;
    room.configured = 7;
    room.active = 70;
    ResourceCreateRequest request;
    request.name = "Room";
    snprintf(request.sip.uri, sizeof request.sip.uri, "%s", "room@example.test");
    Resource* created = user->createResource(request);
    ASSERT_NE(nullptr, created);
    ASSERT_NE(nullptr, requests.creator);
    // At this point the created resource has no GUID yet, so the entry for GUID 7 cannot be
    // matched to it and the tree holds two candidates.
    resources.entryAdded(&room);
    deviceResourceReported(user, numberedGuid(70), true);
    // The answer gives the created resource GUID 7, which the early entry already uses. The two
    // then have to become one.
    requests.creator->createSucceeded(numberedGuid(7));
    hub().processAll();
    // Compares pointers: the survivor is the object returned to the user, not the one made from
    // the entry.
    EXPECT_EQ(created, resourceOf(7, UserModels::REGISTRY_ENDPOINTS));
    EXPECT_EQ(1u, registeredEndpoints());
    EXPECT_EQ(1u, user->getEndpointList()->enumerate(nullptr));
    // What was reported before the answer is carried over: the active GUID 70 of the entry makes
    // the state active, and the device list's report makes it connected.
    EXPECT_EQ(Resource::RESOURCE_STATE_ACTIVE, created->getState());
    EXPECT_TRUE(created->isConnected());

    // Both sources have to let go, the entry by its configured GUID and the device list by the
    // active one, before the registry is empty.
    resources.entryRemoved(&room);
    deviceResourceRemoved(user, numberedGuid(70));
    hub().processAll();
    EXPECT_EQ(0u, registeredEndpoints());
    EXPECT_EQ(0u, user->getEndpointList()->enumerate(nullptr));
    EXPECT_TRUE(hub().takeErrors().empty());
    // The services object is a local of this test, so the tree must stop using it before it goes
    // out of scope.
    setResourceServices(user, nullptr);
}

// An endpoint the device list still names when its entry goes stays listed
// until the device list lets its GUID go too; then it leaves the list and
// the tree.
TEST_F(ServerListModelsTest, AnEndpointLeavesItsListWithItsLastActiveGuid) {
    ResourceListModels resources(user);
    ResourceEntry room;
    room.configured = 7;
    room.active = 70;
    resources.entryAdded(&room);
    // Active GUID 70 is now named by two sources, the resource entry and the device list.
    deviceResourceReported(user, numberedGuid(70), true);
    hub().processAll();
    ASSERT_EQ(1u, user->getEndpointList()->enumerate(nullptr));

    resources.entryRemoved(&room);
    hub().processAll();
    // The entry is gone, but GUID 70 from the device list still holds the endpoint on its list and
    // in the registry.
    EXPECT_EQ(1u, user->getEndpointList()->enumerate(nullptr));
    EXPECT_EQ(1u, registeredEndpoints());

    deviceResourceRemoved(user, numberedGuid(70));
    hub().processAll();
    EXPECT_EQ(0u, user->getEndpointList()->enumerate(nullptr));
    EXPECT_EQ(0u, registeredEndpoints());
    EXPECT_TRUE(hub().takeErrors().empty());
}

// The sign-out may take the endpoint list before the resource list and the
// device list let an endpoint go, in either order: the endpoint goes with
// the last of them, and the models end.
TEST_F(ServerListModelsTest, AnEndpointThatOutlivesItsListGoesWithItsLastEntry) {
    for (const bool deviceListFirst : {true, false}) {
        SCOPED_TRACE(deviceListFirst ? "device list first" : "resource list first");
        // The first pass uses the tree from SetUp. It is gone at the end of that pass, so the
        // second pass makes its own.
        if (!user) {
            ASSERT_NE(make(), nullptr);
        }
        ResourceListModels resources(user);
        ResourceEntry room;
        room.configured = 7;
        room.active = 70;
        resources.entryAdded(&room);
        deviceResourceReported(user, numberedGuid(70), true);
        hub().processAll();
        ASSERT_EQ(1u, registeredEndpoints());

        // Shutting down comes first, so both removals reach an endpoint whose list has already
        // ended.
        user->shutDown();
        hub().processAll();
        if (deviceListFirst) {
            deviceResourceRemoved(user, numberedGuid(70));
            resources.entryRemoved(&room);
        } else {
            resources.entryRemoved(&room);
            deviceResourceRemoved(user, numberedGuid(70));
        }
        // Ending the models takes several rounds of events. The limit of 100 turns an endpoint
        // that is still held into a failed check instead of an endless loop.
        for (int round = 0; round < 100 && hub().userModels(); ++round) hub().processAll();
        EXPECT_EQ(hub().userModels(), nullptr) << "the endpoint outlived its list";
        hub().reset();
        // The tree has been deleted by now; clearing the pointer makes the next pass create a new
        // one.
        user = nullptr;
    }
}

TEST_F(ServerListModelsTest, EachRecentCallItemIsMadeOnce) {
    // Factories for both the recent call and its list item are given, as these models come from a
    // table of their own and not from the one filled in SetUp.
    ActivityModelFactories activity;
    activity.newRecentCall =
        [](UserModels* u, const char* id,
           const VnManagementClientMessages::RecentInvitation& e) -> RecentCall* {
        return new Twin<RecentCall>(u, id, e);
    };
    activity.newActivityListItem = [](UserModels* u) -> ActivityListItem* {
        return new Twin<ActivityListItem>(u);
    };
    registerActivityModelFactories(activity);
    RecentListModels recents(user);
    VnManagementClientMessages::RecentInvitation invitation{};
    snprintf(invitation.name, sizeof invitation.name, "%s", "Planning");
    invitation.configuredGuid = numberedGuid(11);
    recents.recentCallReceived("item-1", invitation);
    // The same id again, which has to lead back to the recent call already made for "item-1".
    recents.recentCallReceived("item-1", invitation);
    hub().processAll();
    TreeLock tree(*user);
    RecentCall* recent = findRecentCall(user, "item-1");
    // A failed EXPECT lets the test run on to the last line, which takes the factories back; an
    // ASSERT would return before it.
    EXPECT_NE(nullptr, recent);
    EXPECT_EQ(nullptr, findRecentCall(user, "item-2"));
    tree.unlock();
    // Empty factories replace the lambdas, so later tests do not inherit them.
    registerActivityModelFactories(ActivityModelFactories());
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
