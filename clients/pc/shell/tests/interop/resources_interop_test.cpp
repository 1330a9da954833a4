// The program's session layer against the local service: a resource the
// user creates reaches the service, comes back on the account's resource
// list with its configured GUID, and is activated there; the signed-in
// program's sign-out clean-up leaves nothing of the desktops' media behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "client_core/models/server_object_list.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/xmpp/tests/interop/session_interop_fixture.h"
#include "clients/pc/shell/session_layer.h"
#include "common/text_utils/text_writer.h"

namespace ResourcesInteropTest {

using ClientCore::Models::Resource;
using ClientCore::Models::ServerObject;
using ClientCore::Models::UserModels;
using ClientCore::Models::Testing::Twin;

const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" } ],
  "conferences": [
    { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Weekly planning",
      "type": "scheduled", "uri": "weekly@example.test", "passcode": "1357" } ]
})";
const char kConference[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";

vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

// The twins pop their events as the GUI thread would.
template <typename Core>
class PoppingTwin : public Twin<Core> {
public:
    using Twin<Core>::Twin;
    void processModelEvent() override {
        while (this->nextEvent()) {
        }
    }
};
using PoppingResource = PoppingTwin<Resource>;

// What the live user models hold, model by model.
std::string liveModels() {
    std::string text;
    class Collect : public TextWriter {
    public:
        explicit Collect(std::string& out) : m_out(out) {}
        void writeBytes(const char* data, size_t length) override { m_out.append(data, length); }

    private:
        std::string& m_out;
    } writer(text);
    UserModels::dumpAll(&writer);
    return text;
}

class ResourcesInterop : public SessionInteropTest::SessionInteropFixture {
protected:
    void makeProgramModels() {
        hub().reset();
        hub().takeErrors();
        ClientCore::Models::ModelFactories models = ClientCore::Models::Testing::twinFactories();
        models.newResource = [](UserModels* u,
                                const ClientCore::Models::ResourceListEntryData* e) -> Resource* {
            return new PoppingResource(u, e);
        };
        models.newActivityList = [](UserModels* u) -> ClientCore::Models::ActivityList* {
            return new PoppingTwin<ClientCore::Models::ActivityList>(u);
        };
        ClientCore::Models::registerModelFactories(models);
        ClientCore::Models::ActivityModelFactories activity;
        activity.newActivityListItem = [](UserModels* u) -> ClientCore::Models::ActivityListItem* {
            return new PoppingTwin<ClientCore::Models::ActivityListItem>(u);
        };
        ClientCore::Models::registerActivityModelFactories(activity);
        ClientCore::Models::registerCallFactory(
            [](UserModels* u,
               const ClientCore::Models::CallCreation& c) -> ClientCore::Models::Call* {
                return new ClientCore::Models::Testing::PoppingCall(u, c);
            });
        services = std::make_unique<Desko::ProgramSessionServices>(client.client);
        ClientCore::Models::UserModelsParameters parameters;
        parameters.eventHandler = &hub();
        parameters.services = services.get();
        parameters.xmppClient = client.client;
        user = UserModels::create(parameters);
        ASSERT_NE(nullptr, user);
        hub().setUserModels(user);
        hub().processAll();
        hub().userEvents.clear();
    }
    void TearDown() override {
        // Every model goes with the sign-out, and the user models with them.
        bool finished = user == nullptr;
        hub().onUserEvent = [&finished](const UserModels::Event& event) {
            if (event.getKind() == UserModels::EVENT_USER_MODELS_FINISHED) finished = true;
        };
        SessionInteropTest::SessionInteropFixture::TearDown();
        EXPECT_TRUE(finished) << "the models outlived the sign-out:\n" << liveModels();
        ClientCore::Models::registerCallFactory(nullptr);
        ClientCore::Models::registerActivityModelFactories(
            ClientCore::Models::ActivityModelFactories{});
    }
    void discover() {
        client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        client->sendPresenceStatus();
        user->restartDiscovery();
        ASSERT_TRUE(pump([&] { return sawEvent(UserModels::EVENT_MANAGEMENT_SERVER_DISCOVERED); }))
            << service.log();
    }
    Resource::RESOURCE_STATE stateOf(Resource* resource) {
        ClientCore::Models::TreeLock tree(*user);
        return resource->getState();
    }
    bool hasConfiguredGuid(Resource* resource) {
        ClientCore::Models::TreeLock tree(*user);
        return resource->getConfiguredGuid() != nullptr;
    }
};

TEST_F(ResourcesInterop, ACreatedEndpointComesBackAndIsActivated) {
    ASSERT_TRUE(startService(kScenario));
    ASSERT_TRUE(signIn());
    makeProgramModels();
    discover();

    ClientCore::Models::ResourceCreateRequest request;
    request.kind = ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
    request.name = "Board room";
    snprintf(request.sip.uri, sizeof request.sip.uri, "sip:boardroom@example.com");
    request.sip.numScreens = 2;
    Resource* room = user->createResource(request);
    ASSERT_NE(nullptr, room);
    ASSERT_TRUE(pump([&] { return hasConfiguredGuid(room); })) << service.log();
    ASSERT_TRUE(pump([&] { return stateOf(room) == Resource::RESOURCE_STATE_INACTIVE; }))
        << service.log();

    // Activation goes to the service; the list brings the active GUID back.
    room->activate();
    ASSERT_TRUE(pump([&] { return stateOf(room) == Resource::RESOURCE_STATE_ACTIVE; }))
        << service.log();
    // Chosen as the active endpoint: published on the account's state and
    // taken over when the state reports it back.
    EXPECT_TRUE(user->setActiveEndpoint(room));
    ASSERT_TRUE(pump([&] { return user->getActiveEndpoint() == room; })) << service.log();

    // A modified address reaches the service and comes back on the list.
    room->modify("uri", "sip:bigroom@example.com");
    ASSERT_TRUE(pump([&] {
        char uri[256];
        ClientCore::Models::TreeLock tree(*user);
        room->getUri(uri, sizeof uri, nullptr);
        return std::string(uri) == "sip:bigroom@example.com";
    })) << service.log();

    std::vector<std::string> asked;
    for (const std::string& line : requestLines()) asked.push_back(line.substr(0, line.find(' ')));
    for (const char* element : {"resourceCreate", "activate", "resourceModify"})
        EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), element)) << element;

    // Deleted: the service forgets it and the list lets it go.
    user->signOutCleanup();
    room->requestDelete();
    ASSERT_TRUE(pump([&] {
        for (const std::string& line : requestLines())
            if (line.rfind("resourceDestroy", 0) == 0) return true;
        return false;
    })) << service.log();
}

// Signed in and in a call that only this client takes part in: the sign-out
// clean-up leaves it, and the service lets the call go.
TEST_F(ResourcesInterop, SignOutLeavesTheActiveCall) {
    ASSERT_TRUE(startService(kScenario));
    ASSERT_TRUE(signIn());
    makeProgramModels();
    discover();
    ClientCore::Models::Call* call =
        user->joinConferenceByUri(guidOf(kConference), "weekly@example.test", "1357");
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(pump([&] { return call->getState() == ClientCore::Models::CALL_STATE_IN_CALL; }))
        << service.log();
    ASSERT_TRUE(pump([&] { return user->getActiveCall() == call; }))
        << service.log() << " active call " << user->getActiveCall() << " state "
        << call->getState();
    user->signOutCleanup();
    ASSERT_TRUE(pump([&] { return user->getCallList()->enumerate(nullptr) == 0; }))
        << service.log();
    EXPECT_EQ(nullptr, user->getActiveCall());
}

// A call's media sessions are made on the client's stream and find the
// far end's streams on the account's device list: the joined
// participation's entry is there, answered.
TEST_F(ResourcesInterop, AJoinedCallsMediaContextReadsTheDeviceList) {
    ASSERT_TRUE(startService(kScenario));
    ASSERT_TRUE(signIn());
    makeProgramModels();
    discover();
    ClientCore::Models::CallMediaContext context;
    ASSERT_TRUE(ClientCore::Models::getCallMediaContext(user, &context));
    EXPECT_EQ(context.xmpp, client.client);
    ASSERT_NE(context.directory, nullptr);
    ClientCore::Models::Call* call =
        user->joinConferenceByUri(guidOf(kConference), "weekly@example.test", "1357");
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(pump([&] { return call->getState() == ClientCore::Models::CALL_STATE_IN_CALL; }))
        << service.log();
    vn_guid active{};
    ASSERT_TRUE(call->getActiveGuid(&active));
    bool hasInfo = false;
    VnControlMessages::ResourceInfo info{};
    // Reported once the service answered its query.
    EXPECT_TRUE(pump([&] {
        return context.directory->findResourceInfo(active, &hasInfo, &info) && hasInfo;
    })) << service.log();
    vn_guid unknown = active;
    unknown.data1 ^= 1;
    EXPECT_FALSE(context.directory->findResourceInfo(unknown, &hasInfo, &info));
    user->signOutCleanup();
    ASSERT_TRUE(pump([&] { return user->getCallList()->enumerate(nullptr) == 0; }))
        << service.log();
}

}  // namespace ResourcesInteropTest
