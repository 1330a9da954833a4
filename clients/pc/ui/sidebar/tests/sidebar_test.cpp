// The side panel over a real call view: its pages by form, the page slots
// (unchecked changes nothing), the board-shown question and the
// participant count; the participants page's header drop-down and buttons
// by the call's permissions, its information and the branding; the
// block-all-audio menu's confirmation (cancelled: nothing sent; its page
// gone meanwhile: nothing sent, no crash). Keeps a picture of the page.
// First: the model fakes must not see Qt's keyword macros.
#include "clients/pc/ui/control_centre/tests/control_centre_test_support.h"

#include "clients/pc/ui/sidebar/sidebar_widget.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidgetAction>
#include <cstdio>
#include <memory>
#include <vector>

#include "client_core/branding/branding.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/control_centre/control_centre.h"
#include "clients/pc/ui/participant_list/add_participant_list.h"
#include "clients/pc/ui/participant_list/invitation_panel.h"
#include "clients/pc/ui/participant_list/participant_list.h"
#include "clients/pc/ui/participant_list/participants_widget.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/user_menu.h"
#include "protocols/vn_conference_messages/participant_messages.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its name and leaves out of its report the leaks whose
    // stack matches the pattern.
    return "leak:libfontconfig.so\n";
}

namespace DeskoControlCentreTest {
namespace {

using Desko::Ui::BlockAllMediaConfirmationDialog;
using Desko::Ui::BlockAllMediaControlMenu;
using Desko::Ui::ParticipantsWidget;
using Desko::Ui::SidebarWidget;
using Participation = VnControlMessages::ConferenceParticipationParameters;

// The conference blocks this participant asked for: (kind, audio action).
class BlockRecorder : public Core::Testing::ParticipantsOnlyCallServices {
public:
    // Keeps the kind and the audio action and drops the other arguments. The answer true lets the
    // caller go on as though the request had been sent.
    bool sendRxMediaBlock(Core::RX_MEDIA_BLOCK kind, const vn_guid&, uint32_t audio, uint32_t,
                          const vn_guid*) override {
        sent.push_back({kind, audio});
        return true;
    }
    std::vector<std::pair<uint32_t, uint32_t>> sent;
};

// Adds to CallCase a call view over its call and puts a recorder in place of the call services, so
// a test can read in blocks.sent what a menu asked for. The helpers change the call's rights and
// information and answer the modal confirmation.
class SidebarTest : public CallCase {
protected:
    void SetUp() override {
        CallCase::SetUp();
        // A fatal assertion in the base only leaves the base's own SetUp(), so the failure has to
        // be asked for here before user and call are used.
        if (HasFatalFailure()) return;
        Core::setCallServices(user, &blocks);
        view = std::make_unique<Desko::Ui::CallView>(call);
    }
    void TearDown() override {
        // The view refers to the call and so goes first, while CallCase still keeps the call
        // alive.
        view.reset();
        // The branding options are set for the whole process; a test that forbids e-mailed
        // invitations would otherwise hand that on to the next one.
        Desko::Models::setBrandingOptions(ClientCore::Branding::BrandingOptions());
        // Gives the call services back to the base's own object before blocks is destroyed with
        // this fixture. user may be null when the base's SetUp() failed.
        if (user) Core::setCallServices(user, &requests);
        CallCase::TearDown();
    }

    // The participation permits muting others' audio and video and adding
    // participants as given; true once the call reports it.
    bool permit(bool audio, bool video, bool addRemove) {
        // The first function edits the participation and the second is the condition waited for.
        // It compares all three rights, those set to false included, so a right left over from an
        // earlier case cannot pass for the new state.
        return changeParticipation(
            [&](Participation& p) {
                p.canAudioMuteOthers = audio;
                p.canVideoMuteOthers = video;
                p.canAddRemoveParticipants = addRemove;
            },
            [&] {
                return core()->canAudioMuteOthers() == audio &&
                       core()->canVideoMuteOthers() == video &&
                       core()->canAddRemoveParticipants() == addRemove;
            });
    }

    // The conference's information with only these addresses.
    bool inform(const char* uri, const char* dialIn, const char* callId, const char* web) {
        // The record is built afresh on each call, so nothing from an earlier call is carried over
        // in it; the name is the same every time.
        VnManagementClientMessages::ConferenceInfo info;
        info.clear();
        snprintf(info.name, sizeof info.name, "%s", "Weekly review");
        snprintf(info.uri, sizeof info.uri, "%s", uri);
        snprintf(info.dialIn, sizeof info.dialIn, "%s", dialIn);
        snprintf(info.numericId, sizeof info.numericId, "%s", callId);
        snprintf(info.hyperlink, sizeof info.hyperlink, "%s", web);
        return report(info);
    }

    // While run runs, the confirmation that comes up is handed to answer.
    void whileConfirming(const std::function<void()>& run,
                         const std::function<void(BlockAllMediaConfirmationDialog*)>& answer) {
        // The watch can fire only while run() itself turns an event loop, as a modal dialog does
        // while it waits for its answer. If run() returned without asking, the timer would never
        // get its turn and the count would stay 0.
        int questions = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog =
                qobject_cast<BlockAllMediaConfirmationDialog*>(QApplication::activeModalWidget());
            if (!dialog || questions) return;
            // Raised before answer runs, because closing or deleting things there may let the
            // watch fire again; the guard above then returns and answer is called once at most.
            ++questions;
            answer(dialog);
        });
        watch.start(10);
        run();
        // The guard keeps the count from passing 1, so this fails exactly when no confirmation
        // came up.
        EXPECT_EQ(questions, 1);
    }

    BlockRecorder blocks;
    std::unique_ptr<Desko::Ui::CallView> view;
};

TEST_F(SidebarTest, PagesByFormAndPageSlots) {
    SidebarWidget home(nullptr);
    EXPECT_EQ(home.minimumHeight(), 420);
    EXPECT_NE(home.page(SidebarWidget::PageConnectDevice), nullptr);
    EXPECT_NE(qobject_cast<Desko::Ui::UserMenu*>(home.page(SidebarWidget::PageUserMenu)), nullptr);
    // The home form has pages 0 and 1 only, and the layout answers null for an index beyond them.
    EXPECT_EQ(home.page(SidebarWidget::PageParticipants), nullptr);
    EXPECT_EQ(home.participantsNumber(), 0);
    home.participantsButtonPressed(true);
    EXPECT_EQ(home.currentPage(), SidebarWidget::PageConnectDevice) << "no such page at home";

    SidebarWidget sidebar(view.get());
    EXPECT_NE(qobject_cast<ParticipantsWidget*>(sidebar.page(SidebarWidget::PageParticipants)),
              nullptr);
    EXPECT_NE(sidebar.page(SidebarWidget::PageMessageBoard), nullptr);
    auto* centre =
        qobject_cast<Desko::Ui::ControlCentre*>(sidebar.page(SidebarWidget::PageControlCentre));
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->callView(), view.get());
    // The first page added stays current while the later ones are added.
    EXPECT_EQ(sidebar.currentPage(), SidebarWidget::PageConnectDevice);

    // Pairs each slot with the page it must open, as member pointers, so that the loops below can
    // press any button after any other.
    const struct {
        void (SidebarWidget::*slot)(bool);
        SidebarWidget::Page page;
    } pageSlots[] = {
        {&SidebarWidget::participantsButtonPressed, SidebarWidget::PageParticipants},
        {&SidebarWidget::messageBoardButtonPressed, SidebarWidget::PageMessageBoard},
        {&SidebarWidget::connectDeviceButtonPressed, SidebarWidget::PageConnectDevice},
        {&SidebarWidget::userMenuButtonPressed, SidebarWidget::PageUserMenu},
        {&SidebarWidget::controlCentreButtonPressed, SidebarWidget::PageControlCentre}};
    // Five slots, each tried from the four other pages, give 20 pairs. The starting page is set
    // through its own slot, so a slot that did nothing would show up here as well.
    for (const auto& s : pageSlots) {
        // From every other page: false leaves it, true switches.
        for (const auto& from : pageSlots) {
            if (from.page == s.page) continue;
            (sidebar.*from.slot)(true);
            (sidebar.*s.slot)(false);
            EXPECT_EQ(sidebar.currentPage(), from.page) << s.page << " unchecked";
            (sidebar.*s.slot)(true);
            EXPECT_EQ(sidebar.currentPage(), s.page);
        }
    }

    // The board counts as shown only while the panel is and it is current.
    sidebar.messageBoardButtonPressed(true);
    // The board is the current page by now, but m_shown is still false, and both are required.
    EXPECT_FALSE(sidebar.isMessageBoardShown());
    sidebar.setShown(true);
    EXPECT_EQ(sidebar.isMessageBoardShown(), core()->getMessageBoard() != nullptr);
    sidebar.controlCentreButtonPressed(true);
    EXPECT_FALSE(sidebar.isMessageBoardShown());
}

TEST_F(SidebarTest, CountsTheParticipantsPagesActiveRows) {
    SidebarWidget sidebar(view.get());
    // Listening starts before anyone is listed, so the changes from the first participant on are
    // recorded.
    QSignalSpy counted(&sidebar, &SidebarWidget::participantsNumberChanged);
    Entry ann(1), bob(2);
    ann.name = "Ann";
    bob.name = "Bob";
    ASSERT_TRUE(listed(ann));
    ASSERT_TRUE(listed(bob));
    EXPECT_TRUE(runUntil([&] { return sidebar.participantsNumber() == 2; }));
    ASSERT_FALSE(counted.isEmpty());
    // Only the latest value is compared, since the signal may also have passed through smaller
    // counts while the two were being listed.
    EXPECT_EQ(counted.last().at(0).toInt(), 2);
    ASSERT_TRUE(gone(bob));
    EXPECT_TRUE(runUntil([&] { return sidebar.participantsNumber() == 1; }));
    EXPECT_EQ(counted.last().at(0).toInt(), 1);
}

// The header's drop-down needs a right to mute others; the call button the
// right to add participants; the invite button that right, invitation
// information and a branding that allows e-mailed invitations.
TEST_F(SidebarTest, HeaderAndButtonsFollowPermissionsAndInformation) {
    // The last three columns are the expected results. The arrow appears with either muting right,
    // the call button follows addRemove alone, and the invite button needs more than that right.
    // In the last case every right is granted and a video address is present, so only noEmail can
    // account for the missing invite button.
    const struct {
        const char* name;
        bool audio, video, addRemove;
        const char *uri, *dialIn, *callId, *web;
        bool noEmail;
        bool arrow, callButton, invite;
    } cases[] = {
        {"no rights", false, false, false, "room@video.test", "", "", "", false, false, false,
         false},
        {"audio muting", true, false, false, "", "", "", "", false, true, false, false},
        {"video muting", false, true, false, "", "", "", "", false, true, false, false},
        {"video address", false, false, true, "room@video.test", "", "", "", false, false, true,
         true},
        {"dial-in without id", false, false, true, "", "+44 20 7946 0000", "", "", false, false,
         true, false},
        {"dial-in with id", false, false, true, "", "+44 20 7946 0000", "4711", "", false, false,
         true, true},
        {"web link", false, false, true, "", "", "", "https://meet.example.test/r", false, false,
         true, true},
        {"e-mail forbidden", true, true, true, "room@video.test", "", "", "", true, true, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientCore::Branding::BrandingOptions options;
        options.disallowEmailInvite = c.noEmail;
        // Branding, rights and information are all in place before the page is made, and the
        // checks follow at once, so this test covers what the page works out while it is being
        // built.
        Desko::Models::setBrandingOptions(options);
        ASSERT_TRUE(permit(c.audio, c.video, c.addRemove));
        ASSERT_TRUE(inform(c.uri, c.dialIn, c.callId, c.web));
        ParticipantsWidget page(call);
        EXPECT_EQ(page.headerArrow() != nullptr, c.arrow);
        // Half of the question is whether there is an arrow at all, so its name and menu are
        // looked at only when it exists.
        if (page.headerArrow()) {
            EXPECT_EQ(page.headerArrow()->objectName(), QStringLiteral("participantArrow"));
            EXPECT_NE(qobject_cast<BlockAllMediaControlMenu*>(page.headerArrow()->menu()), nullptr);
        }
        // The page is never shown, so isVisible() would be false for its buttons in every case;
        // isHidden() tells whether the button itself was hidden.
        EXPECT_EQ(!page.callButton()->isHidden(), c.callButton);
        EXPECT_EQ(!page.inviteButton()->isHidden(), c.invite);
        // The panel and the button's menu must exist exactly when the button is offered, so a
        // hidden button keeps neither.
        EXPECT_EQ(page.invitationPanel() != nullptr, c.invite);
        EXPECT_EQ(page.inviteButton()->menu() != nullptr, c.invite);
    }
}

TEST_F(SidebarTest, TheInviteButtonFollowsTheCallsInformation) {
    ASSERT_TRUE(permit(true, false, true));
    ASSERT_TRUE(inform("", "", "", ""));
    // Unlike the table test above, the page is made first and the information changes afterwards,
    // so each later check shows that the page follows the call by itself.
    ParticipantsWidget page(call);
    for (const QPushButton* button : {page.callButton(), page.inviteButton()}) {
        EXPECT_FALSE(button->text().startsWith(QStringLiteral("lan_")));
        EXPECT_FALSE(button->toolTip().startsWith(QStringLiteral("lan_")));
    }
    // The call button's menu holds the add-participant panel.
    ASSERT_NE(page.addParticipantList(), nullptr);
    // value(0) gives null for an empty menu, so a missing entry fails the assertion below and does
    // not crash the test.
    auto* action = qobject_cast<QWidgetAction*>(page.addParticipantMenu()->actions().value(0));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->defaultWidget(), page.addParticipantList());
    EXPECT_FALSE(page.addParticipantList()->searchBox()->lineEdit()->placeholderText().startsWith(
        QStringLiteral("lan_")));
    EXPECT_TRUE(page.inviteButton()->isHidden());
    ASSERT_TRUE(inform("room@video.test", "", "", ""));
    EXPECT_FALSE(page.inviteButton()->isHidden());
    // A guarded pointer, so the test can tell later whether the same panel is still there and
    // whether it has been deleted.
    QPointer<Desko::Ui::InvitationPanel> panel(page.invitationPanel());
    ASSERT_FALSE(panel.isNull());
    // The picture is taken at this point because the invite button is now on the page.
    DeskoTest::keepPicture(&page, "participants_page.png", QSize(270, 500));
    ASSERT_TRUE(inform("room@video.test", "", "", "https://meet.example.test/r"));
    EXPECT_EQ(page.invitationPanel(), panel.data()) << "kept while information exists";
    // A dial-in number alone is not enough to invite anyone, so the button hides again. The panel
    // has to be deleted and not just hidden, which is what turns the guarded pointer null.
    ASSERT_TRUE(inform("", "+44 20 7946 0000", "", ""));
    EXPECT_TRUE(page.inviteButton()->isHidden());
    EXPECT_TRUE(panel.isNull());
}

// The participation's record may reach the call after the page was made
// (a join: the page comes with the call view): the drop-down comes with
// the right to mute others, between the heading and the closing spacing,
// and goes with it.
TEST_F(SidebarTest, TheHeaderDropDownComesWithARightGrantedAfterThePage) {
    ASSERT_TRUE(permit(false, false, false));
    ParticipantsWidget page(call);
    EXPECT_EQ(page.headerArrow(), nullptr);
    ASSERT_TRUE(permit(true, false, true));
    // Waits although permit() has already seen the right on the call, because the page may learn
    // of it later. The null test comes first, since there is no arrow before the grant.
    ASSERT_TRUE(runUntil([&] { return page.headerArrow() && !page.headerArrow()->isHidden(); }));
    EXPECT_NE(qobject_cast<BlockAllMediaControlMenu*>(page.headerArrow()->menu()), nullptr);
    auto* header = qobject_cast<QBoxLayout*>(page.layout()->itemAt(0)->layout());
    ASSERT_NE(header, nullptr);
    // A box layout counts its spacings as items too, so 2 is the place among all items and not
    // among the widgets alone.
    EXPECT_EQ(header->indexOf(page.headerArrow()), 2);
    ASSERT_TRUE(permit(false, false, true));
    // The arrow is only hidden when the right goes: the object must stay, as the condition uses
    // headerArrow() without a null test.
    EXPECT_TRUE(runUntil([&] { return page.headerArrow()->isHidden(); }));
}

TEST_F(SidebarTest, TheBlockAllMenuNeedsTheRightToMuteOthersAudio) {
    ASSERT_TRUE(permit(false, true, false));
    // The menu is filled when it is made, so a separate menu is built after each change of rights;
    // the right to mute video alone gives it no rows.
    BlockAllMediaControlMenu videoOnly(call);
    EXPECT_TRUE(videoOnly.actions().isEmpty());
    ASSERT_TRUE(permit(true, false, false));
    BlockAllMediaControlMenu menu(call);
    ASSERT_EQ(menu.actions().size(), 2);
    for (QAction* action : menu.actions()) {
        auto* row = qobject_cast<QWidgetAction*>(action)->defaultWidget();
        ASSERT_NE(row, nullptr);
        EXPECT_GE(row->minimumWidth(), 88);
        EXPECT_GE(row->minimumHeight(), 44);
    }
}

// Each row asks first: continue sends the block (or unblock), cancel sends
// nothing; the menu closes either way.
TEST_F(SidebarTest, ConfirmedRowsSendAndEveryAnswerClosesTheMenu) {
    ASSERT_TRUE(permit(true, false, false));
    // The button is found by object name: greyButton cancels and expects nothing sent, greenButton
    // continues and expects exactly one pair. The body text is expected only when blocking, not
    // when unblocking.
    const struct {
        int row;  // 0 block, 1 unblock
        const char* button;
        std::vector<std::pair<uint32_t, uint32_t>> sent;
        const char* prompt;
        bool bodyShown;
    } cases[] = {
        {0, "greyButton", {}, "Block the audio of all participants?", true},
        {0,
         "greenButton",
         {{Core::RX_MEDIA_BLOCK_ALL_EXCEPT_SELF, VnManagementClientMessages::MEDIA_BLOCK_MUTE}},
         "Block the audio of all participants?",
         true},
        {1, "greyButton", {}, "Unblock the audio of all participants?", false},
        {1,
         "greenButton",
         {{Core::RX_MEDIA_BLOCK_ALL_EXCEPT_SELF, VnManagementClientMessages::MEDIA_BLOCK_UNMUTE}},
         "Unblock the audio of all participants?",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Emptied for each case, so that the comparison with c.sent also catches a request sent
        // twice.
        blocks.sent.clear();
        BlockAllMediaControlMenu menu(call);
        // popup() returns at once, where exec() would hold the test until the menu closed; hence
        // the wait until it is visible.
        menu.popup(QPoint(10, 10));
        ASSERT_TRUE(runUntil([&] { return menu.isVisible(); }));
        auto* row = qobject_cast<QPushButton*>(
            qobject_cast<QWidgetAction*>(menu.actions().at(c.row))->defaultWidget());
        ASSERT_NE(row, nullptr);
        // The click asks its question before it returns, so by the next check the answer has been
        // given and acted on.
        whileConfirming([&] { row->click(); },
                        [&](BlockAllMediaConfirmationDialog* dialog) {
                            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.prompt));
                            EXPECT_GE(dialog->minimumWidth(), 404);
                            auto* body =
                                dialog->findChild<QLabel*>(QStringLiteral("bodyTextLabel"));
                            ASSERT_NE(body, nullptr);
                            EXPECT_EQ(!body->isHidden(), c.bodyShown);
                            dialog->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
                        });
        EXPECT_EQ(blocks.sent, c.sent);
        // Checked after cancelling as well as after continuing, since both must close the menu.
        EXPECT_FALSE(menu.isVisible());
    }
}

TEST_F(SidebarTest, APageGoneDuringItsConfirmationSendsNothing) {
    ASSERT_TRUE(permit(true, true, true));
    // Made with new because the answer below deletes it; the guarded pointer turns null then.
    QPointer<ParticipantsWidget> page(new ParticipantsWidget(call));
    ASSERT_NE(page->headerArrow(), nullptr);
    QPointer<QMenu> menu(page->headerArrow()->menu());
    auto* blockAll = qobject_cast<BlockAllMediaControlMenu*>(menu.data());
    ASSERT_NE(blockAll, nullptr);
    // The page is deleted while blockAllAudio() still waits for its answer, and the menu goes with
    // it, so the method resumes on an object that no longer exists. It must notice this before
    // touching a member or sending anything.
    whileConfirming([&] { blockAll->blockAllAudio(); },
                    [&](BlockAllMediaConfirmationDialog*) { delete page.data(); });
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(menu.isNull());
    EXPECT_TRUE(blocks.sent.empty());
}

}  // namespace
}  // namespace DeskoControlCentreTest
