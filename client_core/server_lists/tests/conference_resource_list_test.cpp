/*
 * Drives the conference and resource lists through a fake stream and checks which callbacks come
 * out, in which order. Small helpers build the XML items, deliverFrom feeds them to the list's
 * subscription, and a recorder turns each callback into a short text. Tests call take() between
 * items, so each comparison covers just the calls made since the last one. Getter results are
 * checked from inside the change callback, through the recorder's onChanged hook.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/server_lists/conference_list.h"
#include "client_core/server_lists/resource_list.h"
#include "client_core/server_lists/tests/list_test_support.h"
#include "client_core/vn_control/vn_control.h"

namespace ClientCore {
namespace VnControl {
namespace {

using ServerListsTest::deliverFrom;
using ServerListsTest::guidText;
using ServerListsTest::kOwnJid;
using ServerListsTest::OwnStream;
using ServerListsTest::textOf;

const char kMc[] = "urn:vn:service/management_client";
const std::string kNil = "00000000-0000-0000-0000-000000000000";

// ---- Conference list ----

class ConferenceRecorder : public ConferenceListEventHandler {
public:
    // Events are coded by prefix: "from " for the list's source name, "+" for added, "-" for
    // removed and "~" for changed. The entry's name is copied during the call because the list
    // deletes an entry right after entryRemoved returns, so a stored pointer would dangle.
    void listFrom(const char* name) override { events.push_back(std::string("from ") + name); }
    void entryAdded(ConferenceListEntryInterface* e) override { events.push_back("+" + name(e)); }
    void entryRemoved(ConferenceListEntryInterface* e) override { events.push_back("-" + name(e)); }
    void entryChanged(ConferenceListEntryInterface* e) override {
        events.push_back("~" + name(e));
        // The hook is empty unless a test sets it, and calling an empty std::function would throw.
        if (onChanged) onChanged(e);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        // Swapping hands over the recorded events and leaves the recorder empty for the next item.
        out.swap(events);
        return out;
    }
    static std::string name(ConferenceListEntryInterface* e) {
        char text[256];
        e->getName(text, sizeof text);
        return text;
    }
    std::vector<std::string> events;
    std::function<void(ConferenceListEntryInterface*)> onChanged;
};

std::string conference(const std::string& name, const std::string& configured,
                       const std::string& extra = "") {
    // The values go into the XML unescaped, so callers must pass text without quotes or markup.
    // The extra text lands among the attributes, before the closing slash.
    return "<conferenceListEntry name=\"" + name + "\" configuredGuid=\"" + configured +
           "\" type=\"meetme\" " + extra + "/>";
}

std::string conferences(const std::vector<std::string>& entries) {
    // The serverName attribute is what produces "from mgmt". It is reported for the first item and
    // not again while the name stays the same.
    std::string out = std::string("<conferenceList xmlns=\"") + kMc + "\" serverName=\"mgmt\">";
    for (const std::string& e : entries) out += e;
    return out + "</conferenceList>";
}

TEST(ConferenceListTest, ItemSequencesReportAddsChangesAndRemovals) {
    struct Case {
        const char* what;
        std::vector<std::string> items;
        std::vector<std::vector<std::string>> calls;
    };
    // In the first case, item two finds A in the index (~A) and adds B (+B) while it is being
    // read. C was unmarked by the first sweep and is not listed again, so the second sweep removes
    // it, which is why -C comes last. In the nil case the new N is likewise added before the old N
    // is swept, giving +N and then -N.
    const std::vector<Case> cases = {
        {"snapshot: changed, added, then the missing removed",
         {conferences({conference("A", guidText(1)), conference("C", guidText(3))}),
          conferences({conference("A", guidText(1)), conference("B", guidText(2))})},
         {{"from mgmt", "+A", "+C"}, {"~A", "+B", "-C"}}},
        {"a nil configured GUID is added anew each time and the old one swept",
         {conferences({conference("N", kNil)}), conferences({conference("N", kNil)})},
         {{"from mgmt", "+N"}, {"+N", "-N"}}},
        {"a rejected entry (unknown type) is dropped and its conference swept",
         {conferences({conference("A", guidText(1))}),
          conferences({"<conferenceListEntry name=\"A\" configuredGuid=\"" + guidText(1) +
                       "\" type=\"party\"/>"})},
         {{"from mgmt", "+A"}, {"-A"}}},
        {"an item from another account is ignored",
         {conferences({conference("A", guidText(1))})},
         {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnStream s;
        ConferenceRecorder r;
        // Declared after the stream and the recorder so that it is destroyed first, while the
        // stream it unsubscribes from still exists.
        std::unique_ptr<ConferenceListInterface> l(createConferenceList(&r, &s));
        // The sender is picked by the word "another" in the description, so a new case using that
        // word would also be delivered from the foreign account.
        const bool foreign = std::string(c.what).find("another") != std::string::npos;
        for (size_t i = 0; i < c.items.size(); ++i) {
            testing::internal::CaptureStdout();
            // Delivery must succeed for the foreign item too: the receiver stays idle and passes
            // over its elements instead of failing the parse.
            ASSERT_TRUE(
                deliverFrom(s.subscription(0), foreign ? "bob@example.test" : kOwnJid, c.items[i]));
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(c.calls[i], r.take()) << "item " << i;
            if (foreign) {
                EXPECT_EQ(
                    "Received bob@example.test's conference list; todo: make sure this "
                    "doesn't happen\n",
                    out);
            }
        }
    }
}

TEST(ConferenceListTest, EntriesCarryTheirGuidsAndAnEmptyPubsubServer) {
    OwnStream s;
    ConferenceRecorder r;
    std::unique_ptr<ConferenceListInterface> l(createConferenceList(&r, &s));
    // The first 14 characters of kMc are "urn:vn:service", the prefix shared by the node names.
    EXPECT_EQ(std::string(kMc).substr(0, 14) + "/management/conferences", s.subscription(0).node);
    // The advertised feature is the node's name with "+notify" appended.
    EXPECT_EQ(std::vector<std::string>{"urn:vn:service/management/conferences+notify"},
              s.features());
    ASSERT_TRUE(
        deliverFrom(s.subscription(0), kOwnJid, conferences({conference("A", guidText(1))})));
    std::vector<std::string> seen;
    r.onChanged = [&](ConferenceListEntryInterface* e) {
        vn_guid g{};
        // The buffer starts with a marker, so the expected "0[]" shows that the getter writes an
        // empty string instead of leaving the buffer alone.
        char text[64] = "unchanged";
        seen.push_back(std::to_string(e->getPubsubServer(text, sizeof text)) + "[" + text + "]");
        // The same GUID variable serves all three getters, so "none" has to come from the return
        // value and not from what the variable holds.
        seen.push_back(e->getConfiguredGuid(&g) ? textOf(g) : "none");
        seen.push_back(e->getInstanceGuid(&g) ? textOf(g) : "none");
        seen.push_back(e->getHuddletGuid(&g) ? textOf(g) : "none");
    };
    // The conference starts: its instance GUID changes under the same key.
    std::string running = "<conferenceListEntry name=\"A\" configuredGuid=\"" + guidText(1) +
                          "\" instanceGuid=\"" + guidText(7) +
                          "\" type=\"groupMeetme\" pubsub=\"ps.example\"><huddlet guid=\"" +
                          guidText(9) + "\"/></conferenceListEntry>";
    ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid, conferences({running})));
    // Sending the plain entry again checks that an update also clears what the new record lacks:
    // the instance GUID, the huddlet GUID and the pubsub server.
    ASSERT_TRUE(
        deliverFrom(s.subscription(0), kOwnJid, conferences({conference("A", guidText(1))})));
    // Each change adds four texts. The 10 is the length of "ps.example".
    EXPECT_EQ((std::vector<std::string>{"10[ps.example]", guidText(1), guidText(7), guidText(9),
                                        "0[]", guidText(1), "none", "none"}),
              seen);
    EXPECT_EQ((std::vector<std::string>{"from mgmt", "+A", "~A", "~A"}), r.take());
}

TEST(ConferenceListTest, OrderlyDisconnectEmptiesLowTrafficWithdrawsTheFeature) {
    OwnStream s;
    ConferenceRecorder r;
    std::unique_ptr<ConferenceListInterface> l(createConferenceList(&r, &s));
    // One entry has a key and the other a nil GUID, so the removal below has to cover both kinds.
    ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid,
                            conferences({conference("A", guidText(1)), conference("N", kNil)})));
    r.take();
    // A nonzero reason keeps the entries, so no removal is reported; reason 0 below removes them
    // all.
    s.subscription(0).receiver->subscriptionEnded(2);
    EXPECT_TRUE(r.take().empty());
    s.subscription(0).receiver->subscriptionEnded(0);
    std::vector<std::string> removed = r.take();
    // Sorting keeps the check independent of the order in which the entries are removed.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ((std::vector<std::string>{"-A", "-N"}), removed);
    // Low traffic withdraws just the advertised feature; the subscription stays until the list is
    // destroyed below.
    l->setLowTraffic(true);
    EXPECT_TRUE(s.features().empty());
    l.reset();
    EXPECT_FALSE(s.subscription(0).active());
    EXPECT_EQ(0u, s.providerCount());
}

// ---- Resource list ----

class ResourceRecorder : public ResourceListEventHandler {
public:
    void listFrom(const char* name) override { events.push_back(std::string("from ") + name); }
    void entryAdded(ResourceListEntryInterface* e) override { events.push_back("+" + key(e)); }
    void entryRemoved(ResourceListEntryInterface* e) override { events.push_back("-" + key(e)); }
    void entryChanged(ResourceListEntryInterface* e) override {
        events.push_back("~" + key(e));
        if (onChanged) onChanged(e);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // The last digit of the configured GUID's first group names the entry.
    static std::string key(ResourceListEntryInterface* e) {
        vn_guid g{};
        // Only one digit is taken, so the GUIDs used in a test must differ in it to be told apart.
        return e->getConfiguredGuid(&g) ? textOf(g).substr(7, 1) : "nil";
    }
    std::vector<std::string> events;
    std::function<void(ResourceListEntryInterface*)> onChanged;
};

std::string sip(unsigned n, const std::string& uri, const std::string& actives = "") {
    return "<resourceListEntry name=\"Room\" configuredGuid=\"" + guidText(n) +
           "\" type=\"sip\" lastUsed=\"1700000000\">" + actives + "<sip uri=\"" + uri +
           "\" numScreens=\"2\"/></resourceListEntry>";
}

std::string rdp(unsigned n) {
    // The lastUsed value differs from the one in sip(), so a switch from one to the other shows in
    // that field as well.
    return "<resourceListEntry name=\"Desk\" configuredGuid=\"" + guidText(n) +
           "\" type=\"rdp\" lastUsed=\"5\"><rdp hostname=\"desk.example\" username=\"carol\" "
           "password=\"pw\"/></resourceListEntry>";
}

std::string resources(const std::vector<std::string>& entries) {
    // With no entries this still makes a complete list element, and delivering it sweeps away
    // everything held.
    std::string out = std::string("<resourceList xmlns=\"") + kMc + "\" serverName=\"mgmt\">";
    for (const std::string& e : entries) out += e;
    return out + "</resourceList>";
}

TEST(ResourceListTest, ItemSequencesReportAddsChangesAndRemovals) {
    OwnStream s;
    ResourceRecorder r;
    std::unique_ptr<ResourceListInterface> l(createResourceList(&r, &s));
    EXPECT_EQ("urn:vn:service/management/resources", s.subscription(0).node);
    EXPECT_EQ(std::vector<std::string>{"urn:vn:service/management/resources+notify"}, s.features());
    struct Step {
        std::string item;
        std::vector<std::string> calls;
    };
    // The steps share one list, so each starts from the entries the previous one left. In the
    // third step the entry of type "fax" is rejected by the reader and never marks entry 1, which
    // is therefore swept although its GUID appeared in the item. The last step lists nothing, so
    // entry 2 goes too.
    const std::vector<Step> steps = {
        {resources({sip(1, "sip:room1@example"), sip(3, "sip:room3@example")}),
         {"from mgmt", "+1", "+3"}},
        {resources({sip(1, "sip:room1@example"), rdp(2)}), {"~1", "+2", "-3"}},
        {resources(
             {"<resourceListEntry configuredGuid=\"" + guidText(1) + "\" type=\"fax\"/>", rdp(2)}),
         {"~2", "-1"}},
        {resources({}), {"-2"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid, steps[i].item));
        // The captured text is dropped; this test compares callbacks only.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(steps[i].calls, r.take()) << "step " << i;
    }
}

TEST(ResourceListTest, RetractionsPurgesAndStoredItemsEndChangeNothing) {
    OwnStream s;
    ResourceRecorder r;
    std::unique_ptr<ResourceListInterface> l(createResourceList(&r, &s));
    ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid, resources({rdp(1)})));
    r.take();
    // The list's receiver overrides none of the callbacks for retractions, purges or the end of
    // stored items, so the entry must survive all three.
    EXPECT_TRUE(s.deliverRetraction(s.subscription(0), "current"));
    EXPECT_TRUE(s.deliverPurge(s.subscription(0)));
    s.subscription(0).receiver->itemsComplete();
    s.subscription(0).receiver->subscriptionEnded(5);
    EXPECT_TRUE(r.take().empty());
    // The removal reported here proves that the entry was still held after the steps above.
    s.subscription(0).receiver->subscriptionEnded(0);
    EXPECT_EQ((std::vector<std::string>{"-1"}), r.take());
}

TEST(ResourceListTest, ATypeChangeKeepsTheEntryAndSwitchesItsParameters) {
    OwnStream s;
    ResourceRecorder r;
    std::unique_ptr<ResourceListInterface> l(createResourceList(&r, &s));
    std::string actives;
    // Makes three active GUIDs, 0x20 to 0x22, one more than the callback below has room for.
    for (unsigned i = 0; i < 3; ++i) actives += "<active guid=\"" + guidText(0x20 + i) + "\"/>";
    ASSERT_TRUE(
        deliverFrom(s.subscription(0), kOwnJid, resources({sip(1, "sip:a@example", actives)})));
    std::vector<std::string> seen;
    r.onChanged = [&](ResourceListEntryInterface* e) {
        VnManagementClientMessages::SipConnectionParameters sp{};
        VnManagementClientMessages::RdpConnectParameters rp{};
        bool isSip = e->getSipParameters(&sp);
        bool isRdp = e->getRdpParameters(&rp);
        vn_guid two[2] = {};
        // Three are stored and the capacity is 2, so n is 2 and the last one copied is
        // guidText(0x21).
        uint32_t n = e->getActiveGuids(two, 2);
        seen.push_back(std::to_string(e->getType()) + (isSip ? " sip " + std::string(sp.uri) : "") +
                       (isRdp ? " rdp " + std::string(rp.hostname) : "") + " active " +
                       std::to_string(n) + (n ? " " + textOf(two[n - 1]) : "") + " used " +
                       std::to_string(e->getLastUsed()));
    };
    // The first delivery reported an addition, which does not run onChanged. Sending the same item
    // again produces the change that records the SIP values.
    ASSERT_TRUE(
        deliverFrom(s.subscription(0), kOwnJid, resources({sip(1, "sip:a@example", actives)})));
    ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid, resources({rdp(1)})));
    // The leading 0 and 1 are the entry's type before and after the switch. The RDP item lists no
    // active GUIDs, so the count falls from 2 to 0 and nothing of the SIP record remains visible.
    EXPECT_EQ((std::vector<std::string>{
                  "0 sip sip:a@example active 2 " + guidText(0x21) + " used 1700000000",
                  "1 rdp desk.example active 0 used 5"}),
              seen);
    EXPECT_EQ((std::vector<std::string>{"from mgmt", "+1", "~1", "~1"}), r.take());
}

TEST(ResourceListTest, VerboseDumpFollowsAddingAndEmptyingButNotTheSweep) {
    OwnStream s;
    ResourceRecorder r;
    std::unique_ptr<ResourceListInterface> l(createResourceList(&r, &s));
    // The list checks verbosity at each dump, so turning it on after the list was created still
    // takes effect.
    initialise(true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid, resources({rdp(1)})));
    ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid, resources({})));
    std::string out = testing::internal::GetCapturedStdout();
    // Verbosity is not tied to this list, so it is switched off again to keep later tests quiet.
    initialise(false);
    // One block is expected although two items were delivered: adding the entry dumps the list,
    // while the sweep that removes it does not, because kDumpAfterSweep is false.
    EXPECT_EQ("=== Resource list ======================\nResource\n\tConfigured GUID " +
                  guidText(1) + "\n========================================\n",
              out);
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore
