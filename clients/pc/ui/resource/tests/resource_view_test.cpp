// The resource view over a real resource model and its adapter: the state
// table (one activation attempt, then resourceWentOffline), the viewed
// resource and the selection signal.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <memory>
#include <thread>
#include <vector>

#include "client_core/models/resource.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/resource/resource_view.h"

namespace Desko {
namespace Ui {
namespace {

namespace Core = ClientCore::Models;

using Models::Testing::runUntil;

using Requests = Models::Testing::ResourceRequests;

// Runs a view over real user models, with a recorder as the resource services so that activations
// can be counted. The models hold resource, while a view takes the adapter that inactiveEndpoint()
// returns; further states are then fed in through reportState().
class ResourceViewTest : public ::testing::Test {
protected:
    class Services : public Core::UserModelsServices {
    public:
        bool startPreHello() override { return false; }
    };

    static void SetUpTestSuite() {
        // Made once for the suite, because Qt allows a single application object at a time and the
        // event processing in the tests depends on it.
        Models::Testing::offscreenApplication<QGuiApplication>("desko_ui_resource_tests");
    }

    void SetUp() override {
        Core::UserModelsParameters parameters;
        parameters.services = &services;
        user = Models::Testing::makeUserModels(parameters);
        ASSERT_NE(user, nullptr);
        Core::setResourceServices(user, &requests);
    }

    void TearDown() override {
        // TearDown() runs even when an assertion in SetUp() failed, and user is then still null.
        if (!user) return;
        if (resource) {
            Core::TreeLock tree(*user);
            resource->signalDestroy();
        }
        // requests is a member of this fixture, so the models let go of it before they are shut
        // down.
        Core::setResourceServices(user, nullptr);
        Models::Testing::shutDownUserModels();
    }

    // A SIP endpoint the service has just created: inactive (3, from 1).
    Models::Resource* inactiveEndpoint() {
        Core::ResourceCreateRequest request;
        request.kind = Core::ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        request.name = "Room";
        snprintf(request.sip.uri, sizeof request.sip.uri, "%s", "room@example.test");
        resource = user->createResource(request);
        if (!resource || requests.creates.size() != 1) return nullptr;
        vn_guid configured{};
        configured.data1 = 7;
        // The service's answer is given on another thread. The join comes before the wait, so the
        // answer has been delivered in full and the locals the lambda refers to are still alive
        // while it runs.
        std::thread worker([&] { requests.creates[0]->createSucceeded(configured); });
        worker.join();
        Models::Resource* adapter = Models::resourceAdapter(resource);
        EXPECT_TRUE(runUntil(
            [&] { return resource->getState() == Core::Resource::RESOURCE_STATE_INACTIVE; }));
        // Runs events still queued from the creation, so that a view made afterwards starts from a
        // settled adapter.
        QCoreApplication::processEvents();
        return adapter;
    }

    static void reportState(Models::Resource* adapter, uint32_t state, uint32_t oldState) {
        // Feeds the pair of states straight to the adapter, which lets a test choose any old and
        // new state without bringing the model itself through them.
        Models::ServerObjectEventRecord record;
        record.kind = Models::ServerObjectEventRecord::KIND_STATE;
        record.state = state;
        record.oldState = oldState;
        adapter->emitEvent(record);
    }

    Services services;
    Requests requests;
    Core::UserModels* user = nullptr;
    Core::Resource* resource = nullptr;
};

TEST_F(ResourceViewTest, AnInactiveResourceIsActivatedOnceAndAFailedAttemptGoesOffline) {
    Models::Resource* adapter = inactiveEndpoint();
    ASSERT_NE(adapter, nullptr);
    // Taken before the view exists, so the checks depend only on the one reference the view adds
    // and gives back.
    const int references = adapter->referenceCount();
    auto view = std::make_unique<ResourceView>(adapter);
    QSignalSpy offline(view.get(), &ResourceView::resourceWentOffline);
    EXPECT_EQ(requests.activations, 1) << "found inactive: activated at once";
    EXPECT_EQ(Models::getViewedResource(), resource) << "it becomes the viewed resource";
    EXPECT_EQ(adapter->referenceCount(), references + 1);
    EXPECT_EQ(view->unreachable(), nullptr);

    reportState(adapter, Core::Resource::RESOURCE_STATE_CREATING,
                Core::Resource::RESOURCE_STATE_INACTIVE);
    EXPECT_EQ(offline.count(), 0);
    // The old state is creating, which clears m_firstAttempt; the same call then takes the other
    // branch and reports the loss. Activations therefore stay at the 1 made by the constructor.
    reportState(adapter, Core::Resource::RESOURCE_STATE_INACTIVE,
                Core::Resource::RESOURCE_STATE_CREATING);
    EXPECT_EQ(offline.count(), 1) << "the attempt passed through creating and failed";
    EXPECT_EQ(requests.activations, 1) << "no second activation";
    view.reset();
    EXPECT_EQ(adapter->referenceCount(), references) << "the reference goes with the view";
}

TEST_F(ResourceViewTest, StatesAfterTheFirstActivationFollowTheTable) {
    struct Step {
        uint32_t state, oldState;
        int activations, offline;  // totals after the step
        const char* why;
    };
    using R = Core::Resource;
    // The steps build on one another, so their order matters. The totals start at 1 activation,
    // from the constructor. The third step reports a loss but leaves the first attempt open, so
    // the fourth raises activations to 2. The viewing step closes it, and the last two steps raise
    // only the offline total, to 2 and then 3.
    const Step steps[] = {
        {R::RESOURCE_STATE_FAILURE, R::RESOURCE_STATE_INACTIVE, 1, 0, "failure alone: nothing"},
        {R::RESOURCE_STATE_ACTIVE, R::RESOURCE_STATE_INACTIVE, 1, 0, "active: streams visited"},
        {R::RESOURCE_STATE_INACTIVE, R::RESOURCE_STATE_ACTIVE, 1, 1,
         "inactive from active (above 3): gone"},
        {R::RESOURCE_STATE_NONEXISTENT, R::RESOURCE_STATE_INACTIVE, 2, 1,
         "still the first attempt: activated again"},
        {R::RESOURCE_STATE_VIEWING, R::RESOURCE_STATE_ACTIVE, 2, 1, "viewed: the attempt is over"},
        {R::RESOURCE_STATE_INACTIVE, R::RESOURCE_STATE_VIEWING, 2, 2, "a viewed resource went"},
        {R::RESOURCE_STATE_NONEXISTENT, R::RESOURCE_STATE_INACTIVE, 2, 3,
         "no more activations once viewed"},
    };
    Models::Resource* adapter = inactiveEndpoint();
    ASSERT_NE(adapter, nullptr);
    ResourceView view(adapter);
    QSignalSpy offline(&view, &ResourceView::resourceWentOffline);
    ASSERT_EQ(requests.activations, 1);
    for (const Step& step : steps) {
        reportState(adapter, step.state, step.oldState);
        EXPECT_EQ(requests.activations, step.activations) << step.why;
        EXPECT_EQ(offline.count(), step.offline) << step.why;
    }
}

TEST_F(ResourceViewTest, ThePressedButtonSelectsTheResource) {
    Models::Resource* adapter = inactiveEndpoint();
    ASSERT_NE(adapter, nullptr);
    ResourceView view(adapter);
    QSignalSpy selected(&view, &ResourceView::selected);
    view.buttonPressed();
    ASSERT_EQ(selected.count(), 1);
    // The signal carries the adapter itself, so comparing pointers is enough.
    EXPECT_EQ(selected.at(0).at(0).value<Models::Resource*>(), adapter);
}

}  // namespace
}  // namespace Ui
}  // namespace Desko
