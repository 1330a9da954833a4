// Chat between a contact model and another user of the local prosody: the
// contact's sendMessage reaches the other user, whose reply reaches the
// contact's history through the contact handlers, filed under the sender's
// resource.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/contact_handlers.h"
#include "client_core/models/tests/model_twin.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/service_fixture.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace ClientCore::Models;
using namespace ClientCore::Models::Testing;
using XmppTest::TestClient;
using XmppTest::XmppService;

// Flattens each visited message into one string, "in " or "out " followed by the text, so that a
// single vector comparison checks direction, text and order together.
struct History : ContactMessageEnumerator {
    void visit(const ContactMessage& m) override {
        lines.push_back((m.incoming ? "in " : "out ") + m.text);
    }
    std::vector<std::string> lines;
};

TEST(ContactsChatInterop, MessagesGoBothWaysThroughTheContact) {
    XmppService service;
    ASSERT_TRUE(service.start()) << service.error();
    const std::string aliceJid = service.jid(1), bobJid = service.jid(2);
    TestClient alice, bob;
    for (auto* client : {&alice, &bob}) {
        // The loop variable is compared by address, so alice signs in as account 1 and bob as
        // account 2, matching the jids read above.
        const int user = client == &alice ? 1 : 2;
        client->configure(service.jid(user), service.password(user), "127.0.0.1",
                          static_cast<uint16_t>(service.port()));
        ASSERT_TRUE(client->signIn());
        (*client)->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        ASSERT_TRUE((*client)->sendPresenceStatus());
    }

    TwinHub& hub = TwinHub::instance();
    // The hub is one instance shared by the whole process, so it is reset before use and again at
    // the end to keep state from passing between tests.
    hub.reset();
    registerModelFactories(twinFactories());
    UserModelsParameters parameters;
    parameters.eventHandler = &hub;
    parameters.xmppClient = alice.client;
    UserModels* user = UserModels::create(parameters);
    ASSERT_NE(nullptr, user);
    hub.setUserModels(user);
    ContactHandlers handlers(user);
    ContactServices services;
    services.chat = alice.client;
    user->setContactServices(&services);
    // The handlers and the services are locals of this test, handed over by address. They are
    // detached again before the shutdown below.
    alice->setMessageEventHandler(&handlers);

    // The tree lock covers only the creation of the contact. It is released before the send and
    // the waits that follow.
    TreeLock tree(*user);
    Contact* contact = handlers.createContactWithMethod(CONTACT_METHOD_TYPE_XMPP, bobJid.data(),
                                                        bobJid.size(), 2, "Bob");
    tree.unlock();
    ASSERT_NE(nullptr, contact);
    // No conversation is named for this first message. The angle brackets and ampersand are
    // special in XML, so the body arrives intact only if it is escaped on the way out and
    // unescaped on arrival.
    ASSERT_TRUE(contact->sendMessage(nullptr, "hello <bob> & co"));
    ASSERT_TRUE(bob.events.waitFor([&] { return !bob.events.messages.empty(); }));
    EXPECT_EQ("hello <bob> & co", bob.events.messages[0].body);
    // A find result of 0 means the sender starts with alice's bare jid and a slash, so it carries
    // a resource whose value the test need not know.
    EXPECT_EQ(0u, bob.events.messages[0].from.find(aliceJid + "/"));

    const std::string aliceFull = bob.events.messages[0].from;
    const char reply[] = "hi alice";
    // The length leaves out the terminating NUL: the array has 9 bytes and 8 are sent.
    ASSERT_TRUE(bob->sendMessage(aliceFull.data(), aliceFull.size(), Xmpp::CHAT_TYPE_CHAT, reply,
                                 sizeof reply - 1));
    // The wait itself pumps the hub, since the reply is filed by work the hub runs. With a null
    // visitor the enumeration just yields its count, and 2 means the sent line plus the reply.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        hub.processAll();
        return contact->enumerateMessagesNewestFirst(nullptr) == 2;
    }));
    History history;
    contact->enumerateMessagesOldestFirst(&history);
    EXPECT_EQ((std::vector<std::string>{"out hello <bob> & co", "in hi alice"}), history.lines);
    std::vector<ConversationHandle*> conversations = contact->getConversations();
    ASSERT_EQ(1u, conversations.size());
    char bobResource[128];
    size_t n = bob->getResource(bobResource, sizeof bobResource);
    EXPECT_EQ(std::string(bobResource, n), conversations[0]->resource);

    // A reply in that conversation goes to bob's resource.
    ASSERT_TRUE(contact->sendMessage(conversations[0], "to your desk"));
    ASSERT_TRUE(bob.events.waitFor([&] { return bob.events.messages.size() == 2; }));
    EXPECT_EQ("to your desk", bob.events.messages[1].body);

    alice->setMessageEventHandler(nullptr);
    user->setContactServices(nullptr);
    user->shutDown();
    // Shutdown finishes through hub events, so the hub is pumped until it drops the model. The
    // limit of 100 rounds turns a shutdown that never completes into a failed expectation instead
    // of a hang.
    for (int round = 0; round < 100 && hub.userModels(); ++round) hub.processAll();
    EXPECT_EQ(nullptr, hub.userModels());
    hub.reset();
}

}  // namespace
