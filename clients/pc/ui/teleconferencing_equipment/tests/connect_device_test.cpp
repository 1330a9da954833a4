// The connect-device panel over the program's user models: the options by
// permission, the drop-down's records, the sidebar's device pages and the
// screen selection. With DESKO_SCREENSHOT_DIR set, pictures of both forms
// and of a connecting device list are kept there.
#include "clients/pc/ui/teleconferencing_equipment/connect_device.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidgetAction>
#include <cstdlib>
#include <memory>

#include "client_core/branding/branding.h"
#include "client_core/models/local_video_source.h"
#include "clients/pc/models/local_video_source.h"
#include "clients/pc/ui/call/share_menu.h"
#include "clients/pc/ui/style_sheet.h"
#include "clients/pc/ui/teleconferencing_equipment/tests/equipment_test_support.h"

namespace {

using Desko::Models::CallParameters;
using Desko::Ui::ConnectDevice;
using Desko::Ui::ConnectDeviceBody;
using Desko::Ui::ConnectDeviceTopPanel;
using EquipmentTesting::runUntil;
namespace Core = ClientCore::Models;

// The parts of CallParameters these tests compare. Pointers are compared by identity, so an
// expected record must name the very same adapter or source object.
struct Record {
    Desko::Models::Resource* endpoint;
    bool shareScreen;
    Desko::Models::LocalVideoSource* source;
    bool operator==(const Record& o) const {
        return endpoint == o.endpoint && shareScreen == o.shareScreen && source == o.source;
    }
};

// Does nothing unless the folder is set. Otherwise the widget keeps the style sheet given to it
// here for the rest of its test.
void keepPicture(QWidget* widget, const char* name) {
    const char* folder = std::getenv("DESKO_SCREENSHOT_DIR");
    if (!folder) return;
    widget->setStyleSheet(
        Desko::Ui::applicationStyleSheet(ClientCore::Branding::BrandingOptions()));
    // A widget that was never shown has no settled size. The larger of the two hints is taken in
    // each direction: 240 by 300 with a minimum of 260 by 200 gives 260 by 300.
    widget->resize(widget->sizeHint().expandedTo(widget->minimumSizeHint()));
    widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
}

// Adds to the equipment fixture a log of the choices a panel hands back and a way to put a window
// among the sources to share.
class ConnectDeviceTest : public EquipmentTesting::EquipmentTest {
protected:
    // Without a display the desktop has neither monitors nor windows.
    static void SetUpTestSuite() {
        // Has to come before the base set-up, so that whatever starts there already finds the
        // variable gone. The base function is static and hidden by this one, hence the explicit
        // call.
        unsetenv("DISPLAY");
        EquipmentTesting::EquipmentTest::SetUpTestSuite();
    }

    // A template because the drop-down panel and the sidebar body each declare their own
    // resourceChosen. The lambda refers to the fixture, so a recorded panel must not outlive it;
    // the tests keep theirs as locals.
    template <class Panel>
    void record(Panel* panel) {
        QObject::connect(panel, &Panel::resourceChosen, [this](CallParameters p) {
            chosen.push_back({p.endpoint, p.shareScreen, p.localVideoSource});
        });
    }

    // A window of the desktop, listed as a source to share.
    Desko::Models::LocalVideoSource* window(uintptr_t handle, const char* title) {
        ClientCore::Os::WindowRecord entry = {};
        // Cuts a long title to the record's buffer and always terminates it.
        std::snprintf(entry.title, sizeof entry.title, "%s", title);
        entry.window = handle;
        {
            // The lock ends with this block, before the wait below, which takes it anew for each
            // look at the list.
            Core::TreeLock tree(*user);
            user->getLocalVideoSourceList()->windowShown(entry);
        }
        Desko::Models::LocalVideoSource* found = nullptr;
        // The source need not be listed at once, so the list is polled for the handle. If it never
        // turns up the result is null, which callers have to check.
        runUntil([&] {
            Core::TreeLock tree(*user);
            Core::LocalVideoSourceList* list = user->getLocalVideoSourceList();
            for (uint32_t i = 0; i < list->sourceCount(); ++i)
                if (list->sourceAt(i)->getWindow() == handle)
                    found = dynamic_cast<Desko::Models::LocalVideoSource*>(list->sourceAt(i));
            return found != nullptr;
        });
        return found;
    }

    // Choices in the order they arrived. googletest builds a new fixture for each test, so it
    // starts empty; tests with several steps clear it in between.
    std::vector<Record> chosen;
};

TEST_F(ConnectDeviceTest, PermissionsDecideTheOptions) {
    // The first three flags are what is granted and whether a call is running; the last three are
    // the expected video row, phone row and announced availability.
    struct Case {
        bool externalDevices, phones, call;
        bool videoRow, phoneRow, available;
    };
    // Phones alone open nothing; the phone row needs external devices as well. The case with a
    // call comes last because the call is not ended again, and it shows that a call alone makes an
    // option available.
    const Case cases[] = {
        {false, true, false, false, false, false}, {false, false, false, false, false, false},
        {true, false, false, true, false, true},   {true, true, false, true, true, true},
        {false, true, true, false, false, true},
    };
    ConnectDeviceBody sidebar(false, true, false);
    ConnectDeviceTopPanel dropDown(true, false);
    std::vector<bool> available;
    QObject::connect(&sidebar, &ConnectDeviceBody::anyOptionsAvailable,
                     [&](bool any) { available.push_back(any); });
    for (const Case& c : cases) {
        // Names the failing case by its inputs: the first one reads 010.
        SCOPED_TRACE(std::to_string(c.externalDevices) + std::to_string(c.phones) +
                     std::to_string(c.call));
        if (c.call) {
            ASSERT_NE(activeCall(), nullptr);
        }
        // Emptied after the call has been set up, so that only what permit causes is judged. The
        // last value counts, however many are announced.
        available.clear();
        permit(c.externalDevices, c.phones);
        ASSERT_FALSE(available.empty());
        EXPECT_EQ(available.back(), c.available);
        // Both forms must agree on these rows. isHidden is asked rather than isVisible because
        // neither widget is ever shown on screen.
        for (ConnectDeviceBody* body : {&sidebar, dropDown.body()}) {
            EXPECT_EQ(!body->optionRow(1)->isHidden(), c.videoRow);
            EXPECT_EQ(!body->optionRow(2)->isHidden(), c.phoneRow);
            EXPECT_FALSE(body->optionRow(0)->isHidden());
        }
        // The share row: in the sidebar only during a call; always in the drop-down.
        EXPECT_EQ(!sidebar.optionRow(3)->isHidden(), c.call);
        EXPECT_FALSE(dropDown.body()->optionRow(3)->isHidden());
    }
    // The same option is worded differently in the two forms: the drop-down was built with sharing
    // allowed, the sidebar without it.
    EXPECT_EQ(sidebar.optionRow(3)->text(), QStringLiteral("View the shared screen only"));
    EXPECT_EQ(dropDown.body()->optionRow(3)->text(), QStringLiteral("Share my screen only"));
    // This computer is the option selected from the start, and the changes of permission above
    // have not moved the selection.
    EXPECT_TRUE(sidebar.optionRow(0)->isChecked());
    EXPECT_FALSE(sidebar.optionRow(3)->isChecked());
}

// The drop-down only reports choices. The first half covers a panel that may not share, the second
// one that may.
TEST_F(ConnectDeviceTest, TheDropDownHandsBackItsChoices) {
    ConnectDeviceTopPanel viewing(false, false);
    record(&viewing);
    int triggered = 0;
    QObject::connect(&viewing, &ConnectDeviceTopPanel::trigger, [&] { ++triggered; });
    viewing.body()->optionSelected(ConnectDeviceBody::OPTION_THIS_COMPUTER);
    QTest::mouseClick(viewing.body()->optionRow(ConnectDeviceBody::OPTION_SHARE), Qt::LeftButton);
    // The first record comes from choosing this computer, the second from the share row. Without
    // permission to share, that row is a final choice and carries no source.
    EXPECT_EQ(chosen, (std::vector<Record>{{nullptr, false, nullptr}, {nullptr, true, nullptr}}));
    // One trigger for each choice.
    EXPECT_EQ(triggered, 2);
    keepPicture(&viewing, "connect-device-drop-down.png");

    // Sharing allowed: option 3 opens the share page, whose row is the choice.
    chosen.clear();
    ConnectDeviceTopPanel sharing(true, false);
    record(&sharing);
    // Only the left button selects an option, so the panel must still be on its first page.
    QTest::mouseClick(sharing.body()->optionRow(ConnectDeviceBody::OPTION_SHARE), Qt::RightButton);
    EXPECT_EQ(sharing.body()->currentPage(), ConnectDeviceBody::PAGE_OPTIONS);
    sharing.body()->optionSelected(ConnectDeviceBody::OPTION_SHARE);
    EXPECT_EQ(sharing.body()->currentPage(), ConnectDeviceBody::PAGE_SHARE);
    // Opening the share page is not a choice yet; one is reported when a source is clicked.
    EXPECT_TRUE(chosen.empty());
    Desko::Models::LocalVideoSource* slides = window(41, "slides");
    ASSERT_NE(slides, nullptr);
    Desko::Ui::ShareMenuEntry* row = nullptr;
    // The assignment inside the condition is intended: it fetches the row and ends the wait once
    // the pointer is not null.
    ASSERT_TRUE(runUntil([&] { return (row = sharing.body()->sharePage()->entryFor(slides)); }));
    // The row has had no layout, and mouseClick aims at the middle of the widget's rectangle, so
    // it is given a real size first.
    row->resize(200, 44);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<Record>{{nullptr, true, slides}}));
    // The source is handed back with the choice and not presented by the panel itself.
    EXPECT_EQ(Desko::Models::getPresentedLocalSource(), nullptr);
}

TEST_F(ConnectDeviceTest, TheDevicesOnlyFormHandsBackAPickedDevice) {
    Core::Resource* room = device(1, "sip:room@example.test", 1);
    // The byte 0xff never occurs in valid UTF-8. The escape ends at the @ sign, which is no
    // hexadecimal digit.
    Core::Resource* phone = device(2, "sip:desk\xff@example.test", 0);
    ASSERT_TRUE(room && phone);
    ConnectDeviceTopPanel panel(false, true);
    record(&panel);
    ConnectDeviceBody* body = panel.body();
    // This form has no separate entries or pages for video systems and phones: a single list holds
    // both kinds.
    EXPECT_EQ(body->optionRow(1), nullptr);
    EXPECT_EQ(body->optionRow(2), nullptr);
    EXPECT_EQ(body->devicePage(1), nullptr);
    ASSERT_NE(body->devicesList(), nullptr);
    // Both devices are listed, and the phone is expected first although it was created second,
    // because rows stand in sorted order and not in order of arrival.
    ASSERT_EQ(body->devicesList()->rows().size(), 2u);
    // A bad byte of a name shows as a replacement character.
    EXPECT_TRUE(body->devicesList()->rows()[0]->displayText().contains(QChar(0xfffd)));
    keepPicture(&panel, "connect-device-devices-only.png");
    // The second row, which is the room.
    Desko::Ui::DeviceListEntry* row = body->devicesList()->rows()[1];
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<Record>{{row->device(), false, nullptr}}));
    EXPECT_TRUE(account.log.empty());  // nothing made active
    // The list stays whole: a device arriving now is shown too.
    Core::Resource* hall = device(3, "sip:hall@example.test", 2);
    ASSERT_NE(hall, nullptr);
    Desko::Ui::DeviceListEntry* added = nullptr;
    ASSERT_TRUE(runUntil([&] {
        return (added = body->devicesList()->entryFor(Desko::Models::resourceAdapter(hall)));
    }));
    // A list with a connect button hides its rows after a pick. This form has to keep them, both
    // the old ones and the one that arrived after the click.
    EXPECT_FALSE(added->isHidden());
    for (Desko::Ui::DeviceListEntry* each : body->devicesList()->rows())
        EXPECT_FALSE(each->isHidden());
}

// In contrast to the drop-down, a pick in the sidebar goes to the account as the new active
// endpoint and is not reported through resourceChosen.
TEST_F(ConnectDeviceTest, ASidebarPickMakesTheEndpointActiveAndShowsItsPage) {
    permit(true, true);
    Core::Resource* room = device(1, "sip:room@example.test", 1);
    Core::Resource* phone = device(2, "sip:desk@example.test", 0);
    ASSERT_TRUE(room && phone);
    ConnectDeviceBody body(false, true, false);
    record(&body);
    QPushButton* back = body.titleWidget()->backButton();
    ASSERT_NE(back, nullptr);
    keepPicture(&body, "connect-device-sidebar.png");
    // Clicking the option opens its page. The back button appears there and disappears again on
    // the options page.
    QTest::mouseClick(body.optionRow(1), Qt::LeftButton);
    EXPECT_EQ(body.currentPage(), ConnectDeviceBody::PAGE_VIDEO_SYSTEMS);
    EXPECT_EQ(body.titleWidget()->title(), QStringLiteral("Video system"));
    EXPECT_FALSE(back->isHidden());
    back->click();
    EXPECT_EQ(body.currentPage(), ConnectDeviceBody::PAGE_OPTIONS);
    EXPECT_TRUE(back->isHidden());
    body.optionSelected(ConnectDeviceBody::OPTION_VIDEO_SYSTEM);
    Desko::Ui::DevicesList* list = body.devicePage(1)->devicesList();
    // Only the room is on this page: the phone has no screens and belongs to the other one.
    ASSERT_EQ(list->rows().size(), 1u);
    QTest::mouseClick(list->rows()[0], Qt::LeftButton);
    EXPECT_EQ(account.log, std::vector<std::string>{"publish 101"});
    EXPECT_TRUE(chosen.empty());

    // The account reports the phone active: its page, no back button.
    reportActiveEndpoint(phone);
    // The page follows the endpoint's type, even though the video systems page was open and the
    // phone was not picked there. An active endpoint also takes away the way back.
    EXPECT_EQ(body.currentPage(), ConnectDeviceBody::PAGE_PHONES);
    EXPECT_TRUE(back->isHidden());
    // Going straight from one active endpoint to another switches the page too, with no clearing
    // in between.
    reportActiveEndpoint(room);
    EXPECT_EQ(body.currentPage(), ConnectDeviceBody::PAGE_VIDEO_SYSTEMS);
    EXPECT_TRUE(back->isHidden());
    keepPicture(&body, "devices-list-connecting.png");
    EXPECT_TRUE(chosen.empty());
    // The endpoint cleared: this computer again.
    reportActiveEndpoint(nullptr);
    // The same record that choosing this computer gives, and the only one reported in the whole
    // test.
    EXPECT_EQ(chosen, (std::vector<Record>{{nullptr, false, nullptr}}));
    EXPECT_FALSE(back->isHidden());  // still on a device page
}

TEST_F(ConnectDeviceTest, TheScreenSelectionSendsOneModifyForANewChoice) {
    permit(true, true);
    Core::Resource* room = device(1, "sip:room@example.test", 1);
    ASSERT_NE(room, nullptr);
    // The test needs a running call, since the screen choice is sent as a change to it.
    ASSERT_NE(activeCall(), nullptr);
    ConnectDeviceBody body(false, true, false);
    ConnectDevice* page = body.devicePage(1);
    reportActiveEndpoint(room);
    // Being active is not enough: the screen page and the disconnect row appear only once the
    // device is connected.
    EXPECT_EQ(page->currentPage(), ConnectDevice::PAGE_LIST);  // not connected yet
    EXPECT_TRUE(page->disconnectWidget()->isHidden());
    // The fixture's helper, not QObject::connect.
    connect(1);
    // The page changes once the event loop has delivered the new status, so it is waited for.
    ASSERT_TRUE(runUntil([&] { return page->currentPage() == ConnectDevice::PAGE_SCREENS; }));
    EXPECT_FALSE(page->disconnectWidget()->isHidden());
    EXPECT_EQ(page->disconnectWidget()->label()->text(), QStringLiteral("sip:room@example.test"));
    Desko::Ui::ScreenSelectionWidget* screens = page->screenSelection();
    // The room was created with one screen, and the selection starts from that.
    EXPECT_TRUE(screens->singleButton()->isChecked());
    EXPECT_FALSE(screens->dualButton()->isChecked());
    keepPicture(&body, "connect-device-sidebar-screens.png");
    // Drops the entries of the set-up, so that the log holds only what the clicks below cause.
    account.log.clear();
    // This button is checked already, so the click must send nothing.
    QTest::mouseClick(screens->singleButton(), Qt::LeftButton);
    EXPECT_TRUE(account.log.empty());
    QTest::mouseClick(screens->dualButton(), Qt::LeftButton);
    // A repeat on purpose: the second click finds the choice made, and the log must still hold a
    // single modify.
    QTest::mouseClick(screens->dualButton(), Qt::LeftButton);
    EXPECT_EQ(account.log, std::vector<std::string>{"modify 1 screens=2"});
    EXPECT_TRUE(screens->dualButton()->isChecked());
    EXPECT_FALSE(screens->singleButton()->isChecked());
    // Disconnect clears the active endpoint.
    account.log.clear();
    page->disconnectWidget()->button()->click();
    EXPECT_EQ(account.log, std::vector<std::string>{"publish none"});
}

// The program's makers: the alert's method panel lists devices only and
// hands a choice to its callback; the side panel's body reports choices and
// availability through its two.
TEST_F(ConnectDeviceTest, TheMakersPassChoicesToTheirCallbacks) {
    Core::Resource* room = device(1, "sip:room@example.test", 1);
    ASSERT_NE(room, nullptr);
    std::vector<Record> alert;
    // Made without a parent, so the test owns the panel until the action takes it over.
    std::unique_ptr<QWidget> method(
        Desko::Ui::makeCallAlertMethodPanel(nullptr, [&](const CallParameters& p) {
            alert.push_back({p.endpoint, p.shareScreen, p.localVideoSource});
        }));
    // The maker returns a plain QWidget; the cast confirms the type and gives access to the body.
    auto* panel = qobject_cast<ConnectDeviceTopPanel*>(method.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->body()->optionRow(ConnectDeviceBody::OPTION_VIDEO_SYSTEM), nullptr);
    EXPECT_EQ(panel->body()->optionRow(ConnectDeviceBody::OPTION_SHARE)->text(),
              QStringLiteral("View the shared screen only"));
    // Shown as the answer button's menu shows it: inside the menu.
    QMenu menu;
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(method.release());  // the action owns it now
    menu.addAction(action);
    // popup returns at once, unlike exec, so the test can go on while the menu is open.
    menu.popup(QPoint(0, 0));
    // Inside the menu the panel must be an ordinary child. As a window of its own it would not
    // appear within the menu.
    EXPECT_FALSE(panel->isWindow());
    EXPECT_EQ(panel->parentWidget(), &menu);
    QTest::mouseClick(panel->body()->devicesList()->rows()[0], Qt::LeftButton);
    EXPECT_EQ(alert, (std::vector<Record>{{Desko::Models::resourceAdapter(room), false, nullptr}}));
    menu.hide();

    std::vector<Record> sidebar;
    std::vector<bool> available;
    std::unique_ptr<QWidget> body(Desko::Ui::makeConnectDeviceSidebar(
        nullptr,
        [&](const CallParameters& p) {
            sidebar.push_back({p.endpoint, p.shareScreen, p.localVideoSource});
        },
        [&](bool any) { available.push_back(any); }));
    // Nothing has been permitted or changed here yet, so this value was announced while the maker
    // built the body. The callback has to be connected before that.
    ASSERT_FALSE(available.empty());
    EXPECT_TRUE(available.back());  // every permission the profile leaves out is granted
    permit(false, false);
    // With both permissions withdrawn and no call started in this test, no option is left.
    EXPECT_FALSE(available.back());
    static_cast<ConnectDeviceBody*>(body.get())
        ->optionSelected(ConnectDeviceBody::OPTION_THIS_COMPUTER);
    // This computer can still be chosen when availability has been reported as false.
    EXPECT_EQ(sidebar, (std::vector<Record>{{nullptr, false, nullptr}}));
}

TEST_F(ConnectDeviceTest, SizesFollowTheVisiblePage) {
    Desko::Ui::StackedLayoutHintVisibleSize stack;
    // An empty stack has no visible page to take a size from and returns the invalid size, both
    // sides -1.
    EXPECT_EQ(stack.sizeHint(), QSize(-1, -1));
    Desko::Ui::VerticalRadioButton button(Desko::Ui::ENDPOINT_TYPE_DUAL_SCREEN);
    EXPECT_EQ(button.sizeHint(), QSize(80, 60));
    EXPECT_EQ(button.text(), QStringLiteral("Two screens"));
    ConnectDeviceTopPanel panel(true, false);
    // The panel adds nothing around its body. It stays within a height of 400 and no narrower than
    // 240, the minimum width DevicesList sets for itself outside the sidebar.
    EXPECT_EQ(panel.sizeHint(), panel.body()->sizeHint());
    EXPECT_LE(panel.sizeHint().height(), 400);
    EXPECT_GE(panel.sizeHint().width(), 240);
}

}  // namespace
