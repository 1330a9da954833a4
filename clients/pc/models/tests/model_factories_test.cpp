// The factories the program registers: every model the user models make at
// start-up, and every model made later through them, is one object with its
// Qt adapter, living on the GUI thread.
#include <gtest/gtest.h>

#include <thread>

#include "client_core/models/model_factories.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

using ClientCore::Models::Model;

using ModelFactoriesTest = UserModelsTest;

// The casts run while the table is built, before the loop's null check. dynamic_cast gives null
// for a null pointer, so a list that was not made still fails under its own name at ASSERT_NE.
TEST_F(ModelFactoriesTest, TheStartUpModelsAreAdaptersOfTheirClasses) {
    struct Case {
        const char* name;
        Model* model;
        // Holds the cast's result as a bool because the class differs from row to row; one loop
        // can then serve them all.
        bool isItsAdapter;
    } cases[] = {
        {"call list", user->getCallList(), dynamic_cast<CallList*>(user->getCallList()) != nullptr},
        {"resource list", user->getResourceList(),
         dynamic_cast<ResourceList*>(user->getResourceList()) != nullptr},
        {"endpoint list", user->getEndpointList(),
         dynamic_cast<ResourceList*>(user->getEndpointList()) != nullptr},
        {"contact list", user->getContactList(),
         dynamic_cast<ContactList*>(user->getContactList()) != nullptr},
        {"recent contacts list", user->getRecentContactsList(),
         dynamic_cast<ContactList*>(user->getRecentContactsList()) != nullptr},
        {"huddlet list", user->getHuddletList(),
         dynamic_cast<HuddletList*>(user->getHuddletList()) != nullptr},
        {"activity list", user->getActivityList(),
         dynamic_cast<ActivityList*>(user->getActivityList()) != nullptr},
        {"local video source list", user->getLocalVideoSourceList(),
         dynamic_cast<LocalVideoSourceList*>(user->getLocalVideoSourceList()) != nullptr},
        {"local contact", user->getLocalContact(),
         contactAdapter(user->getLocalContact()) != nullptr},
        {"server contact", user->getServerContact(),
         contactAdapter(user->getServerContact()) != nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.model, nullptr) << c.name;
        EXPECT_TRUE(c.isItsAdapter) << c.name;
        ModelBase* adapter = adapterOf(c.model);
        ASSERT_NE(adapter, nullptr) << c.name;
        // Going from model to adapter and back must end at the same object, so an adapter bound to
        // another model fails here.
        EXPECT_EQ(adapter->coreModel(), c.model) << c.name;
        EXPECT_EQ(adapter->thread(), testApplication()->thread()) << c.name;
    }
    // Each pair shares one adapter class, so the casts above would pass even if a single object
    // stood in both places.
    EXPECT_NE(user->getResourceList(), user->getEndpointList());
    EXPECT_NE(user->getContactList(), user->getRecentContactsList());
}

TEST_F(ModelFactoriesTest, AModelMadeOnAWorkerThreadLivesOnTheGuiThread) {
    const ClientCore::Models::ModelFactories* factories = ClientCore::Models::getModelFactories();
    ASSERT_NE(factories, nullptr);
    ClientCore::Models::LocalVideoSource* made = nullptr;
    // By default a QObject belongs to the thread that creates it, so making the source off the GUI
    // thread gives the thread() check below something to prove.
    std::thread worker([&] {
        ClientCore::Models::LocalVideoSourceCreation creation;
        creation.kind = 1;
        creation.name = "Desktop";
        ClientCore::Models::TreeLock tree(*user);
        made = factories->newLocalVideoSource(user, creation);
    });
    // The join orders the worker's write to made before the read below.
    worker.join();
    auto* source = dynamic_cast<LocalVideoSource*>(made);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->thread(), testApplication()->thread());
    // A source of kind 1 has its icon from the start, so no events need to run first.
    EXPECT_FALSE(source->icon().isNull());
    EXPECT_EQ(source->referenceCount(), 1);
    // This lock lasts until the test body ends and is gone before TearDown runs.
    ClientCore::Models::TreeLock tree(*user);
    source->signalDestroy();
}

}  // namespace
}  // namespace Models
}  // namespace Desko
