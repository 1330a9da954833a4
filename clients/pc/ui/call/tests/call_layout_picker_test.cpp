// The layout picker follows the call's streams and the view's mode, also
// in the mini bar's layout menu; the participant menu offers only what the
// participant and the call permit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QWidgetAction>
#include <vector>

#include "client_core/models/local_video_source.h"
#include "client_core/models/model_factories.h"
#include "client_core/models/participant_call.h"
#include "client_core/models/participant_call_participation.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/ui/call/call_layout_picker.h"
#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/call/tests/call_test_support.h"
#include "clients/pc/ui/control_centre/control_centre.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/mini_bar.h"
#include "clients/pc/ui/toolbar_button.h"

using namespace Desko::Ui;
using DeskoCallTest::English;
using DeskoCallTest::keepPicture;
using DeskoCallTest::runUntil;
using DeskoCallTest::stream;
namespace Core = ClientCore::Models;

namespace {

// Holds one active call, the view on it and the picker under test. The picker is a QPointer
// because it can go in several ways: deleted by a test, with its view, or with the menu or page
// that holds it.
class CallLayoutPickerTest : public DeskoCallTest::CallTest {
protected:
    void TearDown() override {
        // The picker goes before its view, and the view before the base fixture takes down the
        // call. Tests that have already dropped either leave a null pointer here, on which delete
        // and reset do nothing.
        delete picker.data();
        view.reset();
        CallTest::TearDown();
    }
    // Builds call, view and picker in that order, each needing the one before. Tests must assert
    // the result: on false there is no view or picker to work with. Mode 2 is full participation
    // and mode 1 the presentation only.
    bool start(const std::vector<Core::MediaStreamDescriptor>& video, uint32_t mode,
               bool inMiniBar) {
        call = invitation(10, video);
        if (!call || !makeActive(call)) return false;
        view = std::make_unique<CallView>(call);
        // The mode is set before the picker is made, so the picker starts out in the state the
        // test asks for.
        view->setParticipationMode(mode);
        view->updateLocalParticipation();
        picker = view->createLayoutPicker(inMiniBar, nullptr);
        return picker != nullptr;
    }
    // The buttons' enabled states in layout order 0 to 6 (4 has no button).
    std::string enabled() const {
        std::string out;
        // One digit for each layout in this order: "111010" means that 0, 1, 2 and 5 are enabled
        // while 3 and 6 are not.
        for (uint32_t layout : {0u, 1u, 2u, 3u, 5u, 6u})
            out += picker->button(layout)->isEnabled() ? '1' : '0';
        return out;
    }

    Desko::Models::Call* call = nullptr;
    std::unique_ptr<CallView> view;
    QPointer<CallLayoutPicker> picker;
};

}  // namespace

TEST_F(CallLayoutPickerTest, ButtonsFollowTheStreamsAndTheChoice) {
    English english;
    // Layouts 1, 2 and 5 offered; full participation, no endpoint.
    ASSERT_TRUE(start({stream(101, 0x06), stream(102, 0x20)}, 2, false));
    ASSERT_EQ(picker->buttons().size(), 6);
    // buttons() follows the order on screen, while button() looks up by layout number, so an index
    // into the one must not be used for the other.
    const uint32_t order[] = {1, 3, 2, 0, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(picker->buttons()[i]->layout(), order[i]);
    // A stream's second number is a mask with bit n for layout n: 0x06 offers 1 and 2, 0x20 offers
    // 5. Layout 0, audio only, is enabled without any stream offering it.
    EXPECT_EQ(enabled(), "111010");
    EXPECT_TRUE(picker->button(5)->isChecked()) << "the presentation was chosen";
    EXPECT_FALSE(picker->hint()->text().isEmpty());
    EXPECT_GE(picker->sizeHint().width(), 270);
    EXPECT_GE(picker->sizeHint().height(), 328);
    picker->show();
    picker->adjustSize();
    keepPicture(picker, "layout-picker.png");

    // A pick goes to the view, which checks the button back.
    picker->button(2)->click();
    EXPECT_EQ(view->chosenLayout(), 2u);
    EXPECT_TRUE(picker->button(2)->isChecked());
    EXPECT_FALSE(picker->button(5)->isChecked());

    // A stream's layouts change: the buttons follow.
    changeStreams(10, {stream(101, 0x0E), stream(102, 0x20)});
    // 0x0E is 0x06 with bit 3 added, so only the fourth digit changes below. The change reaches
    // the picker through the event loop, hence the wait.
    ASSERT_TRUE(runUntil([&] { return picker->button(3)->isEnabled(); }));
    EXPECT_EQ(enabled(), "111110");
}

TEST_F(CallLayoutPickerTest, PresentationOnlyOffersAndChecksOnlyThePresentation) {
    ASSERT_TRUE(start({stream(101, 0x66)}, 1, false));
    // The mask 0x66 offers 1, 2, 5 and 6, but this mode leaves only 5, and audio only is off as
    // well.
    EXPECT_EQ(enabled(), "000010");
    // Even when told that layout 2 was chosen, the picker keeps the presentation checked in this
    // mode.
    picker->streamSet(nullptr, 2);
    EXPECT_TRUE(picker->button(5)->isChecked());
    EXPECT_FALSE(picker->button(2)->isChecked());
}

TEST_F(CallLayoutPickerTest, TheMiniBarWithoutEndpointOffersNoPresentationLayouts) {
    ASSERT_TRUE(start({stream(101, 0x66)}, 2, true));
    // From 0x66 the layouts 5 and 6 are dropped, leaving 1 and 2 together with audio only.
    EXPECT_EQ(enabled(), "111000");
    EXPECT_EQ(picker->hint(), nullptr);
    QSignalSpy closing(picker.data(), &CallLayoutPicker::closeWidget);
    picker->button(1)->click();
    EXPECT_EQ(closing.count(), 1) << "the mini bar's menu closes after a pick";
}

// The mini bar's layout menu holds the call view's compact picker: a pick
// reaches the call's media session and closes the menu; the button follows
// the view's participation and goes with the view.
TEST_F(CallLayoutPickerTest, TheMiniBarsLayoutMenuIsTheViewsPickerAndFollowsItsParticipation) {
    ASSERT_TRUE(start({stream(101, 0x66)}, 2, true));
    // The bar makes a picker of its own, so the one from start is removed first and the member is
    // free to point at the bar's.
    delete picker.data();
    MinimisedMenuBar bar(view.get(), nullptr);
    bar.show();
    ToolbarButton* button = bar.layoutButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible()) << "full participation";
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("layoutPickerMenu"));
    ASSERT_EQ(menu->actions().size(), 1);
    auto* action = qobject_cast<QWidgetAction*>(menu->actions().front());
    ASSERT_NE(action, nullptr);
    // From here enabled() reads the menu's picker. The bar is a local object and takes its menu
    // along before TearDown runs, which the QPointer notices.
    picker = qobject_cast<CallLayoutPicker*>(action->defaultWidget());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(enabled(), "111000") << "the mini bar's picker";

    // Unlike exec, popup returns at once, so the test can go on while the menu is open.
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(runUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(bar.isMenuVisible());
    QSignalSpy hidden(&bar, &MinimisedMenuBar::menuHidden);
    // Setting up the call may already have made selections, so the count is compared with its
    // value just before the click.
    const int selections = services.session.selections;
    picker->button(1)->click();
    EXPECT_EQ(view->chosenLayout(), 1u);
    EXPECT_GT(services.session.selections, selections) << "asked of the call's session";
    // No events are run between the click and these checks: the menu must close, and menuHidden be
    // emitted, within the click itself.
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(bar.isMenuVisible());
    EXPECT_EQ(hidden.count(), 1);

    // The view's participation: the button only in full participation.
    const struct {
        uint32_t mode;
        bool shown;
    } modes[] = {{1, false}, {0, false}, {2, true}};
    // Mode 2 comes last on purpose: the button is visible again before the view goes, so the check
    // after that proves something.
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        view->setParticipationMode(m.mode);
        view->updateLocalParticipation();
        EXPECT_EQ(button->isVisible(), m.shown);
        EXPECT_EQ(bar.muteButton()->isVisible(), m.shown);
    }

    // The view goes with its call: nothing left to lay out.
    view.reset();
    EXPECT_FALSE(button->isVisible());
    // A later endpoint change must not bring the button back when there is no view to lay out.
    bar.activeEndpointChanged(nullptr, false);
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(bar.isMenuVisible());
}

// The control centre's layouts page is the view's own picker (with its
// hint, not the mini bar's form): a pick there reaches the view; the page
// goes with the view.
TEST_F(CallLayoutPickerTest, TheControlCentresLayoutsPageIsTheViewsPicker) {
    English english;
    ASSERT_TRUE(start({stream(101, 0x66)}, 2, false));
    delete picker.data();
    ControlCentre centre(view.get(), nullptr);
    EXPECT_EQ(centre.objectName(), QStringLiteral("menus"));
    EXPECT_EQ(centre.width(), 270);
    EXPECT_EQ(centre.minimumHeight(), 420);
    EXPECT_TRUE(centre.layoutsTab()->isChecked());
    EXPECT_EQ(centre.layoutsTab()->text(), QStringLiteral("Layouts"));
    EXPECT_EQ(centre.layoutsTab()->size(), QSize(90, 44));
    picker = qobject_cast<CallLayoutPicker*>(centre.layoutPicker());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->parentWidget(), &centre);
    ASSERT_NE(picker->hint(), nullptr) << "the full form";
    // The same streams as in the mini bar tests, but here layouts 5 and 6 stay on offer; only 3,
    // which 0x66 lacks, is off.
    EXPECT_EQ(enabled(), "111011");
    centre.show();
    keepPicture(&centre, "control-centre.png");
    picker->button(2)->click();
    EXPECT_EQ(view->chosenLayout(), 2u);
    EXPECT_TRUE(picker->button(2)->isChecked());
    // Clicking the checked tab leaves it checked (its page stays).
    centre.layoutsTab()->click();
    EXPECT_TRUE(centre.layoutsTab()->isChecked());
    view.reset();
    // The page is not necessarily gone when reset returns, so the event loop is run until the
    // QPointer turns null.
    EXPECT_TRUE(runUntil([&] { return picker.isNull(); }));
    EXPECT_EQ(centre.callView(), nullptr);
}

// The mini bar names what the call presents (a whole screen has no title);
// its stop button ends the presenting through the models, which say so.
TEST_F(CallLayoutPickerTest, TheMiniBarNamesTheSharedSourceAndItsStopButtonEndsThePresenting) {
    English english;
    ASSERT_TRUE(start({stream(101, 0x06)}, 2, true));
    delete picker.data();
    // Makes a source and adds it to the user's list, both under the tree lock. The result is null
    // when the factory makes none, which is asserted after both calls.
    auto made = [&](uint32_t kind, const char* name) {
        Core::TreeLock tree(*user);
        Core::LocalVideoSourceCreation creation;
        creation.kind = kind;
        creation.name = name;
        Core::LocalVideoSource* source =
            Core::getModelFactories()->newLocalVideoSource(user, creation);
        if (source) user->getLocalVideoSourceList()->add(source);
        return source;
    };
    Core::LocalVideoSource* window = made(Core::LOCAL_VIDEO_SOURCE_WINDOW, "Quarterly report");
    Core::LocalVideoSource* screen = made(Core::LOCAL_VIDEO_SOURCE_MONITOR, "Desktop");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(screen, nullptr);
    // The title as the bar is made for what is presented.
    const struct {
        Core::LocalVideoSource* source;
        const char* title;
    } titles[] = {{screen, "SHARING"}, {window, "SHARING: Quarterly report"}};
    QPointer<MiniBar> bar;
    // The window comes last, so it is still presented, with its bar still open, for the stop
    // button's part below.
    for (const auto& t : titles) {
        SCOPED_TRACE(t.title);
        Desko::Models::presentLocalSource(t.source);
        // Presenting takes effect through the event loop. The bar is made only once the models
        // name the source, because its title is checked right after it is made.
        ASSERT_TRUE(runUntil([&] { return Desko::Models::getPresentedLocalSource() == t.source; }));
        delete bar.data();
        bar = new MiniBar(0, view.get(), nullptr);
        bar->show();
        EXPECT_EQ(bar->title(), QLatin1String(t.title));
    }
    ToolbarButton* stop = bar->menuBar()->shareStopButton();
    EXPECT_EQ(stop->text(), QStringLiteral("Stop sharing"));
    EXPECT_EQ(stop->objectName(), QStringLiteral("redToolbarButton"));
    keepPicture(bar, "mini-bar.png");

    // Its layout menu open, the bar never collapses: neither the timer nor
    // the pointer's leaving; the menu's close starts the timer again.
    ToolbarButton* layouts = bar->menuBar()->layoutButton();
    ASSERT_NE(layouts, nullptr);
    ASSERT_NE(layouts->menu(), nullptr);
    layouts->menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(runUntil([&] { return layouts->menu()->isVisible(); }));
    // Stopped by hand, so that a timer found running after the leave event could only have been
    // started by that event.
    bar->collapseTimer()->stop();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar, &leave);
    EXPECT_FALSE(bar->collapseTimer()->isActive());
    // Called directly, so the test need not wait out the interval. With the menu open the bar
    // stays expanded; the same call after the menu has closed collapses it.
    bar->updateCaption();
    EXPECT_TRUE(bar->isExpanded());
    EXPECT_EQ(bar->height(), MiniBar::kExpandedHeight);
    layouts->menu()->hide();
    EXPECT_TRUE(bar->collapseTimer()->isActive()) << "the pointer is not over the bar";
    EXPECT_EQ(bar->collapseTimer()->interval(), 1800);
    bar->updateCaption();
    EXPECT_FALSE(bar->isExpanded());
    EXPECT_EQ(bar->height(), MiniBar::kCollapsedHeight);
    keepPicture(bar, "mini-bar-collapsed.png");

    std::vector<void*> told;
    // The bar is the context of this connection, so the lambda, which refers to the local vector,
    // is disconnected when the bar goes at the end of the test.
    QObject::connect(Desko::Models::getModelEventHandler(),
                     &Desko::Models::ModelEventHandler::signalLocalSourcePresented, bar,
                     [&](Core::LocalVideoSource* now) { told.push_back(now); });
    stop->click();
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }));
    EXPECT_EQ(Desko::Models::getPresentedLocalSource(), nullptr);
    // Exactly one announcement is expected, carrying null for nothing presented.
    EXPECT_EQ(told, std::vector<void*>{nullptr});
    EXPECT_EQ(bar->title(), QStringLiteral("SHARING"));
    // Pressed again with nothing presented: nothing more is asked.
    stop->click();
    // Pending events are run before counting, so that a second announcement, were there one, would
    // have arrived.
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1u);
    // The bar has no parent and goes by itself once closed, which the wait below confirms.
    bar->close();
    EXPECT_TRUE(runUntil([&] { return bar.isNull(); }));
}

// An active endpoint: connected, its screens decide the presentation
// buttons and the hint, and audio only is not offered; the first layout is
// "automatic" for an endpoint of one or two screens.
TEST_F(CallLayoutPickerTest, AnEndpointsScreensDecideThePresentationButtons) {
    // No translation is set up in this test, so the texts are the bare keys that the table lists.
    ASSERT_TRUE(start({stream(101, 0x66)}, 2, false));
    struct Case {
        const char* what;
        uint32_t screens;
        bool connected, inMiniBar;
        const char* enabled;  // layouts 0, 1, 2, 3, 5, 6
        const char* firstLayout;
        const char* hint;  // null: no hint (the mini bar)
    };
    // Each case uses the mask 0x66, so layout 3 is off throughout. Layouts 5 and 6 go with two
    // screens, and in the mini bar with none. The first digit is 0 while the endpoint is
    // connected. The last case shows that an unconnected endpoint still names the first layout,
    // but decides neither the buttons nor the hint.
    const Case cases[] = {
        {"no screens", 0, true, false, "011011", "lan_layout_all_equal",
         "lan_in_call_layouts_this_device_hint"},
        {"no screens, in the mini bar", 0, true, true, "011000", "lan_layout_all_equal", nullptr},
        {"one screen", 1, true, false, "011011", "lan_layout_automatic",
         "lan_in_call_layouts_video_endpoint_hint"},
        {"one screen, in the mini bar", 1, true, true, "011011", "lan_layout_automatic", nullptr},
        {"two screens", 2, true, false, "011000", "lan_layout_automatic",
         "lan_in_call_layouts_video_endpoint_hint"},
        {"two screens, not connected", 2, false, false, "111011", "lan_layout_automatic",
         "lan_in_call_layouts_this_device_hint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The endpoint is set before a fresh picker is made, so no case inherits the state of the
        // one before.
        ASSERT_NE(activeEndpoint(c.screens, c.connected), nullptr);
        delete picker.data();
        picker = view->createLayoutPicker(c.inMiniBar, nullptr);
        EXPECT_EQ(enabled(), c.enabled);
        EXPECT_EQ(picker->button(1)->text(), QLatin1String(c.firstLayout));
        // The mini bar's picker has no hint label to read, so cases with a null hint skip this
        // check.
        if (c.hint) {
            EXPECT_TRUE(picker->hint()->text().startsWith(QLatin1String(c.hint)))
                << picker->hint()->text().toStdString();
        }
    }
}

namespace {

// Counts a widget's enabled changes.
struct EnabledChanges : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::EnabledChange ? 1 : 0;
        // False lets the event go on to the button; the filter only looks on.
        return false;
    }
    int count = 0;
};

}  // namespace

// Each visit of the streams connects a stream once: a layout change runs
// the update once, however often the streams were visited before.
TEST_F(CallLayoutPickerTest, AStreamsLayoutChangesDoNotStackConnections) {
    ASSERT_TRUE(start({stream(101, 0x06)}, 2, false));
    EnabledChanges changes;
    // Button 1 is watched because both masks below offer layout 1. Its enabled changes therefore
    // come from the update's own working and not from a different offer, and their number shows
    // how often the update ran.
    picker->button(1)->installEventFilter(&changes);
    std::vector<int> perChange;
    for (uint32_t layouts : {0x0Eu, 0x06u, 0x0Eu, 0x06u}) {
        // Counted afresh for each change, so that the four numbers can be compared.
        changes.count = 0;
        changeStreams(10, {stream(101, layouts)});
        ASSERT_TRUE(runUntil([&] { return picker->button(3)->isEnabled() == (layouts == 0x0E); }));
        // The wait ends as soon as button 3 is right; this lets further updates from the same
        // change arrive and be counted too.
        QCoreApplication::processEvents();
        perChange.push_back(changes.count);
    }
    // Without this check four zeros would also pass as equal, although the filter had seen
    // nothing.
    EXPECT_GT(perChange.front(), 0);
    // Stacked connections would make the numbers grow from one change to the next, for instance 2,
    // 4, 6, 8.
    EXPECT_EQ(perChange, std::vector<int>(4, perChange.front()));
}

// While this computer presents a source, audio only is offered only by a
// stream that offers it.
TEST_F(CallLayoutPickerTest, WhileASourceIsPresentedOnlyAStreamOffersAudioOnly) {
    ASSERT_TRUE(start({stream(101, 0x06)}, 2, false));
    // With nothing presented, audio only is on although 0x06 has no bit 0.
    EXPECT_TRUE(picker->button(0)->isEnabled());
    Core::LocalVideoSource* source = nullptr;
    {
        // The lock covers making and adding the source, and is released before events are run
        // below.
        Core::TreeLock tree(*user);
        Core::LocalVideoSourceCreation creation;
        creation.kind = Core::LOCAL_VIDEO_SOURCE_MONITOR;
        creation.name = "Desktop";
        source = Core::getModelFactories()->newLocalVideoSource(user, creation);
        if (source) user->getLocalVideoSourceList()->add(source);
    }
    ASSERT_NE(source, nullptr);
    Desko::Models::presentLocalSource(source);
    ASSERT_TRUE(runUntil([&] { return Desko::Models::getPresentedLocalSource() == source; }));
    // 0x07 is 0x06 with bit 0 added, so the button is expected off, on and off again. The return
    // to 0x06 shows that it also follows an offer being withdrawn.
    for (uint32_t layouts : {0x06u, 0x07u, 0x06u}) {
        SCOPED_TRACE(layouts);
        changeStreams(10, {stream(101, layouts)});
        // Updated by hand instead of waiting for the stream change to come through the event loop.
        picker->updateLayouts();
        EXPECT_EQ(picker->button(0)->isEnabled(), (layouts & 1) != 0);
    }
    // Ends the presenting, so that no source is left presented when the fixture is taken down.
    Desko::Models::presentLocalSource(nullptr);
}

TEST_F(CallLayoutPickerTest, GoesWithItsView) {
    ASSERT_TRUE(start({stream(101, 0x02)}, 2, false));
    // Only the view is dropped; the picker has no parent here, so it must go because of the view
    // and not through widget ownership.
    view.reset();
    EXPECT_TRUE(runUntil([&] { return picker.isNull(); }));
}

TEST_F(CallLayoutPickerTest, ParticipantMenuRowsFollowTheParticipant) {
    English english;
    ASSERT_TRUE(start({stream(101, 0x02)}, 2, false));
    struct Case {
        const char* what;
        bool local, muted, audioMuted, videoMuted;
        QStringList rows;
    };
    const Case cases[] = {
        {"the local unmuted participant: the title only", true, false, false, false, {"Ann"}},
        {"another participant: mute both, remove",
         false,
         false,
         false,
         false,
         {"Ann", "lan_participant_list_mute_audio", "lan_participant_list_mute_video",
          "lan_participant_list_button_remove"}},
        {"another participant muted by itself: told, still mutable",
         false,
         true,
         false,
         false,
         {"Ann", "lan_participant_list_is_audio_muted", "lan_participant_list_mute_audio",
          "lan_participant_list_mute_video", "lan_participant_list_button_remove"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desko::Models::CallParticipation* participant = nullptr;
        {
            Core::TreeLock tree(*user);
            Core::CallParticipationCreation creation;
            // The user's local contact makes the participation the local one, while null makes it
            // another participant's; this is asserted before the menu is built.
            creation.contact = c.local ? user->getLocalContact() : nullptr;
            participant = dynamic_cast<Desko::Models::CallParticipation*>(
                Desko::Models::participantFactories().newCallParticipation(user, creation));
            ASSERT_NE(participant, nullptr);
            auto event = std::make_unique<Core::CallParticipation::Event>(
                Core::CallParticipation::Event::KIND_INFORMATION);
            event->flags.muted = c.muted;
            event->flags.audioMuted = c.audioMuted;
            event->flags.videoMuted = c.videoMuted;
            event->name = "Ann";
            event->keepContact = true;
            participant->queueInformation(std::move(event));
        }
        // The information is applied through the event loop. Name and flags travel in one event,
        // so once the name is there the flags are too.
        ASSERT_TRUE(runUntil([&] { return participant->getName() == "Ann"; }));
        ASSERT_EQ(participant->isLocal(), c.local);
        {
            // Every permission is granted, so rows absent for the local participant are absent
            // because of the participant. The inner block ends the menu before the participant is
            // destroyed below.
            ParticipantMenu menu(participant, true, true, true, true);
            QStringList rows;
            for (const QString& key : c.rows) {
                // Entries beginning with "lan_" are keys, translated in the menu's own context;
                // others, such as the name "Ann", are compared as they stand.
                rows << (key.startsWith(QLatin1String("lan_"))
                             ? QCoreApplication::translate("Desko::Ui::ParticipantMenu",
                                                           key.toLatin1().constData())
                             : key);
            }
            EXPECT_EQ(menu.rowTexts(), rows);
            if (c.rows.size() > 2) keepPicture(&menu, "participant-menu.png");
        }
        QPointer<Desko::Models::CallParticipation> gone(participant);
        {
            Core::TreeLock tree(*user);
            participant->signalDestroy();
        }
        // Destruction is only signalled under the lock; the adapter goes when events run, so each
        // case waits for that before the next one begins.
        EXPECT_TRUE(runUntil([&] { return gone.isNull(); }));
    }
}
