// The control centre under a real call view: three tabs over three pages,
// one checked at a time; the keypad and the call's information on their
// pages; a centre that outlives its view, or goes while its pages are in
// use, leaves nothing behind. Keeps a picture of each tab.
// First: the model fakes must not see Qt's keyword macros.
#include "clients/pc/ui/control_centre/tests/control_centre_test_support.h"

#include "clients/pc/ui/control_centre/control_centre.h"

#include <QDateTime>
#include <QPointer>
#include <memory>

#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/control_centre/call_info.h"
#include "clients/pc/ui/control_centre/keypad.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace DeskoControlCentreTest {
namespace {

using Desko::Ui::ControlCentre;
using Desko::Ui::TabButton;

class ControlCentreTest : public CallCase {
protected:
    void SetUp() override {
        CallCase::SetUp();
        if (HasFatalFailure()) return;
        view = std::make_unique<Desko::Ui::CallView>(call);
    }
    void TearDown() override {
        view.reset();
        CallCase::TearDown();
    }
    std::unique_ptr<Desko::Ui::CallView> view;
};

TEST_F(ControlCentreTest, TabsShowTheirPagesOneAtATime) {
    ControlCentre centre(view.get(), nullptr);
    EXPECT_EQ(centre.objectName(), QStringLiteral("menus"));
    EXPECT_EQ(centre.width(), 270);
    EXPECT_EQ(centre.minimumHeight(), 420);
    const struct {
        ControlCentre::Page page;
        const char* text;
        QSize icon;
    } tabs[] = {{ControlCentre::PageLayouts, "Layouts", QSize(34, 24)},
                {ControlCentre::PageKeypad, "Keypad", QSize(24, 24)},
                {ControlCentre::PageInfo, "Info", QSize(24, 24)}};
    for (const auto& t : tabs) {
        TabButton* tab = centre.tab(t.page);
        EXPECT_EQ(tab->text(), QString::fromLatin1(t.text));
        EXPECT_FALSE(tab->toolTip().isEmpty());
        EXPECT_FALSE(tab->toolTip().startsWith(QStringLiteral("lan_"))) << t.text;
        EXPECT_EQ(tab->size(), QSize(90, 44));
        EXPECT_EQ(tab->iconSize(), t.icon);
        EXPECT_TRUE(tab->isCheckable());
    }
    EXPECT_EQ(centre.tab(ControlCentre::PageKeypad)->objectName(), QStringLiteral("withBorder"));
    EXPECT_EQ(centre.currentPage(), ControlCentre::PageLayouts);
    ASSERT_NE(centre.keypad(), nullptr);
    ASSERT_NE(centre.callInfo(), nullptr);

    // Each click checks its tab alone, a second click included.
    for (ControlCentre::Page page : {ControlCentre::PageInfo, ControlCentre::PageKeypad,
                                     ControlCentre::PageKeypad, ControlCentre::PageLayouts}) {
        centre.tab(page)->click();
        EXPECT_EQ(centre.currentPage(), page);
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(centre.tab(ControlCentre::Page(other))->isChecked(), other == page)
                << page << " " << other;
    }
}

// The pictures: every tab, the information with its blocks and one
// participant not encrypted.
TEST_F(ControlCentreTest, PicturesOfEveryTab) {
    VnManagementClientMessages::ConferenceInfo info;
    info.clear();
    snprintf(info.name, sizeof info.name, "%s", "Quarterly planning with the regional teams");
    snprintf(info.uri, sizeof info.uri, "%s", "planning@video.example.test");
    snprintf(info.dialIn, sizeof info.dialIn, "%s", "+44 20 7946 0000");
    snprintf(info.numericId, sizeof info.numericId, "%s", "4711 0815");
    snprintf(info.passcode, sizeof info.passcode, "%s", "2468");
    snprintf(info.hyperlink, sizeof info.hyperlink, "%s", "https://meet.example.test/planning");
    info.hasStartTime = info.hasEndTime = true;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-754);
    info.startTime.timeValue = start.toSecsSinceEpoch();
    info.endTime.timeValue = start.addSecs(3600).toSecsSinceEpoch();
    info.anyUnencrypted = true;
    ASSERT_TRUE(report(info));
    Entry ann(1), bob(2);
    ann.name = "Ann Example (phone)";
    bob.name = "Bob";
    bob.encryption = Core::ENCRYPTION_STATE_ENCRYPTED;
    ASSERT_TRUE(listed(ann));
    ASSERT_TRUE(listed(bob));

    ControlCentre centre(view.get(), nullptr);
    centre.resize(270, 560);
    centre.show();
    // The information page taller, so that its encryption block shows too.
    const struct {
        ControlCentre::Page page;
        const char* name;
        QSize size;
    } shots[] = {{ControlCentre::PageLayouts, "control-centre-layouts.png", QSize(270, 560)},
                 {ControlCentre::PageKeypad, "control-centre-keypad.png", QSize(270, 560)},
                 {ControlCentre::PageInfo, "control-centre-info.png", QSize(270, 720)}};
    for (const auto& s : shots) {
        centre.tab(s.page)->click();
        QCoreApplication::processEvents();
        DeskoTest::keepPicture(&centre, s.name, s.size);
    }
    Desko::Ui::CallInfo* page = centre.callInfo();
    EXPECT_FALSE(page->durationLabel()->isHidden());
    EXPECT_EQ(page->encryption()->entryCount(), 2);
    ASSERT_NE(page->encryption()->entry(participant(1)), nullptr);
    EXPECT_FALSE(page->encryption()->entry(participant(1))->isHidden());
    EXPECT_TRUE(page->encryption()->entry(participant(2))->isHidden());
}

// The view goes first: the centre keeps its keypad and information (the
// keys reach nobody); then the centre goes while the list still reports.
TEST_F(ControlCentreTest, ACentreOutlivesItsViewAndGoesWhileInUse) {
    auto centre = std::make_unique<ControlCentre>(view.get(), nullptr);
    QPointer<Desko::Ui::CallInfo> info(centre->callInfo());
    centre->keypadShown();
    view.reset();
    EXPECT_EQ(centre->callView(), nullptr);
    QSignalSpy keys(centre->keypad(), &Desko::Ui::Keypad::keyPressed);
    centre->keypad()->buttons()[10]->click();
    EXPECT_EQ(keys.count(), 1);
    Entry ann(1);
    ann.name = "Ann";
    participantList()->entryAdded(&ann);
    centre.reset();
    EXPECT_TRUE(info.isNull());
    ASSERT_TRUE(gone(ann));
}

}  // namespace
}  // namespace DeskoControlCentreTest
