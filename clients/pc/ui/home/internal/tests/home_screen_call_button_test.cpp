// The call button and the contact popup over the program's user models:
// grey while its call is the active one, no drop-down while a
// teleconferencing device is in use, the popup's buttons by what the
// contact allows and the connection. With DESKO_SCREENSHOT_DIR set,
// pictures of both are kept there.
#include "clients/pc/ui/home/internal/home_screen_call_button.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <cstdio>

#include "client_core/models/activity_list.h"
#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "clients/pc/models/activity_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/home/internal/home_screen_contact_popup.h"
#include "clients/pc/ui/home/internal/tests/home_test_support.h"

namespace {

using Desko::Models::CallParameters;
using Desko::Models::Testing::runUntil;
using Desko::Ui::HomeScreenCallButton;
using Desko::Ui::HomeScreenContactPopupWindow;
namespace Core = ClientCore::Models;

// The ids differ in data1 alone, and data2 is fixed so that even numbered(0) is not an all-zero
// guid. device() takes both n and n + 100, so two devices in one test must not have numbers
// exactly 100 apart.
vn_guid numbered(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = 0x87;
    return guid;
}

// An icon does not tell which file it was made from, so the pixels are compared. It hands out a
// pixmap no larger than asked for: a picture bigger than 32 by 32 would be scaled down and no
// longer equal its file.
bool sameImage(const QIcon& icon, const char* path) {
    return icon.pixmap(32, 32).toImage() == QPixmap(QString::fromLatin1(path)).toImage();
}

class CallButtonTest : public HomeTesting::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function and control still comes
        // back here, hence the check on user.
        if (user) Core::setResourceServices(user, &requests);
    }

    // Takes the state apart in the reverse order of its making: the active endpoint and call are
    // cleared first, so that neither is still reported as active when the devices and the call's
    // participation go. The base comes last because it is needed for user until then.
    void TearDown() override {
        if (user) {
            reportActiveEndpoint(nullptr);
            if (m_call) {
                reportActiveCall(nullptr);
                Core::deviceParticipationRemoved(user, numbered(700));
            }
            {
                // The inner braces end the lock before processEvents, so the handlers that run
                // there do not run with the tree held by this function.
                Core::TreeLock tree(*user);
                for (Core::Resource* device : m_devices) device->signalDestroy();
            }
            QCoreApplication::processEvents();
            // requests is a member of this fixture and dies with it, so it is detached while it
            // still exists.
            Core::setResourceServices(user, nullptr);
        }
        HomeTest::TearDown();
    }

    // Makes a SIP endpoint resource as the server's list would report it, with one active guid,
    // and adds it to the user's list. Returns null if makeResource gives nothing; otherwise
    // TearDown destroys the device through m_devices.
    Core::Resource* device(uint32_t n, const char* uri) {
        Core::ResourceListEntryData entry;
        entry.configuredGuid = numbered(n);
        entry.kind = Core::ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
        std::snprintf(entry.sip.uri, sizeof entry.sip.uri, "%s", uri);
        entry.sip.numScreens = 1;
        entry.activeGuids[0] = numbered(n + 100);
        entry.activeGuidCount = 1;
        Core::TreeLock tree(*user);
        Core::Resource* made = user->makeResource(entry);
        if (made) user->addResourceToList(made);
        // Unlocked by hand because the function goes on to settle() in the same scope.
        tree.unlock();
        if (made) m_devices.push_back(made);
        Desko::Models::Testing::settle();
        return made;
    }

    // Queues the change as the models do and waits until the adapters show it. The early return
    // matters for TearDown, which passes null even when no endpoint was ever active.
    void reportActiveEndpoint(Core::Resource* endpoint) {
        if (Desko::Models::getActiveEndpoint() == endpoint) return;
        Core::TreeLock tree(*user);
        user->queueEvent(Core::UserModels::Event::activeEndpointChanged(endpoint, false));
        tree.unlock();
        EXPECT_TRUE(runUntil([&] { return Desko::Models::getActiveEndpoint() == endpoint; }));
    }

    void reportActiveCall(Core::Call* call) {
        Desko::Models::Testing::reportActiveCall(user, call);
    }

    // The guids are fixed, so a test can have one such call. TearDown ends it by the same number
    // 700, and only if m_call was set here.
    Core::Call* deviceCall() {
        m_call = Desko::Models::Testing::addDeviceCall(user, numbered(700), numbered(701));
        return m_call;
    }

    Desko::Models::Testing::ResourceRequests requests;
    std::vector<Core::Resource*> m_devices;
    Core::Call* m_call = nullptr;
};

TEST_F(CallButtonTest, TheActiveCallsButtonIsGrey) {
    Core::Call* call = deviceCall();
    ASSERT_NE(call, nullptr);
    HomeScreenCallButton button(false, true);
    // Connected before setCall, so anything that call emits counts towards the two or more signals
    // expected further down.
    QSignalSpy active(&button, &HomeScreenCallButton::isActiveCall);
    button.setCall(Desko::Models::callAdapter(call));
    EXPECT_FALSE(button.isActiveCallButton());
    EXPECT_EQ(button.objectName(), QStringLiteral("noActiveCall"));
    EXPECT_TRUE(sameImage(button.callButton()->icon(), ":/action-call-camera.png"));
    EXPECT_TRUE(sameImage(button.methodButton()->icon(), ":/action-call-arrow.png"));

    reportActiveCall(call);
    EXPECT_TRUE(button.isActiveCallButton());
    EXPECT_EQ(button.objectName(), QStringLiteral("isTheActiveCall"));
    EXPECT_TRUE(sameImage(button.callButton()->icon(), ":/action-call-camera-gray.png"));
    EXPECT_TRUE(sameImage(button.methodButton()->icon(), ":/action-call-arrow-gray.png"));
    // Fatal, because last() may not be called on an empty list. The bound is a minimum: repeated
    // signals are allowed, and only the newest value has to be right.
    ASSERT_GE(active.count(), 2);
    EXPECT_TRUE(active.last().at(0).toBool());
    HomeTesting::keepPicture(&button, "home-call-button-active.png");

    // setCall is not repeated here: the button has to notice by itself that its call stopped being
    // the active one.
    reportActiveCall(nullptr);
    EXPECT_FALSE(button.isActiveCallButton());
    EXPECT_FALSE(active.last().at(0).toBool());
}

TEST_F(CallButtonTest, WithADeviceInUseTheDropDownGoesAndCallsGoThroughIt) {
    struct Form {
        bool wide;
        // Minimum widths with the drop-down shown and hidden. The wide form stays at 108, while
        // the narrow one gives back 96 - 64 = 32 pixels.
        int withMenu, withoutMenu;
    };
    Core::Resource* room = device(1, "sip:room@example.test");
    ASSERT_NE(room, nullptr);
    for (const Form& form : {Form{true, 108, 108}, Form{false, 96, 64}}) {
        SCOPED_TRACE(form.wide);
        HomeScreenCallButton button(true, form.wide);
        std::vector<CallParameters> pressed;
        // callPressed is overloaded, so the variant that carries the parameters has to be picked
        // by its signature.
        QObject::connect(&button, qOverload<CallParameters>(&HomeScreenCallButton::callPressed),
                         [&](CallParameters p) { pressed.push_back(p); });
        // isHidden reads the widget's own flag. isVisible would also be false merely because the
        // parent has not been shown.
        EXPECT_FALSE(button.methodButton()->isHidden());
        EXPECT_EQ(button.minimumWidth(), form.withMenu);
        EXPECT_EQ(button.callButton()->objectName(), QStringLiteral("refreshWithMethod"));
        button.callButton()->click();

        reportActiveEndpoint(room);
        EXPECT_TRUE(button.methodButton()->isHidden());
        EXPECT_EQ(button.minimumWidth(), form.withoutMenu);
        EXPECT_EQ(button.callButton()->objectName(), QStringLiteral("refreshNotMethod"));
        button.callButton()->click();
        if (form.wide) HomeTesting::keepPicture(&button, "home-call-button-device.png");
        // Clears the device for the next form too, whose new button is expected to start with its
        // drop-down.
        reportActiveEndpoint(nullptr);
        EXPECT_FALSE(button.methodButton()->isHidden());

        ASSERT_EQ(pressed.size(), 2u);
        EXPECT_EQ(pressed[0].endpoint, nullptr);
        // The parameters carry the models' adapter of the device, not the core resource that was
        // reported as active.
        EXPECT_EQ(pressed[1].endpoint, Desko::Models::resourceAdapter(room));
        EXPECT_FALSE(pressed[1].shareScreen);
        EXPECT_EQ(pressed[1].localVideoSource, nullptr);
    }
}

TEST_F(CallButtonTest, AChoiceInTheDropDownIsPassedOnUnchanged) {
    HomeScreenCallButton button(true, true);
    std::vector<CallParameters> pressed;
    QObject::connect(&button, qOverload<CallParameters>(&HomeScreenCallButton::callPressed),
                     [&](CallParameters p) { pressed.push_back(p); });
    CallParameters share;
    share.shareScreen = true;
    // Called directly in place of a pick in the menu, so the test needs no open menu.
    button.resourceChosen(share);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_TRUE(pressed[0].shareScreen);
    EXPECT_NE(button.methodMenu(), nullptr);
}

// Without a connection to the service neither button can be used; the
// name is shown as written.
TEST_F(CallButtonTest, ThePopupOffersWhatTheContactAllowsOnceConnected) {
    Desko::Models::Contact* ada = contact("<b>Ada</b>", "Lovelace", "ada@example.test");
    ASSERT_NE(ada, nullptr);
    HomeScreenContactPopupWindow popup(ada, QStringLiteral("Engineering"));
    EXPECT_EQ(popup.nameLabel()->text(), QStringLiteral("<b>Ada</b> Lovelace"));
    // text() returns the markup whether or not it is rendered, so the format is checked as well: a
    // label's default would detect the tags and show bold text.
    EXPECT_EQ(popup.nameLabel()->textFormat(), Qt::PlainText);
    // The chat button is not merely disabled for a contact that cannot chat, it does not exist;
    // hence the null check before it is used below.
    EXPECT_EQ(popup.chatButton() != nullptr, ada->canChat());
    ASSERT_NE(popup.callButton(), nullptr);
    EXPECT_FALSE(popup.callButton()->isEnabled());
    if (popup.chatButton()) {
        EXPECT_FALSE(popup.chatButton()->isEnabled());
    }
    EXPECT_FALSE(popup.avatarLabel()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(Desko::Ui::findContactCall(ada), nullptr);

    QSignalSpy closing(&popup, &HomeScreenContactPopupWindow::popupClosing);
    popup.show();
    HomeTesting::keepPicture(&popup, "home-contact-popup.png");
    popup.actionTriggered();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(popup.isVisible());
}

// Chat brings the contact's conversation to the top of the conversations
// and closes the popup (one closing signal).
TEST_F(CallButtonTest, ChatOpensTheContactsConversation) {
    Desko::Models::Contact* bo = contact("Bo", "Rowe", "bo@example.test");
    ASSERT_NE(bo, nullptr);
    // Gives the contact an entry in the activity list before the slot below is connected, so a
    // promotion caused by this message is not recorded.
    receive(bo, "lunch?");
    auto* activities = dynamic_cast<Desko::Models::ActivityList*>(user->getActivityList());
    ASSERT_NE(activities, nullptr);
    std::vector<Desko::Models::ActivityListItem*> promoted;
    QObject::connect(activities, &Desko::Models::ActivityList::signalPromoteItem,
                     [&](Desko::Models::ActivityListItem* item) { promoted.push_back(item); });
    HomeScreenContactPopupWindow popup(bo, QString());
    QSignalSpy closing(&popup, &HomeScreenContactPopupWindow::popupClosing);
    popup.show();
    popup.chatPressed();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(popup.isVisible());
    // The popup closes within chatPressed, but the promotion may arrive later through the event
    // loop, so it is waited for.
    ASSERT_TRUE(runUntil([&] { return !promoted.empty(); }));
    Core::TreeLock tree(*user);
    // Both sides are brought to the core item type, since the signal hands out the adapter type
    // derived from it.
    EXPECT_EQ(static_cast<Core::ActivityListItem*>(promoted.back()),
              user->getActivityList()->findItemForContact(bo));
}

}  // namespace
