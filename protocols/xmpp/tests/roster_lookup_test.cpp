/*
 * Feeds server XML into a test stream and checks both directions: the callbacks a roster or
 * component lookup makes, written down as strings, and the stanzas the stream sends. Event lists
 * are compared whole, so a missing, extra or reordered callback fails a test. A reply has to carry
 * the id of the request it answers, so it is built after that request went out. Rosters are
 * released with destroy(), while a lookup is deleted by its own completion callback or, if it
 * never started, by the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "protocols/xmpp/component_lookup.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

// Flattens the callbacks into one list so that their order relative to each other can be checked,
// not just their number.
struct RosterEvents : Xmpp::RosterEventHandler {
    // "item jid subscription", and " name" after it for a named item.
    void itemReceived(const char* jid, size_t jidLength, const char* name, size_t nameLength,
                      uint32_t subscription, const char* const* groups,
                      uint32_t groupCount) override {
        // Groups are not passed on: the first roster test feeds an item with a group element, and
        // the callback must still get null and 0.
        EXPECT_EQ(groups, nullptr);
        EXPECT_EQ(groupCount, 0u);
        // Strings are built from pointer and length, so no terminator is assumed. With a
        // nameLength of 0 the name pointer is not read and no trailing space is added.
        calls.push_back("item " + std::string(jid, jidLength) + " " + std::to_string(subscription) +
                        (nameLength ? " " + std::string(name, nameLength) : std::string()));
    }
    void subscriptionPending(const char* jid, size_t jidLength) override {
        calls.push_back("pending " + std::string(jid, jidLength));
    }
    void rosterComplete() override { calls.push_back("complete"); }
    void rosterRequested() override { calls.push_back("requested"); }
    void connectionDown(uint32_t reason) override {
        calls.push_back("down " + std::to_string(reason));
    }
    std::vector<std::string> calls;
};

// Owns the lookup once the test has stored it in the lookup field. That must happen before
// start(), because completion deletes through this field.
struct LookupEvents : Xmpp::ComponentLookupResponseHandler {
    void componentFound(const char* jid, size_t jidLength) override {
        calls.push_back("found " + std::string(jid, jidLength));
    }
    void lookupComplete() override {
        calls.push_back("complete");
        delete lookup;  // allowed from inside
        // Nulling the pointer lets a test see that completion ran, and turns a repeated completion
        // into a second "complete" in the list instead of a double delete.
        lookup = nullptr;
    }
    void requestFailed() override { calls.push_back("failed"); }
    std::vector<std::string> calls;
    Xmpp::ComponentLookupInterface* lookup = nullptr;
};

// The items feature is what makes a lookup go on to a second query for the item list. The
// server/im identity is reported when there are no filters, but does not match the conference/text
// filter used below.
const char kServerInfo[] =
    "<query xmlns='http://jabber.org/protocol/disco#info'>"
    "<identity category='server' type='im' name='s'/>"
    "<feature var='http://jabber.org/protocol/disco#items'/></query>";

// Answers the request sent last, since the id is taken from the newest stanza. Call it before
// anything else is sent; with two queries open it can answer just the later one.
std::string reply(TestStream* s, const std::string& from, const std::string& payload) {
    return "<iq type='result' id='" + attributeOf(s->net()->last(), "id") + "' from='" + from +
           "'>" + payload + "</iq>";
}

}  // namespace

TEST(Roster, FetchesAtEstablishmentAndReportsTheResult) {
    RosterEvents events;
    StreamFixture f(100, false);
    // Creating the roster on a stream that is not yet up is allowed: the request waits for
    // establish().
    Xmpp::RosterInterface* roster = Xmpp::createRoster(f.stream, &events);
    EXPECT_TRUE(events.calls.empty());  // down: nothing sent
    f.stream->establish();
    std::string get = f.stream->net()->last();
    EXPECT_NE(get.find("type=\"get\"><query xmlns=\"jabber:iq:roster\"/></iq>"), std::string::npos);
    // attributeOf gives "<absent>" for a missing attribute, so the request must go out without a
    // 'to'.
    EXPECT_EQ(attributeOf(get, "to"), "<absent>");
    f.stream->feed(reply(f.stream, "user@example.com",
                         "<query xmlns='jabber:iq:roster'>"
                         "<item jid='a@b' subscription='both'><group>g</group></item>"
                         "<item jid='c@d' subscription='from'/>"
                         "<item jid='e@f' subscription='none' ask='subscribe'/>"
                         "<item subscription='to'/></query>"));
    // "both" maps to 3 and "to" to 1. The "from" contact c@d is left out, and the one with
    // ask='subscribe' becomes a pending event instead of an item. The item without a jid is still
    // reported, with an empty jid, hence the two spaces in "item  1".
    EXPECT_EQ(events.calls, (std::vector<std::string>{"requested", "item a@b 3", "pending e@f",
                                                      "item  1", "complete"}));
    events.calls.clear();
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"down 3"}));
    // Losing the connection does not release the roster; its creator still has to.
    roster->destroy();
}

TEST(Roster, PushesFromOwnAccountAreReportedAndAcknowledged) {
    RosterEvents events;
    StreamFixture f;
    Xmpp::RosterInterface* roster = Xmpp::createRoster(f.stream, &events);
    // On an established stream the roster is requested at creation. Clearing drops what that
    // recorded, so the list holds the push events alone.
    events.calls.clear();
    // A push counts as the account's own when it has no 'from' at all or when 'from' is the
    // account's bare address.
    const char* froms[] = {"", " from='user@example.com'"};
    for (const char* from : froms) {
        f.stream->feed(std::string("<iq type='set' id='push1'") + from +
                       "><query xmlns='jabber:iq:roster'><item jid='x@y' subscription='remove'/>"
                       "<item jid='z@y' subscription='from'/></query></iq>");
        // The acknowledgement repeats the id of the push and has no 'to'.
        EXPECT_EQ(f.stream->net()->last(), "<iq id=\"push1\" type=\"result\"/>");
    }
    // One entry per round: the removal is reported as subscription 0, while z@y with "from" is
    // skipped, though its push is acknowledged all the same.
    EXPECT_EQ(events.calls, (std::vector<std::string>{"item x@y 0", "item x@y 0"}));
    roster->destroy();
}

// The item's name attribute comes with it, decoded; an item without one, or
// with an empty one, has no name. A removal carries the name it was sent with.
TEST(Roster, ItemsCarryTheirNames) {
    struct Case {
        const char* item;
        const char* expected;
    };
    // The second case also puts name before jid, so attribute order must not matter, and expects
    // the entities decoded: "J&amp;J" arrives as "J&J".
    const Case cases[] = {
        {"<item jid='bob@example.test' name='Bob Marley' subscription='both'/>",
         "item bob@example.test 3 Bob Marley"},
        {"<item name='J&amp;J &lt;Sales&gt;' jid='jj@example.test' subscription='to'/>",
         "item jj@example.test 1 J&J <Sales>"},
        {"<item jid='dan@example.test' name='' subscription='both'/>", "item dan@example.test 3"},
        {"<item jid='eve@example.test' subscription='both'><group>g</group></item>",
         "item eve@example.test 3"},
        {"<item jid='bob@example.test' name='Bob Marley' subscription='remove'/>",
         "item bob@example.test 0 Bob Marley"},
    };
    for (const Case& c : cases) {
        RosterEvents events;
        // A fresh stream and roster for each case, so no name can carry over from the item before.
        StreamFixture f;
        Xmpp::RosterInterface* roster = Xmpp::createRoster(f.stream, &events);
        events.calls.clear();
        f.stream->feed(std::string("<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>") +
                       c.item + "</query></iq>");
        EXPECT_EQ(events.calls, (std::vector<std::string>{c.expected})) << c.item;
        roster->destroy();
    }
}

TEST(Roster, PushFromAnotherEntityIsIgnored) {
    RosterEvents events;
    StreamFixture f;
    Xmpp::RosterInterface* roster = Xmpp::createRoster(f.stream, &events);
    events.calls.clear();
    // The count shows that the foreign push gets no answer either, neither a result nor an error.
    size_t before = f.stream->net()->count();
    testing::internal::CaptureStdout();
    f.stream->feed(
        "<iq type='set' id='evil' from='mallory@example.com/x'><query "
        "xmlns='jabber:iq:roster'><item jid='x@y' subscription='both'/></query></iq>");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(events.calls.empty());
    EXPECT_EQ(f.stream->net()->count(), before);
    roster->destroy();
}

TEST(Roster, SetAndRemoveEscapeAndResultsCauseNothing) {
    RosterEvents events;
    StreamFixture f;
    Xmpp::RosterInterface* roster = Xmpp::createRoster(f.stream, &events);
    events.calls.clear();
    // An empty name leaves the attribute out instead of writing name="", and zero groups allow a
    // null array.
    ASSERT_TRUE(roster->setItem("a@b", "", nullptr, 0));
    std::string set = f.stream->net()->last();
    EXPECT_NE(set.find("<query xmlns=\"jabber:iq:roster\"><item jid=\"a@b\" /></query>"),
              std::string::npos);
    const char* groups[] = {"g<1>", "g2"};
    // Covers the three places where text is escaped: a quote inside the jid attribute, an
    // ampersand in the name, and angle brackets in a group's text.
    ASSERT_TRUE(roster->setItem("a\"b@c", "N&M", groups, 2));
    EXPECT_NE(f.stream->net()->last().find(
                  "<item jid=\"a&quot;b@c\" name=\"N&amp;M\" ><group>g&lt;1&gt;</group>"
                  "<group>g2</group></item></query>"),
              std::string::npos);
    size_t before = f.stream->net()->count();
    // This bare result answers the second setItem, the newest request; the first one stays
    // unanswered.
    f.stream->feed(reply(f.stream, "", ""));
    ASSERT_TRUE(roster->removeItem("x@y"));
    EXPECT_NE(f.stream->net()->last().find("<item jid=\"x@y\" subscription=\"remove\" /></query>"),
              std::string::npos);
    f.stream->feed(reply(f.stream, "", ""));
    EXPECT_TRUE(events.calls.empty());
    // One more stanza than before, the removal itself: neither result made the roster send or
    // report anything.
    EXPECT_EQ(f.stream->net()->count(), before + 1);
    roster->destroy();
}

TEST(ComponentLookup, ServerWithThreeItemsAndNoFilters) {
    LookupEvents events;
    StreamFixture f;
    // Three null filters accept everything, so the items can be reported straight from the list
    // without a query to each.
    events.lookup = f.stream->startComponentLookup(&events, nullptr, nullptr, nullptr);
    ASSERT_TRUE(events.lookup->start());
    EXPECT_EQ(attributeOf(f.stream->net()->last(), "to"), "example.com");
    f.stream->feed(reply(f.stream, "example.com", kServerInfo));
    EXPECT_NE(f.stream->net()->last().find("disco#items"), std::string::npos);
    f.stream->feed(reply(f.stream, "example.com",
                         "<query xmlns='http://jabber.org/protocol/disco#items'><item jid='a.x'/>"
                         "<item jid='b.x'/><item jid='c.x'/></query>"));
    // The server comes first because its own info reply is handled before the item list is
    // requested.
    EXPECT_EQ(events.calls, (std::vector<std::string>{"found example.com", "found a.x", "found b.x",
                                                      "found c.x", "complete"}));
}

// An item's query answered by an error without an error element, or by an
// error reply the stream cuts off, fails that query: the lookup still ends.
TEST(ComponentLookup, BareOrCutErrorRepliesStillEndTheLookup) {
    const bool cuts[] = {false, true};
    for (bool cut : cuts) {
        LookupEvents events;
        StreamFixture f;
        // With filters set, a.x has to be asked for its identity before it can be reported. That
        // query is the one that fails here.
        events.lookup = f.stream->startComponentLookup(&events, "conference", "text", nullptr);
        ASSERT_TRUE(events.lookup->start());
        f.stream->feed(reply(f.stream, "example.com", kServerInfo));
        f.stream->feed(reply(f.stream, "example.com",
                             "<query xmlns='http://jabber.org/protocol/disco#items'>"
                             "<item jid='a.x'/></query>"));
        const std::string id = attributeOf(f.stream->net()->last(), "id");
        const std::string error = "<iq type='error' id='" + id + "' from='a.x'>";
        if (cut) {
            f.stream->feed(error + "<error type='cancel'>");
            // The reply is still open at this point, so the closing transport is what ends the
            // query and with it the lookup.
            f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
        } else {
            f.stream->feed(error + "</iq>");
        }
        // Neither the server nor a.x is found: the server does not match the filters, and a.x
        // never gave an identity.
        EXPECT_EQ(events.calls, (std::vector<std::string>{"complete"})) << cut;
        EXPECT_EQ(events.lookup, nullptr);
    }
}

TEST(ComponentLookup, ServerWithoutItemsFeature) {
    LookupEvents events;
    StreamFixture f;
    events.lookup = f.stream->startComponentLookup(&events, nullptr, nullptr, nullptr);
    ASSERT_TRUE(events.lookup->start());
    f.stream->feed(reply(f.stream, "example.com",
                         "<query xmlns='http://jabber.org/protocol/disco#info'>"
                         "<identity category='server' type='im'/></query>"));
    // Without the items feature the lookup stops after the first reply, having reported the server
    // itself.
    EXPECT_EQ(events.calls, (std::vector<std::string>{"found example.com", "complete"}));
}

TEST(ComponentLookup, FiltersAskEachItemAndReportOnlyMatches) {
    LookupEvents events;
    StreamFixture f;
    events.lookup = f.stream->startComponentLookup(&events, "conference", "text", nullptr);
    ASSERT_TRUE(events.lookup->start());
    f.stream->feed(reply(f.stream, "example.com", kServerInfo));
    f.stream->feed(reply(f.stream, "example.com",
                         "<query xmlns='http://jabber.org/protocol/disco#items'><item jid='a.x'/>"
                         "<item jid='b.x'/></query>"));
    // Both item queries are open at once, so reply() cannot be used for the first. The ids are
    // read from the last two stanzas, a.x's before b.x's.
    auto sent = f.stream->net()->sent();
    std::string idA = attributeOf(sent[sent.size() - 2], "id");
    std::string idB = attributeOf(sent[sent.size() - 1], "id");
    // Category matches but type does not, so a.x must be left out: both filters have to hold on an
    // identity.
    f.stream->feed("<iq type='result' id='" + idA +
                   "' from='a.x'><query "
                   "xmlns='http://jabber.org/protocol/disco#info'><identity category='conference' "
                   "type='audio'/></query></iq>");
    f.stream->feed("<iq type='result' id='" + idB +
                   "' from='b.x'><query "
                   "xmlns='http://jabber.org/protocol/disco#info'><identity category='conference' "
                   "type='text'/></query></iq>");
    // "complete" comes last, after the answer of b.x, so the first answer must not end the lookup
    // while the other query is open.
    EXPECT_EQ(events.calls, (std::vector<std::string>{"found b.x", "complete"}));
}

TEST(ComponentLookup, TimedOutDomainQueryEndsWithoutComponents) {
    LookupEvents events;
    StreamFixture f;
    events.lookup = f.stream->startComponentLookup(&events, nullptr, nullptr, nullptr);
    ASSERT_TRUE(events.lookup->start());
    // Passes a later time to the scan instead of waiting. The expired query ends in "complete",
    // not "failed".
    f.stream->timeoutScan(f.stream->fakeNow + 15001);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"complete"}));
}

TEST(ComponentLookup, DisconnectMidItemsEndsTheLookup) {
    LookupEvents events;
    StreamFixture f;
    events.lookup = f.stream->startComponentLookup(&events, nullptr, nullptr, nullptr);
    ASSERT_TRUE(events.lookup->start());
    f.stream->feed(reply(f.stream, "example.com", kServerInfo));
    std::string partial = reply(f.stream, "example.com",
                                "<query xmlns='http://jabber.org/protocol/disco#items'>"
                                "<item jid='a.x'/>");
    // An unfinished stanza is not an error, so feed() still returns true and waits for more.
    EXPECT_TRUE(f.stream->feed(partial.substr(0, partial.size() - 5)));  // no "</iq>"
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    // Items are reported as they are parsed, so a.x survives the cut and is not taken back.
    EXPECT_EQ(events.calls,
              (std::vector<std::string>{"found example.com", "found a.x", "complete"}));
}

TEST(ComponentLookup, StartFailsWhileDown) {
    LookupEvents events;
    StreamFixture f(10, false);
    Xmpp::ComponentLookupInterface* lookup =
        f.stream->startComponentLookup(&events, nullptr, nullptr, nullptr);
    // A failed start is told by the return value alone. No callback runs, so the test must delete
    // the lookup itself.
    EXPECT_FALSE(lookup->start());
    delete lookup;
    EXPECT_TRUE(events.calls.empty());
}

TEST(Roster, DestroyWhileItsReplyCompletesOnTheReceiveThreadFreesItOnce) {
    // destroy() and the reply's completion each drop one reference; run
    // together they must not both free the roster (ASan checks).
    for (int round = 0; round < 50; ++round) {
        RosterEvents events;
        StreamFixture f(100, true);
        Xmpp::RosterInterface* roster = Xmpp::createRoster(f.stream, &events);
        // Built before the thread starts, because it reads the request's id from the sent stanzas,
        // which must not happen while the stream is in use on the other thread.
        std::string answer =
            reply(f.stream, "user@example.com", "<query xmlns='jabber:iq:roster'/>");
        std::atomic<bool> go{false};
        // The receiver spins on the flag so that feed() and destroy() begin as close together as
        // possible. Which comes first varies, hence the many rounds.
        std::thread receiver([&] {
            while (!go.load()) std::this_thread::yield();
            f.stream->feed(answer);
        });
        go = true;
        roster->destroy();
        // Join before looking at the stream and before the fixture and events go out of scope, as
        // feed() may still be using them.
        receiver.join();
        // Whichever side wins, the roster's request must be gone from the stream.
        EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
    }
}
