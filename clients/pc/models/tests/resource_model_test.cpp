// The program's resources: the core resource model behind its Qt adapter,
// made by the factory that registerFactories installs; the create answer
// arrives on a worker thread and the state signal follows on the GUI thread.
#include <gtest/gtest.h>

#include <QThread>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/resource.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/resource_model.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

namespace Core = ClientCore::Models;

using CreateRequests = Testing::ResourceRequests;

class ResourceModelTest : public UserModelsTest {
protected:
    void SetUp() override {
        UserModelsTest::SetUp();
        Core::setResourceServices(user, &requests);
    }
    void TearDown() override {
        // Undone before the base teardown, so that the user keeps no pointer to requests, which is
        // a member of this fixture and dies with it.
        Core::setResourceServices(user, nullptr);
        UserModelsTest::TearDown();
    }
    void note(const std::string& what) {
        offThread |= QThread::currentThread() != testApplication()->thread();
        seen.push_back(what);
    }

    CreateRequests requests;
    std::vector<std::string> seen;
    bool offThread = false;
};

TEST_F(ResourceModelTest, ACreatedEndpointJoinsItsListAndSignalsItsState) {
    ResourceList* endpoints = getEndpointList();
    ASSERT_NE(endpoints, nullptr);
    Core::ResourceCreateRequest request;
    request.kind = Core::ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
    request.name = "Room";
    snprintf(request.sip.uri, sizeof request.sip.uri, "%s", "room@example.test");
    Core::Resource* resource = user->createResource(request);
    ASSERT_NE(resource, nullptr);
    EXPECT_NE(dynamic_cast<ResourceModel*>(resource), nullptr);
    Resource* adapter = resourceAdapter(resource);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->thread(), testApplication()->thread());
    // The test's own reference keeps the adapter alive through signalDestroy; the release at the
    // end gives it back.
    adapter->reference(this, __FILE__, __LINE__);

    QObject* c = context.get();
    // Connected before the create request is answered and before any events run, so that neither
    // signal slips by.
    QObject::connect(
        endpoints, &ResourceList::signalResourceAdded, c,
        [&](Core::ServerObject* added) { note(added == resource ? "listed" : "listed wrong"); });
    QObject::connect(adapter, &Resource::signalStateChanged, c, [&](uint32_t s, uint32_t o) {
        note("state " + std::to_string(s) + "<" + std::to_string(o));
    });
    // The request waits here until the test answers it; the check also guards the index 0 used
    // below.
    ASSERT_EQ(requests.creates.size(), 1u);
    vn_guid configured{};
    configured.data1 = 7;
    std::thread worker([&] { requests.creates[0]->createSucceeded(configured); });
    worker.join();
    // A timeout does not end the test, so the comparison below still shows what did arrive, and
    // the resource is still destroyed and released.
    EXPECT_TRUE(runUntil([&] { return seen.size() >= 2; }));
    QCoreApplication::processEvents();
    // Joining the list comes before the state change. The text puts the new state first: "3<1"
    // means from 1 to 3.
    EXPECT_EQ(seen, (std::vector<std::string>{"listed", "state 3<1"}));
    EXPECT_FALSE(offThread);
    // The same request must find the resource already made, not add a second one.
    EXPECT_EQ(user->findOrCreateResource(request), resource);

    ClientCore::Models::TreeLock tree(*user);
    resource->signalDestroy();
    // The tree lock goes before the test gives up its reference.
    tree.unlock();
    adapter->release(this, __FILE__, __LINE__);
}

}  // namespace
}  // namespace Models
}  // namespace Desko
