// The user models' creation and lookup operations: calls placed and joined
// through the tree, and contacts found or made by address, JID and
// directory entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/message_board.h"
#include "client_core/models/resource.h"
#include "client_core/models/tests/models_test_support.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

class OwnStream : public XmppTesting::FakeStream {
public:
    size_t getBareJid(char* buffer, size_t size) override {
        return static_cast<size_t>(snprintf(buffer, size, "me@example.com"));
    }
    size_t getFullJid(char* buffer, size_t size) override {
        return static_cast<size_t>(snprintf(buffer, size, "me@example.com/desk"));
    }
};

// What the calls of the tree send; answers are given by the test.
class CallRequests : public CallServices {
public:
    // One join request as it was sent. The texts are copied, with null stored as empty, so byUri
    // and byNumericId remember separately which of the two pointers was given.
    struct Join {
        vn_guid guid;
        std::string uri, numericId, passcode;
        bool byUri, byNumericId;
        // Kept so that the test can answer when it chooses; nothing is answered by itself. Tests
        // that leave a join open at their end answer it with joinFailed() first.
        JoinConferenceResponseHandler* handler;
    };
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters&,
                              CallCreationHandler* handler) override {
        // Only the handler is kept, since the tests look at how many conferences were asked for
        // and not at their parameters.
        creates.push_back(handler);
        return true;
    }
    bool sendCallConference(const vn_guid& guid, const char* uri, const char* numericId,
                            const char* passcode, JoinConferenceResponseHandler* handler) override {
        joins.push_back({guid, uri ? uri : "", numericId ? numericId : "", passcode ? passcode : "",
                         uri != nullptr, numericId != nullptr, handler});
        return true;
    }
    bool sendResourceIgnore(const vn_guid&) override { return true; }
    bool sendResourceRinging(const vn_guid&) override { return true; }
    bool sendResourceCancel(const vn_guid&) override { return true; }
    bool sendDeinstantiate(const vn_guid&) override { return true; }
    bool sendConferenceDestroy(const vn_guid&) override { return true; }

    std::vector<CallCreationHandler*> creates;
    std::vector<Join> joins;
};

// What the tree's resources send; the test answers.
class ResourceRequests : public ResourceServices {
public:
    // Copies the kind, the name and the SIP address, whatever the kind is, and accepts the
    // request. The resource stays in its creating state until the test answers through the
    // handler.
    bool sendResourceCreate(const ResourceCreateRequest& request,
                            ResourceCreationHandler* handler) override {
        creates.push_back({request.kind, request.name, request.sip.uri, handler});
        return true;
    }
    bool sendResourceModify(const vn_guid&, const char*, const char*) override { return true; }
    bool sendResourceDestroy(const vn_guid&) override { return true; }
    bool sendActivateResource(const vn_guid&) override { return true; }
    bool sendDeactivateResource(const vn_guid&) override { return true; }
    ResourceMediaSession* findOrCreateMediaSession(
        const vn_guid&, std::shared_ptr<ResourceMediaSessionHandler>) override {
        // No media session is offered, so the resources of these tests carry no media.
        return nullptr;
    }
    void discardMediaSession(ResourceMediaSession*) override {}
    void setScreenGrabOptions(bool, uintptr_t, bool, uintptr_t, bool) override {}
    void publishActiveEndpoint(const vn_guid*, bool, bool) override {}

    struct Create {
        uint32_t kind;
        std::string name, uri;
        ResourceCreationHandler* handler;
    };
    std::vector<Create> creates;
};

// Fills in the SIP address and the desktop's host name for either kind. A desktop request can
// therefore carry the address of an existing endpoint, which is how the tests show that desktops
// are not matched by it.
ResourceCreateRequest endpointRequest(uint32_t kind, const char* name, const char* uri) {
    ResourceCreateRequest request;
    request.kind = kind;
    request.name = name;
    snprintf(request.sip.uri, sizeof request.sip.uri, "%s", uri);
    request.sip.numScreens = 1;
    snprintf(request.rdp.hostname, sizeof request.rdp.hostname, "%s", "desk.example.test");
    return request;
}

// The call's twin pops its events as the interface does.
class RecordingEventsCall : public Twin<Call> {
public:
    using Twin<Call>::Twin;
    // Pops one event for each call and keeps a copy in delivered, so a test can read the fields
    // after the event itself is gone.
    void processModelEvent() override {
        if (std::unique_ptr<ServerObjectEvent> event = nextEvent()) delivered.push_back(*event);
    }
    std::vector<ServerObjectEvent> delivered;
};

// Builds a tree with fake call and resource services and plays the part of the interface, which
// keeps references to what it is given. The factories take a reference to each call and resource
// as it is made, and hold() does so for contacts. TearDown signals, releases and runs the hub in
// that order, so the models are gone before the fake services are detached.
class UserModelsCreationTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        // The list is static and outlives a single test, so each test starts by emptying it.
        held().clear();
        // The test holds every call as the interface would.
        registerCallFactory([](UserModels* u, const CallCreation& c) -> Call* {
            auto* call = new RecordingEventsCall(u, c);
            // Without this reference the call could be deleted as soon as the hub handles its end,
            // and a test could not look at a failed call any more.
            call->reference();
            held().push_back(call);
            return call;
        });
        ModelFactories factories = twinFactories();
        // Resources get the same treatment as calls. The other factories stay the usual twins.
        factories.newResource = [](UserModels* u, const ResourceListEntryData* e) -> Resource* {
            auto* resource = new Twin<Resource>(u, e);
            resource->reference();
            held().push_back(resource);
            return resource;
        };
        registerModelFactories(factories);
        parameters.xmppClient = &stream;
        ASSERT_NE(make(), nullptr);
        setCallServices(user, &requests);
        setResourceServices(user, &resourceRequests);
        // Events left over from building the tree are handled here, before the test body begins.
        hub().processAll();
    }
    void TearDown() override {
        // Calls still on the list or joined are given up for the teardown.
        TreeLock tree(*user);
        for (TwinBase* model : held()) {
            // The list mixes calls, resources and contacts. The cast gives null for a model that
            // is not a ServerObject, and such a model is merely released below. One whose end is
            // already signalled, such as a refused resource, is not signalled twice.
            auto* object = dynamic_cast<ServerObject*>(model);
            if (object && !object->isDestroySignalled()) object->signalDestroy();
        }
        tree.unlock();
        // The references are dropped after the tree lock has been let go, one release for each
        // entry in the list. The hub then runs once more so that the deletions happen while the
        // requests objects are still attached.
        for (TwinBase* model : held()) model->release();
        held().clear();
        hub().processAll();
        setCallServices(user, nullptr);
        setResourceServices(user, nullptr);
        ModelsTest::TearDown();
        registerCallFactory(nullptr);
    }
    // The factory lambdas capture nothing and so cannot reach the fixture. A static list behind a
    // static function lets them record what they make.
    static std::vector<TwinBase*>& held() {
        static std::vector<TwinBase*> models;
        return models;
    }
    // Holds a contact as the interface would once it has it.
    Contact* hold(Contact* contact) {
        if (!contact) return nullptr;
        TwinBase* twin = twinBaseOf(contact);
        if (!twin) {
            // Notes the failure without stopping the test. The contact is returned unheld, so
            // nothing keeps it alive once the hub runs.
            ADD_FAILURE() << "the contact is not one of the test's twins";
            return contact;
        }
        // Each call adds one reference and one list entry, and TearDown releases once per entry,
        // so holding the same contact twice stays balanced.
        twin->reference();
        held().push_back(twin);
        return contact;
    }
    // Runs the queued events first, because the answer of a service shows in getState() only after
    // they have been handled.
    CALL_STATE settle(Call* call) {
        hub().processAll();
        return call->getState();
    }

    OwnStream stream;
    CallRequests requests;
    ResourceRequests resourceRequests;
};

// --- calls ---------------------------------------------------------------------

TEST_F(UserModelsCreationTest, APlacedCallIsCreatedOnTheServiceAndBecomesInactive) {
    // This local hides the fixture's member of the same name, which holds the parameters of the
    // tree and was used by make().
    CallParameters parameters;
    parameters.name = "Planning";
    Call* call = user->createCall(parameters);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(CALL_STATE_CREATING, call->getState());
    EXPECT_TRUE(call->isCreatedLocally());

    call->activate();
    ASSERT_EQ(1u, requests.creates.size());
    // The answer gives the call its configured GUID, 40. That is the GUID by which the join
    // further down finds it.
    requests.creates[0]->createSucceeded(numberedGuid(40));
    EXPECT_EQ(CALL_STATE_INACTIVE, settle(call));
    // With a null visitor enumerate() just returns the number of calls on the list.
    EXPECT_EQ(1u, user->getCallList()->enumerate(nullptr));

    // The conference it made is now known by its configured GUID: joining it
    // answers the same call and sends nothing.
    EXPECT_EQ(call, user->joinConferenceByUri(numberedGuid(40), "x@example.test", nullptr));
    EXPECT_TRUE(requests.joins.empty());
}

TEST_F(UserModelsCreationTest, AFailedCreationEndsTheCall) {
    Call* call = user->createCall(CallParameters{});
    ASSERT_NE(call, nullptr);
    call->activate();
    ASSERT_EQ(1u, requests.creates.size());
    requests.creates[0]->createFailed(4);
    // The end of the call has been signalled by now. It can still be read here because the
    // factory's reference keeps it alive.
    EXPECT_EQ(CALL_STATE_FAILED_TO_CREATE, settle(call));
    EXPECT_TRUE(call->isDestroySignalled());
}

TEST_F(UserModelsCreationTest, JoinsSendTheConferenceWithUriOrNumberAndPasscode) {
    // Covers both ways of joining, each with and without a passcode. The second row gives no text
    // at all, which is allowed for a URI.
    struct Case {
        bool byNumber;
        const char* text;
        const char* passcode;
    } cases[] = {{false, "room@example.test", "1234"},
                 {false, nullptr, nullptr},
                 {true, "4711", "0000"},
                 {true, "998877", nullptr}};
    // Raised before use, so the rows join conferences 51 to 54 and are answered with
    // participations 1051 to 1054. Distinct numbers keep a row from finding the call of an earlier
    // one, which would send nothing.
    uint32_t conference = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no URI)");
        requests.joins.clear();
        ++conference;
        Call* call =
            c.byNumber
                ? user->joinConferenceByNumericId(numberedGuid(conference), c.text, c.passcode)
                : user->joinConferenceByUri(numberedGuid(conference), c.text, c.passcode);
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(1u, requests.joins.size());
        const CallRequests::Join& join = requests.joins[0];
        EXPECT_EQ(conference, join.guid.data1);
        EXPECT_EQ(c.byNumber, join.byNumericId);
        // The kind of join decides which pointer is set, not whether there is a text. For the row
        // without a URI the request still carries one, and it is empty.
        EXPECT_EQ(!c.byNumber, join.byUri);
        EXPECT_EQ(c.text ? c.text : "", c.byNumber ? join.numericId : join.uri);
        EXPECT_EQ(c.passcode ? c.passcode : "", join.passcode);

        // The answer gives the call its participation; it goes on the list.
        join.handler->joinSucceeded(numberedGuid(1000 + conference));
        hub().processAll();
        vn_guid active{};
        EXPECT_TRUE(call->getActiveGuid(&active));
        EXPECT_EQ(1000 + conference, active.data1);
    }
    // One call for each row: earlier calls stay on the list while later ones are joined.
    EXPECT_EQ(4u, user->getCallList()->enumerate(nullptr));
}

TEST_F(UserModelsCreationTest, AConfiguredConferenceIsJoinedThroughItsCall) {
    // The service's conference list makes the call here, not a join. It has a configured GUID but
    // no participation, so it starts out inactive.
    ConferenceEntryData entry;
    entry.configuredGuid = numberedGuid(60);
    entry.name = "Weekly";
    conferenceEntryAdded(user, entry);
    hub().processAll();
    ASSERT_EQ(1u, held().size());
    // Goes from the twin's base to the call it also is. The result is null if the factory made
    // something else, and the next line catches that.
    Call* listed = dynamic_cast<Call*>(held()[0]);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(CALL_STATE_INACTIVE, listed->getState());

    EXPECT_EQ(listed, user->joinConferenceByUri(numberedGuid(60), "weekly@example.test", "1"));
    EXPECT_EQ(listed, user->joinConferenceByNumericId(numberedGuid(60), "4711", nullptr));
    EXPECT_TRUE(requests.joins.empty());
    EXPECT_EQ(1u, held().size()) << "no second call was made";

    // The call itself joins its configured conference.
    listed->activate();
    // Until now nothing was sent, so this request comes from activate(). It names the configured
    // GUID 60 from the list entry.
    ASSERT_EQ(1u, requests.joins.size());
    EXPECT_EQ(60u, requests.joins[0].guid.data1);
    requests.joins[0].handler->joinFailed(13);
    hub().processAll();
}

TEST_F(UserModelsCreationTest, AJoinTextTooLongForTheRequestIsRefusedUnsent) {
    // The limit is inclusive: a text of kJoinTextMax characters is sent unchanged and one more is
    // refused. The refusal applies to the URI and to the passcode alike, even when the number
    // beside it is short.
    const std::string tooLong(kJoinTextMax + 1, '7');
    const std::string longest(kJoinTextMax, '7');
    EXPECT_EQ(nullptr, user->joinConferenceByUri(numberedGuid(70), tooLong.c_str(), nullptr));
    EXPECT_EQ(nullptr, user->joinConferenceByNumericId(numberedGuid(70), "1", tooLong.c_str()));
    EXPECT_TRUE(requests.joins.empty());
    EXPECT_NE(nullptr, user->joinConferenceByNumericId(numberedGuid(70), longest.c_str(), nullptr));
    ASSERT_EQ(1u, requests.joins.size());
    EXPECT_EQ(longest, requests.joins[0].numericId);
    requests.joins[0].handler->joinFailed(13);
    hub().processAll();
}

TEST_F(UserModelsCreationTest, NoCallIsMadeWithoutAFactoryOrDuringTheTeardown) {
    // Replaces the factory registered by SetUp. The join checks for it before sending, so no
    // request goes out whose answer would have no call to go to.
    registerCallFactory(nullptr);
    EXPECT_EQ(nullptr, user->createCall(CallParameters{}));
    EXPECT_EQ(nullptr, user->joinConferenceByUri(numberedGuid(80), "a@b", nullptr));
    EXPECT_TRUE(requests.joins.empty());
}

TEST_F(UserModelsCreationTest, TheAccountsActiveCallItemMovesTheActiveCall) {
    Call* call = user->joinConferenceByUri(numberedGuid(100), "a@example.test", nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(1u, requests.joins.size());
    // The participation GUID is 1100 while the conference is 100. The account's items below name
    // the participation, so an item with 100 would not be the one for this call.
    requests.joins[0].handler->joinSucceeded(numberedGuid(1100));
    hub().processAll();

    // Items naming no call of the tree change nothing.
    user->activeCallAdded(numberedGuid(999), "me@example.com/desk");
    // The call exists but is not the active one yet, so removing its item has nothing to clear.
    user->activeCallRemoved(numberedGuid(1100), "me@example.com/desk");
    EXPECT_TRUE(popUserEvents().empty());

    // Adding and updating the same item gives a single event, because the second report finds the
    // call already active.
    user->activeCallAdded(numberedGuid(1100), "me@example.com/desk");
    user->activeCallUpdated(numberedGuid(1100), "me@example.com/desk");
    EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{UserModels::EVENT_ACTIVE_CALL_CHANGED});
    bool setLocally = false;
    EXPECT_EQ(call, user->getActiveCall(&setLocally));
    // True because the item came from this stream's own full JID.
    EXPECT_TRUE(setLocally);
    user->activeCallUpdated(numberedGuid(1100), "me@example.com/phone");
    EXPECT_TRUE(popUserEvents().empty()) << "already the active call";

    // Removed by another endpoint of the account.
    user->activeCallRemoved(numberedGuid(1100), "me@example.com/phone");
    EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{UserModels::EVENT_ACTIVE_CALL_CHANGED});
    EXPECT_EQ(nullptr, user->getActiveCall(&setLocally));
    // The removal came from another client, so the change to no active call is not counted as
    // local.
    EXPECT_FALSE(setLocally);

    // An endpoint item naming nothing the tree holds clears the endpoint.
    user->activeEndpointChanged(numberedGuid(5), "me@example.com/desk");
    // An event comes even though no endpoint was active before. A call item that names nothing
    // known is ignored, whereas an endpoint item is taken as the new state.
    EXPECT_EQ(popUserEvents(), std::vector<uint32_t>{UserModels::EVENT_ACTIVE_ENDPOINT_CHANGED});
    EXPECT_EQ(nullptr, user->getActiveEndpoint());
}

// The create request itself: client_core/xmpp/tests/models/huddlet_test.cpp.
TEST_F(UserModelsCreationTest, NoHuddletIsMadeWithoutAFactory) {
    HuddletSettings settings;
    snprintf(settings.name, sizeof settings.name, "%s", "Team");
    // Registers an empty set of factories. The settings have a name, so the null result comes from
    // the missing factory and not from the settings.
    registerHuddletModelFactories(HuddletModelFactories());
    EXPECT_EQ(nullptr, user->createHuddlet(settings));
}

TEST_F(UserModelsCreationTest, AnEndpointUriIsCreatedOnceAndDesktopsAlways) {
    Resource* room = user->createResource(
        endpointRequest(ServerObject::RESOURCE_KIND_SIP_ENDPOINT, "Room", "room@example.test"));
    ASSERT_NE(nullptr, room);
    ASSERT_EQ(1u, resourceRequests.creates.size());
    EXPECT_EQ("Room", resourceRequests.creates[0].name);
    EXPECT_EQ("room@example.test", resourceRequests.creates[0].uri);
    // The resource is handed back before the service has answered, and it stays in this state
    // until createSucceeded() or createFailed() arrives.
    EXPECT_EQ(Resource::RESOURCE_STATE_CREATING, room->getState());

    // The same endpoint address in another case: the same resource, no request.
    EXPECT_EQ(room, user->findOrCreateResource(endpointRequest(
                        ServerObject::RESOURCE_KIND_SIP_ENDPOINT, "x", "ROOM@example.test")));
    EXPECT_EQ(1u, resourceRequests.creates.size());
    Resource* other = user->findOrCreateResource(
        endpointRequest(ServerObject::RESOURCE_KIND_SIP_ENDPOINT, "Hall", "hall@example.test"));
    ASSERT_NE(nullptr, other);
    // A different address is no match, so the second endpoint is a new resource with a request of
    // its own.
    EXPECT_NE(room, other);
    // Desktops are never matched.
    Resource* desk = user->findOrCreateResource(
        endpointRequest(ServerObject::RESOURCE_KIND_RDP, "Desk", "room@example.test"));
    Resource* desk2 = user->findOrCreateResource(
        endpointRequest(ServerObject::RESOURCE_KIND_RDP, "Desk", "room@example.test"));
    ASSERT_NE(nullptr, desk);
    EXPECT_NE(desk, desk2);
    // The four requests are, in order, Room, Hall and the two desktops. The lookup in capitals
    // sent none, so index 0 is the room and indices 1 to 3 are the ones refused below.
    ASSERT_EQ(4u, resourceRequests.creates.size());
    EXPECT_EQ(ServerObject::RESOURCE_KIND_RDP, resourceRequests.creates[3].kind);

    // Created on the service: inactive, on its list; refused: gone.
    resourceRequests.creates[0].handler->createSucceeded(numberedGuid(300));
    for (size_t i = 1; i < resourceRequests.creates.size(); ++i)
        resourceRequests.creates[i].handler->createFailed();
    hub().processAll();
    // The refused resources can still be looked at after the hub has run because the factory took
    // a reference to each of them.
    EXPECT_FALSE(room->isDestroySignalled());
    EXPECT_TRUE(other->isDestroySignalled());
    EXPECT_TRUE(desk->isDestroySignalled());
}

TEST_F(UserModelsCreationTest, TheAccountsParticipationsReachTheCallOfTheirConference) {
    Call* call = user->joinConferenceByUri(numberedGuid(110), "b@example.test", nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(1u, requests.joins.size());
    requests.joins[0].handler->joinSucceeded(numberedGuid(1110));
    hub().processAll();
    // The call arrives as a plain Call, but the delivered events are stored in the twin that the
    // fixture's factory made.
    auto* twin = dynamic_cast<RecordingEventsCall*>(call);
    ASSERT_NE(twin, nullptr);
    // Drops the events caused by joining, so that the counts below cover just the reports of this
    // test.
    twin->delivered.clear();

    // Every field of the account's record reaches the call, layout and
    // viewing presentation included.
    const char* phone = "me@example.com/phone";
    AddressParticipation audioOnly;
    audioOnly.address = phone;
    audioOnly.phone = true;
    audioOnly.audio = true;
    // Starts as a copy, so phone and audio stay set and the second report differs by the added
    // fields alone.
    AddressParticipation everything = audioOnly;
    everything.video = true;
    everything.videoLayout = 3;
    everything.receivingPresentation = true;
    everything.presenting = true;
    AddressParticipation nothing;
    nothing.address = phone;
    struct Report {
        uint32_t kind;
        // Holds the participation GUID that the join was answered with, 1110, and not the
        // conference's own 110. It is what ties a report to the call.
        uint32_t conference;
        const AddressParticipation* record;
    } reports[] = {
        {SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED, 1110, &audioOnly},
        {SERVER_OBJECT_EVENT_CALL_PARTICIPATION_MODIFIED, 1110, &everything},
        // Another conference, and a kind that is no participation's: dropped.
        {SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED, 999, &nothing},
        {SERVER_OBJECT_EVENT_STATE_CHANGED, 1110, &nothing},
        {SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED, 1110, &nothing},
    };
    for (const Report& report : reports)
        user->callParticipationReported(report.kind, numberedGuid(report.conference),
                                        *report.record);
    hub().processAll();
    // Three of the five reports get through. The one for 999 matches no call, and STATE_CHANGED is
    // not a participation's kind even though its GUID is right.
    ASSERT_EQ(3u, twin->delivered.size());
    const uint32_t kinds[] = {SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED,
                              SERVER_OBJECT_EVENT_CALL_PARTICIPATION_MODIFIED,
                              SERVER_OBJECT_EVENT_CALL_PARTICIPATION_REMOVED};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kinds[i], twin->delivered[i].kind);
        EXPECT_EQ(phone, twin->delivered[i].participation.address);
    }
    const AddressParticipation& added = twin->delivered[0].participation;
    EXPECT_TRUE(added.phone && added.audio && !added.video && !added.presenting);
    const AddressParticipation& modified = twin->delivered[1].participation;
    EXPECT_TRUE(modified.video && modified.presenting && modified.receivingPresentation);
    EXPECT_EQ(3u, modified.videoLayout);
}

// --- contacts ------------------------------------------------------------------

TEST_F(UserModelsCreationTest, AnAddressFindsOrMakesOneContactWithItsSchemeStripped) {
    struct Case {
        const char* address;
        uint32_t type;  // given
        uint32_t expectedType;
        const char* expectedAddress;
    } cases[] = {{"sip:bob@example.test", 0, CONTACT_METHOD_TYPE_SIP, "bob@example.test"},
                 {"xmpp:ann@example.test", 0, CONTACT_METHOD_TYPE_XMPP, "ann@example.test"},
                 {"phone:+441234", 0, CONTACT_METHOD_TYPE_PHONE, "+441234"},
                 {"mailto:c@example.test", 0, CONTACT_METHOD_TYPE_MAILTO, "c@example.test"},
                 {"dee@example.test", CONTACT_METHOD_TYPE_XMPP, CONTACT_METHOD_TYPE_XMPP,
                  "dee@example.test"},
                 {"room-7", 0, CONTACT_METHOD_TYPE_NONE, "room-7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ContactMethod method;
        // A value that none of the rows expects, so the check below fails if the lookup leaves the
        // method untouched.
        method.type = 99;
        // The contact has to be held for the second lookup to find it, since a contact that
        // nothing uses is given up at once.
        Contact* first = hold(user->findOrCreateContactForAddress(c.address, &method, c.type));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(c.expectedType, method.type);
        EXPECT_EQ(c.expectedAddress, method.address);
        EXPECT_TRUE(method.sources & CONTACT_METHOD_SOURCE_NETWORK);

        // The same address, in another case, finds the same contact.
        std::string upper(c.address);
        // toupper() is defined for the values of unsigned char, so a char is converted first in
        // case it is negative.
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        if (c.type == 0 && strchr(c.address, ':')) {
            upper = std::string(c.address, strchr(c.address, ':') + 1) +
                    upper.substr(strchr(c.address, ':') - c.address + 1);
        }
        Contact* again = user->findOrCreateContactForAddress(upper.c_str(), nullptr, c.type);
        EXPECT_EQ(first, again);
    }
    // Two permanent contacts plus one per address.
    TreeLock tree(*user);
    EXPECT_EQ(2u + 6u, user->getContacts().size());
}

TEST_F(UserModelsCreationTest, AnUnheldContactGoesButAHeldOneIsFoundAgain) {
    Contact* loose = user->findOrCreateContactForAddress("sip:gone@example.test", nullptr, 0);
    ASSERT_NE(loose, nullptr);
    // The end is signalled before the lookup even returns, but the object remains until the hub
    // runs. The pointer must not be used after that.
    EXPECT_TRUE(loose->isDestroySignalled()) << "nothing uses a contact only looked up";
    hub().processAll();  // the interface had no reference: deleted
    TreeLock tree(*user);
    EXPECT_EQ(2u, user->getContacts().size());
    tree.unlock();

    // Held before the hub runs, which is the whole difference from the contact above: the second
    // lookup then returns the same object.
    Contact* kept = hold(user->findOrCreateContactForAddress("sip:kept@example.test", nullptr, 0));
    hub().processAll();
    EXPECT_EQ(kept, user->findOrCreateContactForAddress("sip:kept@example.test", nullptr, 0));
}

TEST_F(UserModelsCreationTest, AnInvalidXmppAddressMakesNoContact) {
    ContactMethod method;
    // Set to something other than 0 so that the check can tell a cleared method from an untouched
    // one.
    method.type = 7;
    EXPECT_EQ(nullptr, user->findOrCreateContactForAddress("xmpp:a@b@c", &method, 0));
    EXPECT_EQ(0u, method.type) << "the out method is cleared";
    EXPECT_EQ(nullptr, user->findOrCreateContactForAddress("", nullptr, 0));
    // Nothing is left once the scheme is cut off, so this counts as an empty address.
    EXPECT_EQ(nullptr, user->findOrCreateContactForAddress("sip:", nullptr, 0));
    EXPECT_EQ(nullptr, user->findOrCreateContactForAddress(".example.com", nullptr, 1));
    TreeLock tree(*user);
    EXPECT_EQ(2u, user->getContacts().size());
}

TEST_F(UserModelsCreationTest, TheOwnJidInAnyCaseFindsTheLocalContact) {
    EXPECT_EQ(user->getLocalContact(), user->findContactByJid("Me@Example.COM"));
    // This lookup only finds and never makes, so the address is unknown until the contact is
    // created below.
    EXPECT_EQ(nullptr, user->findContactByJid("someone@example.com"));
    Contact* other =
        hold(user->findOrCreateContactForAddress("xmpp:someone@example.com", nullptr, 0));
    EXPECT_EQ(other, user->findContactByJid("SOMEONE@example.com"));
}

TEST_F(UserModelsCreationTest, AFoundContactTakesTheSourceAndANameOnlyWhenItHasNone) {
    // findOrCreateContact() is called with the tree lock held here, unlike
    // findOrCreateContactForAddress(), which the other tests call without it.
    TreeLock tree(*user);
    Contact* named = user->findOrCreateContact(CONTACT_METHOD_TYPE_SIP, "eve@example.test", 0,
                                               CONTACT_METHOD_SOURCE_DIRECTORY, nullptr, "Eve");
    Contact* unnamed = user->findOrCreateContact(CONTACT_METHOD_TYPE_PHONE, "+4455", 0,
                                                 CONTACT_METHOD_SOURCE_NETWORK, nullptr, nullptr);
    tree.unlock();
    ASSERT_NE(named, nullptr);
    ASSERT_NE(unnamed, nullptr);
    // Both are held before the hub runs. Nothing else uses them, so they would be deleted there.
    hold(named);
    hold(unnamed);
    hub().processAll();
    EXPECT_EQ("Eve", named->getDisplayName());

    ContactMethod method;
    tree.lock();
    EXPECT_EQ(named,
              user->findOrCreateContact(CONTACT_METHOD_TYPE_SIP, "EVE@example.test", 0,
                                        CONTACT_METHOD_SOURCE_OTHER_MODELS, &method, "Mallory"));
    EXPECT_EQ(unnamed, user->findOrCreateContact(CONTACT_METHOD_TYPE_PHONE, "+4455", 0,
                                                 CONTACT_METHOD_SOURCE_NETWORK, nullptr, "Zed"));
    tree.unlock();
    hub().processAll();
    // Sources add up: the directory from the first call is kept and the second call's source joins
    // it.
    EXPECT_EQ(CONTACT_METHOD_SOURCE_DIRECTORY | CONTACT_METHOD_SOURCE_OTHER_MODELS, method.sources);
    EXPECT_EQ("eve@example.test", method.address) << "the stored method, not the text asked";
    EXPECT_EQ("Eve", named->getDisplayName()) << "a named contact keeps its name";
    EXPECT_EQ("Zed", unnamed->getDisplayName());
}

VnManagementClientMessages::DirectoryServiceRecord entry(const char* key, const char* jid,
                                                         const char* display) {
    VnManagementClientMessages::DirectoryServiceRecord record{};
    snprintf(record.key, sizeof record.key, "%s", key);
    snprintf(record.jid, sizeof record.jid, "%s", jid);
    snprintf(record.display, sizeof record.display, "%s", display);
    // The same number goes into every record. As different contacts are still told apart below,
    // the phone number is not what a record is matched by.
    snprintf(record.phone, sizeof record.phone, "%s", "+4400");
    return record;
}

TEST_F(UserModelsCreationTest, ADirectoryEntryFindsItsContactByKeyOrXmppAddress) {
    // Looking up an unknown entry gives null and makes no contact; that takes
    // createContactFromEntry().
    EXPECT_EQ(nullptr, user->findContactForEntry(entry("k1", "fay@example.test", "Fay")));

    // Contacts stay while something uses them: here the contact list.
    auto listed = [&](Contact* contact) {
        TreeLock tree(*user);
        // Being on the contact list counts as a use. The contact made for "k1" is therefore not
        // signalled for destruction, while the one for "k3", which is only created, is.
        user->getContactList()->addContact(contact);
        tree.unlock();
        return hold(contact);
    };
    Contact* byEntry = listed(user->createContactFromEntry(entry("k1", "", "Fay")));
    ASSERT_NE(byEntry, nullptr);
    EXPECT_FALSE(byEntry->isDestroySignalled());
    EXPECT_EQ("Fay", byEntry->getDisplayName());
    // By key, taking the entry's new name.
    EXPECT_EQ(byEntry, user->findContactForEntry(entry("k1", "", "Fay Lee")));
    EXPECT_EQ("Fay Lee", byEntry->getDisplayName());

    Contact* byJid =
        listed(user->findOrCreateContactForAddress("xmpp:gus@example.test", nullptr, 0));
    // The key "k2" is new, so the contact is found by its XMPP address, in another case. It then
    // takes the name and the phone number from the entry.
    EXPECT_EQ(byJid, user->findContactForEntry(entry("k2", "GUS@example.test", "Gus")));
    EXPECT_EQ("Gus", byJid->getDisplayName());
    ASSERT_NE(nullptr, byJid->findMethodByType(CONTACT_METHOD_TYPE_PHONE));

    // A contact that has been given up is not found.
    Contact* loose = user->createContactFromEntry(entry("k3", "", "Hal"));
    ASSERT_NE(loose, nullptr);
    EXPECT_TRUE(loose->isDestroySignalled());
    // The contact may still exist at this point, but once its end is signalled the lookup passes
    // it over, even with the right key.
    EXPECT_EQ(nullptr, user->findContactForEntry(entry("k3", "", "Hal")));
}

TEST_F(UserModelsCreationTest, AGuidFindsTheFavouriteContactNotGivenUp) {
    TreeLock tree(*user);
    Contact* contact = user->findOrCreateContact(CONTACT_METHOD_TYPE_XMPP, "ivy@example.test", 0,
                                                 CONTACT_METHOD_SOURCE_NETWORK, nullptr, nullptr);
    if (!contact) {
        tree.unlock();
        FAIL() << "no contact made";
    }
    VnManagementClientMessages::ContactEntry record{};
    record.guid = numberedGuid(90);
    // The contact was made from an address and has no record yet. Applying this one gives it the
    // GUID 90 by which it can be found.
    contact->applyContactRecord(record);
    EXPECT_EQ(contact, user->findContactByGuid(numberedGuid(90)));
    EXPECT_EQ(nullptr, user->findContactByGuid(numberedGuid(91)));
    // Has the contact check whether anything still uses it. Nothing does, so it is given up, and
    // the same GUID finds nothing from then on.
    contact->updateLifetime();  // nothing holds it
    EXPECT_EQ(nullptr, user->findContactByGuid(numberedGuid(90)));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
