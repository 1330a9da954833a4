// The activity list, its items, recent calls and scheduled calls against the
// Qt-free twins. Calls and huddlets are plain identities reached through a
// recording ActivityPartners; contacts are real.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/activity_list_item.h"
#include "client_core/models/recent_call.h"
#include "client_core/models/scheduled_call.h"
#include "client_core/models/tests/models_test_support.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

namespace Mc = VnManagementClientMessages;

// Plays the interface's side of an item: each call pops one event and logs it as "info" for kind 0
// and "timestamp" for the rest. The timestamp test reads this log.
class TwinItem : public Twin<ActivityListItem> {
public:
    using Twin<ActivityListItem>::Twin;
    void processModelEvent() override {
        std::unique_ptr<ActivityListItem::Event> event = nextEvent();
        if (!event) return;
        eventLog.push_back(event->getKind() == 0 ? "info" : "timestamp");
    }
};

class TwinRecentCall : public Twin<RecentCall> {
public:
    using Twin<RecentCall>::Twin;
    void processModelEvent() override {
        if (nextEvent()) eventLog.push_back("info");
    }
};

class TwinScheduledCall : public Twin<ScheduledCall> {
public:
    using Twin<ScheduledCall>::Twin;
    // The event is dropped on purpose; popping it is all that is needed here.
    void processModelEvent() override { nextEvent(); }
};

// Calls and huddlets are opaque: the partners answer for them.
class FakePartners : public ActivityPartners {
public:
    // Partners keep items in sets: 1 linked, 0 not.
    void linkCall(Call* call, ActivityListItem*, bool link) override { callLinks[call] = link; }
    // Stores the latest state, not a count, and an undone link stays in the map as 0. That lets a
    // test tell an undone link from one that was never made.
    void linkHuddlet(Huddlet* huddlet, ActivityListItem*, bool link) override {
        huddletLinks[huddlet] = link;
    }
    Huddlet* huddletOfCall(Call* call) override {
        auto it = callHuddlet.find(call);
        return it != callHuddlet.end() ? it->second : nullptr;
    }
    // False means the huddlet has no message time, and the output is then left untouched. The
    // huddlet GUID and the contact's message time follow the same pattern.
    bool huddletLatestMessageTime(Huddlet* huddlet, int64_t* time) override {
        auto it = huddletMessage.find(huddlet);
        if (it == huddletMessage.end()) return false;
        *time = it->second;
        return true;
    }
    bool huddletGuid(Huddlet* huddlet, vn_guid* out) override {
        auto it = huddletGuids.find(huddlet);
        if (it == huddletGuids.end()) return false;
        *out = it->second;
        return true;
    }
    bool contactLatestMessageTime(Contact* contact, int64_t* time) override {
        auto it = contactMessage.find(contact);
        if (it == contactMessage.end()) return false;
        *time = it->second;
        return true;
    }
    // Has no separate way to say "none": a contact not in the map reports 0.
    int64_t contactActivityTime(Contact* contact) override {
        auto it = contactActivity.find(contact);
        return it != contactActivity.end() ? it->second : 0;
    }
    int64_t conferenceStartTime(Call* call) override {
        auto it = callStart.find(call);
        return it != callStart.end() ? it->second : 0;
    }
    // Stands in for the lookup of a running call by its conference GUID. A test adds a pair to
    // conferenceCalls to make a conference count as running.
    Call* callForConference(UserModels*, const vn_guid& guid) override {
        for (const auto& entry : conferenceCalls) {
            if (entry.first == guid) return entry.second;
        }
        return nullptr;
    }
    Contact* findOrCreateContact(UserModels* user, uint32_t type, const char* address,
                                 const char* name) override {
        // This one address stands for the local user. Everyone else goes to the real
        // implementation, so contacts are created as usual.
        if (strcmp(address, "me@example.com") == 0) return user->getLocalContact();
        return ActivityPartners::findOrCreateContact(user, type, address, name);
    }

    // The two link maps are written by the code under test; the other members are filled by the
    // tests as answers.
    std::map<Call*, int> callLinks;
    std::map<Huddlet*, int> huddletLinks;
    std::map<Call*, Huddlet*> callHuddlet;
    std::map<Huddlet*, int64_t> huddletMessage;
    std::map<Huddlet*, vn_guid> huddletGuids;
    std::map<Contact*, int64_t> contactMessage;
    std::map<Contact*, int64_t> contactActivity;
    std::map<Call*, int64_t> callStart;
    std::vector<std::pair<vn_guid, Call*>> conferenceCalls;
};

// Keeps each request together with the scheduler that waits for the answer, so a test can decide
// later whether scheduling succeeds or fails.
class RecordingSchedule : public ScheduleServices {
public:
    bool sendConferenceSchedule(UserModels*, const Mc::ConferenceSchedule& request,
                                CallScheduler* scheduler) override {
        // Recorded even when sending is set to fail; the scheduler is remembered only for a
        // request that went out.
        requests.push_back(request);
        if (!sendWorks) return false;
        this->scheduler = scheduler;
        return true;
    }
    bool sendAddScheduledParticipant(UserModels*, const vn_guid& guid, uint32_t type,
                                     const char* address) override {
        // Room for the 36 characters of a GUID and the terminator.
        char text[37];
        vn_guid_format(text, &guid);
        invited.push_back(std::string(text, 36) + " " + std::to_string(type) + " " + address);
        return true;
    }
    bool sendWorks = true;
    std::vector<Mc::ConferenceSchedule> requests;
    CallScheduler* scheduler = nullptr;
    std::vector<std::string> invited;
};

// Makes an identity, not an object: the pointer must never be dereferenced, only compared and used
// as a key. fakeCall(1) is 0x1010 and fakeHuddlet(2) is 0x2020, so the small numbers used here
// never collide.
Call* fakeCall(int n) {
    return reinterpret_cast<Call*>(0x1000 + 0x10 * n);
}
Huddlet* fakeHuddlet(int n) {
    return reinterpret_cast<Huddlet*>(0x2000 + 0x10 * n);
}

// The last byte tells the GUIDs apart, and the fixed first byte keeps them from being null even
// for n = 0.
vn_guid guidEndingIn(uint8_t n) {
    vn_guid guid{};
    reinterpret_cast<uint8_t*>(&guid)[15] = n;
    reinterpret_cast<uint8_t*>(&guid)[0] = 0x40;
    return guid;
}

struct Participant {
    const char* uri;
    const char* name;
    bool connected;
};

// Builds an entry whose invitation lies 10 before its end, so the default end of 100 gives 90 and
// 100. numParticipants is independent of the participants listed, because an entry may count more
// people than it names.
Mc::RecentInvitation recentEntry(const char* name, uint32_t numParticipants,
                                 std::vector<Participant> participants, int64_t end = 100,
                                 const vn_guid* conference = nullptr) {
    Mc::RecentInvitation entry{};
    snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.numParticipants = numParticipants;
    entry.inviteTime.timeValue = end - 10;
    entry.leaveTime.timeValue = end;
    // Without a conference the GUID stays zero from the initialisation, and such entries are
    // compared by their participants.
    if (conference) entry.configuredGuid = *conference;
    snprintf(entry.conferenceUri, sizeof entry.conferenceUri, "conf@example.com");
    for (const Participant& p : participants) {
        // The count grows with each participant copied, so the list passed in has to fit
        // entry.participants.
        Mc::RecentParticipant& out = entry.participants[entry.participantCount++];
        snprintf(out.uri, sizeof out.uri, "%s", p.uri);
        snprintf(out.name, sizeof out.name, "%s", p.name);
        out.uriType = 1;
        out.everConnected = p.connected;
    }
    return entry;
}

// Runs the real activity list with twin models and with the fakes above in place of calls,
// huddlets and the scheduling service. Tests change the models under the tree lock and then read
// the resulting list events through drain.
class ActivityTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        ActivityModelFactories factories;
        factories.newActivityListItem = [](UserModels* u) -> ActivityListItem* {
            return new TwinItem(u);
        };
        factories.newRecentCall = [](UserModels* u, const char* id,
                                     const Mc::RecentInvitation& entry) -> RecentCall* {
            return new TwinRecentCall(u, id, entry);
        };
        factories.newScheduledCall = [](UserModels* u,
                                        const ScheduleParameters& p) -> ScheduledCall* {
            return new TwinScheduledCall(u, p);
        };
        // Registered before make(), so the factories are already in place when the account's
        // models are built.
        registerActivityModelFactories(factories);
        ASSERT_NE(nullptr, make());
        setActivityPartners(user, &partners);
        setScheduleServices(user, &schedule);
        popUserEvents();
    }
    // Contacts are released and processed first, while the partners are still set, because items
    // undo their links through the partners when they go. Only then are the fakes unhooked.
    void TearDown() override {
        for (TwinContact* contact : held) contact->release();
        hub().processAll();
        // Null when make() failed in SetUp, since TearDown runs even then.
        if (user) {
            setActivityPartners(user, nullptr);
            setScheduleServices(user, nullptr);
        }
        // Errors collected by the hub fail a test even if all its own expectations held.
        EXPECT_TRUE(hub().takeErrors().empty());
        ModelsTest::TearDown();
    }
    ActivityList* list() { return user->getActivityList(); }
    TwinContact* makeContact(const char* address) {
        TreeLock tree(*user);
        auto* contact =
            static_cast<TwinContact*>(getModelFactories()->newContact(user, ContactCreation()));
        contact->addSourceMethod("", 1, 2, address);
        // The lock is given up here, so reference() runs without it.
        tree.unlock();
        contact->reference();  // the test holds it like the interface would
        held.push_back(contact);
        return contact;
    }
    // Pops every list event (the GUI thread), after letting the twins pop
    // theirs; "added 2", "moved 2>3", "removed 3", "promote".
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        // An empty list queue is not the end: processing may have left more work in the hub that
        // queues further events. The loop stops only when the list has no event and the hub has
        // nothing pending.
        for (;;) {
            hub().processAll();
            std::unique_ptr<ActivityList::Event> event = list()->nextEvent();
            if (!event) {
                if (hub().pendingCount() == 0) return out;
                continue;
            }
            switch (event->getKind()) {
                case ActivityList::Event::KIND_ITEM_ADDED:
                    out.push_back("added " + std::to_string(event->getPosition()));
                    break;
                case ActivityList::Event::KIND_ITEM_REMOVED:
                    // A removed item has no new position, so the old one is reported.
                    out.push_back("removed " + std::to_string(event->getOldPosition()));
                    break;
                case ActivityList::Event::KIND_ITEM_MOVED:
                    out.push_back("moved " + std::to_string(event->getOldPosition()) + ">" +
                                  std::to_string(event->getPosition()));
                    break;
                // Any kind other than added, removed or moved is written as "promote".
                default:
                    out.push_back("promote");
            }
        }
    }
    // Collects the items of one section in the order the list enumerates them. A position other
    // than future, present or past gives an empty vector.
    std::vector<ActivityListItem*> itemsAt(ACTIVITY_LIST_POSITION position) {
        struct Collect : ActivityListEnumerator {
            std::vector<ActivityListItem*> items;
            void visit(ActivityListItem* item) override { items.push_back(item); }
        } collect;
        if (position == ACTIVITY_LIST_POSITION_FUTURE) list()->enumerateFutureItems(&collect);
        if (position == ACTIVITY_LIST_POSITION_PRESENT) list()->enumeratePresentItems(&collect);
        if (position == ACTIVITY_LIST_POSITION_PAST) list()->enumeratePastItems(&collect);
        return collect.items;
    }
    // Takes the lock itself, so it must not be wrapped in locked(). Null comes back for an item ID
    // that was received before.
    RecentCall* receive(const char* id, const Mc::RecentInvitation& entry) {
        TreeLock tree(*user);
        RecentCall* recentCall = recentCallReceived(user, id, entry);
        return recentCall;
    }
    // Runs the work as one step under the tree lock. Events queued inside it are processed only
    // after it returns, which several tests rely on.
    template <typename Work>
    void locked(Work work) {
        TreeLock tree(*user);
        work();
    }

    FakePartners partners;
    RecordingSchedule schedule;
    std::vector<TwinContact*> held;
};

// Builds an unlisted item for each row, gives it a set of links and checks the position computed
// from them.
TEST_F(ActivityTest, PositionFollowsTheFirstLinkThatGivesOne) {
    TwinContact* quiet = makeContact("quiet@example.com");
    TwinContact* chatty = makeContact("chatty@example.com");
    TwinContact* active = makeContact("active@example.com");
    partners.contactMessage[chatty] = 50;
    partners.contactActivity[active] = 60;
    partners.huddletMessage[fakeHuddlet(2)] = 70;
    // Three participants make this a group call, so it gets an item of its own instead of
    // belonging to a contact.
    Mc::RecentInvitation group = recentEntry("", 3, {{"a@x", "A", true}, {"b@x", "B", false}});
    RecentCall* recent = receive("r1", group);
    ASSERT_NE(nullptr, recent);
    // Takes the event of the group call's item, so the cases start with nothing pending.
    drain();

    struct Case {
        const char* what;
        Call* call;
        Contact* contact;
        Huddlet* huddlet;
        bool recentCall;
        ACTIVITY_LIST_POSITION expected;
    };
    // The rows with several links show the precedence. The quiet contact has neither message nor
    // activity, so the huddlet with its message at 70 decides; fakeHuddlet(1) has no message time
    // and gives no position. In the last row the call puts the item in the present although every
    // other link points to the past.
    const Case cases[] = {
        {"nothing", nullptr, nullptr, nullptr, false, ACTIVITY_LIST_POSITION_OFF_LIST},
        {"quiet contact", nullptr, quiet, nullptr, false, ACTIVITY_LIST_POSITION_OFF_LIST},
        {"quiet contact, huddlet with board", nullptr, quiet, fakeHuddlet(2), false,
         ACTIVITY_LIST_POSITION_PAST},
        {"contact with a message", nullptr, chatty, nullptr, false, ACTIVITY_LIST_POSITION_PAST},
        {"contact with activity", nullptr, active, nullptr, false, ACTIVITY_LIST_POSITION_PAST},
        {"empty huddlet", nullptr, nullptr, fakeHuddlet(1), false, ACTIVITY_LIST_POSITION_OFF_LIST},
        {"recent call", nullptr, nullptr, nullptr, true, ACTIVITY_LIST_POSITION_PAST},
        {"call beats all", fakeCall(1), chatty, fakeHuddlet(2), true,
         ACTIVITY_LIST_POSITION_PRESENT},
    };
    for (const Case& c : cases) {
        ActivityListItem* item = nullptr;
        ACTIVITY_LIST_POSITION position;
        locked([&] {
            // Made directly through the factory, so the item never enters the list and no list
            // event is expected for it.
            item = getActivityModelFactories()->newActivityListItem(user);
            // With true the links count immediately, as computePosition is called under the same
            // lock. The relink test below passes false to get the deferred way.
            item->setCall(c.call, true);
            item->setContact(c.contact, true);
            item->setHuddlet(c.huddlet, true);
            if (c.recentCall) item->addRecentCall(recent, true);
            position = item->computePosition();
            item->signalDestroy();
        });
        EXPECT_EQ(c.expected, position) << c.what;
        hub().processAll();  // the item goes and undoes its links
    }
    // Zero shows that a link was made and undone again when its item was destroyed.
    for (const auto& link : partners.callLinks) EXPECT_EQ(0, link.second);
    for (const auto& link : partners.huddletLinks) EXPECT_EQ(0, link.second);
}

// Checks which source supplies the timestamp and when a new value becomes visible: at once for an
// unlisted item, through an event for a listed one.
TEST_F(ActivityTest, TimestampIsTheNewestNonNegativeSourceAndQueuedOnceListed) {
    TwinContact* contact = makeContact("ts@example.com");
    partners.contactMessage[contact] = 500;
    // The message time of 500 has to win although the activity time is also set.
    partners.contactActivity[contact] = -900;  // negative times never count
    locked([&] { list()->touchContact(contact); });
    EXPECT_EQ((std::vector<std::string>{"added 3"}), drain());
    std::vector<ActivityListItem*> past = itemsAt(ACTIVITY_LIST_POSITION_PAST);
    ASSERT_EQ(1u, past.size());
    ActivityListItem* item = past[0];
    EXPECT_EQ(500, item->getTimestamp());  // stored at once while unlisted

    // Listed: the change is an event, and only a real change is signalled.
    partners.contactMessage[contact] = 800;
    locked([&] {
        item->updateTimestamp();
        // Still the old value under the lock; the 800 only waits in the queued event. It shows
        // after processAll, when the twin has popped that event.
        EXPECT_EQ(500, item->getTimestamp());
    });
    hub().processAll();
    EXPECT_EQ(800, item->getTimestamp());
    TwinItem* twin = twinOf<TwinItem>(item);
    EXPECT_EQ((std::vector<std::string>{"timestamp"}), twin->eventLog);
    twin->eventLog.clear();
    locked([&] { item->updateTimestamp(); });  // same value: nothing queued
    hub().processAll();
    EXPECT_TRUE(twin->eventLog.empty());
}

// Feeds the same contact twice before any event is popped, the case in which a plain search of the
// listed items would miss the first one.
TEST_F(ActivityTest, TwoFeedsForOneNewContactMakeOneItem) {
    TwinContact* contact = makeContact("new@example.com");
    partners.contactMessage[contact] = 10;
    // All three calls share one lock scope, so the added event is still queued when the second
    // touch and the promotion look for the item.
    locked([&] {
        list()->touchContact(contact);
        list()->touchContact(contact);  // finds the first through its queued added event
        list()->promoteContact(contact);
    });
    // One added event for two touches; the promotion refers to the same item and adds nothing.
    EXPECT_EQ((std::vector<std::string>{"added 3", "promote"}), drain());
    EXPECT_EQ(1u, itemsAt(ACTIVITY_LIST_POSITION_PAST).size());
    EXPECT_EQ(contact, itemsAt(ACTIVITY_LIST_POSITION_PAST)[0]->getContact());

    // A contact with nothing to show makes no item at all.
    TwinContact* quiet = makeContact("quiet@example.com");
    locked([&] { list()->touchContact(quiet); });
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(1u, itemsAt(ACTIVITY_LIST_POSITION_PAST).size());
}

// Follows one item from past to present and back, then checks that it is removed only when nothing
// gives it a position any more.
TEST_F(ActivityTest, CallsMoveItemsAndRemovalOfAStillUsedItemIsAMove) {
    Mc::RecentInvitation group = recentEntry(
        "Weekly", 4, {{"a@x", "A", true}, {"b@x", "B", true}, {"c@x", "C", false}}, 200, nullptr);
    RecentCall* recent = receive("r1", group);
    ASSERT_NE(nullptr, recent);
    EXPECT_EQ((std::vector<std::string>{"added 3"}), drain());
    // at() throws on an empty vector, so a missing item fails the test instead of reading past the
    // end.
    ActivityListItem* item = itemsAt(ACTIVITY_LIST_POSITION_PAST).at(0);

    // The recent call's conference is running as a call now: the item is found
    // through its recent call and becomes present.
    vn_guid conference = guidEndingIn(7);
    // Set before the second recent call arrives, so its conference GUID leads to fakeCall(1).
    partners.conferenceCalls.push_back({conference, fakeCall(1)});
    // Shares the name "Weekly" with the first entry but carries a GUID and other people, so it
    // gets an item of its own.
    Mc::RecentInvitation again =
        recentEntry("Weekly", 3, {{"a@x", "A", true}, {"d@x", "D", true}}, 300, &conference);
    RecentCall* second = receive("r2", again);
    ASSERT_NE(nullptr, second);
    twinBaseOf(second)->reference();  // looked at after it is given up
    EXPECT_EQ((std::vector<std::string>{"added 3"}), drain());
    // The conference of the second recent call runs as a call: its item is
    // found through the recent call and becomes present.
    locked([&] { list()->attachCall(fakeCall(1)); });
    std::vector<std::string> events = drain();
    // 3 is the past and 2 the present. A single move shows that the existing item was reused and
    // no new one was added for the call.
    EXPECT_EQ((std::vector<std::string>{"moved 3>2"}), events);
    ActivityListItem* callItem = itemsAt(ACTIVITY_LIST_POSITION_PRESENT).at(0);
    // Keeps the item readable after it is destroyed, for the isDestroySignalled check further
    // down.
    twinBaseOf(callItem)->reference();
    EXPECT_EQ(fakeCall(1), callItem->getCall());
    // The first item's recent call has no conference GUID, so it must not be picked for this call.
    EXPECT_NE(item, callItem);
    EXPECT_EQ(1, partners.callLinks[fakeCall(1)]);

    // The call leaves: the item falls back to the past by a move.
    locked([&] { list()->detachCall(fakeCall(1)); });
    EXPECT_EQ((std::vector<std::string>{"moved 2>3"}), drain());
    EXPECT_EQ(0, partners.callLinks[fakeCall(1)]);

    // A removal of an item that still has recent calls becomes a move, or
    // nothing when it is already where it belongs; the item lives on.
    list()->itemChanged(callItem, ACTIVITY_LIST_POSITION_OFF_LIST);
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(callItem->isDestroySignalled());
    EXPECT_EQ(2u, itemsAt(ACTIVITY_LIST_POSITION_PAST).size());
    // A move to where it is already: dropped without a signal.
    locked([&] { list()->queueItemMoved(callItem, ACTIVITY_LIST_POSITION_PAST); });
    EXPECT_TRUE(drain().empty());

    // Without anything that gives a position the removal is final.
    locked([&] { callItem->removeRecentCall(second, false); });
    EXPECT_EQ((std::vector<std::string>{"removed 3"}), drain());
    EXPECT_TRUE(callItem->isDestroySignalled());
    EXPECT_TRUE(second->isDestroySignalled());  // its last item let it go
    // This recent call belongs to the other item, which is still listed.
    EXPECT_FALSE(recent->isDestroySignalled());
    // The references taken above are given back before processAll, so the hub can finish with both
    // models.
    twinBaseOf(second)->release();
    twinBaseOf(callItem)->release();
    hub().processAll();
}

// Covers two ways to one huddlet: its own item, and a recent call whose conference later proves to
// belong to it. Merging must leave one item holding both.
TEST_F(ActivityTest, ACallInAHuddletMakesTheHuddletsItemPresentAndMergesItsItems) {
    // Nothing to merge for a huddlet without an item.
    locked([&] { list()->mergeHuddletItems(fakeHuddlet(5), nullptr); });
    EXPECT_TRUE(drain().empty());

    // The message time is what gives the huddlet a position; without one, touching it would list
    // nothing.
    partners.huddletMessage[fakeHuddlet(5)] = 40;
    locked([&] { list()->touchHuddlet(fakeHuddlet(5)); });
    EXPECT_EQ((std::vector<std::string>{"added 3"}), drain());
    ActivityListItem* huddletItem = itemsAt(ACTIVITY_LIST_POSITION_PAST).at(0);

    // A recent call of another item turns out to belong to the huddlet.
    vn_guid conference = guidEndingIn(8);
    // At this point nothing connects the conference with the huddlet, so the recent call gets a
    // separate item.
    Mc::RecentInvitation entry =
        recentEntry("Stand-up", 3, {{"a@x", "A", true}, {"b@x", "B", true}}, 90, &conference);
    RecentCall* recent = receive("m1", entry);
    ASSERT_NE(nullptr, recent);
    EXPECT_EQ((std::vector<std::string>{"added 3"}), drain());
    EXPECT_EQ(2u, itemsAt(ACTIVITY_LIST_POSITION_PAST).size());
    // From here on the conference GUID leads to fakeCall(4), and that call to fakeHuddlet(5).
    partners.conferenceCalls.push_back({conference, fakeCall(4)});
    partners.callHuddlet[fakeCall(4)] = fakeHuddlet(5);

    // The call of that huddlet: the huddlet's item becomes present.
    locked([&] { list()->attachCall(fakeCall(4)); });
    std::vector<std::string> events = drain();
    // Both items could claim the call, one by its huddlet and one by its recent call. The
    // huddlet's item has to win.
    EXPECT_EQ(huddletItem, itemsAt(ACTIVITY_LIST_POSITION_PRESENT).at(0));
    EXPECT_EQ(fakeCall(4), huddletItem->getCall());

    // Merging moves the other item's recent calls over and removes it.
    locked([&] { list()->mergeHuddletItems(fakeHuddlet(5), fakeCall(4)); });
    events = drain();
    EXPECT_EQ((std::vector<std::string>{"removed 3"}), events);
    EXPECT_TRUE(itemsAt(ACTIVITY_LIST_POSITION_PAST).empty());
    // With a null enumerator the call is used just for the count it returns. The one recent call
    // has moved over from the removed item.
    EXPECT_EQ(1u, huddletItem->enumerateRecentCalls(nullptr));
    // The huddlet's item took the recent call over before the other item went, so it never lost
    // its last holder.
    EXPECT_FALSE(recent->isDestroySignalled());
    // Removing the merged item must not undo the link that the surviving item keeps to the
    // huddlet.
    EXPECT_EQ(1, partners.huddletLinks[fakeHuddlet(5)]);
}

// Guards against a late unlink: if the queued removal of the call undid the partner link after the
// relink, the item would show the call while the partner no longer knew the item.
TEST_F(ActivityTest, DeferredUnlinkThenRelinkKeepsThePartnerLink) {
    locked([&] { list()->attachCall(fakeCall(3)); });
    EXPECT_EQ((std::vector<std::string>{"added 2"}), drain());
    ActivityListItem* item = itemsAt(ACTIVITY_LIST_POSITION_PRESENT).at(0);
    // Both changes are queued in one lock scope, so neither has been applied when the other is
    // made.
    locked([&] {
        item->setCall(nullptr, false);
        item->setCall(fakeCall(3), false);
    });
    hub().processAll();
    drain();
    EXPECT_EQ(fakeCall(3), item->getCall());
    // The recorded value is the last one set, so 1 proves that the link came after any unlink.
    EXPECT_EQ(1, partners.callLinks[fakeCall(3)]);
    EXPECT_EQ(1u, itemsAt(ACTIVITY_LIST_POSITION_PRESENT).size());
}

// Checks three things: a call with one other person makes no item of its own, an item ID is
// accepted once, and the order of items does not depend on their addresses in memory.
TEST_F(ActivityTest, SingleParticipantCallsBelongToTheContactAndSetsAreStable) {
    // Of the two participants one is the local user, which leaves Pal as the single contact of the
    // call.
    RecentCall* single = receive(
        "p2p", recentEntry("", 2, {{"me@example.com", "Me", true}, {"pal@x", "Pal", true}}));
    ASSERT_NE(nullptr, single);
    EXPECT_NE(nullptr, single->getSingleParticipantContact());
    EXPECT_TRUE(drain().empty());
    // The same item ID again is refused with null, even though the participants differ.
    EXPECT_EQ(nullptr, receive("p2p", recentEntry("", 2, {{"pal@x", "Pal", true}})));

    // Items come out in the order they were made, whatever their addresses.
    for (int i = 0; i < 6; ++i) {
        char uri[32];
        snprintf(uri, sizeof uri, "g%d@x", i);
        // The address doubles as the item ID. Each group differs in one participant, so no two
        // rounds count as the same conference and six items result, ending at 100 to 105.
        receive(uri, recentEntry("", 3, {{uri, "G", true}, {"z@x", "Z", true}}, 100 + i));
        hub().processAll();
        drain();
    }
    std::vector<ActivityListItem*> past = itemsAt(ACTIVITY_LIST_POSITION_PAST);
    ASSERT_EQ(6u, past.size());
    for (size_t i = 1; i < past.size(); ++i) {
        // The sequence number has to rise from each item to the next, so enumeration follows
        // creation.
        EXPECT_LT(past[i - 1]->sequence(), past[i]->sequence());
        EXPECT_GT(past[i - 1]->getTimestamp(), 0);
    }
}

TEST_F(ActivityTest, RecentCallNamesAndSameConference) {
    struct Case {
        const char* name;
        uint32_t numParticipants;
        std::vector<Participant> participants;
        const char* expected;
    };
    // A name in the entry is used as it is. Otherwise the local user is left out, one person is
    // named and the rest are counted: of three people, minus the local user and Ann, one is left,
    // giving "Ann + 1". In the last row five are counted but only Ann is listed, giving "Ann + 4".
    const Case cases[] = {
        {"Board", 3, {{"a@x", "Ann", true}}, "Board"},
        {"", 0, {}, "Empty conference"},
        {"",
         3,
         {{"me@example.com", "Me", true}, {"a@x", "Ann", true}, {"b@x", "Bob", false}},
         "Ann + 1"},
        {"", 2, {{"me@example.com", "Me", true}, {"a@x", "Ann", true}}, "Ann"},
        {"", 5, {{"a@x", "Ann", true}}, "Ann + 4"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case needs its own item ID, since a repeated one would return null.
        std::string id = "n" + std::to_string(n++);
        RecentCall* recent =
            receive(id.c_str(), recentEntry(c.name, c.numParticipants, c.participants));
        ASSERT_NE(nullptr, recent);
        EXPECT_EQ(c.expected, recent->getName());
        // Four bytes hold three characters and the terminator, so "Empty conference" has to come
        // out as "Emp".
        char cut[4];
        recent->getName(cut, sizeof cut);
        EXPECT_EQ(std::string(c.expected).substr(0, 3), cut);
    }
    drain();

    // Without a GUID: the same people in any order; with one: only the GUID.
    RecentCall* ab = receive("ab", recentEntry("", 3, {{"a@x", "A", 1}, {"b@x", "B", 1}}));
    RecentCall* ba = receive("ba", recentEntry("", 3, {{"b@x", "B", 1}, {"a@x", "A", 1}}));
    RecentCall* ac = receive("ac", recentEntry("", 3, {{"a@x", "A", 1}, {"c@x", "C", 1}}));
    vn_guid g1 = guidEndingIn(1), g2 = guidEndingIn(2);
    // The first two share a GUID but no participant, the first and third share the participant but
    // not the GUID. Only the GUID may decide.
    RecentCall* withG1 = receive("g1", recentEntry("", 3, {{"a@x", "A", 1}}, 100, &g1));
    RecentCall* otherG1 = receive("g1b", recentEntry("", 3, {{"c@x", "C", 1}}, 100, &g1));
    RecentCall* withG2 = receive("g2", recentEntry("", 3, {{"a@x", "A", 1}}, 100, &g2));
    drain();
    locked([&] {
        EXPECT_TRUE(ab->isSameConference(ba));
        EXPECT_FALSE(ab->isSameConference(ac));
        EXPECT_TRUE(withG1->isSameConference(otherG1));
        EXPECT_FALSE(withG1->isSameConference(withG2));
        // The first recent call stands for the item and names its conference.
        ActivityListItem* item = list()->findItemForRecentCall(ab);
        ASSERT_NE(nullptr, item);
        vn_guid guid;
        char uri[8];
        EXPECT_FALSE(item->getLatestRecentCallConference(&guid, uri, sizeof uri));
        EXPECT_STREQ("conf@ex", uri);
        // ab and ba share the item of the earlier call with Ann and Bob.
        EXPECT_EQ(3u, item->enumerateRecentCalls(nullptr));
    });
    drain();
}

// Participants added before the server has answered must wait. They are sent in order on success
// and dropped on failure.
TEST_F(ActivityTest, ScheduledParticipantsGoInOrderAfterSuccessAndNoneAfterFailure) {
    TwinContact* a = makeContact("a@example.com");
    TwinContact* b = makeContact("b@example.com");
    TwinContact* c = makeContact("c@example.com");
    TwinContact* meetingOnly = nullptr;
    // Made by hand because makeContact gives each contact a method of type 1, while this one may
    // have nothing but type 5.
    locked([&] {
        auto* contact =
            static_cast<TwinContact*>(getModelFactories()->newContact(user, ContactCreation()));
        contact->addSourceMethod("", 5, 2, "room-1");
        meetingOnly = contact;
    });
    TwinContact* none = nullptr;
    locked([&] {
        none = static_cast<TwinContact*>(getModelFactories()->newContact(user, ContactCreation()));
    });
    // These two are not in the fixture's held list, so the test takes its own references and
    // returns them at the end.
    for (Contact* contact : std::vector<Contact*>{meetingOnly, none})
        twinBaseOf(contact)->reference();

    ScheduleParameters parameters;
    parameters.start = 1000;
    parameters.end = 4600;
    snprintf(parameters.name, sizeof parameters.name, "%s", "Planning");
    snprintf(parameters.passcode, sizeof parameters.passcode, "%s", "4321");
    // The request goes out during creation, so it can be checked right away.
    ScheduledCall* call = createScheduledCall(user, parameters);
    ASSERT_NE(nullptr, call);
    ASSERT_EQ(1u, schedule.requests.size());
    EXPECT_STREQ("Planning", schedule.requests[0].name);
    EXPECT_STREQ("4321", schedule.requests[0].passcode);
    EXPECT_TRUE(vn_guid_null(&schedule.requests[0].huddletGuid));
    EXPECT_EQ(1000, schedule.requests[0].startTime);

    // b comes before a on purpose, to show that the order given is kept and not the order of
    // creation or address.
    Contact* first[] = {b, a};
    EXPECT_TRUE(call->addParticipants(first, 2));
    // A contact whose only method is a meeting, or that has none, is refused
    // without ending anything; the others still wait.
    Contact* second[] = {meetingOnly, none, c};
    // False reports that some contacts were refused, yet c from the same call is accepted and
    // shows up in the invitations below.
    EXPECT_FALSE(call->addParticipants(second, 3));
    EXPECT_TRUE(schedule.invited.empty());
    vn_guid scheduled = guidEndingIn(9);
    // The test plays the server here by answering through the scheduler recorded with the request.
    schedule.scheduler->scheduleSucceeded(scheduled);
    char text[37];
    vn_guid_format(text, &scheduled);
    std::string g(text, 36);
    EXPECT_EQ((std::vector<std::string>{g + " 1 b@example.com", g + " 1 a@example.com",
                                        g + " 1 c@example.com"}),
              schedule.invited);
    Contact* late[] = {a};
    EXPECT_TRUE(call->addParticipants(late, 1));  // after the answer: at once
    // The three that waited and the late one, sent without a further answer.
    EXPECT_EQ(4u, schedule.invited.size());
    EXPECT_EQ(ScheduledCall::STATE_SCHEDULED, call->getState());

    // A failed answer sends nothing and gives the model up.
    schedule.invited.clear();
    // The same parameters are used again, now with a huddlet, whose GUID the request has to obtain
    // from the partners.
    parameters.huddlet = fakeHuddlet(4);
    partners.huddletGuids[fakeHuddlet(4)] = guidEndingIn(4);
    ScheduledCall* failing = createScheduledCall(user, parameters);
    ASSERT_NE(nullptr, failing);
    EXPECT_EQ(guidEndingIn(4), schedule.requests.back().huddletGuid);
    Contact* some[] = {a, b};
    failing->addParticipants(some, 2);
    schedule.scheduler->scheduleFailed(3);
    EXPECT_TRUE(failing->isDestroySignalled());
    // The record was cleared before this call, so empty means that the two waiting participants
    // were dropped.
    EXPECT_TRUE(schedule.invited.empty());

    // A request that cannot be sent fails the same way.
    schedule.sendWorks = false;
    // Creation still returns the model when sending fails, so a caller learns of the failure from
    // the destroy signal and not from null.
    ScheduledCall* unsent = createScheduledCall(user, parameters);
    ASSERT_NE(nullptr, unsent);
    EXPECT_TRUE(unsent->isDestroySignalled());

    // The first call was scheduled successfully and nothing else has ended it, so the test gives
    // it up itself.
    locked([&] { call->signalDestroy(); });
    for (Contact* contact : std::vector<Contact*>{meetingOnly, none})
        twinBaseOf(contact)->release();
    hub().processAll();
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore
