// The registries by kind, the finders over them and the resource lists.
#include <gtest/gtest.h>

#include <cstdarg>

#include "client_core/models/tests/models_test_support.h"
#include "common/logging/logging_interface.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// Exercises three views of the server objects in a tree: the registry an object was registered in,
// the finders that search registries by GUID, and the lists that resources are put on by kind. The
// fixture registers objects under the tree lock and keeps its own reference to each until drop or
// TearDown, so an object does not vanish between two checks. A recording log replaces the model
// log, which lets a test tell a refused resource from a listed one by the lines written.
class RecordingLog : public LoggingInterface {
public:
    // Formats into a fixed 512-byte buffer and puts the level's digits in front, so a message of
    // level 2 is stored as "2 " and its text. The second argument is ignored.
    void vlog(int level, int, const char* format, va_list args) override {
        char text[512];
        vn_vsnprintf(text, sizeof text, format, args);
        lines.push_back(std::to_string(level) + " " + text);
    }
    std::vector<std::string> lines;
};

vn_guid guid(uint32_t n) {
    vn_guid g{};
    g.data1 = n;
    return g;
}

class RegistriesTest : public ModelsTest {
protected:
    // The log has to be in the parameters before make(), because the tree is created from them.
    void SetUp() override {
        ModelsTest::SetUp();
        parameters.modelLog = &log;
        ASSERT_NE(make(), nullptr);
    }
    // Registration needs the tree lock, which is released before the test's own reference is
    // taken. The object also goes into objects, so TearDown can let go of what a test leaves
    // behind.
    TwinServerObject* made(UserModels::REGISTRY registry, uint32_t kind) {
        TwinServerObject* object = makeObject(kind);
        TreeLock tree(*user);
        user->registerServerObject(object, registry);
        tree.unlock();
        // The test holds each object, as a widget would, until drop.
        object->reference();
        objects.push_back(object);
        return object;
    }
    // Signals destruction at most once, since the object may already have been signalled by the
    // tree. The erase at the end compares pointer values and does not touch the object, which may
    // be gone by then.
    void drop(TwinServerObject* object) {
        TreeLock tree(*user);
        if (!object->isDestroySignalled()) object->signalDestroy();
        tree.unlock();
        object->release();
        hub().processAll();
        objects.erase(std::find(objects.begin(), objects.end(), object));
    }
    void TearDown() override {
        while (!objects.empty()) drop(objects.back());
        // The base teardown comes after the loop because the references held here would keep their
        // objects alive.
        ModelsTest::TearDown();
    }
    RecordingLog log;
    std::vector<TwinServerObject*> objects;
};

TEST_F(RegistriesTest, FindersLookInTheirRegistryOnly) {
    TwinServerObject* call = made(UserModels::REGISTRY_CALLS, ServerObject::KIND_CALL);
    TwinServerObject* endpoint = made(UserModels::REGISTRY_ENDPOINTS, ServerObject::KIND_RESOURCE);
    TwinServerObject* resource = made(UserModels::REGISTRY_RESOURCES, ServerObject::KIND_RESOURCE);
    call->active = {guid(1)};
    call->hasConfigured = true;
    call->configured = guid(2);
    call->hasInstance = true;
    call->instance = guid(3);
    endpoint->active = {guid(4)};
    // Shares GUID 1 with the call, so a search across the registries has two candidates and their
    // order decides.
    resource->active = {guid(5), guid(1)};

    TreeLock tree(*user);
    EXPECT_EQ(user->findByActiveGuid(guid(1), UserModels::REGISTRY_CALLS), call);
    EXPECT_EQ(user->findByActiveGuid(guid(1), UserModels::REGISTRY_RESOURCES), resource);
    EXPECT_EQ(user->findByActiveGuid(guid(4), UserModels::REGISTRY_CALLS), nullptr);
    EXPECT_EQ(user->findByConfiguredGuid(guid(2), UserModels::REGISTRY_CALLS), call);
    EXPECT_EQ(user->findByConfiguredGuid(guid(2), UserModels::REGISTRY_ENDPOINTS), nullptr);
    EXPECT_EQ(user->findCallByInstanceGuid(guid(3)), call);
    EXPECT_EQ(user->findCallByInstanceGuid(guid(2)), nullptr);
    // Calls first, then endpoints, then resources.
    EXPECT_EQ(user->findServerObjectByActiveGuid(guid(1)), call);
    EXPECT_EQ(user->findServerObjectByActiveGuid(guid(4)), endpoint);
    EXPECT_EQ(user->findServerObjectByActiveGuid(guid(5)), resource);
    EXPECT_EQ(user->findServerObjectByActiveGuid(guid(9)), nullptr);
    tree.unlock();

    // A registered object that goes leaves its registry.
    drop(call);
    tree.lock();
    // With the call gone, the same GUID now falls through to the resource that shares it.
    EXPECT_EQ(user->findServerObjectByActiveGuid(guid(1)), resource);
}

TEST_F(RegistriesTest, HuddletsAreFoundByGuid) {
    TreeLock tree(*user);
    auto* huddlet = new Twin<ActivityList>(user);  // any model stands in for a huddlet
    tree.unlock();
    tree.lock();
    user->registerHuddlet(guid(7), huddlet);
    EXPECT_EQ(user->findHuddlet(guid(7)), huddlet);
    EXPECT_EQ(user->findHuddlet(guid(8)), nullptr);
    // Unregistering takes the model, not its GUID, and leaves the model alive: giveUp ends it
    // below.
    user->unregisterHuddlet(huddlet);
    EXPECT_EQ(user->findHuddlet(guid(7)), nullptr);
    tree.unlock();
    giveUp(huddlet);
}

TEST_F(RegistriesTest, ResourcesGoOnTheListOfTheirKind) {
    // A null list means that no list may take the resource. The listed flag is the answer expected
    // from adding it and from the final drop.
    struct Case {
        const char* name;
        uint32_t kind;
        ServerObjectList* list;
        bool listed;
    } cases[] = {
        {"SIP endpoint", ServerObject::RESOURCE_KIND_SIP_ENDPOINT, user->getEndpointList(), true},
        {"RDP resource", ServerObject::RESOURCE_KIND_RDP, user->getResourceList(), true},
        {"unknown kind from the service", 7, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        TwinServerObject* resource =
            made(UserModels::REGISTRY_ENDPOINTS, ServerObject::KIND_RESOURCE);
        // Each case registers in the endpoint registry, so an RDP resource landing on the resource
        // list shows that resourceKind picks the list, not the registry.
        resource->resourceKind = c.kind;
        TreeLock tree(*user);
        EXPECT_EQ(user->addResourceToList(resource), c.listed);
        tree.unlock();
        hub().processAll();
        if (c.list) {
            EXPECT_EQ(c.list->enumerate(nullptr), 1u);
            EXPECT_TRUE(log.lines.empty());
        } else {
            tree.lock();
            // List membership is read under the tree lock.
            EXPECT_FALSE(resource->isOnList());
            tree.unlock();
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].find("unknown kind 7"), std::string::npos);
            EXPECT_EQ(log.lines[0][0], '2');  // a warning
        }
        EXPECT_TRUE(hub().takeErrors().empty());  // never an invariant report

        // Without a configured or active GUID it leaves the list again.
        resource->active = {guid(1)};
        tree.lock();
        EXPECT_TRUE(user->dropUnlistedResource(resource));  // it has a GUID: it stays
        tree.unlock();
        hub().processAll();
        if (c.list) {
            EXPECT_EQ(c.list->enumerate(nullptr), 1u);
        }
        resource->active.clear();
        tree.lock();
        // An unlisted resource has nothing to leave, so the unknown kind gives false here.
        EXPECT_EQ(user->dropUnlistedResource(resource), c.listed);
        tree.unlock();
        hub().processAll();
        if (c.list) {
            EXPECT_EQ(c.list->enumerate(nullptr), 0u);
        }
    }
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
