/*
 * Checks the publish-subscribe side of the stream from both ends: receivers that subscribe to a
 * node and get its items, and senders that create, fill and administer one. Receiver tests
 * register a recording handler, feed replies or events as XML, and compare the full list of calls,
 * so an extra or misplaced call fails as surely as a missing one. Replies are matched to requests
 * by the id read back from the stanza last sent. A registration may have requests still out when
 * it is dropped, and several tests settle these by a reply or a timeout scan before the handler
 * goes away.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

// Records every receiver call as one line.
struct Receiver : Xmpp::PubSubReceiverHandler {
    // Names come with a length and are cut to it. Namespace and attributes aren't recorded.
    void startElement(const char*, int, const char* name, int nameLength, const Xml::XmlAttribute*,
                      int) override {
        calls.push_back("start " + std::string(name, static_cast<size_t>(nameLength)));
    }
    // One line per call, so text handed over in two pieces would show up as two entries.
    void characters(const char* text, int length) override {
        calls.push_back("text " + std::string(text, static_cast<size_t>(length)));
    }
    void endElement(const char*, int, const char* name, int nameLength) override {
        calls.push_back("end " + std::string(name, static_cast<size_t>(nameLength)));
    }
    // Comes at the end of each item's content, not once per stanza; itemsComplete marks the end of
    // the whole reply.
    void endDocument() override { calls.push_back("done"); }
    void parseAborted() override { calls.push_back("aborted"); }
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from, size_t fromLength,
                   const char* id, size_t idLength) override {
        calls.push_back("item " + std::string(from, fromLength) + " " +
                        (id ? std::string(id, idLength) : "<none>"));
    }
    void itemsComplete() override { calls.push_back("complete"); }
    void subscriptionEnded(uint32_t reason) override {
        calls.push_back("ended " + std::to_string(reason));
    }
    void itemRetracted(Xmpp::PubSubReceiverRegistrationInterface*, const char* id,
                       size_t idLength) override {
        calls.push_back("retracted " + std::string(id, idLength));
    }
    void nodeRemoved(Xmpp::PubSubReceiverRegistrationInterface*) override {
        calls.push_back("purged");
    }
    std::vector<std::string> calls;
};

// Builds one event message for a node. The arguments are pasted in unescaped, so inner has to be
// well-formed XML.
std::string event(const std::string& node, const std::string& inner,
                  const std::string& from = "pubsub.example.com") {
    return "<message from='" + from +
           "' to='user@example.com/desk'>"
           "<event xmlns='http://jabber.org/protocol/pubsub#event'><items node='" +
           node + "'>" + inner + "</items></event></message>";
}

}  // namespace

TEST(PubSubReceiver, SubscribeSendsWhatTheMaximumAsks) {
    // With a server, 0 only subscribes, -1 subscribes and fetches without a limit, and 20
    // subscribes and fetches with max_items. Without a server there is no subscribe request, only
    // the fetch.
    struct Case {
        int32_t maximum;
        const char* server;
        std::vector<std::string> expected;
    } cases[] = {
        {0,
         "pubsub.example.com",
         {"<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><subscribe node=\"n/1\" "
          "jid=\"user@example.com/desk\"/></pubsub>"}},
        {-1, "pubsub.example.com", {"<subscribe node=\"n/1\"", "<items node=\"n/1\" /></pubsub>"}},
        {20, "pubsub.example.com", {"<subscribe", "<items node=\"n/1\" max_items=\"20\"/>"}},
        {20, nullptr, {"<items node=\"n/1\" max_items=\"20\"/>"}},
    };
    for (const Case& c : cases) {
        StreamFixture f;
        Receiver r;
        // Leaves only the stanzas of this subscription in the list, so its size can be compared
        // with the expected count.
        f.stream->net()->clear();
        auto* reg = f.stream->subscribePubSub(&r, "n/1", c.server, c.maximum);
        auto sent = f.stream->net()->sent();
        ASSERT_EQ(sent.size(), c.expected.size()) << c.maximum;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_NE(sent[i].find(c.expected[i]), std::string::npos) << sent[i];
            // attributeOf returns "<absent>" for a missing attribute; with no server the request
            // must carry no "to" at all.
            EXPECT_EQ(attributeOf(sent[i], "to"), c.server ? c.server : "<absent>");
        }
        f.stream->net()->clear();
        f.stream->unsubscribePubSub(reg, true);
        // Unsubscribing mirrors subscribing: where no subscribe request was sent, there is nothing
        // to take back and the stream stays silent.
        if (c.server) {
            EXPECT_NE(f.stream->net()->last().find("<unsubscribe node=\"n/1\""), std::string::npos);
        } else {
            EXPECT_EQ(f.stream->net()->count(), 0u);
        }
        // No reply was fed for these requests. Scanning with a later time lets them expire while r
        // is still alive.
        f.stream->timeoutScan(f.stream->fakeNow + 20000);
    }
}

TEST(PubSubReceiver, ItemsReplyDeliversEachItemThenComplete) {
    StreamFixture f;
    Receiver r;
    auto* reg = f.stream->subscribePubSub(&r, "n", "ps.example.com", -1);
    // With -1 two requests go out, the subscribe first, so the last one is the fetch whose id the
    // reply needs.
    std::string request = f.stream->net()->last();
    f.stream->feed("<iq type='result' id='" + attributeOf(request, "id") +
                   "' from='ps.example.com'><pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                   "<items node='n'><item id='i1'><a>x</a></item><item><b/></item></items>"
                   "</pubsub></iq>");
    // Each item is a small document of its own, from itemStart to "done". "complete" comes once,
    // after the last item.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"item ps.example.com i1", "start a", "text x",
                                                 "end a", "done", "item ps.example.com <none>",
                                                 "start b", "end b", "done", "complete"}));
    f.stream->unsubscribePubSub(reg, false);
}

TEST(PubSubReceiver, EventsReachOnlyTheExactNode) {
    StreamFixture f;
    Receiver r1, r2;
    auto* reg1 = f.stream->subscribePubSub(&r1, "node", nullptr, 0);
    // One name is a prefix of the other, so matching by prefix would send events to the wrong
    // receiver.
    auto* reg2 = f.stream->subscribePubSub(&r2, "node/sub", nullptr, 0);
    f.stream->feed(event("node", "<item id='7'><p>v</p></item><retract id='8'/>"));
    // "node/" lies between the two registered names and equals neither, so it must be dropped.
    f.stream->feed(event("node/", "<item id='9'><p/></item>"));
    f.stream->feed(event("unknown", "<item id='9'><p/></item>"));
    // One event holds a purge for a known node and one for an unknown node; the second must not
    // disturb the first or reach any receiver.
    f.stream->feed(
        "<message from='pubsub.example.com'><event "
        "xmlns='http://jabber.org/protocol/pubsub#event'><purge node='node/sub'/>"
        "<purge node='nobody'/></event></message>");
    EXPECT_EQ(r1.calls, (std::vector<std::string>{"item pubsub.example.com 7", "start p", "text v",
                                                  "end p", "done", "retracted 8"}));
    EXPECT_EQ(r2.calls, (std::vector<std::string>{"purged"}));
    f.stream->unsubscribePubSub(reg1, false);
    f.stream->unsubscribePubSub(reg2, false);
}

TEST(PubSubReceiver, UnsubscribingMidItemAbortsAndStopsCalls) {
    StreamFixture f;
    Receiver r;
    auto* reg = f.stream->subscribePubSub(&r, "n", nullptr, 0);
    // The feed stops inside the p element, so the registration is dropped while its item is half
    // read.
    f.stream->feed(
        "<message from='ps'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
        "<items node='n'><item id='1'><p>");
    f.stream->unsubscribePubSub(reg, false);
    // The stream still has to parse the rest of the stanza, but "more" must not reach the
    // receiver, whose last call is "aborted".
    f.stream->feed("more</p></item></items></event></message>");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"item ps 1", "start p", "aborted"}));
    EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);
}

TEST(PubSubReceiver, UnsubscribeWithItemsOutstandingFreesAfterTheReply) {
    StreamFixture f;
    Receiver r;
    auto* reg = f.stream->subscribePubSub(&r, "n", nullptr, 5);
    // Saved before unsubscribing, as it is needed to answer a request that outlives the
    // registration's use.
    std::string id = attributeOf(f.stream->net()->last(), "id");
    f.stream->unsubscribePubSub(reg, true);
    f.stream->feed("<iq type='result' id='" + id +
                   "'><pubsub "
                   "xmlns='http://jabber.org/protocol/pubsub'><items node='n'><item id='1'/>"
                   "</items></pubsub></iq>");
    // The late reply brings no calls, not even "complete". The request still has to be settled,
    // because the registration can't be freed while a reply to it may come.
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);  // and ASan sees no leak
}

TEST(PubSubReceiver, ResubscribesAfterReconnect) {
    StreamFixture f;
    Receiver r;
    auto* reg = f.stream->subscribePubSub(&r, "n", "ps.example.com", 1);
    f.stream->net()->clear();
    f.stream->reconnect();
    // The receiver hears once that its subscription ended, with reason 3, and then stays
    // registered without doing anything itself.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"ended 3"}));
    auto sent = f.stream->net()->sent();
    // Both requests are repeated with the original maximum, and the subscribe again goes before
    // the fetch.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("<subscribe node=\"n\""), std::string::npos);
    EXPECT_NE(sent[1].find("<items node=\"n\" max_items=\"1\"/>"), std::string::npos);
    // Neither the first requests nor the repeated ones were answered; the scan with a later time
    // clears them before the registration is dropped.
    f.stream->timeoutScan(f.stream->fakeNow + 100000);
    f.stream->unsubscribePubSub(reg, false);
}

TEST(PubSubReceiver, SubscriptionMadeWhileDownIsSentAtEstablishment) {
    // The false leaves the stream down until establish is called below.
    StreamFixture f(100, false);
    Receiver r;
    auto* reg = f.stream->subscribePubSub(&r, "n", "ps", 0);
    // While the stream is down the subscription is only remembered. Nothing is queued, and the
    // request is written when the stream comes up.
    EXPECT_EQ(f.stream->net()->count(), 0u);
    f.stream->establish();
    EXPECT_NE(f.stream->net()->last().find("<subscribe node=\"n\""), std::string::npos);
    f.stream->unsubscribePubSub(reg, false);
}

TEST(PubSubReceiver, NodeNamesAreEscaped) {
    StreamFixture f;
    Receiver r;
    auto* reg = f.stream->subscribePubSub(&r, "a\"><x/>", "ps", 0);
    // The quote would otherwise end the attribute, and the rest of the name would be read as
    // markup.
    EXPECT_NE(f.stream->net()->last().find("node=\"a&quot;&gt;&lt;x/&gt;\""), std::string::npos);
    f.stream->unsubscribePubSub(reg, false);
}

TEST(PubSubSender, CreatesWithTheConfigureForm) {
    StreamFixture f;
    Xmpp::PubSubNodeConfig config;
    // A maximum of 0 also turns persist_items off in the form below; the next test uses 5 and gets
    // persist_items 1.
    config.maximumItems = 0;
    auto* s = f.stream->createPubSubSender("ps", "node", &config, false, false);
    // Cuts off the opening iq tag, which ends at the first '>', so the comparison doesn't depend
    // on the request id.
    EXPECT_EQ(f.stream->net()->last().substr(f.stream->net()->last().find('>') + 1),
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><create node=\"node\"/>"
              "<configure><x xmlns=\"jabber:x:data\" type=\"submit\">"
              "<field var=\"FORM_TYPE\" type=\"hidden\"><value>"
              "http://jabber.org/protocol/pubsub#node_config</value></field>"
              "<field var=\"pubsub#access_model\"><value>open</value></field>"
              "<field var=\"pubsub#max_items\"><value>0</value></field>"
              "<field var=\"pubsub#persist_items\"><value>0</value></field>"
              "<field var=\"pubsub#purge_offline\"><value>0</value></field>"
              "<field var=\"pubsub#send_last_published_item\"><value>on_sub_and_presence"
              "</value></field><field var=\"pubsub#notify_retract\"><value>1</value></field>"
              "</x></configure></pubsub></iq>");
    s->release();
}

TEST(PubSubSender, ConflictOnCreateSendsTheConfiguration) {
    StreamFixture f;
    Xmpp::PubSubNodeConfig config;
    config.maximumItems = 5;
    auto* s = f.stream->createPubSubSender(nullptr, "node", &config, true, false);
    std::string id = attributeOf(f.stream->net()->last(), "id");
    // A conflict means that the node already exists. The sender then applies its settings through
    // a configure request in the owner namespace, sent from within this feed.
    f.stream->feed("<iq type='error' id='" + id +
                   "'><error type='cancel'><conflict "
                   "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    std::string configure = f.stream->net()->last();
    EXPECT_NE(configure.find("#owner\"><configure node=\"node\"><x xmlns=\"jabber:x:data\""),
              std::string::npos);
    EXPECT_NE(configure.find("<field var=\"pubsub#persist_items\"><value>1</value>"),
              std::string::npos);
    s->release();
}

TEST(PubSubSender, PublishRetractPurgeAndAffiliationTexts) {
    StreamFixture f;
    auto* s = f.stream->createPubSubSender("ps", "n", nullptr, false, false);
    // Looks only at the newest stanza, so it has to be called right after the action it checks.
    auto body = [&] {
        std::string t = f.stream->net()->last();
        return t.substr(t.find('>') + 1);
    };
    // The payload is sent as the XML it is, while the id is escaped as attribute text.
    ASSERT_TRUE(s->publishItem("<x/>", 4, "i&1"));
    EXPECT_EQ(body(),
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish node=\"n\">"
              "<item id=\"i&amp;1\"><x/></item></publish></pubsub></iq>");
    ASSERT_TRUE(s->retractItem("i1", true));
    EXPECT_EQ(body(),
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><retract node=\"n\" "
              "notify=\"true\"><item id=\"i1\"/></retract></pubsub></iq>");
    ASSERT_TRUE(s->purgeNode());
    EXPECT_EQ(body(),
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><purge "
              "node=\"n\" /></pubsub></iq>");
    // Two independent flags give four affiliations. With both off the entry is still sent, as
    // "none".
    struct {
        bool publish, member;
        const char* value;
    } rows[] = {{true, true, "publisher"},
                {true, false, "publish-only"},
                {false, true, "member"},
                {false, false, "none"}};
    for (auto& row : rows) {
        ASSERT_TRUE(s->setAffiliation("a@b", row.publish, row.member));
        EXPECT_EQ(body(), std::string("<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\">"
                                      "<affiliations node=\"n\"><affiliation jid=\"a@b\" "
                                      "affiliation=\"") +
                              row.value + "\"/></affiliations></pubsub></iq>");
    }
    size_t before = f.stream->net()->count();
    // Gives up the sender as well as the node, so no release follows. The count check shows that
    // exactly one stanza goes out for it.
    s->releaseAndDeleteNode();
    ASSERT_EQ(f.stream->net()->count(), before + 1);
    EXPECT_EQ(body(),
              "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><delete "
              "node=\"n\"/></pubsub></iq>");
}

TEST(PubSubReceiver, FetchesFromAnotherThreadWhileRepliesCompleteAreCountedExactly) {
    // The count of requests out is shared by the fetching thread and the
    // receive thread; a lost update would free the registration early or
    // never (ASan and the thread-sanitizer build check both).
    StreamFixture f;
    Receiver r;
    // A null server with maximum 0 asks for nothing, so the stanzas answered below are the
    // fetcher's own.
    auto* reg = f.stream->subscribePubSub(&r, "n", nullptr, 0);
    const size_t kFetches = 300;
    std::thread fetcher([&] {
        for (size_t i = 0; i < kFetches; ++i) EXPECT_TRUE(reg->fetchItems(1));
    });
    size_t answered = 0;
    // sent() gives a snapshot, and answered carries on from one snapshot to the next. Each request
    // is thus answered once, in the order sent, while later ones are still being made.
    while (answered < kFetches) {
        std::vector<std::string> sent = f.stream->net()->sent();
        for (; answered < sent.size(); ++answered)
            f.stream->feed("<iq type='result' id='" + attributeOf(sent[answered], "id") + "'/>");
        std::this_thread::yield();
    }
    fetcher.join();
    // After the join no fetch can add to the count, and each of the 300 has had its reply, so
    // anything but 0 is a miscount.
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
    f.stream->unsubscribePubSub(reg, false);
}
