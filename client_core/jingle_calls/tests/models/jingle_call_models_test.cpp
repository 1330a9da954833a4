// The Jingle layer's calls as models Calls: an incoming call becomes a call
// of the tree that answers and hangs up the layer's call, and follows its
// accept and end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/jingle_calls/jingle_call_models.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace Jingle {
namespace {

namespace Models = ClientCore::Models;

// Checks how JingleCallModels ties a call of the Jingle layer to a Call in the user's tree.
// LayerCall plays the layer's side: it writes what the model asks into a vector owned by the test
// and keeps the handler, through which the test speaks for the peer. Model work is queued, so the
// tests run hub().processAll() before checking the outcome.
class LinkedCall : public Models::Testing::Twin<Models::Call> {
public:
    using Models::Testing::Twin<Models::Call>::Twin;
    void processModelEvent() override { nextEvent(); }
};

// The layer's call: records what the model asks of it.
class LayerCall : public CallInterface {
public:
    explicit LayerCall(std::vector<std::string>* log) : m_log(log) {}
    void setEventHandler(CallEventHandler* handler) override { this->handler = handler; }
    void accept() override { m_log->push_back("accept"); }
    // Deletes the object, so it has to come from new and its pointer is dead afterwards. The log
    // belongs to the test and survives to be checked.
    void hangUp() override {
        m_log->push_back("hang up");
        delete this;
    }
    // Gives the full length, 21, even when the buffer is smaller, as snprintf does.
    size_t getRemoteJid(char* buffer, size_t size) override {
        return static_cast<size_t>(snprintf(buffer, size, "bob@example.test/desk"));
    }
    uint64_t getVideoHandle() override { return 0; }
    CallEventHandler* handler = nullptr;

private:
    std::vector<std::string>* m_log;
};

class JingleCallModelsTest : public Models::Testing::ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        // Registered before any test body runs, so calls created there are LinkedCall objects.
        Models::registerCallFactory([](Models::UserModels* u, const Models::CallCreation& c) {
            return static_cast<Models::Call*>(new LinkedCall(u, c));
        });
        ASSERT_NE(make(), nullptr);
        hub().processAll();
    }
    // Each visit overwrites the result, so with several calls the last one would be returned; an
    // empty list gives null.
    Models::Call* onlyCall() {
        struct Get : Models::ServerObjectListEnumerator {
            Models::Call* call = nullptr;
            void visit(Models::ServerObject* object) override {
                call = dynamic_cast<Models::Call*>(object);
            }
        } get;
        user->getCallList()->enumerate(&get);
        return get.call;
    }
};

TEST_F(JingleCallModelsTest, AnIncomingCallIsACallOfTheTreeUntilItsPeerHangsUp) {
    std::vector<std::string> log;
    JingleCallModels models(user);
    auto* layer = new LayerCall(&log);
    models.newCall(layer);
    hub().processAll();
    Models::Call* call = onlyCall();
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(call->isJingleCall());
    // newCall has installed the model's handler by now; the steps below depend on it.
    ASSERT_NE(layer->handler, nullptr);
    call->acceptJingle();
    layer->handler->accepted(layer);
    hub().processAll();
    EXPECT_EQ(call->getState(), Models::CALL_STATE_IN_CALL);
    // The peer hangs up: the model hangs the layer's call up and goes.
    layer->handler->ended(layer);
    hub().processAll();
    // Comparing the whole list also rules out a second hang up, which would reach a deleted
    // object.
    EXPECT_EQ(log, (std::vector<std::string>{"accept", "hang up"}));
    EXPECT_EQ(onlyCall(), nullptr);
}

TEST_F(JingleCallModelsTest, LeavingHangsTheLayersCallUp) {
    std::vector<std::string> log;
    JingleCallModels models(user);
    // Unlike newCall, adopt hands back the model call directly.
    Models::Call* call = models.adopt(new LayerCall(&log));
    ASSERT_NE(call, nullptr);
    hub().processAll();
    call->leave();
    hub().processAll();
    // The call was never accepted, so hanging up is the only request.
    EXPECT_EQ(log, std::vector<std::string>{"hang up"});
    EXPECT_EQ(onlyCall(), nullptr);
    EXPECT_EQ(models.adopt(nullptr), nullptr);
}

}  // namespace
}  // namespace Jingle
}  // namespace ClientCore
