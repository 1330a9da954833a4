#include "clients/pc/ui/home/contacts/contact_info.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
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

class ContactInfoTest : public HomeTesting::HomeTest {
protected:
    void TearDown() override {
        for (Desko::Models::Contact* contact : held) contact->release(this, __FILE__, __LINE__);
        held.clear();
        HomeTest::TearDown();
    }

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
        EXPECT_EQ(c.arrow, header.arrowButton()->isVisibleTo(&header)) << c.methods.size();
        EXPECT_EQ(c.arrow, header.arrowButton()->menu() != nullptr);
        if (c.arrow) {
            EXPECT_EQ((QStringList{"sam@example.test", "+1 555 0100"}), header.menuTitles());
            EXPECT_EQ(QStringList{"sam@example.test"}, header.checkedMenuTitles());
        }
    }
}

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
    const Core::ContactMethod* before = header.chosenMethod();
    ASSERT_NE(nullptr, before);
    const QList<ContactMethodButton*> buttons = header.extraInfo()->buttonsInOrder();
    ASSERT_EQ(3, buttons.size());
    auto press = [](QWidget* widget) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    };
    press(buttons[2]);  // the e-mail address
    EXPECT_EQ(before, header.chosenMethod());
    EXPECT_EQ(QStringLiteral("sam@example.test"), header.subLabel()->text());
    EXPECT_TRUE(buttons[0]->isChecked());
    press(buttons[1]);  // the phone number
    EXPECT_EQ(QStringLiteral("+1 555 0100"), header.subLabel()->text());
    EXPECT_EQ(QStringList{"+1 555 0100"}, header.checkedMenuTitles());
    EXPECT_TRUE(buttons[1]->isChecked());
    EXPECT_FALSE(buttons[0]->isChecked());
}

TEST_F(ContactInfoTest, TheButtonsFollowWhoTheContactIsAndWhatTheUserMay) {
    Desko::Models::Contact* dora =
        makeContact({{Core::CONTACT_METHOD_TYPE_XMPP, "", "dora@x.test"}});
    Desko::Models::Contact* server = Desko::Models::contactAdapter(user->getServerContact());
    Desko::Models::Contact* own = Desko::Models::contactAdapter(user->getLocalContact());
    ASSERT_NE(nullptr, server);
    ASSERT_NE(nullptr, own);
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
        allow(true, chat);
        Desko::Ui::ContactInfo pane(dora);
        EXPECT_EQ(QStringLiteral("HomeScreenInfoPane"), pane.objectName());
        EXPECT_EQ(dora, pane.contact());
        EXPECT_EQ(chat ? 1 : 0, pane.findChildren<Desko::Ui::ContactChatWindow*>().size()) << chat;
        EXPECT_EQ(QStringLiteral("dora@x.test"), pane.header()->subLabel()->text());
    }
}

}  // namespace
