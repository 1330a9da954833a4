/*
 * Drives the contact editor the way a user does, by typing, clicking and leaving fields, and
 * checks the signals it emits, the methods left in the contact and what reaches the server. The
 * fixture puts a recording fake in place of the server's contact list and gives the user an
 * address of their own. makeContact builds the contacts, holds a reference until TearDown and
 * empties the record of what the set-up sent, so the counts in a case come from the editor alone.
 */
#include "clients/pc/ui/home/contacts/contact_editor.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>
#include <string>
#include <vector>

#include "client_core/models/model_factories.h"
#include "client_core/models/user_models.h"
#include "client_core/session_api/server_contact_list_interface.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/home/contacts/contact_line_editor.h"
#include "clients/pc/ui/home/contacts/contact_method_box.h"
#include "clients/pc/ui/home/contacts/row_label_widget.h"
#include "clients/pc/ui/home/internal/tests/home_test_support.h"

namespace {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;
using Desko::Models::Testing::runUntil;
using Desko::Models::Testing::settle;
using Desko::Ui::ContactEditor;
using Desko::Ui::ContactLineEditor;

// The server's contact list as the contacts reach it: records what is sent.
class FakeServerList : public ClientCore::VnControl::ContactListInterface {
public:
    void setServerAddress(const char*) override {}
    void setLowTraffic(bool) override {}
    bool addContact(const Mc::ContactDetails& details, ::Xmpp::IqResponseHandler*) override {
        added.push_back(details);
        return false;  // no answer comes
    }
    bool modifyContact(const Mc::ContactEntry& entry) override {
        modified.push_back(entry);
        return true;
    }
    bool removeContact(const vn_guid&) override {
        ++removed;
        return true;
    }
    std::vector<Mc::ContactDetails> added;
    std::vector<Mc::ContactEntry> modified;
    int removed = 0;
};

struct Method {
    uint32_t type;
    const char* label;
    const char* address;
};

class ContactEditorTest : public HomeTesting::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // QSignalSpy stores the arguments as QVariant and needs the pointer type registered under
        // the name the signal is declared with.
        qRegisterMetaType<Desko::Models::Contact*>("Models::Contact*");
        services.contactList = &server;
        user->setContactServices(&services);
        Core::TreeLock tree(*user);
        // The user's own address, which the address check later has to refuse as a duplicate.
        user->getLocalContact()->addSourceMethod("", Core::CONTACT_METHOD_TYPE_XMPP,
                                                 Core::CONTACT_METHOD_SOURCE_OWN_ACCOUNT,
                                                 "me@example.test");
    }
    void TearDown() override {
        // Detached before the contacts go, and while user is still there: services and server
        // belong to the fixture, and HomeTest::TearDown runs last.
        user->setContactServices(nullptr);
        for (Desko::Models::Contact* contact : held) contact->release(this, __FILE__, __LINE__);
        held.clear();
        HomeTest::TearDown();
    }

    // A contact with methods; saved: one of the user's contacts (on the
    // server's list and the contact list). Held until the case ends.
    Desko::Models::Contact* makeContact(const char* first, const std::vector<Method>& methods,
                                        bool saved) {
        Desko::Models::Contact* made = nullptr;
        {
            Core::TreeLock tree(*user);
            made = Desko::Models::contactAdapter(
                Core::getModelFactories()->newContact(user, Core::ContactCreation{}));
            if (!made) return nullptr;
            if (saved) {
                Mc::ContactEntry entry{};
                // Counts up from 1, so each saved contact of a case has its own id.
                entry.guid.data1 = static_cast<uint32_t>(++guids);
                made->favouriteListEntryReceived(entry);
                user->getContactList()->addContact(made);
            }
        }
        settle();
        made->reference(this, __FILE__, __LINE__);
        held.push_back(made);
        made->setNames(first, "", "");
        Core::TreeLock tree(*user);
        for (const Method& m : methods)
            made->addSourceMethod(m.label, m.type, Core::CONTACT_METHOD_SOURCE_NETWORK, m.address);
        tree.unlock();
        // Saving and naming a contact may already have sent something; the case starts from an
        // empty record.
        server.added.clear();
        server.modified.clear();
        server.removed = 0;
        return made;
    }

    static std::vector<Core::ContactMethod> methodsOf(Core::Contact* contact) {
        struct Collect : Core::ContactMethodEnumerator {
            void visit(const Core::ContactMethod& m) override { copies.push_back(m); }
            std::vector<Core::ContactMethod> copies;
        } collect;
        contact->enumerateMethods(&collect);
        return collect.copies;
    }

    // Key events go through the validator and raise textEdited, which setText would not; they add
    // to what the field holds at its cursor.
    static void type(QLineEdit* field, const char* text) {
        field->setFocus();
        QTest::keyClicks(field, QString::fromUtf8(text));
    }

    Core::ContactServices services;
    FakeServerList server;
    std::vector<Desko::Models::Contact*> held;
    int guids = 0;
};

TEST_F(ContactEditorTest, TheXmppAddressIsEscapedAndChecked) {
    // Sam is saved and so makes a duplicate; Dora exists but is not on the list, so her address
    // may still be used.
    makeContact("Sam", {{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"}}, true);
    makeContact("Dora", {{Core::CONTACT_METHOD_TYPE_XMPP, "", "dora@example.test"}}, false);
    // The first three fail for a resource, a missing node and a missing domain; the next two for
    // belonging to Sam and to the user. In the first good one the outer spaces are trimmed and the
    // inner one is written as \20, the XMPP escape for a space.
    const struct {
        const char* typed;
        const char* error;  // null: saved
        const char* savedJid;
    } cases[] = {
        {"lee@example.test/desk", "lan_contacts_method_xmpp_error_invalid", nullptr},
        {"example.test", "lan_contacts_method_xmpp_error_invalid", nullptr},
        {"lee@", "lan_contacts_method_xmpp_error_invalid", nullptr},
        {"sam@example.test", "lan_contacts_method_xmpp_error_duplicate", nullptr},
        {"me@example.test", "lan_contacts_method_xmpp_error_duplicate", nullptr},
        {"  lee smith@example.test ", nullptr, "lee\\20smith@example.test"},
        {"dora@example.test", nullptr, "dora@example.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ContactEditor editor(nullptr);
        QSignalSpy shown(&editor, &ContactEditor::showContact);
        type(editor.xmppField(), c.typed);
        ASSERT_TRUE(editor.saveButton()->isEnabled());
        editor.saveButton()->click();
        if (c.error) {
            EXPECT_EQ(0, shown.count());
            EXPECT_TRUE(editor.xmppErrorLabel()->isVisibleTo(&editor));
            EXPECT_EQ(ContactEditor::tr(c.error), editor.xmppErrorLabel()->text());
            EXPECT_EQ(QStringLiteral("duplicateContactEditField"),
                      editor.xmppField()->objectName());
            EXPECT_TRUE(server.added.empty());
            // The next keystroke drops the error; what was typed stays.
            type(editor.xmppField(), "x");
            EXPECT_FALSE(editor.xmppErrorLabel()->isVisibleTo(&editor));
            EXPECT_TRUE(editor.xmppField()->objectName().isEmpty());
            EXPECT_EQ(QString::fromUtf8(c.typed) + "x", editor.xmppField()->text());
        } else {
            ASSERT_EQ(1, shown.count());
            auto* saved = shown.at(0).at(0).value<Desko::Models::Contact*>();
            // Looked up by the escaped address, which shows that the model holds the wire form.
            EXPECT_EQ(user->findContactByJid(c.savedJid), saved);
            ASSERT_EQ(1u, server.added.size());
            EXPECT_STREQ(c.savedJid, server.added[0].methods[0].address);
            // The record spans the cases; emptied here, the next good case finds one entry again.
            server.added.clear();
        }
    }
}

// The markup in the label shows whether it is drawn as text or read as HTML; the second phone's
// label is one the box already offers.
TEST_F(ContactEditorTest, AStoredLabelTheBoxLacksIsAddedBeforeOtherAsPlainText) {
    Desko::Models::Contact* contact =
        makeContact("Sam",
                    {{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"},
                     {Core::CONTACT_METHOD_TYPE_PHONE, "<b>Desk</b>", "+1 555 0100"},
                     {Core::CONTACT_METHOD_TYPE_PHONE, "Work", "+1 555 0101"}},
                    true);
    ContactEditor editor(contact);
    const QList<ContactLineEditor*> phones = editor.rows(ContactEditor::KIND_PHONE);
    ASSERT_EQ(2, phones.size());
    Desko::Ui::ContactMethodBox* box = phones[0]->methodBox();
    const QString home = Desko::Ui::ContactMethodBox::tr("lan_contacts_label_home");
    const QString work = Desko::Ui::ContactMethodBox::tr("lan_contacts_label_work");
    const QString mobile = Desko::Ui::ContactMethodBox::tr("lan_contacts_label_mobile");
    const QString other = Desko::Ui::ContactMethodBox::tr("lan_contacts_label_other");
    const QString desk = QStringLiteral("<b>Desk</b>");
    // Four labels come from the mask, and the stored one goes in before the last.
    EXPECT_EQ((QStringList{home, work, mobile, desk, other}), box->labels());
    EXPECT_EQ(desk, box->label());
    EXPECT_EQ(desk, box->text());
    EXPECT_EQ(QStringList{desk}, box->checkedLabels());
    // Starts false, so the test also fails when no label carries the text at all.
    bool plain = false;
    for (QAction* action : box->labelMenu()->actions()) {
        auto* item = qobject_cast<QWidgetAction*>(action)->defaultWidget();
        for (QLabel* label : item->findChildren<QLabel*>())
            if (label->text() == desk) plain = label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(plain);
    // A label the box offers is chosen, not added.
    EXPECT_EQ((QStringList{home, work, mobile, other}), phones[1]->methodBox()->labels());
    EXPECT_EQ(QStringList{work}, phones[1]->methodBox()->checkedLabels());
    // The section title stands on the first row only.
    EXPECT_TRUE(editor.labelCell(phones[0])->first()->isVisibleTo(&editor));
    EXPECT_FALSE(editor.labelCell(phones[1])->first()->isVisibleTo(&editor));
    EXPECT_FALSE(
        editor.labelCell(editor.addLine(ContactEditor::KIND_PHONE))->first()->isVisibleTo(&editor));
    // A saved contact's account address is shown but cannot be edited.
    EXPECT_FALSE(editor.xmppField()->isEnabled());
    EXPECT_EQ(QStringLiteral("sam@example.test"), editor.xmppField()->text());
}

// Changes a name, a job title, an email and a phone number and expects the server to hear of it
// once. The contact's methods are given in another order than the form writes them, and the
// meeting address is gone after saving.
TEST_F(ContactEditorTest, SavingWritesTheFormInOneUpdate) {
    Desko::Models::Contact* contact =
        makeContact("Sam",
                    {{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"},
                     {Core::CONTACT_METHOD_TYPE_SIP, "Work", "sip:sam@pbx.example.test"},
                     {Core::CONTACT_METHOD_TYPE_MEETING, "", "room@example.test"},
                     {Core::CONTACT_METHOD_TYPE_PHONE, "Home", "+1 555 0100"}},
                    true);
    ContactEditor editor(contact);
    QSignalSpy shown(&editor, &ContactEditor::showContact);
    editor.nameField(0)->setText(QStringLiteral("Samuel"));
    editor.nameField(3)->setText(QString(200, QChar(0x00e9)));  // é: two bytes each
    // The first keystroke makes the row; the cursor moves into it.
    type(editor.addLine(ContactEditor::KIND_EMAIL)->lineEdit(), "s");
    ASSERT_EQ(1, editor.rows(ContactEditor::KIND_EMAIL).size());
    ContactLineEditor* email = editor.rows(ContactEditor::KIND_EMAIL)[0];
    // With the cursor in the new row, the rest of the address is typed behind the "s".
    EXPECT_EQ(email->lineEdit(), editor.focusWidget());
    type(email->lineEdit(), "am@mail.example.test");
    EXPECT_EQ(QStringLiteral("sam@mail.example.test"), email->lineEdit()->text());
    EXPECT_TRUE(editor.addLine(ContactEditor::KIND_EMAIL)->lineEdit()->text().isEmpty());
    // Letters never reach a phone row.
    type(editor.rows(ContactEditor::KIND_PHONE)[0]->lineEdit(), "x9");
    editor.saveButton()->click();

    EXPECT_EQ(0u, server.added.size());
    ASSERT_EQ(1u, server.modified.size());
    EXPECT_STREQ("Samuel", server.modified[0].details.first);
    const std::string job = server.modified[0].details.jobTitle;
    // 126 bytes are 63 whole characters of two bytes; a cut at 127 would leave half of the 64th.
    EXPECT_EQ(126u, job.size()) << "cut between characters";
    const std::vector<Core::ContactMethod> saved = methodsOf(contact);
    // In the order saved: the account address, the phone, the email, then SIP. The meeting address
    // is dropped, and the email has the label Home though none was picked for it.
    const Method expected[] = {
        {Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"},
        {Core::CONTACT_METHOD_TYPE_PHONE, "Home", "+1 555 01009"},
        {Core::CONTACT_METHOD_TYPE_MAILTO, "Home", "sam@mail.example.test"},
        {Core::CONTACT_METHOD_TYPE_SIP, "Work", "sip:sam@pbx.example.test"},
    };
    ASSERT_EQ(4u, saved.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].type, saved[i].type) << i;
        EXPECT_EQ(expected[i].address, saved[i].address) << i;
        EXPECT_EQ(expected[i].label, saved[i].label) << i;
    }
    ASSERT_EQ(1, shown.count());
    EXPECT_EQ(contact, shown.at(0).at(0).value<Desko::Models::Contact*>());
    // The editor lets go of its contact; ContactsScreen would otherwise take it as still showing
    // that contact and keep it.
    EXPECT_EQ(nullptr, editor.contact());
}

TEST_F(ContactEditorTest, RowsComeAndGoAsTheyAreTypedAndEmptied) {
    ContactEditor editor(nullptr);
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    ContactLineEditor* add = editor.addLine(ContactEditor::KIND_SIP);
    // Typing in the adding line makes a row, so doing it twice makes two.
    type(add->lineEdit(), "s");
    ASSERT_EQ(1, editor.rows(ContactEditor::KIND_SIP).size());
    type(add->lineEdit(), "t");
    // A copy of the list taken before any removal, so rows[1] below still means the second row.
    const QList<ContactLineEditor*> rows = editor.rows(ContactEditor::KIND_SIP);
    ASSERT_EQ(2, rows.size());
    EXPECT_TRUE(editor.saveButton()->isEnabled());
    EXPECT_TRUE(editor.labelCell(rows[0])->first()->isVisibleTo(&editor));
    EXPECT_FALSE(editor.labelCell(rows[1])->first()->isVisibleTo(&editor));
    // clear() raises no textEdited, and editingFinished comes from leaving the field or pressing
    // Return, so the test emits it to have the blank row removed.
    rows[0]->lineEdit()->clear();
    emit rows[0]->lineEdit()->editingFinished();
    ASSERT_EQ(1, editor.rows(ContactEditor::KIND_SIP).size());
    // The title moves to the row that is now first, and back to the adding line once no row is
    // left.
    EXPECT_TRUE(editor.labelCell(rows[1])->first()->isVisibleTo(&editor));
    rows[1]->lineEdit()->clear();
    emit rows[1]->lineEdit()->editingFinished();
    EXPECT_TRUE(editor.rows(ContactEditor::KIND_SIP).isEmpty());
    EXPECT_TRUE(editor.labelCell(add)->first()->isVisibleTo(&editor));
    EXPECT_FALSE(editor.saveButton()->isEnabled());
}

TEST_F(ContactEditorTest, ALostConnectionDropsTheEdits) {
    Desko::Ui::UiEventCannon::create();
    Desko::Models::Contact* contact =
        makeContact("Sam", {{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"}}, true);
    ContactEditor editor(contact);
    QSignalSpy shown(&editor, &ContactEditor::showContact);
    editor.nameField(0)->setText(QStringLiteral("Samuel"));
    Desko::Ui::UiEventCannon::postXmppDisconnected(::Xmpp::DISCONNECT_ORDERLY);
    // The event is posted and arrives through the event loop, so the test waits for the signal.
    ASSERT_TRUE(runUntil([&] { return shown.count() == 1; }));
    EXPECT_EQ(contact, shown.at(0).at(0).value<Desko::Models::Contact*>());
    EXPECT_EQ("Sam", contact->getFirstName());
    EXPECT_TRUE(server.modified.empty());
}

TEST_F(ContactEditorTest, DeletingAsksFirstAndThenRemovesTheContact) {
    Desko::Models::Contact* contact =
        makeContact("Sam", {{Core::CONTACT_METHOD_TYPE_XMPP, "", "sam@example.test"}}, true);
    // Refuses first and agrees second: the contact has to survive the first pass to be deleted in
    // the second.
    for (const char* answer : {"greyButton", "redButton"}) {
        SCOPED_TRACE(answer);
        ContactEditor editor(contact);
        QSignalSpy shown(&editor, &ContactEditor::showContact);
        QString title;
        // deletePressed() blocks in a modal box until it is answered, so the answer is queued
        // beforehand and runs in the box's own event loop.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            // Without a box the title stays empty and the comparison below fails.
            if (!box) return;
            title = box->windowTitle();
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->objectName() == QLatin1String(answer)) button->click();
        });
        editor.deletePressed();
        // Without a last name: no space after the first.
        EXPECT_EQ(ContactEditor::tr("lan_contacts_delete_contact_title").arg(QStringLiteral("Sam")),
                  title);
        const bool deleted = QLatin1String(answer) == QLatin1String("redButton");
        // The count runs on over both passes: 0 after the first, 1 after the second.
        EXPECT_EQ(deleted ? 1 : 0, server.removed);
        ASSERT_EQ(deleted ? 1 : 0, shown.count());
        if (deleted) {
            // Null, as there is no contact left to show; ContactsScreen puts up a blank pane for
            // it.
            EXPECT_EQ(nullptr, shown.at(0).at(0).value<Desko::Models::Contact*>());
        }
    }
}

// A name and a phone number are enough to save; the XMPP field stays empty and adds no method, so
// the phone is the one method sent.
TEST_F(ContactEditorTest, ANewContactWithoutAnAccountAddressIsSavedToo) {
    ContactEditor editor(nullptr);
    QSignalSpy shown(&editor, &ContactEditor::showContact);
    type(editor.nameField(0), "Pat");
    type(editor.addLine(ContactEditor::KIND_PHONE)->lineEdit(), "5");
    editor.saveButton()->click();
    ASSERT_EQ(1, shown.count());
    EXPECT_NE(nullptr, shown.at(0).at(0).value<Desko::Models::Contact*>());
    ASSERT_EQ(1u, server.added.size());
    EXPECT_STREQ("Pat", server.added[0].first);
    ASSERT_EQ(1, server.added[0].methodCount);
    EXPECT_STREQ("5", server.added[0].methods[0].address);
}

}  // namespace
