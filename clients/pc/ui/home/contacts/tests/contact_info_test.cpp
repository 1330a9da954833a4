/*
 * Checks how the header and details of one contact pick, show and keep the address a call goes to,
 * and which buttons appear for which contact and permissions. The fixture lists contacts with
 * given addresses and holds a reference on each until tear-down, so they outlast the widgets built
 * on them. Model changes are made under a TreeLock and reach the widgets later through signals, so
 * the tests run until the signal arrives before they check. The save test also checks the gap
 * between change and signal.
 */
#include "clients/pc/ui/home/contacts/contact_info.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <cstring>
#include <vector>

#include "client_core/models/model_factories.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/chat_window/contact_chat_window.h"
#include "clients/pc/ui/home/contacts/contact_extra_info.h"
#include "clients/pc/ui/home/internal/home_screen_call_button.h"
#include "clients/pc/ui/home/internal/tests/home_test_support.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

namespace {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;
using Desko::Models::Testing::runUntil;
using Desko::Ui::ContactExtraInfo;
using Desko::Ui::ContactHeader;
using Desko::Ui::ContactMethodButton;

struct Method {
    uint32_t type;
    const char* label;
    const char* address;
};

// Sends a press without a release, so what the tests see must happen on the press itself.
// sendEvent() delivers it before returning and takes no ownership, so the event may live on the
// stack.
void press(QWidget* widget) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

class ContactInfoTest : public HomeTesting::HomeTest {
protected:
    // Gives back each reference under the owner makeContact() took it with, this, before the base
    // class tears down.
    void TearDown() override {
        for (Desko::Models::Contact* contact : held) contact->release(this, __FILE__, __LINE__);
        held.clear();
        HomeTest::TearDown();
    }

    // Lists the new contact and adds its addresses in the given order, all under one lock. Returns
    // null, with nothing held, if no adapter comes back. Callers don't release the result;
    // TearDown() does.
    Desko::Models::Contact* makeContact(const std::vector<Method>& methods) {
        Core::TreeLock tree(*user);
        Desko::Models::Contact* made = Desko::Models::contactAdapter(
            Core::getModelFactories()->newContact(user, Core::ContactCreation{}));
        if (!made) return nullptr;
        user->getContactList()->addContact(made);
        for (const Method& m : methods)
            made->addSourceMethod(m.label, m.type, Core::CONTACT_METHOD_SOURCE_NETWORK, m.address);
        tree.unlock();
        made->reference(this, __FILE__, __LINE__);
        held.push_back(made);
        return made;
    }

    // The user profile now allows (or refuses) creating calls and chatting.
    void allow(bool createCall, bool chat) {
        // Starts from the default permissions, overrides the two under test and waits for the
        // signal, whose spy is set up before the event is queued. A failed ASSERT leaves only this
        // function, not the calling test.
        Mc::UserProfile profile{};
        profile.defaultMissingPermissions();
        profile.canCreateCall = createCall;
        profile.canChat = chat;
        QSignalSpy received(Desko::Models::getModelEventHandler(),
                            &Desko::Models::ModelEventHandler::signalUserProfileReceived);
        {
            Core::TreeLock tree(*user);
            user->queueEvent(Core::UserModels::Event::userProfileReceived(profile));
        }
        ASSERT_TRUE(runUntil([&] { return received.count() == 1; }));
    }

    std::vector<Desko::Models::Contact*> held;
};

// A mail address does not count as callable, so beside the account address it brings no arrow, and
// neither does a lone phone number. The account address and a phone number make two.
TEST_F(ContactInfoTest, TheArrowOpensAMenuOnlyForTwoCallableAddresses) {
    const struct {
        std::vector<Method> methods;
        bool arrow;
    } cases[] = {
        {{{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"},
          {Core::CONTACT_METHOD_TYPE_MAILTO, "Work", "sam@mail.example.test"}},
         false},
        {{{Core::CONTACT_METHOD_TYPE_PHONE, "Work", "+1 555 0100"}}, false},
        {{{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"},
          {Core::CONTACT_METHOD_TYPE_PHONE, "Work", "+1 555 0100"}},
         true},
    };
    for (const auto& c : cases) {
        Desko::Models::Contact* contact = makeContact(c.methods);
        ContactHeader header(contact);
        // The header is never shown, so isVisible() would be false for its children. isVisibleTo()
        // tells whether the button would appear if the header did.
        EXPECT_EQ(c.arrow, header.arrowButton()->isVisibleTo(&header)) << c.methods.size();
        EXPECT_EQ(c.arrow, header.arrowButton()->menu() != nullptr);
        if (c.arrow) {
            EXPECT_EQ((QStringList{"sam@example.test", "+1 555 0100"}), header.menuTitles());
            EXPECT_EQ(QStringList{"sam@example.test"}, header.checkedMenuTitles());
        }
    }
}

// Three SIP addresses share a section. The first, a, takes the section's row; the others follow in
// reverse of the order they were added, c before b. The mail address comes after all of them
// though it was added between a and b, and the meeting address gets no button.
TEST_F(ContactInfoTest, TheDetailsListEachSectionsFirstAddressOnItsRowAndTheRestBelow) {
    Desko::Models::Contact* contact =
        makeContact({{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"},
                     {Core::CONTACT_METHOD_TYPE_SIP, "Work", "sip:a@example.test"},
                     {Core::CONTACT_METHOD_TYPE_MAILTO, "<i>Home</i>", "sam@mail.example.test"},
                     {Core::CONTACT_METHOD_TYPE_SIP, "Home", "sip:b@example.test"},
                     {Core::CONTACT_METHOD_TYPE_MEETING, "", "room@example.test"},
                     {Core::CONTACT_METHOD_TYPE_SIP, "Other", "sip:c@example.test"}});
    ContactExtraInfo details(contact);
    QStringList shown;
    for (ContactMethodButton* button : details.buttonsInOrder()) shown << button->text();
    EXPECT_EQ((QStringList{"sam@example.test", "sip:a@example.test", "sip:c@example.test",
                           "sip:b@example.test", "sam@mail.example.test"}),
              shown);
    // Starts false, so the test also fails if no label carries the text. Tags in a label must
    // appear as typed; by default QLabel would take them for rich text and show an italic Home.
    bool labelPlain = false;
    for (QLabel* label : details.findChildren<QLabel*>())
        if (label->text() == QStringLiteral("<i>Home</i>"))
            labelPlain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(labelPlain);
}

TEST_F(ContactInfoTest, PressingAnEmailAddressKeepsTheAddressToCall) {
    Desko::Models::Contact* contact =
        makeContact({{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"},
                     {Core::CONTACT_METHOD_TYPE_PHONE, "Work", "+1 555 0100"},
                     {Core::CONTACT_METHOD_TYPE_MAILTO, "Work", "sam@mail.example.test"}});
    ContactHeader header(contact);
    ASSERT_NE(nullptr, header.chosenMethod());
    const QList<ContactMethodButton*> buttons = header.extraInfo()->buttonsInOrder();
    ASSERT_EQ(3, buttons.size());
    press(buttons[2]);  // the e-mail address
    ASSERT_NE(nullptr, header.chosenMethod());
    EXPECT_EQ(Core::CONTACT_METHOD_TYPE_XMPP, header.chosenMethod()->type);
    EXPECT_EQ("sam@example.test", header.chosenMethod()->address);
    EXPECT_EQ(QStringLiteral("sam@example.test"), header.subLabel()->text());
    EXPECT_TRUE(buttons[0]->isChecked());
    // A callable address moves everything together: the sub-label, the checked menu entry and the
    // details' buttons, where the old one is unchecked.
    press(buttons[1]);  // the phone number
    EXPECT_EQ(QStringLiteral("+1 555 0100"), header.subLabel()->text());
    EXPECT_EQ(QStringList{"+1 555 0100"}, header.checkedMenuTitles());
    EXPECT_TRUE(buttons[1]->isChecked());
    EXPECT_FALSE(buttons[0]->isChecked());
}

// A save replaces (and frees) the contact's addresses other than its account
// address at once; the GUI hears of it later, when the service's answer
// comes. Meanwhile the header and its details hold their own copies; then
// the chosen address is found again by its type and address, or the
// preferred one takes its place.
TEST_F(ContactInfoTest, TheChosenAddressIsFoundAgainAfterASave) {
    // This address survives removeNonXmppMethods(), so the cases leave it out of saved and the
    // service's answer puts it first.
    const Method xmpp{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"};
    Desko::Models::Contact* contact =
        makeContact({xmpp,
                     {Core::CONTACT_METHOD_TYPE_PHONE, "Work", "+1 555 0100"},
                     {Core::CONTACT_METHOD_TYPE_PHONE, "Home", "+1 555 0199"}});
    ContactHeader header(contact);
    const QList<ContactMethodButton*> buttons = header.extraInfo()->buttonsInOrder();
    ASSERT_EQ(3, buttons.size());
    press(buttons[1]);
    ASSERT_NE(nullptr, header.chosenMethod());
    ASSERT_EQ("+1 555 0100", header.chosenMethod()->address);
    QSignalSpy changed(contact, &Desko::Models::Contact::signalInfoChanged);
    // The cases run in turn on the same contact and header: the second starts from the account
    // address, Mobile number and SIP address the first left.
    const struct {
        const char* name;
        std::vector<Method> saved;  // after the account address
        Method chosen;              // afterwards
        bool callableMeanwhile;     // the chosen address between save and answer
    } cases[] = {
        {"the number kept, its label changed",
         {{Core::CONTACT_METHOD_TYPE_PHONE, "Mobile", "+1 555 0100"},
          {Core::CONTACT_METHOD_TYPE_SIP, "Work", "sip:sam@example.test"}},
         {Core::CONTACT_METHOD_TYPE_PHONE, "Mobile", "+1 555 0100"},
         true},
        {"the number removed",
         {{Core::CONTACT_METHOD_TYPE_SIP, "Work", "sip:sam@example.test"}},
         xmpp,
         false},
    };
    // Presses the details' button of the number (chooses it).
    const auto pressNumber = [&header] {
        for (ContactMethodButton* button : header.extraInfo()->buttonsInOrder())
            if (button->text() == QStringLiteral("+1 555 0100")) press(button);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The editor's save: the old addresses go at once.
        contact->beginEdit();
        contact->removeNonXmppMethods();
        for (const Method& m : c.saved)
            contact->addMethod(m.label, m.type, Core::CONTACT_METHOD_SOURCE_NETWORK, m.address);
        contact->endEdit();
        // Before the GUI hears of it: what the header shows holds copies.
        Core::ContactMethod toCall;
        // In the first case the label went from Work to Mobile, yet the number is still callable,
        // since type and address decide. In the second the contact no longer has the number, so
        // methodToCall() returns false.
        EXPECT_EQ(c.callableMeanwhile, header.methodToCall(&toCall));
        header.callPressed(Desko::Models::CallParameters{});
        EXPECT_EQ("+1 555 0100", header.chosenMethod()->address);
        pressNumber();  // its button outlives the number
        // The service's answer.
        Mc::ContactEntry entry{};
        entry.guid.data1 = 7;
        std::vector<Method> listed{xmpp};
        listed.insert(listed.end(), c.saved.begin(), c.saved.end());
        for (const Method& m : listed) {
            // entry starts zeroed, so methodCount begins at 0 and each pass takes the next slot
            // and counts it. The zeros also end the strings: strncpy() may fill all but the last
            // byte.
            Mc::ContactMethodEntry& e = entry.details.methods[entry.details.methodCount++];
            ASSERT_TRUE(Core::contactMethodTypeToWire(
                static_cast<Core::CONTACT_METHOD_TYPE>(m.type), &e.type));
            strncpy(e.label, m.label, sizeof e.label - 1);
            strncpy(e.address, m.address, sizeof e.address - 1);
        }
        {
            Core::TreeLock tree(*user);
            contact->favouriteListEntryReceived(entry);
        }
        // The spy counts across both cases, so the wait is for growth beyond the present count,
        // not for a fixed number.
        const int before = changed.count();
        ASSERT_TRUE(runUntil([&] { return changed.count() > before; }));
        const Core::ContactMethod* chosen = header.chosenMethod();
        ASSERT_NE(nullptr, chosen);
        // In the first case the label must now read Mobile, so the header's copy was refreshed and
        // not merely kept. In the second the account address takes over.
        EXPECT_EQ(c.chosen.type, chosen->type);
        EXPECT_EQ(c.chosen.address, chosen->address);
        EXPECT_EQ(c.chosen.label, chosen->label);
        EXPECT_EQ(QString::fromUtf8(c.chosen.address), header.subLabel()->text());
        EXPECT_EQ(QStringList{QString::fromUtf8(c.chosen.address)}, header.checkedMenuTitles());
        QStringList checked;
        for (ContactMethodButton* button : header.extraInfo()->buttonsInOrder())
            if (button->isChecked()) checked << button->text();
        EXPECT_EQ(QStringList{QString::fromUtf8(c.chosen.address)}, checked);
        // A call now goes by the address as the contact has it now.
        ASSERT_TRUE(header.methodToCall(&toCall));
        EXPECT_EQ(c.chosen.type, toCall.type);
        EXPECT_EQ(c.chosen.address, toCall.address);
        header.callPressed(Desko::Models::CallParameters{});
        // After the second case no button shows the number and this presses nothing, so a case
        // added behind it would start with the account address chosen.
        pressNumber();  // chosen again for the next case
    }
}

TEST_F(ContactInfoTest, TheButtonsFollowWhoTheContactIsAndWhatTheUserMay) {
    Desko::Models::Contact* dora =
        makeContact({{Core::CONTACT_METHOD_TYPE_XMPP, "", "dora@x.test"}});
    Desko::Models::Contact* server = Desko::Models::contactAdapter(user->getServerContact());
    Desko::Models::Contact* own = Desko::Models::contactAdapter(user->getLocalContact());
    ASSERT_NE(nullptr, server);
    ASSERT_NE(nullptr, own);
    // The last two rows differ in mayCall alone: refusing calls hides the call button and leaves
    // info and edit. The user's own contact has no call button even with calls allowed.
    const struct {
        const char* name;
        Desko::Models::Contact* contact;
        bool mayCall;
        bool info, edit, call;
    } cases[] = {
        {"server", server, true, false, false, false},
        {"own", own, true, true, false, false},
        {"another", dora, true, true, true, true},
        {"another, no calls allowed", dora, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        allow(c.mayCall, true);
        ContactHeader header(c.contact);
        EXPECT_EQ(c.info, header.infoButton()->isVisibleTo(&header));
        EXPECT_EQ(c.edit, header.editButton()->isVisibleTo(&header));
        EXPECT_EQ(c.call, header.callButton()->isVisibleTo(&header));
    }
    // Not one of the user's contacts: the edit button adds it.
    ContactHeader header(dora);
    EXPECT_EQ(ContactHeader::tr("lan_contacts_button_add_contact"), header.editButton()->text());
    EXPECT_EQ(ContactHeader::tr("lan_contacts_add_to_local_contacts"),
              header.editButton()->toolTip());
}

TEST_F(ContactInfoTest, ThePaneShowsTheChatOnlyWhenTheUserMayChat) {
    Desko::Models::Contact* dora =
        makeContact({{Core::CONTACT_METHOD_TYPE_XMPP, "", "dora@x.test"}});
    for (bool chat : {true, false}) {
        // Calls stay allowed, so only the chat permission varies, and each pass builds its pane
        // after the change.
        allow(true, chat);
        Desko::Ui::ContactInfo pane(dora);
        EXPECT_EQ(QStringLiteral("HomeScreenInfoPane"), pane.objectName());
        EXPECT_EQ(dora, pane.contact());
        // findChildren() searches all levels below the pane, so the chat window is counted however
        // deep it is nested.
        EXPECT_EQ(chat ? 1 : 0, pane.findChildren<Desko::Ui::ContactChatWindow*>().size()) << chat;
        EXPECT_EQ(QStringLiteral("dora@x.test"), pane.header()->subLabel()->text());
    }
}

}  // namespace
