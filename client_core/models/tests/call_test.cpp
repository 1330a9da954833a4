// Server objects and calls: active-GUID slots, the event queue, call
// creation, joining, the state evaluation and the list handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// The call's twin logs every delivered event with its states.
class TwinCall : public Twin<Call> {
public:
    using Twin<Call>::Twin;
    // Takes at most one event per run, and nextEvent may hand back nothing. The event is owned
    // here and freed on return, so the log keeps a copy that tests can read long after delivery.
    // State changes are also written to states, which lets a test compare the whole sequence of
    // states.
    void processModelEvent() override {
        std::unique_ptr<ServerObjectEvent> event = nextEvent();
        if (!event) return;
        delivered.push_back(*event);
        if (event->kind == SERVER_OBJECT_EVENT_STATE_CHANGED) states.push_back(event->newState);
    }
    std::vector<ServerObjectEvent> delivered;
    std::vector<uint32_t> states;
    bool deliveredKind(uint32_t kind) const {
        for (const ServerObjectEvent& event : delivered) {
            if (event.kind == kind) return true;
        }
        return false;
    }
};

// Records what calls ask of the service and answers nothing by itself. A test plays the service by
// calling the stored handler later, which is how answers that come late, or after a leave or a
// cancel, are produced.
class RecordingCallServices : public CallServices {
public:
    // The strings hold an empty text both for a null argument and for an empty one. The three
    // flags keep the difference, so a test can tell that no passcode was passed rather than an
    // empty one.
    struct Join {
        vn_guid guid;
        std::string uri, numericId, passcode;
        bool hasUri, hasNumericId, hasPasscode;
        JoinConferenceResponseHandler* handler;
    };
    bool sendConferenceCreate(const VnManagementClientMessages::ConferenceParameters& p,
                              CallCreationHandler* handler) override {
        // A refused request leaves no record, so with accept off creates stays empty and there is
        // no handler to answer through.
        if (!accept) return false;
        creates.push_back({p.name, handler});
        return true;
    }
    bool sendCallConference(const vn_guid& configuredGuid, const char* uri, const char* numericId,
                            const char* passcode, JoinConferenceResponseHandler* handler) override {
        if (!accept) return false;
        joins.push_back({configuredGuid, uri ? uri : "", numericId ? numericId : "",
                         passcode ? passcode : "", uri != nullptr, numericId != nullptr,
                         passcode != nullptr, handler});
        return true;
    }
    bool sendResourceIgnore(const vn_guid& g) override { return note("ignore", g); }
    bool sendResourceRinging(const vn_guid& g) override { return note("ringing", g); }
    bool sendResourceCancel(const vn_guid& g) override { return note("cancel", g); }
    bool sendDeinstantiate(const vn_guid& g) override { return note("deinstantiate", g); }
    bool sendConferenceDestroy(const vn_guid& g) override { return note("destroy", g); }

    // Shortens a request to its verb and the first GUID field: a cancel of numberedGuid(41) reads
    // "cancel 41". Unlike creates and joins, the note is written before accept is looked at, so a
    // refused request appears in the log as well.
    bool note(const char* what, const vn_guid& guid) {
        notes.push_back(std::string(what) + " " + std::to_string(guid.data1));
        return accept;
    }
    bool accept = true;
    std::vector<std::pair<std::string, CallCreationHandler*>> creates;
    std::vector<Join> joins;
    std::vector<std::string> notes;
};

class CallTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        // The list is static and outlives the fixture object, so pointers from an earlier test
        // must be dropped before this test's factory adds its own.
        made().clear();
        // Every call is held by the test too, so that its end can be read.
        registerCallFactory([](UserModels* u, const CallCreation& c) -> Call* {
            auto* call = new TwinCall(u, c);
            // This extra reference keeps a call readable after the models have given it up.
            // Without it, asking for the state or isDestroySignalled of an ended call would touch
            // freed memory. TearDown gives back exactly one reference per entry of made().
            call->reference();
            made().push_back(call);
            return call;
        });
        ASSERT_NE(make(), nullptr);
        setCallServices(user, &calls);
        hub().processAll();
    }
    // The order matters. The test's references go first, then the hub works off what that sets in
    // motion while the services are still attached; after that the services are detached, and the
    // base class tears down the rest. The recorder is a fixture member, so it is still alive
    // throughout.
    void TearDown() override {
        for (TwinCall* call : made()) call->release();
        made().clear();
        hub().processAll();
        setCallServices(user, nullptr);
        ModelsTest::TearDown();
    }
    // Reached through a static function because the factory lambda captures nothing and so has no
    // fixture object to store into.
    static std::vector<TwinCall*>& made() {
        static std::vector<TwinCall*> calls;
        return calls;
    }
    TwinCall* twin(Call* call) { return twinOf<TwinCall>(call); }
    // Events are queued, not handled at once, so a state read before the hub has run could be the
    // old one. Tests use this wherever they want the state after the effects of a step.
    CALL_STATE settle(Call* call) {
        hub().processAll();
        return call->getState();
    }
    // Looks for the very object, not for an equal GUID, so a different call standing for the same
    // conference does not count. A local struct cannot use the function's variables, hence the two
    // pointers handed in by hand.
    bool onCallList(Call* call) {
        bool found = false;
        struct Finder : ServerObjectListEnumerator {
            Call* wanted;
            bool* found;
            void visit(ServerObject* object) override {
                if (object == wanted) *found = true;
            }
        } finder;
        finder.wanted = call;
        finder.found = &found;
        user->getCallList()->enumerate(&finder);
        return found;
    }
    RecordingCallServices calls;
};

// --- server-object slots ----------------------------------------------------------

TEST_F(CallTest, ActiveGuidSlotsFollowTheLists) {
    // A call fresh from createCall holds no active GUID, so both slots are free and the first GUID
    // added lands in slot 0. The lock is held for the slot methods and released by hand further
    // down, before the hub is used.
    Call* call = createCall(user, CallParameters{});
    ASSERT_NE(call, nullptr);
    TreeLock tree(*user);
    // Conference join first, then the device list adopts the same GUID.
    EXPECT_TRUE(call->addActiveGuidFromConferenceJoin(numberedGuid(1)));
    // The same GUID from a second source does not take a second slot. Slot 0 keeps GUID 1 and
    // changes its origin: the device list flag is set and the conference join flag is cleared.
    EXPECT_TRUE(call->addActiveGuidFromDeviceList(numberedGuid(1)));
    EXPECT_TRUE(call->activeGuidSlot(0).onDeviceList);
    EXPECT_FALSE(call->activeGuidSlot(0).fromConferenceJoin);
    // A second GUID fills the other slot; a third is refused, never fatal.
    EXPECT_TRUE(call->addActiveGuidFromDeviceList(numberedGuid(2)));
    // With GUIDs 1 and 2 in the two slots there is no room for 3, whichever source brings it. The
    // refusal must leave the slots as they were, which the three lookups below confirm.
    EXPECT_FALSE(call->addActiveGuidFromConferenceJoin(numberedGuid(3)));
    EXPECT_FALSE(call->addActiveGuidFromDeviceList(numberedGuid(3)));
    EXPECT_TRUE(call->holdsActiveGuid(numberedGuid(1)));
    EXPECT_TRUE(call->holdsActiveGuid(numberedGuid(2)));
    EXPECT_FALSE(call->holdsActiveGuid(numberedGuid(3)));
    // The management list marks the GUID it shares with the device list.
    const vn_guid managed[] = {numberedGuid(2)};
    // GUID 2 sits in slot 1, so that is the slot to be marked; the management list adds a mark to
    // a GUID already held and needs no slot of its own.
    EXPECT_TRUE(call->setManagementListGuids(managed, 1));
    EXPECT_TRUE(call->activeGuidSlot(1).onManagementList);
    EXPECT_TRUE(call->activeGuidSlot(1).otherList);
    call->removeActiveGuidFromDeviceList(numberedGuid(1));
    EXPECT_FALSE(call->holdsActiveGuid(numberedGuid(1)));
    vn_guid found{};
    // Slot 0 is empty by now, so the search has to go past it and find GUID 2 in slot 1. The next
    // search passes null for the result: a caller that needs just the yes or no may do so.
    EXPECT_TRUE(call->findActiveGuid(&found, false));
    EXPECT_EQ(found, numberedGuid(2));
    EXPECT_TRUE(call->findActiveGuid(nullptr, true));
    // An empty list is given as null with a count of zero. GUID 2 is taken off the management list
    // first and off the device list next, and after both the call must hold no active GUID.
    EXPECT_TRUE(call->setManagementListGuids(nullptr, 0));
    call->removeActiveGuidFromDeviceList(numberedGuid(2));
    EXPECT_FALSE(call->hasActiveGuid());
    call->checkDestroy();
    tree.unlock();
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(CallTest, EveryEventKindReachesTheInterfaceOnce) {
    Call* call = createCall(user, CallParameters{});
    ASSERT_NE(call, nullptr);
    TreeLock tree(*user);
    // The listed GUID is what lets the stream events through. Near the end of this test the GUID
    // is removed and a stream event queued after that is dropped.
    call->addActiveGuidFromDeviceList(numberedGuid(9));
    for (uint32_t kind = 0; kind < SERVER_OBJECT_EVENT_COUNT; ++kind) {
        if (kind == SERVER_OBJECT_EVENT_STATE_CHANGED ||
            kind == SERVER_OBJECT_EVENT_OUTGOING_STATE_CHANGED)
            continue;  // delivered only on a change; tested with the states
        call->queueEvent(std::make_unique<ServerObjectEvent>(kind));
    }
    tree.unlock();
    hub().processAll();
    std::vector<uint32_t> kinds;
    // The comparison with expected covers order as well as content: the kinds must arrive in the
    // ascending order they were queued in, with the state change that follows from them at the
    // very end.
    for (const ServerObjectEvent& event : twin(call)->delivered) kinds.push_back(event.kind);
    std::vector<uint32_t> expected;
    // The numbers left out in this loop are positions in the event enumeration. Whoever adds or
    // reorders kinds has to adjust them together with the queueing loop above, or the two lists
    // drift apart.
    for (uint32_t kind = 0; kind < SERVER_OBJECT_EVENT_COUNT; ++kind) {
        // 14 (connection status) is not a call's: dropped.
        if (kind != 7 && kind != 16 && kind != 14) expected.push_back(kind);
    }
    // The first participation of the account's clients (8) evaluates the
    // state: the listed GUID makes the call invited.
    expected.push_back(SERVER_OBJECT_EVENT_STATE_CHANGED);
    EXPECT_EQ(kinds, expected);
    // The event was queued with nothing but its kind, so GUID 9 must have been filled in from the
    // call on the way to delivery.
    EXPECT_EQ(twin(call)->delivered[0].activeGuid, numberedGuid(9));
    tree.lock();
    call->removeActiveGuidFromDeviceList(numberedGuid(9));
    // A stream announced after the device-list GUID went is dropped.
    call->queueEvent(std::make_unique<ServerObjectEvent>(SERVER_OBJECT_EVENT_VIDEO_STREAM_CREATED));
    tree.unlock();
    twin(call)->delivered.clear();
    hub().processAll();
    EXPECT_EQ(twin(call)->delivered.size(), 0u);
    // Nothing listed any more: the call ends and goes.
    tree.lock();
    // Removing the GUID did not change the state by itself: the pass before delivered nothing. The
    // evaluation has to be queued, and it then finds no list that names the call.
    call->queueStateEvaluation();
    tree.unlock();
    hub().processAll();
    EXPECT_EQ(call->getState(), CALL_STATE_ENDED);
    EXPECT_TRUE(call->isDestroySignalled());
}

// --- creation ------------------------------------------------------------------------

TEST_F(CallTest, CreationAnswersDecideTheState) {
    struct Case {
        const char* name;
        bool sent;
        bool succeeded;
        CALL_STATE state;
        bool listed;
    } cases[] = {
        {"created", true, true, CALL_STATE_INACTIVE, true},
        {"refused", true, false, CALL_STATE_FAILED_TO_CREATE, false},
        {"not sent", false, false, CALL_STATE_FAILED_TO_CREATE, false},
    };
    // Three ways through creation. With a refused send there is no handler to answer, so the
    // failure must come from the send result alone; the other two cases send the request and
    // differ in which handler method is called.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.creates.clear();
        calls.accept = c.sent;
        CallParameters parameters;
        parameters.name = "Weekly";
        Call* call = createCall(user, parameters);
        ASSERT_NE(call, nullptr);
        // createCall builds the call without sending anything. The request goes out with the first
        // activate, and the size check below shows that the second one added none.
        EXPECT_EQ(call->getState(), CALL_STATE_CREATING);
        call->activate();
        call->activate();  // outstanding create: nothing more
        if (c.sent) {
            // A fatal check, since the lines after it index the first element; going on with an
            // empty list would read out of bounds.
            ASSERT_EQ(calls.creates.size(), 1u);
            EXPECT_EQ(calls.creates[0].first, "Weekly");
            if (c.succeeded) {
                calls.creates[0].second->createSucceeded(numberedGuid(40));
            } else {
                calls.creates[0].second->createFailed(3);
            }
        }
        // The twin is fetched before the hub runs. It stays valid even if the call is given up in
        // that run, because the factory took a reference for the test.
        TwinCall* callTwin = twin(call);
        const bool destroyed = !c.listed;
        EXPECT_EQ(settle(call), c.state);
        EXPECT_EQ(onCallList(call), c.listed);
        if (destroyed) {
            EXPECT_TRUE(call->isDestroySignalled()) << "a failed call is given up";
        } else {
            // One entry is expected: the state CREATING the call started with is not announced,
            // just the change away from it.
            EXPECT_EQ(callTwin->states, std::vector<uint32_t>{CALL_STATE_INACTIVE});
            // No conference entry was added in this test. The call is found by GUID 40 alone,
            // which it got from the creation answer, so an entry removal ends a created call even
            // if its listing was not seen.
            conferenceEntryRemoved(user, numberedGuid(40));
            EXPECT_EQ(settle(call), CALL_STATE_ENDED);
            EXPECT_TRUE(call->isDestroySignalled());
        }
    }
    calls.accept = true;
    EXPECT_TRUE(hub().takeErrors().empty());
}

// A conference this client created ends for its call once the user is done
// with the call and nothing of the service holds it, with no conference
// list followed: cancelled while being made (the conference made meanwhile
// is destroyed again), left or ended and then out of its participation, or
// left after the participation went. A conference the list reports is the
// list's to end. Each case's call ends exactly at its last step.
TEST_F(CallTest, ACreatedCallTheUserIsDoneWithEndsWithoutTheConferenceList) {
    // The steps are run one by one with GUID 40 for the configured conference, 41 for the active
    // participation and 42 for the instance. The expected notes can be read from that: leaving
    // cancels 41, ending the conference deinstantiates 42, and a cancelled creation destroys 40.
    enum Step { CANCEL, CREATED, JOINED, LEAVE, END, GONE, LISTED, UNLISTED };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> notes;  // sent after the creation request
    } cases[] = {
        {"cancelled while being created", {CANCEL, CREATED}, {"destroy 40"}},
        {"left, then its participation went", {CREATED, JOINED, LEAVE, GONE}, {"cancel 41"}},
        {"ended, then its participation went", {CREATED, JOINED, END, GONE}, {"deinstantiate 42"}},
        {"its participation went, then left", {CREATED, JOINED, GONE, LEAVE}, {}},
        {"listed: the list ends it", {CREATED, JOINED, LISTED, LEAVE, GONE, UNLISTED}, {"cancel 41"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.creates.clear();
        calls.joins.clear();
        Call* call = createCall(user, CallParameters{});
        ASSERT_NE(call, nullptr);
        call->activate();
        ASSERT_EQ(calls.creates.size(), 1u);
        // Cleared after the creation request went out, so the notes compared at the end stem from
        // the steps alone.
        calls.notes.clear();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
                case CANCEL:
                    // The creation request is still unanswered here, so the call must not go yet:
                    // the GUID to destroy is not known until the CREATED step delivers it.
                    call->cancelCreation();
                    break;
                case CREATED:
                    calls.creates[0].second->createSucceeded(numberedGuid(40));
                    break;
                case JOINED: {
                    // The same method that sent the create now sends a join, because the creation
                    // answer has given the call a configured GUID.
                    call->activate();  // joins the configured conference
                    ASSERT_EQ(calls.joins.size(), 1u);
                    calls.joins[0].handler->joinSucceeded(numberedGuid(41));
                    DeviceParticipationData participation;
                    participation.activeGuid = numberedGuid(41);
                    participation.instanceGuid = numberedGuid(42);
                    deviceParticipationAdded(user, participation);
                    // Listed by the device list but not the active call, so the state is invited
                    // and not in call, although this client asked for the join itself.
                    EXPECT_EQ(settle(call), CALL_STATE_INVITED);
                    break;
                }
                case LEAVE:
                    call->leave();
                    break;
                case END:
                    call->endConference();
                    break;
                case GONE:
                    // When this comes before LEAVE, the leave finds no participation to cancel.
                    // That is why the fourth case expects no notes at all, and yet the leave is
                    // what ends the call.
                    deviceParticipationRemoved(user, numberedGuid(41));
                    break;
                case LISTED: {
                    ConferenceEntryData entry;
                    // GUIDs 40 and 42 match what the call already holds, so the entry joins the
                    // existing call. From then on the call must outlast both LEAVE and GONE and
                    // end at UNLISTED.
                    entry.configuredGuid = numberedGuid(40);
                    entry.instanceGuid = numberedGuid(42);
                    conferenceEntryAdded(user, entry);
                    break;
                }
                case UNLISTED:
                    conferenceEntryRemoved(user, numberedGuid(40));
                    break;
            }
            const CALL_STATE state = settle(call);
            const bool last = i + 1 == c.steps.size();
            // Checked after each step, so a call that goes too early fails as surely as one that
            // stays too long. In the first case it must read false after CANCEL and true after
            // CREATED.
            EXPECT_EQ(call->isDestroySignalled(), last) << "after step " << i;
            if (!last) continue;
            EXPECT_EQ(state, CALL_STATE_ENDED);
            EXPECT_FALSE(onCallList(call));
            TreeLock tree(*user);
            // The registry must have let go of GUID 40, as the next case creates a conference with
            // the same number. The lookup needs the tree lock, which is released at the end of
            // this loop pass, before the next step settles.
            EXPECT_EQ(user->findByConfiguredGuid(numberedGuid(40), UserModels::REGISTRY_CALLS),
                      nullptr);
        }
        EXPECT_EQ(calls.notes, c.notes);
        // Enumerating with a null visitor just counts. Zero here means a case leaves no second
        // call behind that could blur the next one.
        EXPECT_EQ(user->getCallList()->enumerate(nullptr), 0u);
    }
    EXPECT_TRUE(hub().takeErrors().empty());
}

// A join by address cancelled while it is out is not taken when answered:
// the participation it made is cancelled and the call ends.
TEST_F(CallTest, AJoinCancelledWhileOutIsNotTaken) {
    Call* call = joinConferenceByUri(user, numberedGuid(6), "room@example.test", nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(calls.joins.size(), 1u);
    ASSERT_EQ(call->getState(), CALL_STATE_CREATING);
    // The service can still answer through the recorded handler, so the cancel marks the call as
    // unwanted and the call waits. Had it gone at once, nobody would be there to cancel the
    // participation that the answer reports.
    call->cancelCreation();
    EXPECT_FALSE(call->isDestroySignalled()) << "its join is still out";
    calls.notes.clear();
    calls.joins[0].handler->joinSucceeded(numberedGuid(61));
    EXPECT_EQ(settle(call), CALL_STATE_ENDED);
    // The GUID cancelled is 61 from the answer, not 6, which the join was asked with: what has to
    // be undone is the participation the service made.
    EXPECT_EQ(calls.notes, std::vector<std::string>{"cancel 61"});
    EXPECT_FALSE(onCallList(call));
    EXPECT_TRUE(call->isDestroySignalled());
    EXPECT_TRUE(hub().takeErrors().empty());
}

// --- joining ---------------------------------------------------------------------------

TEST_F(CallTest, JoinCarriesUriOrNumericIdAndRetriesAfterAWrongPasscode) {
    Call* byUri = joinConferenceByUri(user, numberedGuid(5), "room@example.test", "1234");
    ASSERT_NE(byUri, nullptr);
    ASSERT_EQ(calls.joins.size(), 1u);
    EXPECT_EQ(calls.joins[0].guid, numberedGuid(5));
    EXPECT_EQ(calls.joins[0].uri, "room@example.test");
    EXPECT_FALSE(calls.joins[0].hasNumericId);
    EXPECT_EQ(calls.joins[0].passcode, "1234");

    // Code 13: authentication failure, same state, a retry may be sent.
    calls.joins[0].handler->joinFailed(kJoinAuthenticationFailure);
    hub().processAll();
    EXPECT_EQ(byUri->getState(), CALL_STATE_CREATING);
    EXPECT_TRUE(twin(byUri)->deliveredKind(SERVER_OBJECT_EVENT_AUTHENTICATION_FAILURE));
    TreeLock tree(*user);
    // The failed attempt must be cleared away completely while the call stays in CREATING.
    // Otherwise the retry below would be refused as a second join, just as the one right after it
    // is.
    EXPECT_FALSE(byUri->isJoining());
    EXPECT_FALSE(byUri->hasJoinObject());
    tree.unlock();
    ASSERT_TRUE(byUri->joinConference("4321"));
    EXPECT_FALSE(byUri->joinConference("4321")) << "second join while one is outstanding";
    ASSERT_EQ(calls.joins.size(), 2u);
    EXPECT_EQ(calls.joins[1].passcode, "4321");
    calls.joins[1].handler->joinSucceeded(numberedGuid(50));
    hub().processAll();
    EXPECT_TRUE(onCallList(byUri));

    // The device list reports the participation: invited, then in call once
    // it is the active call.
    DeviceParticipationData participation;
    // This is the GUID from the join's answer. It ties the device list entry to the call that
    // joined, so no new call is made for it.
    participation.activeGuid = numberedGuid(50);
    participation.instanceGuid = numberedGuid(51);
    participation.name = "Room";
    deviceParticipationAdded(user, participation);
    EXPECT_EQ(settle(byUri), CALL_STATE_INVITED);
    tree.lock();
    EXPECT_FALSE(byUri->isJoining());
    // Two rounds are run on purpose: the first makes the call the active one, the second evaluates
    // the state with that already known. Once both the participation and the active call are in
    // place, the state moves from invited to in call.
    user->queueEvent(UserModels::Event::activeCallChanged(byUri, true));
    tree.unlock();
    hub().processAll();
    tree.lock();
    byUri->queueStateEvaluation();
    tree.unlock();
    EXPECT_EQ(settle(byUri), CALL_STATE_IN_CALL);
    EXPECT_EQ(byUri->getName(), "Room");

    // Numeric id: never a URI.
    Call* byNumber = joinConferenceByNumericId(user, numberedGuid(6), "998877", nullptr);
    ASSERT_NE(byNumber, nullptr);
    ASSERT_EQ(calls.joins.size(), 3u);
    EXPECT_FALSE(calls.joins[2].hasUri);
    EXPECT_EQ(calls.joins[2].numericId, "998877");
    EXPECT_FALSE(calls.joins[2].hasPasscode);
    // Another code ends the attempt: failed to create, then given up.
    calls.joins[2].handler->joinFailed(4);
    EXPECT_EQ(settle(byNumber), CALL_STATE_FAILED_TO_CREATE);
    EXPECT_TRUE(byNumber->isDestroySignalled());

    // Leaving cancels the participation; the device list drops it; ended.
    byUri->leave();
    // The notes were not cleared in this test, so a single entry also proves that neither the
    // wrong passcode nor the failed numeric join sent a cancel.
    EXPECT_EQ(calls.notes, std::vector<std::string>{"cancel 50"});
    deviceParticipationRemoved(user, numberedGuid(50));
    EXPECT_EQ(settle(byUri), CALL_STATE_ENDED);
    EXPECT_FALSE(onCallList(byUri));
    EXPECT_TRUE(byUri->isDestroySignalled());
    EXPECT_TRUE(hub().takeErrors().empty());
}

// Left before the state was ever evaluated with the listed participation
// (the device list reported it and its end at once): the call still ends,
// and a joined call whose participation is not listed yet stays.
TEST_F(CallTest, AJoinedCallLeftBeforeItsParticipationWasSeenEnds) {
    Call* call = joinConferenceByUri(user, numberedGuid(9), "room@example.test", nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(calls.joins.size(), 1u);
    calls.joins[0].handler->joinSucceeded(numberedGuid(90));
    // A successful answer alone does not move the state. The call has to wait because the answer
    // and the device list arrive separately, and ending it here would drop a join that just
    // succeeded.
    EXPECT_EQ(settle(call), CALL_STATE_CREATING) << "waits for its participation";
    EXPECT_TRUE(onCallList(call));
    EXPECT_FALSE(call->isDestroySignalled());

    DeviceParticipationData participation;
    participation.activeGuid = numberedGuid(90);
    participation.instanceGuid = numberedGuid(91);
    deviceParticipationAdded(user, participation);
    // No processing happens between the two reports, so the first evaluation already finds the
    // participation gone. It must not take this for the waiting seen above: there the list had not
    // named GUID 90 yet, here it has named it and withdrawn it.
    deviceParticipationRemoved(user, numberedGuid(90));
    EXPECT_EQ(settle(call), CALL_STATE_ENDED);
    EXPECT_FALSE(onCallList(call));
    TreeLock tree(*user);
    EXPECT_FALSE(call->isJoining());
    tree.unlock();
    EXPECT_TRUE(call->isDestroySignalled());
    EXPECT_TRUE(hub().takeErrors().empty());
}

// Left while its join is still out (the order a slow service gives): the
// join's late answer does not bring the call back. A participation it made
// is cancelled (not one another call already stands for), the call ends and
// goes, and no activation follows.
TEST_F(CallTest, AJoinAnsweredAfterTheCallWasLeftIsCancelledAndTheCallEnds) {
    // Three outcomes of the late answer: a new participation 71 is cancelled, a failure leaves
    // nothing to undo, and a participation that belongs to another call must be left alone.
    struct Case {
        bool succeeds;
        bool heldElsewhere;              // another call stands for the participation
        std::vector<std::string> notes;  // what the answer sends
    };
    for (const Case& c :
         {Case{true, false, {"cancel 71"}}, Case{false, false, {}}, Case{true, true, {}}}) {
        calls.joins.clear();
        Call* call = joinConferenceByUri(user, numberedGuid(7), "room@example.test", nullptr);
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(calls.joins.size(), 1u);
        user->setActiveCall(call);  // the call should become the active one
        // The leave comes with the join unanswered, so there is no participation GUID to cancel
        // yet. The cancel can be sent no sooner than the answer names 71.
        call->leave();
        if (c.heldElsewhere) {
            DeviceParticipationData other;
            other.activeGuid = numberedGuid(71);
            other.instanceGuid = numberedGuid(72);
            deviceParticipationAdded(user, other);
            // The hub has to run before the answer, so that the other call exists and holds GUID
            // 71 by the time the left call asks who stands for it.
            hub().processAll();
        }
        calls.notes.clear();
        if (c.succeeds)
            calls.joins[0].handler->joinSucceeded(numberedGuid(71));
        else
            calls.joins[0].handler->joinFailed(4);
        EXPECT_EQ(settle(call), CALL_STATE_ENDED) << c.succeeds;
        EXPECT_EQ(calls.notes, c.notes);
        EXPECT_FALSE(onCallList(call));
        EXPECT_TRUE(call->isDestroySignalled());
        EXPECT_EQ(calls.joins.size(), 1u) << "joined again after the leave";
        TreeLock tree(*user);
        // Looks up who owns GUID 71 afterwards. The left call must not have registered itself for
        // it; a holder is expected just in the third case, where it is the call made from the
        // device list.
        ServerObject* holder = user->findByActiveGuid(numberedGuid(71), UserModels::REGISTRY_CALLS);
        EXPECT_NE(holder, static_cast<ServerObject*>(call));
        EXPECT_EQ(holder != nullptr, c.heldElsewhere);
        tree.unlock();
        if (c.heldElsewhere) deviceParticipationRemoved(user, numberedGuid(71));
        hub().processAll();
    }
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(CallTest, JoinTextsTooLongAreRefusedNotCut) {
    // The limit is inclusive: kJoinTextMax characters go through whole, one more is refused. A
    // refusal returns null before a call is made or a request sent, and it covers the passcode as
    // well as the address.
    const std::string longest(kJoinTextMax, 'u');
    const std::string tooLong(kJoinTextMax + 1, 'u');
    EXPECT_EQ(joinConferenceByUri(user, numberedGuid(7), tooLong.c_str(), nullptr), nullptr);
    EXPECT_EQ(joinConferenceByNumericId(user, numberedGuid(7), "1", tooLong.c_str()), nullptr);
    EXPECT_TRUE(calls.joins.empty());
    Call* call = joinConferenceByUri(user, numberedGuid(7), longest.c_str(), nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(calls.joins.size(), 1u);
    EXPECT_EQ(calls.joins[0].uri, longest);
    // Failing the outstanding join lets the call end within the test instead of leaving it waiting
    // for an answer.
    calls.joins[0].handler->joinFailed(1);
    EXPECT_EQ(settle(call), CALL_STATE_FAILED_TO_CREATE);
    EXPECT_TRUE(call->isDestroySignalled());
}

TEST_F(CallTest, JoiningAConfiguredConferenceUsesItsCall) {
    ConferenceEntryData entry;
    entry.configuredGuid = numberedGuid(8);
    entry.name = "Board";
    conferenceEntryAdded(user, entry);
    // GUID 8 is already known from the conference entry, so the address "x" is not used and the
    // listed call comes back.
    Call* existing = joinConferenceByUri(user, numberedGuid(8), "x", nullptr);
    ASSERT_NE(existing, nullptr);
    EXPECT_TRUE(calls.joins.empty()) << "the known call is returned, nothing sent";
    EXPECT_EQ(settle(existing), CALL_STATE_INACTIVE);
    // activate joins by the configured GUID alone.
    existing->activate();
    // A second activate with the join unanswered must not send another; the size check below
    // counts one request for the two.
    existing->activate();
    ASSERT_EQ(calls.joins.size(), 1u);
    EXPECT_EQ(calls.joins[0].guid, numberedGuid(8));
    EXPECT_FALSE(calls.joins[0].hasUri || calls.joins[0].hasNumericId ||
                 calls.joins[0].hasPasscode);
    calls.joins[0].handler->joinSucceeded(numberedGuid(80));

    // A second join answered with the same active GUID: already known.
    Call* other = joinConferenceByUri(user, numberedGuid(81), "y", nullptr);
    ASSERT_EQ(calls.joins.size(), 2u);
    // The second call asked with GUID 81 but is told 80, which the first call got a moment ago.
    // Two calls cannot stand for one participation, so the newcomer is pointed to the existing
    // call and goes.
    calls.joins[1].handler->joinSucceeded(numberedGuid(80));
    hub().processAll();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, existing);
    ASSERT_TRUE(twin(other)->deliveredKind(SERVER_OBJECT_EVENT_LOOKUP_ALREADY_KNOWN));
    // The lookup event must be the last one delivered, and it carries the surviving call, so that
    // whoever receives it can switch over.
    EXPECT_EQ(twin(other)->delivered.back().existingCall, existing);
    EXPECT_FALSE(onCallList(other));
    EXPECT_TRUE(other->isDestroySignalled()) << "the second call goes";
    EXPECT_FALSE(existing->isDestroySignalled());
    conferenceEntryRemoved(user, numberedGuid(8));
    hub().processAll();
    EXPECT_TRUE(hub().takeErrors().empty());
}

// --- list handlers -----------------------------------------------------------------

TEST_F(CallTest, ConferenceAndDeviceEntriesMeetInOneCall) {
    ConferenceEntryData entry;
    entry.configuredGuid = numberedGuid(10);
    entry.instanceGuid = numberedGuid(11);
    conferenceEntryAdded(user, entry);
    hub().processAll();
    ASSERT_EQ(user->getCallList()->enumerate(nullptr), 1u);
    DeviceParticipationData participation;
    participation.activeGuid = numberedGuid(12);
    // Instance GUID 11 is the link between the two lists: the conference entry has 10 and 11, the
    // participation 12 and 11. With different instances there would be nothing here to match them
    // by.
    participation.instanceGuid = numberedGuid(11);
    deviceParticipationAdded(user, participation);
    hub().processAll();
    EXPECT_EQ(user->getCallList()->enumerate(nullptr), 1u) << "one call for both entries";
    struct Get : ServerObjectListEnumerator {
        Call* call = nullptr;
        void visit(ServerObject* object) override { call = dynamic_cast<Call*>(object); }
    } get;
    // The visitor keeps the last call it is shown, which is the right one because the count was
    // just checked to be one. The pointer can be used after the call has left the list, thanks to
    // the factory's extra reference.
    user->getCallList()->enumerate(&get);
    ASSERT_NE(get.call, nullptr);
    EXPECT_EQ(get.call->getState(), CALL_STATE_INVITED);
    // Instance GUID gone, participation gone: inactive; conference gone: ended.
    entry.instanceGuid = vn_guid{};
    // The cleared instance GUID breaks the link to the running conference, and the removal below
    // takes the participation. The configured GUID 10 is still listed, so the call falls back to
    // inactive rather than ending.
    conferenceEntryChanged(user, entry);
    deviceParticipationRemoved(user, numberedGuid(12));
    EXPECT_EQ(settle(get.call), CALL_STATE_INACTIVE);
    get.call->ignore();
    EXPECT_TRUE(calls.notes.empty()) << "no active GUID, nothing sent";
    conferenceEntryRemoved(user, numberedGuid(10));
    EXPECT_EQ(settle(get.call), CALL_STATE_ENDED);
    hub().processAll();
    EXPECT_EQ(user->getCallList()->enumerate(nullptr), 0u);
}

TEST_F(CallTest, UnknownOrIncompleteEntriesAreDroppedNotFatal) {
    ConferenceEntryData noGuid;
    noGuid.name = "nameless";
    // Four inputs that match no call: an entry without a GUID, a removal, a change and a
    // participation removal, each for a GUID not listed. A change must not be treated as an
    // addition, so the list stays empty.
    conferenceEntryAdded(user, noGuid);
    conferenceEntryRemoved(user, numberedGuid(70));
    ConferenceEntryData unknown;
    unknown.configuredGuid = numberedGuid(71);
    conferenceEntryChanged(user, unknown);
    deviceParticipationRemoved(user, numberedGuid(72));
    hub().processAll();
    EXPECT_EQ(user->getCallList()->enumerate(nullptr), 0u);
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(CallTest, AnInvitationIgnoredThenGoneEnds) {
    DeviceParticipationData invitation;
    invitation.activeGuid = numberedGuid(20);
    invitation.instanceGuid = numberedGuid(21);
    deviceParticipationAdded(user, invitation);
    hub().processAll();
    struct Get : ServerObjectListEnumerator {
        Call* call = nullptr;
        void visit(ServerObject* object) override { call = dynamic_cast<Call*>(object); }
    } get;
    user->getCallList()->enumerate(&get);
    ASSERT_NE(get.call, nullptr);
    EXPECT_EQ(get.call->getState(), CALL_STATE_INVITED);
    // The three requests address different things: ringing and ignore name the participation by
    // its active GUID 20, while ending the conference names the instance, 21.
    get.call->sendRinging();
    get.call->ignore();
    get.call->endConference();
    EXPECT_EQ(calls.notes,
              (std::vector<std::string>{"ringing 20", "ignore 20", "deinstantiate 21"}));
    Call* call = get.call;
    deviceParticipationRemoved(user, numberedGuid(20));
    EXPECT_EQ(settle(call), CALL_STATE_ENDED);
    hub().processAll();
    EXPECT_EQ(user->getCallList()->enumerate(nullptr), 0u);
}

// Leaving tells the service by the kind of participation: a point-to-point
// call and a transient invitation always, a persistent invitation only
// for a configured conference, other kinds never. (A conference this client
// joined by its GUID counts as configured: see the join below.)
TEST_F(CallTest, LeavingCancelsByTheParticipationsCallType) {
    struct Case {
        uint32_t callType;
        bool configured;
        std::vector<std::string> notes;
    } cases[] = {
        {0, false, {"cancel 30"}},
        {1, false, {"cancel 30"}},
        {2, false, {}},
        {2, true, {"cancel 30"}},
        {7, true, {}},
    };
    // Type 2 is the one tried both ways: without a conference entry the leave sends nothing, with
    // one it sends "cancel 30". Type 7 stays silent even though its conference is configured.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.callType) + (c.configured ? " configured" : ""));
        calls.notes.clear();
        ConferenceEntryData conference;
        conference.configuredGuid = numberedGuid(32);
        conference.instanceGuid = numberedGuid(31);
        // Added before the invitation, and with the same instance GUID 31, so that the invitation
        // meets the configured call instead of getting one of its own.
        if (c.configured) conferenceEntryAdded(user, conference);
        DeviceParticipationData invitation;
        invitation.activeGuid = numberedGuid(30);
        invitation.instanceGuid = numberedGuid(31);
        invitation.hasParticipation = true;
        invitation.participation.callType = c.callType;
        deviceParticipationAdded(user, invitation);
        hub().processAll();
        TreeLock tree(*user);
        auto* call = dynamic_cast<Call*>(
            user->findByActiveGuid(numberedGuid(30), UserModels::REGISTRY_CALLS));
        // The lock is released before the fatal check and before leave, so no path leaves the test
        // body still holding it.
        tree.unlock();
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->getState(), CALL_STATE_INVITED);
        call->leave();
        EXPECT_EQ(calls.notes, c.notes);
        // Leaving sends a request and no more; the device list has to report the participation
        // gone. The GUIDs are used again by the next case, so this case's call must be finished
        // first.
        deviceParticipationRemoved(user, numberedGuid(30));
        if (c.configured) conferenceEntryRemoved(user, numberedGuid(32));
        hub().processAll();
    }
}

// A persistent participation in a conference this client joined by its
// GUID, or that the user is in, is cancelled on leaving, list or no list:
// the user left it.
TEST_F(CallTest, LeavingAJoinedPersistentConferenceCancelsIt) {
    Call* call = user->joinConferenceByUri(numberedGuid(33), "c@example.test", nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(calls.joins.size(), 1u);
    calls.joins[0].handler->joinSucceeded(numberedGuid(34));
    DeviceParticipationData joined;
    joined.activeGuid = numberedGuid(34);
    joined.instanceGuid = numberedGuid(35);
    joined.hasParticipation = true;
    // The same call type as in the test above, and again no conference entry. There the leave sent
    // nothing; here it must send a cancel, because the call was joined by its GUID 33.
    joined.participation.callType = 2;
    deviceParticipationAdded(user, joined);
    EXPECT_EQ(settle(call), CALL_STATE_INVITED);
    calls.notes.clear();
    call->leave();
    EXPECT_EQ(calls.notes, std::vector<std::string>{"cancel 34"});
    deviceParticipationRemoved(user, numberedGuid(34));
    EXPECT_EQ(settle(call), CALL_STATE_ENDED);

    // An invitation the user answered elsewhere and is now in as the
    // active call.
    DeviceParticipationData invitation;
    // The second half has neither a join nor a conference entry. What tells this call apart from
    // the silent type 2 case is that it becomes the active call before the leave.
    invitation.activeGuid = numberedGuid(36);
    invitation.instanceGuid = numberedGuid(37);
    invitation.hasParticipation = true;
    invitation.participation.callType = 2;
    deviceParticipationAdded(user, invitation);
    hub().processAll();
    TreeLock tree(*user);
    auto* answered =
        dynamic_cast<Call*>(user->findByActiveGuid(numberedGuid(36), UserModels::REGISTRY_CALLS));
    tree.unlock();
    ASSERT_NE(answered, nullptr);
    // Names the participation as the account's active call. The call already holds GUID 36, so
    // processing this takes it to in call, and the leave below must then cancel 36.
    user->activeCallAdded(numberedGuid(36), "other@example.test/desk");
    hub().processAll();
    ASSERT_EQ(answered->getState(), CALL_STATE_IN_CALL);
    calls.notes.clear();
    answered->leave();
    EXPECT_EQ(calls.notes, std::vector<std::string>{"cancel 36"});
    deviceParticipationRemoved(user, numberedGuid(36));
    hub().processAll();
}

// The account's active call item can name the participation before the
// join's answer or the device list reach this client: the call that then
// holds it is the active call, in call. An item removed meanwhile names
// nothing any more.
TEST_F(CallTest, AnActiveCallNamedBeforeItsCallHeldItIsTakenByThatCall) {
    struct Case {
        const char* name;
        bool removedMeanwhile;
        CALL_STATE state;
    } cases[] = {
        {"named first", false, CALL_STATE_IN_CALL},
        {"named, then removed", true, CALL_STATE_INVITED},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own GUIDs, 60, 70 and 80 for the first and 61, 71 and 81 for the
        // second, so an active call name remembered from one case cannot satisfy the other.
        const vn_guid participationGuid = numberedGuid(60 + n), instance = numberedGuid(70 + n);
        calls.joins.clear();
        Call* call = joinConferenceByUri(user, numberedGuid(80 + n), "room@example.test", nullptr);
        ++n;
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(calls.joins.size(), 1u);
        user->activeCallAdded(participationGuid, "other@example.test/desk");
        if (c.removedMeanwhile) user->activeCallRemoved(participationGuid, "");
        // Processed while no call holds the participation yet. The name therefore has to be
        // remembered until the join answer brings a call for it, and forgotten again if the item
        // was removed in between.
        hub().processAll();
        calls.joins[0].handler->joinSucceeded(participationGuid);
        DeviceParticipationData joined;
        joined.activeGuid = participationGuid;
        joined.instanceGuid = instance;
        joined.hasParticipation = true;
        joined.participation.callType = 2;
        deviceParticipationAdded(user, joined);
        EXPECT_EQ(settle(call), c.state);
        // Compares two truths: the user's active call is this one exactly when the case expects in
        // call. In the second case the call must be invited and must not be the active one.
        EXPECT_EQ(user->getActiveCall() == call, c.state == CALL_STATE_IN_CALL);
        call->leave();
        deviceParticipationRemoved(user, participationGuid);
        EXPECT_EQ(settle(call), CALL_STATE_ENDED);
        EXPECT_EQ(user->getActiveCall(), nullptr);
    }
}

// The dump tells what each connection carries and which media session the
// call holds.
TEST_F(CallTest, TheDumpShowsConnectionsAndTheMediaSession) {
    DeviceParticipationData sink;
    sink.activeGuid = numberedGuid(41);
    sink.instanceGuid = numberedGuid(49);
    // The sink's call comes first, because a connection to a GUID that no call holds is skipped
    // and would then be missing from the dump.
    deviceParticipationAdded(user, sink);
    DeviceParticipationData source;
    source.activeGuid = numberedGuid(40);
    source.instanceGuid = numberedGuid(48);
    struct Case {
        bool main, presentation, combined;
        const char* line;
    } cases[] = {
        {true, false, false, "    Main video layout All equal; \n"},
        {true, true, true, "    Main video layout All equal; Presentation video (combined)\n"},
        {false, true, false, "    Presentation video \n"},
    };
    for (const Case& c : cases) {
        DeviceConnectionRecord connection;
        connection.guid = numberedGuid(400);
        connection.sinkActiveGuid = numberedGuid(41);
        connection.parameters.layout = VnMessages::Layout(1);
        connection.parameters.main = c.main;
        connection.parameters.presentation = c.presentation;
        connection.parameters.alwaysCombineStreams = c.combined;
        source.connections = {connection};
        // From the second case on this reports a participation that is already known. The entry is
        // taken as an update, and connection 400 must show its new parameters instead of those of
        // the case before.
        deviceParticipationAdded(user, source);
        hub().processAll();
        StringWriter dump;
        TreeLock tree(*user);
        Call* call = dynamic_cast<Call*>(
            user->findByActiveGuid(numberedGuid(40), UserModels::REGISTRY_CALLS));
        // Guarded because the fatal check on the pointer comes after the unlock, so a missing call
        // must not be used here.
        if (call) call->dump(&dump);
        tree.unlock();
        ASSERT_NE(call, nullptr);
        // GUIDs are printed in hexadecimal: 400 is 0x190, hence the first field 00000190.
        EXPECT_NE(dump.text.find("  Connection 00000190-0000-0000-0000-000000000000 to "),
                  std::string::npos)
            << dump.text;
        // The expected text starts with the indentation and ends with the line break, so an extra
        // part after it, such as an unexpected presentation video, makes the search fail.
        EXPECT_NE(dump.text.find(c.line), std::string::npos) << dump.text;
        EXPECT_NE(dump.text.find("  Media session "), std::string::npos) << dump.text;
        EXPECT_EQ(dump.text.find("(failed)"), std::string::npos) << dump.text;
    }
    deviceParticipationRemoved(user, numberedGuid(40));
    deviceParticipationRemoved(user, numberedGuid(41));
    hub().processAll();
}

// --- reconciliation with the device list ---------------------------------------

MediaStreamDescriptor streamOf(uint32_t n, uint32_t layouts = 1) {
    MediaStreamDescriptor stream;
    stream.guid = numberedGuid(n);
    stream.layouts = layouts;
    return stream;
}

TEST_F(CallTest, StreamsFollowTheDeviceList) {
    DeviceParticipationData entry;
    entry.activeGuid = numberedGuid(30);
    entry.instanceGuid = numberedGuid(31);
    entry.audio = streamOf(100);
    entry.video = {streamOf(101)};
    deviceParticipationAdded(user, entry);
    hub().processAll();
    struct Get : ServerObjectListEnumerator {
        Call* call = nullptr;
        void visit(ServerObject* object) override { call = dynamic_cast<Call*>(object); }
    } get;
    user->getCallList()->enumerate(&get);
    ASSERT_NE(get.call, nullptr);
    Call* call = get.call;
    TwinCall* callTwin = twin(call);
    // A new object takes its streams at once, without events.
    EXPECT_FALSE(callTwin->deliveredKind(SERVER_OBJECT_EVENT_VIDEO_STREAM_CREATED));
    TreeLock tree(*user);
    EXPECT_EQ(call->videoStreamCount(), 1u);
    tree.unlock();

    // An audio number of 0 stands for no audio stream, while streams counts the video streams
    // alone. A step lists the full content of the entry, and the events expected are the
    // difference to the step before.
    struct Step {
        const char* name;
        uint32_t audio;
        std::vector<uint32_t> video;
        int repeats;  // updates before the interface pops
        std::vector<uint32_t> kinds;
        size_t streams;
    } steps[] = {
        {"second video reported twice",
         100,
         {101, 102},
         2,
         {SERVER_OBJECT_EVENT_VIDEO_STREAM_CREATED},
         2},
        {"unchanged", 100, {101, 102}, 1, {}, 2},
        {"first video gone, audio gone",
         0,
         {102},
         1,
         {SERVER_OBJECT_EVENT_VIDEO_STREAM_DESTROYED, SERVER_OBJECT_EVENT_AUDIO_STREAM_DESTROYED},
         1},
        {"audio back", 103, {102}, 1, {SERVER_OBJECT_EVENT_AUDIO_STREAM_CREATED}, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        entry.audio = step.audio ? streamOf(step.audio) : MediaStreamDescriptor{};
        entry.video.clear();
        for (uint32_t n : step.video) entry.video.push_back(streamOf(n));
        // Repeated updates arrive before the interface has taken any event. Stream 102 is already
        // queued when it is reported again, so one creation event must come out, not two.
        for (int i = 0; i < step.repeats; ++i) deviceParticipationChanged(user, entry);
        // The log is emptied here and filled by the processing right after, so it holds this
        // step's deliveries alone.
        callTwin->delivered.clear();
        hub().processAll();
        std::vector<uint32_t> kinds;
        for (const ServerObjectEvent& event : callTwin->delivered) {
            // Keeps the stream events and leaves out others the update may cause. This relies on
            // the stream kinds coming first in the enumeration, up to the end of an audio stream.
            if (event.kind <= SERVER_OBJECT_EVENT_AUDIO_STREAM_DESTROYED)
                kinds.push_back(event.kind);
        }
        EXPECT_EQ(kinds, step.kinds);
        tree.lock();
        EXPECT_EQ(call->videoStreamCount(), step.streams);
        tree.unlock();
    }
    // A stream announced, then the participation gone before the pop: the
    // announcement is dropped and the remaining stream goes.
    entry.video.push_back(streamOf(104));
    deviceParticipationChanged(user, entry);
    deviceParticipationRemoved(user, numberedGuid(30));
    // At this point 102 is the one video stream the interface knows, and 104 has just been queued.
    // The removal must therefore yield a destruction for 102 and no creation for 104.
    callTwin->delivered.clear();
    hub().processAll();
    EXPECT_FALSE(callTwin->deliveredKind(SERVER_OBJECT_EVENT_VIDEO_STREAM_CREATED));
    EXPECT_TRUE(callTwin->deliveredKind(SERVER_OBJECT_EVENT_VIDEO_STREAM_DESTROYED));
    EXPECT_EQ(call->getState(), CALL_STATE_ENDED);
}

TEST_F(CallTest, ConnectionsAreReconciledWithThoseKnownAndQueued) {
    // The sink: a call holding GUID 41 from the device list.
    DeviceParticipationData sink;
    sink.activeGuid = numberedGuid(41);
    sink.instanceGuid = numberedGuid(49);
    deviceParticipationAdded(user, sink);
    DeviceParticipationData source;
    source.activeGuid = numberedGuid(40);
    source.instanceGuid = numberedGuid(48);
    deviceParticipationAdded(user, source);
    // Empties the queue of what the two additions caused, so the first step sees the events of its
    // own updates.
    popUserEvents();
    DeviceConnectionRecord connection;
    connection.guid = numberedGuid(400);
    connection.sinkActiveGuid = numberedGuid(41);
    connection.parameters.main = true;
    // Copied before changing the GUID and the sink. No call holds 99, so this connection has no
    // far end and must not show up in the events.
    DeviceConnectionRecord unknownSink = connection;
    unknownSink.guid = numberedGuid(401);
    unknownSink.sinkActiveGuid = numberedGuid(99);

    struct Step {
        const char* name;
        std::vector<DeviceConnectionRecord> connections;
        int repeats;
        std::vector<uint32_t> events;
    };
    DeviceConnectionRecord changed = connection;
    changed.parameters.presentation = true;
    const Step steps[] = {
        {"new, reported twice before the pop; unknown sink skipped",
         {connection, unknownSink},
         2,
         {UserModels::EVENT_CONNECTION_CREATED}},
        {"known and unchanged", {connection}, 1, {}},
        {"parameters changed", {changed}, 1, {UserModels::EVENT_CONNECTION_CREATED}},
        {"gone", {}, 1, {UserModels::EVENT_CONNECTION_DESTROYED}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        source.connections = step.connections;
        // In the first step the connection is reported twice with its creation event still queued.
        // The second report has to look at the queued events too, or there would be a second
        // creation.
        for (int i = 0; i < step.repeats; ++i) deviceParticipationChanged(user, source);
        // A changed parameter is announced with the same event kind as a new connection; there is
        // no separate kind for it in this table. A connection missing from the update is announced
        // as destroyed.
        EXPECT_EQ(popUserEvents(), step.events);
    }
    TreeLock tree(*user);
    ServerObjectBase* object = dynamic_cast<ServerObjectBase*>(
        user->findByActiveGuid(numberedGuid(40), UserModels::REGISTRY_CALLS));
    EXPECT_NE(object, nullptr);  // no ASSERT: it would return with the lock held
    if (object) {
        // The last step reported no connections, so the source must not keep a record of
        // connection 400.
        EXPECT_EQ(object->connectionCount(), 0u);
    }
    tree.unlock();
    deviceParticipationRemoved(user, numberedGuid(40));
    deviceParticipationRemoved(user, numberedGuid(41));
    hub().processAll();
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST(CutUtf8, NeverSplitsACharacter) {
    EXPECT_EQ(cutUtf8("abc", 5), "abc");
    EXPECT_EQ(cutUtf8("abcdef", 3), "abc");
    // The limit counts bytes, not characters. This text has four bytes, and cutting at three would
    // keep a lone C3, so the result goes back to two.
    EXPECT_EQ(cutUtf8("ab\xC3\xA9", 3), "ab");  // é would be cut in half
    // The last character takes three bytes, E2 82 AC. Three bytes of the text would hold the
    // letter and two of them, so the whole character is dropped; with room for four bytes the text
    // stays complete, as the next line shows.
    EXPECT_EQ(cutUtf8("a\xE2\x82\xAC", 3), "a");
    EXPECT_EQ(cutUtf8("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
    EXPECT_EQ(cutUtf8(nullptr, 3), "");
}

// A call naming a huddlet the tree knows is one of its calls and keeps it;
// once the call is given up the huddlet, held by nothing else, goes too.
class HuddletOfCalls : public Twin<Huddlet> {
public:
    HuddletOfCalls(UserModels* user, bool* alive) : Twin<Huddlet>(user, nullptr), m_alive(alive) {
        *m_alive = true;
    }
    // Reports the end of the object through the flag, since the huddlet itself cannot be asked
    // once it is gone. The flag has to outlive the huddlet.
    ~HuddletOfCalls() override { *m_alive = false; }
    // Takes the next event and throws it away, so the queue does not fill up with events this test
    // has no use for.
    void processModelEvent() override { nextEvent(); }

private:
    bool* const m_alive;
};

TEST_F(CallTest, ACallKeepsItsHuddletUntilItGoes) {
    bool alive = false;
    TreeLock tree(*user);
    auto* huddlet = new HuddletOfCalls(user, &alive);
    // Registered before the participation arrives, so that the new call can find huddlet 70 while
    // it takes in its entry.
    user->registerHuddlet(numberedGuid(70), huddlet);
    tree.unlock();

    DeviceParticipationData participation;
    participation.activeGuid = numberedGuid(71);
    participation.instanceGuid = numberedGuid(72);
    participation.huddletGuid = numberedGuid(70);
    participation.name = "Team";
    deviceParticipationAdded(user, participation);
    hub().processAll();
    ASSERT_EQ(made().size(), 1u);
    Call* call = made()[0];
    tree.lock();
    EXPECT_EQ(call->getHuddlet(), huddlet);
    tree.unlock();
    EXPECT_EQ(huddlet->enumerateCalls(nullptr), 1u);
    EXPECT_EQ(huddlet->findCall(), call);

    // A later entry of the same participation changes nothing.
    deviceParticipationChanged(user, participation);
    hub().processAll();
    // The call is already linked, so an entry naming the same huddlet must not enter it in the
    // huddlet's calls a second time.
    EXPECT_EQ(huddlet->enumerateCalls(nullptr), 1u);

    deviceParticipationRemoved(user, numberedGuid(71));
    hub().processAll();
    EXPECT_TRUE(call->isDestroySignalled());
    tree.lock();
    // The call object still exists, held by the fixture, yet it must have given up the huddlet
    // when it ended. If it let go no sooner than in its destructor, the huddlet would still be
    // alive on the line below.
    EXPECT_EQ(call->getHuddlet(), nullptr);
    tree.unlock();
    EXPECT_FALSE(alive) << "the huddlet outlived its last call";
}

// A call whose huddlet is listed only after it: the listing links it and
// the call announces its changed information, once.
TEST_F(CallTest, AHuddletListedAfterItsCallTakesTheCall) {
    DeviceParticipationData participation;
    participation.activeGuid = numberedGuid(81);
    participation.instanceGuid = numberedGuid(82);
    participation.huddletGuid = numberedGuid(80);
    deviceParticipationAdded(user, participation);
    hub().processAll();
    ASSERT_EQ(made().size(), 1u);
    Call* call = made()[0];
    TreeLock tree(*user);
    // The entry names huddlet 80 but none is registered under it, so the link stays empty and the
    // call works without it for now.
    EXPECT_EQ(call->getHuddlet(), nullptr);
    bool alive = false;
    auto* huddlet = new HuddletOfCalls(user, &alive);
    user->registerHuddlet(numberedGuid(80), huddlet);
    // Makes the call look again for the huddlet its entry named. The link is there on return,
    // while the announcement is queued and reaches the log when the hub runs.
    call->huddletListed();
    EXPECT_EQ(call->getHuddlet(), huddlet);
    tree.unlock();
    hub().processAll();
    // Counts information changes that carry no name, which leaves out those about a changed name.
    // The log is not cleared in this test, so the count is a running total, and staying at 1 after
    // the second listing means that nothing new was announced.
    auto infoCount = [&] {
        return std::count_if(twin(call)->delivered.begin(), twin(call)->delivered.end(),
                             [](const ServerObjectEvent& e) {
                                 return e.kind == SERVER_OBJECT_EVENT_INFO_CHANGED && !e.hasName;
                             });
    };
    EXPECT_EQ(infoCount(), 1);
    EXPECT_EQ(huddlet->enumerateCalls(nullptr), 1u);
    // Listed again: already linked, nothing announced.
    tree.lock();
    call->huddletListed();
    tree.unlock();
    hub().processAll();
    EXPECT_EQ(infoCount(), 1);

    // The participation was what kept the call listed. Removing it ends the call, and the huddlet,
    // linked late but held the same way, has to go with it.
    deviceParticipationRemoved(user, numberedGuid(81));
    hub().processAll();
    EXPECT_TRUE(call->isDestroySignalled());
    EXPECT_FALSE(alive) << "the huddlet outlived its last call";
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
