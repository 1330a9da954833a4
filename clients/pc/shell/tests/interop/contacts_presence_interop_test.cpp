// The program's session layer against the local service: a contact the user
// adds to the roster comes online, turns busy and goes offline in the
// models as the other user's presence changes, through the roster and
// presence path the program wires (no stand-in between the stream and the
// contact handlers).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_core/models/contact.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/session_api/roster_list_interface.h"
#include "client_core/xmpp/tests/interop/session_interop_fixture.h"
#include "clients/pc/shell/session_layer.h"

namespace ContactsPresenceInteropTest {

using ClientCore::Models::Contact;
using ClientCore::Models::PRESENCE_STATUS;
using ClientCore::Models::UserModels;

// The service counts users from 1 in this order: alice is user 1, bob is user 2.
const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" },
             { "name": "bob", "display": "Bob Builder" } ]
})";

// Two clients take part: the fixture's own, on which the program's session services and models are
// built, and a second one that plays the other user.
class ContactsPresenceInterop : public SessionInteropTest::SessionInteropFixture {
protected:
    // The factories are registered and the services made before the models, because create
    // receives the services through its parameters. The hub learns of the models only once they
    // exist, and then works off what their creation queued.
    void makeProgramModels() {
        hub().reset();
        hub().takeErrors();
        ClientCore::Models::registerModelFactories(ClientCore::Models::Testing::twinFactories());
        services = std::make_unique<Desko::ProgramSessionServices>(client.client);
        ClientCore::Models::UserModelsParameters parameters;
        parameters.eventHandler = &hub();
        parameters.services = services.get();
        parameters.xmppClient = client.client;
        user = UserModels::create(parameters);
        ASSERT_NE(nullptr, user);
        hub().setUserModels(user);
        hub().processAll();
    }
    void signInOther() {
        other.configure(service.userJid(2), service.password(2), "127.0.0.1", service.clientPort());
        ASSERT_TRUE(other.signIn());
    }
    void announce(Xmpp::PresenceShow show) {
        other->setPresenceStatus(show, "");
        ASSERT_TRUE(other->sendPresenceStatus());
    }
    // Answers null while the models do not hold the contact yet, which reaches takes as a reason
    // to keep waiting.
    Contact* contactOf(const std::string& jid) {
        ClientCore::Models::TreeLock tree(*user);
        ClientCore::Models::ContactHandlers handlers(user);
        return handlers.findContactByMethod(ClientCore::Models::CONTACT_METHOD_TYPE_XMPP,
                                            jid.data(), jid.size());
    }
    // The presence the interface sees once the contact's events are popped.
    bool reaches(Contact** contact, const std::string& jid, PRESENCE_STATUS presence) {
        // The contact is looked up until it first appears and then kept in the caller's pointer,
        // so later calls watch the same object.
        return pump([&] {
            if (!*contact) *contact = contactOf(jid);
            return *contact && (*contact)->getPresence() == presence;
        });
    }
    void TearDown() override {
        // The second client leaves before the fixture's teardown, as it is connected to the
        // fixture's service.
        other.signOut();
        SessionInteropTest::SessionInteropFixture::TearDown();
    }

    XmppTest::TestClient other;
};

TEST_F(ContactsPresenceInterop, ARosterContactFollowsTheOtherUsersPresence) {
    ASSERT_TRUE(startService(kScenario));
    ASSERT_TRUE(signIn());
    makeProgramModels();
    // An XMPP server sends contacts' presence only to a client that has announced its own, so this
    // comes before the other user's.
    client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    ASSERT_TRUE(client->sendPresenceStatus());
    signInOther();
    announce(Xmpp::SHOW_AVAILABLE);

    const std::string bob = service.userJid(2), alice = service.userJid(1);
    ClientCore::Xmpp::RosterListInterface* roster = nullptr;
    // The roster list is reached through the models' contact services, so the test waits until
    // both are there.
    ASSERT_TRUE(pump([&] {
        ClientCore::Models::TreeLock tree(*user);
        const ClientCore::Models::ContactServices* contacts = user->getContactServices();
        roster = contacts ? contacts->rosterList : nullptr;
        return roster != nullptr;
    }));
    ASSERT_TRUE(roster->addToRoster(bob.c_str(), "Bob"));
    // The approval below answers this request, so it must have arrived first.
    ASSERT_TRUE(other.events.waitFor([&] {
        for (const std::string& from : other.events.subscriptionRequests)
            if (from == alice) return true;
        return false;
    }));
    // Without the approval the server would not pass bob's presence on to alice.
    ASSERT_TRUE(other->sendPresenceSubscribed(alice.data(), alice.size(), nullptr, 0, true));

    // Each of the other user's presences, as the contact shows it.
    struct Step {
        Xmpp::PresenceShow show;
        PRESENCE_STATUS presence;
    } steps[] = {
        {Xmpp::SHOW_AVAILABLE, ClientCore::Models::PRESENCE_STATUS_ONLINE},
        {Xmpp::SHOW_DND, ClientCore::Models::PRESENCE_STATUS_BUSY},
        {Xmpp::SHOW_AWAY, ClientCore::Models::PRESENCE_STATUS_ONLINE},
    };
    Contact* contact = nullptr;
    // The order matters: busy stands between the two online steps, so the away step must bring a
    // real change and cannot pass on the state left by the first.
    for (const Step& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.show));
        announce(step.show);
        // On failure the message shows the presence last seen, or -1 when the contact never
        // appeared.
        ASSERT_TRUE(reaches(&contact, bob, step.presence))
            << (contact ? static_cast<int>(contact->getPresence()) : -1);
    }
    ClientCore::Models::TreeLock tree(*user);
    EXPECT_TRUE(contact->onRosterLocked());
    // Released by hand, since the lock would otherwise last to the end of the test, through the
    // sign-out and the wait below.
    tree.unlock();

    // Signed out: offline.
    ASSERT_TRUE(other.signOut());
    // The pointer is already set, so no new lookup is made: the same contact must turn offline.
    EXPECT_TRUE(reaches(&contact, bob, ClientCore::Models::PRESENCE_STATUS_OFFLINE));
}

}  // namespace ContactsPresenceInteropTest
