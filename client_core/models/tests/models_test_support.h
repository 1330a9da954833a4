// Fixture of the model tests: the twin factories, a recording implementation of
// the session services, a server object that records what the tree asks of it,
// and a user models made and torn down per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/tests/model_twin.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Models {
namespace Testing {

class RecordingServices : public UserModelsServices {
public:
    void attach(UserModels* user) override {
        record("attach");
        if (onAttach) onAttach(user);
    }
    void detach(UserModels*) override { record("detach"); }
    bool startPreHello() override {
        record("preHello");
        return preHelloRuns;
    }
    void stopPreHello() override { record("stopPreHello"); }
    bool startHello(const char* server, uint32_t keepaliveSeconds) override {
        record("hello " + std::string(server) + " " + std::to_string(keepaliveSeconds));
        return helloRuns;
    }
    bool requestTurnServers(const char* server) override {
        record("turn " + std::string(server));
        return turnSent;
    }
    void watchServerStatus(const char* server, const char* node) override {
        record("watch " + std::string(node) + "@" + server);
    }
    void stopServerStatusWatch() override { record("stopWatch"); }
    void setKeepaliveServer(const char* jid) override {
        record("keepaliveServer " + std::string(jid));
    }
    void setKeepaliveInterval(uint32_t seconds) override {
        record("keepalive " + std::to_string(seconds));
    }
    void subscribeClientState(bool subscribe) override {
        record(subscribe ? "subscribe" : "unsubscribe");
    }
    void reofferActiveCall() override { record("reoffer"); }
    bool isMicrophoneMuted() override { return microphoneMuted; }
    bool isCameraMuted() override { return cameraMuted; }
    // Null: the tree sends nothing through the session layer. Tests above
    // the session layer give it the real one.
    VnControl::SessionEntryInterface* sessionEntry() override { return entry; }

    std::vector<std::string> take() {
        VnStdLock hold(m_mutex);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }

    bool preHelloRuns = true;
    bool helloRuns = true;
    bool turnSent = true;
    bool microphoneMuted = false;
    bool cameraMuted = false;
    VnControl::SessionEntryInterface* entry = nullptr;
    std::function<void(UserModels*)> onAttach;

private:
    void record(const std::string& call) {
        VnStdLock hold(m_mutex);
        m_calls.push_back(call);
    }
    VnStdMutex m_mutex;
    std::vector<std::string> m_calls VN_GUARDED_BY(m_mutex);
};

class TestServerObject : public ServerObject {
public:
    TestServerObject(UserModels* user, uint32_t kind)
        : ServerObject(user, "Test call"), m_kind(kind) {}
    uint32_t getKind() const override { return m_kind; }
    uint32_t getResourceKind() const override { return resourceKind; }
    const vn_guid* getConfiguredGuid() const override {
        return hasConfigured ? &configured : nullptr;
    }
    const vn_guid* getInstanceGuid() const override { return hasInstance ? &instance : nullptr; }
    bool holdsActiveGuid(const vn_guid& guid) const override {
        return std::find(active.begin(), active.end(), guid) != active.end();
    }
    bool hasActiveGuid() const override { return !active.empty(); }
    void queueStateEvaluation() override { ++stateEvaluations; }
    void addConnection(const vn_guid&, ServerObject* peer,
                       const VnManagementClientMessages::ResourceConnectionParameters&) override {
        connections.push_back(peer);
    }
    void removeConnection(const vn_guid&, ServerObject* peer) override {
        removedConnections.push_back(peer);
    }
    void forgetIncomingRequest(ServerObject* source) override { forgotten.push_back(source); }

    uint32_t resourceKind = RESOURCE_KIND_SIP_ENDPOINT;
    bool hasConfigured = false;
    vn_guid configured{};
    bool hasInstance = false;
    vn_guid instance{};
    std::vector<vn_guid> active;
    int stateEvaluations = 0;
    std::vector<ServerObject*> connections;
    std::vector<ServerObject*> removedConnections;
    std::vector<ServerObject*> forgotten;

private:
    const uint32_t m_kind;
};
using TwinServerObject = Twin<TestServerObject>;

// A GUID told apart by its number and tag.
inline vn_guid numberedGuid(uint32_t n, uint32_t tag = 0) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = static_cast<uint16_t>(tag);
    return guid;
}

// The GUID a test writes as text; the text must be well formed.
inline vn_guid guidFromText(const char* text) {
    vn_guid g{};
    EXPECT_TRUE(vn_guid_from_string(&g, text)) << text;
    return g;
}

// A call's twin that takes each event off its queue, as the interface does.
class PoppingCall : public Twin<Call> {
public:
    using Twin<Call>::Twin;
    void processModelEvent() override { nextEvent(); }
};

class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

class ModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub().reset();
        hub().takeErrors();
        registerModelFactories(twinFactories());
        parameters.eventHandler = &hub();
        parameters.services = &services;
        parameters.clock = &clock;
    }
    // Made here rather than in SetUp so that a test can adjust the
    // parameters and services first.
    UserModels* make() {
        user = UserModels::create(parameters);
        hub().setUserModels(user);
        return user;
    }
    void TearDown() override {
        if (hub().userModels()) {
            if (!user->isDestroying()) user->shutDown();
            for (int round = 0; round < 100 && hub().userModels(); ++round) hub().processAll();
            EXPECT_EQ(hub().userModels(), nullptr) << "models were left alive";
        }
        hub().reset();
    }
    static TwinHub& hub() { return TwinHub::instance(); }
    // Makes a test server object under the tree lock.
    TwinServerObject* makeObject(uint32_t kind = ServerObject::KIND_CALL) {
        TreeLock tree(*user);
        auto* object = new TwinServerObject(user, kind);
        return object;
    }
    // Gives an object up under the lock and lets the hub delete it.
    void giveUp(Model* model) {
        TreeLock tree(*user);
        if (!model->isDestroySignalled()) model->signalDestroy();
        tree.unlock();
        hub().processAll();
    }
    std::vector<uint32_t> popUserEvents() {
        hub().processAll();
        std::vector<uint32_t> out;
        out.swap(hub().userEvents);
        return out;
    }

    // The models' time: still until a test moves it (2023-11-14 22:13:20 UTC
    // on the wall, ten seconds after start-up).
    ManualModelClock clock{10000, 1700000000};
    UserModelsParameters parameters;
    RecordingServices services;
    UserModels* user = nullptr;
};

}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
