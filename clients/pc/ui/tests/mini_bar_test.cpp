// The mini bar: its title says what is shared, it sits centred on the top
// edge of its screen, collapses when the pointer has left it and expands
// under the pointer.
#include "clients/pc/ui/mini_bar.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using Desko::Ui::MiniBar;

TEST(MiniBar, CollapsesOnceThePointerLeftAndExpandsUnderIt) {
    DeskoTest::signInStack();
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    auto* bar = new MiniBar(0);
    QPointer<MiniBar> alive(bar);
    EXPECT_EQ(bar->title(), QStringLiteral("SHARING")) << "nothing is presented";
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Desko")) << "the task bar's name for it";
    EXPECT_TRUE(bar->isExpanded());
    EXPECT_EQ(bar->height(), MiniBar::kExpandedHeight);
    EXPECT_EQ(bar->collapseTimer()->interval(), MiniBar::kCollapseMs);
    EXPECT_TRUE(bar->collapseTimer()->isActive());

    bar->show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(bar->pos(), QPoint(area.x() + (area.width() - bar->width()) / 2, area.y()));

    // The timer collapses it to its title.
    bar->updateCaption();
    EXPECT_FALSE(bar->isExpanded());
    EXPECT_EQ(bar->height(), MiniBar::kCollapsedHeight);
    EXPECT_TRUE(bar->menuBar()->isHidden());
    EXPECT_FALSE(bar->collapseTimer()->isActive());

    // A press expands it for another while; the pointer over it keeps it.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    EXPECT_TRUE(bar->isExpanded());
    EXPECT_TRUE(bar->collapseTimer()->isActive());
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(bar, &enter);
    EXPECT_FALSE(bar->collapseTimer()->isActive());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar, &leave);
    EXPECT_TRUE(bar->collapseTimer()->isActive());

    // Closing deletes it.
    bar->close();
    EXPECT_TRUE(DeskoTest::waitProcessing([&] { return alive.isNull(); }));
    QCoreApplication::removeTranslator(&english);
}
