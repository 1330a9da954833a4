// The model base: the two-half lifetime, the registry and the invariants.
#include <gtest/gtest.h>

#include "client_core/models/tests/models_test_support.h"
#include "common/vn_environment/vn_mutex.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// The client runs with mutex debugging on, which is also what lets the
// models see whether the tree lock is held.
[[maybe_unused]] const bool g_debugging = [] {
    // This runs while the program's globals are initialised, before a test body starts, so the
    // lock states the models query are tracked from the first tree on.
    vn_mutex_set_debugging(true);
    return true;
}();

// Finds the model by the "Model <address>: " prefix of its line in the tree's dump. When the model
// is not listed, *destroyed is left untouched, so callers start it at the value they do not
// expect.
bool listed(UserModels* user, Model* model, bool* destroyed = nullptr) {
    StringWriter writer;
    user->dump(&writer);
    StringWriter line;
    line.printf("Model %p: ", static_cast<void*>(model));
    size_t at = writer.text.find(line.text);
    if (at == std::string::npos) return false;
    // The mark is looked for at the end of the model's own line: " destroyed" is one space and
    // nine letters, hence the last ten characters before the line break.
    size_t end = writer.text.find('\n', at);
    if (destroyed) {
        *destroyed = writer.text.compare(end - 10, 10, " destroyed") == 0;
    }
    return true;
}

using ModelLifecycleTest = ModelsTest;

TEST_F(ModelLifecycleTest, ReleasedAndRevivedBeforeThePopIsNotDeleted) {
    ASSERT_NE(make(), nullptr);
    TwinServerObject* object = makeObject();
    TreeLock tree(*user);
    object->signalDestroy();
    object->revive();
    tree.unlock();
    hub().processAll();

    EXPECT_EQ(object->eventLog, (std::vector<std::string>{"released", "referenced"}));
    // The twin starts with a count of 1. Reviving raises it to 2 at once, and the released
    // notification, processed later, lowers it to 1. Zero is never reached, so no delete request
    // is posted.
    EXPECT_EQ(object->count(), 1);
    bool destroyed = true;
    EXPECT_TRUE(listed(user, object, &destroyed));
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(hub().takeErrors().empty());

    // It can be given up again, and then goes.
    const uint32_t before = user->modelCount();
    giveUp(object);
    EXPECT_EQ(user->modelCount(), before - 1);
}

TEST_F(ModelLifecycleTest, AHeldModelOutlivesItsReleaseAndIsListedDestroyed) {
    ASSERT_NE(make(), nullptr);
    TwinServerObject* object = makeObject();
    // The count goes from 1 to 2 here, so the released notification processed in giveUp only
    // brings it back to 1.
    object->reference();  // a widget holds it
    giveUp(object);

    bool destroyed = false;
    ASSERT_TRUE(listed(user, object, &destroyed));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(object->count(), 1);

    const uint32_t before = user->modelCount();
    // The last reference posts a delete request, which processAll carries out; the object must not
    // be touched afterwards.
    object->release();
    hub().processAll();
    EXPECT_EQ(user->modelCount(), before - 1);
}

TEST_F(ModelLifecycleTest, BrokenLifetimeInvariantsAreCaught) {
    ASSERT_NE(make(), nullptr);
    struct Case {
        const char* name;
        bool giveUpFirst;
        bool twice;  // signalDestroy twice, else revive a live model
        const char* expression;
    } cases[] = {
        {"destroy twice", true, true, "!m_signalledDestroy"},
        {"revive a live model", false, false, "m_signalledDestroy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwinServerObject* object = makeObject();
        // The extra reference keeps the object alive through processAll, so that its event log can
        // still be read below.
        object->reference();
        TreeLock tree(*user);
        if (c.giveUpFirst) object->signalDestroy();
        if (c.twice) {
            object->signalDestroy();
        } else {
            object->revive();
        }
        tree.unlock();
        hub().processAll();
        std::vector<TwinHub::Error> errors = hub().takeErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].file, "client_core/models/client_core_models");
        EXPECT_EQ(errors[0].text, c.expression);
        // The refused call changed nothing: one release at most.
        EXPECT_EQ(object->eventLog.size(), c.giveUpFirst ? 1u : 0u);
        // After "destroy twice" the count is 1: this release makes it 0, and giveUp, seeing the
        // destroy signalled, only drains the queue. After "revive a live model" it is 2: this
        // release makes it 1 and giveUp signals the destroy that ends it.
        object->release();
        giveUp(object);
    }
}

TEST_F(ModelLifecycleTest, AModelMadeWithoutTheTreeLockIsReported) {
    ASSERT_NE(make(), nullptr);
    // Built directly because makeObject would take the tree lock. The hub only records the error,
    // so the object exists all the same and has to be given up.
    auto* object = new TwinServerObject(user, ServerObject::KIND_CALL);
    std::vector<TwinHub::Error> errors = hub().takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text,
              "vn_mutex_get_status(m_user->m_eventsMutex) != VnMutexStatus_DefinitelyNotLocked");
    giveUp(object);
}

TEST_F(ModelLifecycleTest, OnlyALocalVideoSourceMayBeMadeDuringTeardown) {
    ASSERT_NE(make(), nullptr);
    user->shutDown();
    TreeLock tree(*user);
    LocalVideoSourceCreation creation;
    creation.name = "late";
    auto* source = new Twin<LocalVideoSource>(user, creation);
    EXPECT_TRUE(hub().takeErrors().empty());
    auto* list = new Twin<ContactList>(user, "late list");
    std::vector<TwinHub::Error> errors = hub().takeErrors();
    // No early return: the tree lock is still held.
    EXPECT_EQ(errors.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty vector must be kept from being indexed.
    if (!errors.empty()) {
        EXPECT_EQ(
            errors[0].text,
            "allowedToBeCreatedWhenever || m_user->m_initialising || (!m_user->m_destroying)");
    }
    // Both models were made, the reported one too, and TearDown expects the tree to finish, so
    // each has to be given up.
    source->signalDestroy();
    list->signalDestroy();
    tree.unlock();
    // TearDown drains the teardown to its end.
}

TEST_F(ModelLifecycleTest, ANotificationThatFindsAnEmptyQueueDoesNothing) {
    ASSERT_NE(make(), nullptr);
    auto* list = twinOf<TwinServerObjectList>(user->getCallList());
    TwinServerObject* object = makeObject();
    TreeLock tree(*user);
    user->getCallList()->add(object);
    tree.unlock();
    // Two notifications now stand for one queued event. The first takes the event; the second gets
    // null from nextEvent and logs nothing.
    hub().post(TwinHub::MODEL_EVENT, list);  // one notification too many
    hub().processAll();
    EXPECT_EQ(list->eventLog, std::vector<std::string>{"added"});
    const uint32_t before = user->modelCount();
    tree.lock();
    // No giveUp follows: leaving the list is enough to end the object.
    user->getCallList()->remove(object);
    tree.unlock();
    hub().processAll();
    EXPECT_EQ(user->modelCount(), before - 1);  // gone once it left the list
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
