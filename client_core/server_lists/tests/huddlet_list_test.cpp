/*
 * Feeds published items to a huddlet list through a test stream and checks which handler calls
 * each one causes. A test builds a payload with entry() and list(), and item() or deliverFrom()
 * hands it to the receiver that the list registered in SetUp. The list then calls the Recorder,
 * which keeps one word per call until take() fetches and clears them. Tests therefore call take()
 * between items to see what each item did by itself. Some tests call the receiver directly to act
 * out session ends, retractions and broken payloads.
 */
#include "client_core/server_lists/huddlet_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/server_lists/server_lists.h"
#include "client_core/server_lists/tests/list_test_support.h"
#include "client_core/vn_control/vn_control.h"
#include "common/xml/xml_parser.h"

namespace ClientCore {
namespace VnControl {
namespace {

using ServerListsTest::deliverFrom;
using ServerListsTest::guidText;
using ServerListsTest::kOwnJid;
using ServerListsTest::OwnStream;

// The lists' XML namespace; with "/list" appended it is the node name, and with "/list+notify" the
// announced feature.
const char kNs[] = "urn:vn:service/huddlet";
const char kOwn[] = "alice@example.test";  // the own JID in another case

// Records every handler call as one word and the entry's name.
class Recorder : public HuddletListEventHandler {
public:
    void listFrom(const char* name) override { events.push_back(std::string("from ") + name); }
    void entryAdded(HuddletListEntryInterface* e) override { events.push_back("+" + name(e)); }
    void entryRemoved(HuddletListEntryInterface* e) override { events.push_back("-" + name(e)); }
    // Runs the hook inside the handler call, so a test can question the entry while the list is
    // reporting it. The hook is optional and is tested first, because calling an empty
    // std::function throws.
    void entryChanged(HuddletListEntryInterface* e) override {
        events.push_back("~" + name(e));
        last = e;
        if (onChanged) onChanged(e);
    }
    // The swap leaves events empty, so the next take() returns only the calls made since this one.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    static std::string name(HuddletListEntryInterface* e) {
        char text[256];
        e->getName(text, sizeof text);
        return text;
    }
    std::vector<std::string> events;
    HuddletListEntryInterface* last = nullptr;
    // Tests set this to lambdas that capture their locals by reference, so no entry may be
    // reported as changed once the test body has ended.
    std::function<void(HuddletListEntryInterface*)> onChanged;
};

// An entry with member="true" unless extra says otherwise.
std::string entry(const std::string& name, unsigned n, const std::string& extra = "member=\"true\"",
                  const std::string& children = "") {
    return "<huddletListEntry name=\"" + name + "\" guid=\"" + guidText(n) + "\" " + extra + ">" +
           children + "</huddletListEntry>";
}

// list({}) still yields a huddletList element with nothing in it, which is a different input from
// the empty payload "". The serverName attribute is written only for a non-empty server.
std::string list(const std::vector<std::string>& entries, const std::string& server = "") {
    std::string out = std::string("<huddletList xmlns=\"") + kNs + "\"";
    if (!server.empty()) out += " serverName=\"" + server + "\"";
    out += ">";
    for (const std::string& e : entries) out += e;
    return out + "</huddletList>";
}

class HuddletListTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so tests may rely on huddlets
    // being set and on subscription 0 existing.
    void SetUp() override {
        huddlets.reset(createHuddletList(&recorder, &stream));
        ASSERT_NE(nullptr, huddlets);
        ASSERT_EQ(1u, stream.subscriptionCount());
    }
    XmppTesting::Subscription& sub() { return stream.subscription(0); }
    // A failed ASSERT_TRUE returns from item() only; the calling test records the failure and
    // carries on.
    void item(const std::string& payload) { ASSERT_TRUE(deliverFrom(sub(), kOwn, payload)); }

    // Members are destroyed in reverse order, so huddlets goes first, while the stream and the
    // recorder it was given pointers to still exist. Keep it declared last.
    OwnStream stream;
    Recorder recorder;
    std::unique_ptr<HuddletListInterface> huddlets;
};

// With kNs in front, the node is "urn:vn:service/huddlet/list" and the feature is the same text
// plus "+notify". A maximum of 0 items and an empty sent() show that creating the list asks the
// server for nothing.
TEST_F(HuddletListTest, RegistersForTheNodeWithoutARequestAndAnnouncesItsFeature) {
    EXPECT_EQ(std::string(kNs) + "/list", sub().node);
    EXPECT_EQ("", sub().server);
    EXPECT_EQ(0, sub().maximumItems);
    EXPECT_EQ(std::vector<std::string>{std::string(kNs) + "/list+notify"}, stream.features());
    EXPECT_TRUE(stream.sent().empty());
}

// Item sequences and the handler calls each item makes.
TEST_F(HuddletListTest, EachItemIsASnapshotOfTheList) {
    // items and calls run in parallel: calls[i] is read for items[i] without a bounds check, so
    // each case needs as many call lists as items.
    struct Case {
        const char* what;
        std::vector<std::string> items;
        std::vector<std::vector<std::string>> calls;  // per item
    };
    // In the first case the list holds A and C when A and B arrive: A is known and gives ~A, B is
    // new and gives +B, and C is missing, which shows only at the end of the item and gives -C
    // last.
    const std::vector<Case> cases = {
        {"changes in document order, removals after them",
         {list({entry("A", 1), entry("C", 3)}), list({entry("A", 1), entry("B", 2)})},
         {{"+A", "+C"}, {"~A", "+B", "-C"}}},
        {"the same list twice reports every entry changed",
         {list({entry("A", 1), entry("B", 2)}), list({entry("A", 1), entry("B", 2)})},
         {{"+A", "+B"}, {"~A", "~B"}}},
        {"an entry that is not a member is never added, and a held one goes",
         {list({entry("A", 1), entry("B", 2, "member=\"false\"")}), list({entry("A", 1, "")})},
         {{"+A"}, {"-A"}}},
        {"the same GUID twice: added, then changed with the second values",
         {list({entry("A", 1), entry("A2", 1)})},
         {{"+A", "~A2"}}},
        {"an empty item removes every entry",
         {list({entry("A", 1), entry("B", 2)}), ""},
         {{"+A", "+B"}, {"-A", "-B"}}},
        {"an item without the list element removes every entry",
         {list({entry("A", 1)}), std::string("<other xmlns=\"") + kNs + "\"/>"},
         {{"+A"}, {"-A"}}},
        {"an entry the reader rejects is dropped and its GUID swept",
         {list({entry("A", 1), entry("B", 2)}),
          list({"<huddletListEntry name=\"A\" guid=\"not-a-guid\" member=\"true\"/>",
                entry("B", 2)})},
         {{"+A", "+B"}, {"~B", "-A"}}},
        {"removals come in key order",
         {list({entry("C", 3), entry("A", 1), entry("B", 2)}), list({})},
         {{"+C", "+A", "+B"}, {"-A", "-B", "-C"}}},
    };
    // Each case gets its own stream, recorder and list, so entries held from one case cannot turn
    // an addition into a change in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnStream s;
        Recorder r;
        std::unique_ptr<HuddletListInterface> l(createHuddletList(&r, &s));
        for (size_t i = 0; i < c.items.size(); ++i) {
            // Rejected entries write to stdout; the capture is thrown away here because only the
            // handler calls matter, and the next test checks the output.
            testing::internal::CaptureStdout();
            ASSERT_TRUE(deliverFrom(s.subscription(0), kOwnJid, c.items[i]));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(c.calls[i], r.take()) << "item " << i;
        }
    }
}

// Entry X lacks a guid and also holds a bogus child, yet exactly one newline is expected on
// stdout, and B after it is still added.
TEST_F(HuddletListTest, ARejectedEntryCostsOneLineAndTheRestOfTheItemIsRead) {
    testing::internal::CaptureStdout();
    item(list({"<huddletListEntry name=\"X\" member=\"true\"><bogus/></huddletListEntry>",
               entry("B", 2)}));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{"+B"}), recorder.take());
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
}

TEST_F(HuddletListTest, AnItemFromAnotherSenderChangesNothing) {
    item(list({entry("A", 1)}));
    recorder.take();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(deliverFrom(sub(), "mallory@example.test", list({entry("M", 9)})));
    // The own account with a resource appended does not count as the own sender either; only the
    // bare JID does.
    ASSERT_TRUE(deliverFrom(sub(), "alice@example.test/laptop", list({entry("M", 9)})));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_NE(std::string::npos,
              out.find("Received mallory@example.test's huddlet list; todo: make sure this "
                       "doesn't happen\n"));
    // The list still holds A: an own empty item removes it.
    item("");
    EXPECT_EQ((std::vector<std::string>{"-A"}), recorder.take());
}

// None of the three events may call the handler or drop A. The closing item proves the second
// part: it gives ~A, where a forgotten entry would give +A.
TEST_F(HuddletListTest, RetractionsPurgesAndStoredItemsEndChangeNothing) {
    item(list({entry("A", 1)}));
    recorder.take();
    EXPECT_TRUE(stream.deliverRetraction(sub(), "current"));
    EXPECT_TRUE(stream.deliverPurge(sub()));
    sub().receiver->itemsComplete();
    EXPECT_TRUE(recorder.take().empty());
    item(list({entry("A", 1)}));
    EXPECT_EQ((std::vector<std::string>{"~A"}), recorder.take());
}

TEST_F(HuddletListTest, ServerNameIsReportedWhenItDiffers) {
    item(list({}, "bridge1.example"));
    item(list({}, "bridge1.example"));
    // Not reported although it differs from "bridge1.example", because a name that is the
    // beginning of the stored one counts as equal. The four items therefore give two reports.
    item(list({}, "bridge1"));  // a leading part of the stored name
    item(list({}, "bridge2.example"));
    EXPECT_EQ((std::vector<std::string>{"from bridge1.example", "from bridge2.example"}),
              recorder.take());
    // After a disconnection the same name is reported again.
    sub().receiver->subscriptionEnded(3);
    item(list({}, "bridge2.example"));
    EXPECT_EQ((std::vector<std::string>{"from bridge2.example"}), recorder.take());
}

// Reason 4 makes no calls, and the next item gives ~A and -B, so both entries were still held.
// Reason 0 removes the remaining A at once, without waiting for an item.
TEST_F(HuddletListTest, AnOrderlyDisconnectEmptiesTheListAnyOtherKeepsIt) {
    item(list({entry("A", 1), entry("B", 2)}));
    recorder.take();
    sub().receiver->subscriptionEnded(4);
    EXPECT_TRUE(recorder.take().empty());
    item(list({entry("A", 1)}));
    EXPECT_EQ((std::vector<std::string>{"~A", "-B"}), recorder.take());
    sub().receiver->subscriptionEnded(0);
    EXPECT_EQ((std::vector<std::string>{"-A"}), recorder.take());
    // The registration survives for the next session.
    EXPECT_TRUE(sub().active());
}

// The cut item reports A but never reaches its end, so nothing is swept and A stays marked as
// seen. The next item names only B, yet A survives on that old mark, which the sweep uses up. The
// third item finds A unmarked and removes it.
TEST_F(HuddletListTest, EntriesMarkedByACutItemSurviveOneSweep) {
    item(list({entry("A", 1), entry("B", 2)}));
    recorder.take();
    std::string cutItem = list({entry("A", 1), entry("B", 2)});
    // The cut falls just before B's start tag, so the parser sees the whole of A and nothing of B.
    ASSERT_TRUE(deliverFrom(sub(), kOwn, cutItem, cutItem.find("<huddletListEntry name=\"B\"")));
    EXPECT_EQ((std::vector<std::string>{"~A"}), recorder.take());
    item(list({entry("B", 2)}));
    EXPECT_EQ((std::vector<std::string>{"~B"}), recorder.take());
    item(list({entry("B", 2)}));
    EXPECT_EQ((std::vector<std::string>{"~B", "-A"}), recorder.take());
}

TEST_F(HuddletListTest, AnItemEndingInsideAnEntryDoesNotConfuseTheNext) {
    // A payload that breaks off is ended by the stream without a parse abort.
    sub().receiver->itemStart(&sub(), kOwn, strlen(kOwn), nullptr, 0);
    // Parsed by hand because deliverFrom() ends a cut payload with parseAborted(), while this test
    // needs endDocument() after an unfinished one.
    Xml::XmlParser parser;
    parser.setClient(sub().receiver);
    std::string broken = list({entry("A", 1)});
    // Drops A's end tag and all that follows, so the entry is opened but never completed and must
    // not be reported.
    broken.resize(broken.find("</huddletListEntry>"));
    parser.parse(broken.data(), static_cast<int>(broken.size()), false);
    sub().receiver->endDocument();
    EXPECT_TRUE(recorder.take().empty());
    // A plain +B shows that nothing of the half-read A leaked into the next item.
    item(list({entry("B", 2)}));
    EXPECT_EQ((std::vector<std::string>{"+B"}), recorder.take());
}

TEST_F(HuddletListTest, EntryGettersFollowTheElement) {
    // Used as the branding GUID, "000000bb-0000-4000-8000-000000000000", which differs from all
    // three entry GUIDs.
    const std::string admin = guidText(0xbb);
    item(list({entry("Admin", 1, "member=\"true\" administrator=\"true\" pubsub=\"ps.example\"",
                     "<branding call_branding_id=\"" + admin + "\"/>"),
               entry("Plain", 2, "member=\"true\" message_board_enabled=\"false\""),
               entry("Granted", 3, "member=\"true\"",
                     "<permissions destroy=\"true\" delete_all_messages=\"true\"/>")}));
    recorder.take();
    // The admin flag also says whether the entry has a branding GUID. An administrator gets all
    // nine permissions. Without a permissions element the seventh and eighth are true by default
    // and the ninth is not written. With one, only what it grants is true, here the first and the
    // ninth.
    struct Expect {
        std::string name;
        bool admin;
        bool board;
        HuddletPermissions permissions;
    };
    // delete all messages starts true to show it is left alone without a
    // permissions element.
    const std::vector<Expect> expected = {
        {"Admin", true, true, {true, true, true, true, true, true, true, true, true}},
        {"Plain", false, false, {false, false, false, false, false, false, true, true, true}},
        {"Granted", false, true, {true, false, false, false, false, false, false, false, true}},
    };
    size_t index = 0;
    // The hook fires on the second, identical item, since the first only adds. Indexing by a
    // counter relies on changes being reported in document order.
    recorder.onChanged = [&](HuddletListEntryInterface* e) {
        const Expect& x = expected[index++];
        SCOPED_TRACE(x.name);
        HuddletPermissions p;
        // memcmp below compares the whole struct, so every byte needs a known value before
        // getPermissions() fills in its part.
        memset(&p, 0, sizeof p);
        p.deleteAllMessages = true;
        e->getPermissions(&p);
        EXPECT_EQ(0, memcmp(&x.permissions, &p, sizeof p));
        EXPECT_EQ(x.board, e->isMessageBoardEnabled());
        vn_guid g{};
        EXPECT_TRUE(e->getGuid(&g));
        // g still holds the entry's own GUID here, so the comparison below passes only if the call
        // really overwrote it.
        EXPECT_EQ(x.admin, e->getCallBrandingId(&g));
        if (x.admin) {
            EXPECT_EQ(admin, ServerListsTest::textOf(g));
        }
    };
    item(list({entry("Admin", 1, "member=\"true\" administrator=\"true\" pubsub=\"ps.example\"",
                     "<branding call_branding_id=\"" + admin + "\"/>"),
               entry("Plain", 2, "member=\"true\" message_board_enabled=\"false\""),
               entry("Granted", 3, "member=\"true\"",
                     "<permissions destroy=\"true\" delete_all_messages=\"true\"/>")}));
    // Without this check the test would pass even if the hook never ran.
    EXPECT_EQ(3u, index);
}

TEST_F(HuddletListTest, AnEntryWithoutPubsubServerHandsOutTheFallbackEachTime) {
    setFallbackPubsubServer("pubsub.fallback.test");
    std::vector<std::string> servers;
    std::string out;
    recorder.onChanged = [&](HuddletListEntryInterface* e) {
        char text[64];
        testing::internal::CaptureStdout();
        e->getPubsubServer(text, sizeof text);
        servers.push_back(text);
        // Eight bytes hold seven characters and the terminator, which leaves "pubsub.".
        e->getPubsubServer(text, 8);  // cut to 7 characters
        servers.push_back(text);
        out = testing::internal::GetCapturedStdout();
    };
    item(list({entry("A", 1)}));
    // The first item only adds A; this one changes it and so runs the hook.
    item(list({entry("A", 1)}));
    // The fallback is set for no particular list, so it is cleared here to keep it from reaching
    // other tests.
    setFallbackPubsubServer(nullptr);
    EXPECT_EQ((std::vector<std::string>{"pubsub.fallback.test", "pubsub."}), servers);
    EXPECT_EQ(
        "Unknown pubsub server; falling back to pubsub.fallback.test\n"
        "Unknown pubsub server; falling back to pubsub.fallback.test\n",
        out);
}

TEST_F(HuddletListTest, LowTrafficWithdrawsTheFeatureAndKeepsTheEntries) {
    item(list({entry("A", 1)}));
    recorder.take();
    huddlets->setLowTraffic(true);
    EXPECT_TRUE(stream.features().empty());
    // ~A rather than +A shows that the entry was kept, and that items are still read with low
    // traffic on.
    item(list({entry("A", 1)}));
    EXPECT_EQ((std::vector<std::string>{"~A"}), recorder.take());
    EXPECT_TRUE(sub().active());
    huddlets->setLowTraffic(false);
    EXPECT_EQ(1u, stream.features().size());
}

// The stream outlives the list, so the subscription can still be examined: it is inactive, no
// unsubscribe request was sent, and A goes without an entryRemoved call.
TEST_F(HuddletListTest, DestructionEndsTheRegistrationQuietly) {
    item(list({entry("A", 1)}));
    recorder.take();
    huddlets.reset();
    EXPECT_FALSE(sub().active());
    EXPECT_FALSE(sub().sentUnsubscribe);
    EXPECT_EQ(0u, stream.providerCount());
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(HuddletListTest, VerboseDumpsAfterAddingAndSweeping) {
    initialise(true);
    testing::internal::CaptureStdout();
    item(list({entry("A", 1)}));
    std::string out = testing::internal::GetCapturedStdout();
    // Switched off before the check, because the verbose setting would otherwise add dumps to the
    // output that later tests capture.
    initialise(false);
    const std::string dump = "=== Huddlet list ====================\nHuddlet 'A'\n\tGUID " +
                             guidText(1) + "\n========================================\n";
    // One dump follows the addition and one the sweep; they are identical because the sweep
    // removes nothing.
    EXPECT_EQ(dump + dump, out);
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore
