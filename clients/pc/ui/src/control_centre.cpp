/*
 * Builds a fixed-width side panel: a tab button above a stack of pages whose first page is the
 * call view's layout picker. The one-argument constructor looks up the current call view through
 * the main window and passes it on; the other takes the view as given and accepts null. A click on
 * the tab and the end of construction both go through layoutsShown, which keeps the button and the
 * visible page in step.
 */
#include "clients/pc/ui/control_centre.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

namespace {

constexpr int kControlCentreWidth = 270;
constexpr int kControlCentreMinimumHeight = 420;

CallViewInterface* controlCentreCallView() {
    MainWindow* window = getMainWindow();
    return window ? window->inCallView() : nullptr;
}

}  // namespace

TabButton::TabButton(const QString& text, const QString& toolTip, QWidget* parent)
    : QToolButton(parent) {
    setCheckable(true);
    setFixedSize(90, 44);
    setText(text);
    setToolTip(toolTip);
}

void TabButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Clearing the icon in the option changes this one paint and leaves the button's own icon set,
    // so it shows again once unchecked.
    if (isChecked()) option.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

ControlCentre::ControlCentre(QWidget* parent) : ControlCentre(controlCentreCallView(), parent) {}

ControlCentre::ControlCentre(CallViewInterface* view, QWidget* parent)
    : SolidBackgroundWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("menus"));
    setMinimumHeight(kControlCentreMinimumHeight);
    setFixedWidth(kControlCentreWidth);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    m_layoutsTab =
        new TabButton(tr("lan_in_call_layouts"), tr("lan_in_call_layouts_tooltip"), this);
    m_layoutsTab->setIconSize(QSize(34, 24));
    connect(m_layoutsTab, &TabButton::clicked, this, &ControlCentre::layoutsShown);
    tabs->addWidget(m_layoutsTab);
    tabs->addStretch(1);
    box->addLayout(tabs);
    m_pages = new QStackedLayout;
    m_pages->setContentsMargins(0, 0, 0, 0);
    box->addLayout(m_pages, 1);
    QWidget* picker = view ? view->createLayoutPicker(false, this) : nullptr;
    m_picker = picker;
    // Without a call view an empty widget takes the place, so page 0 exists for layoutsShown.
    m_pages->addWidget(picker ? picker : new QWidget(this));
    layoutsShown();
}

void ControlCentre::layoutsShown() {
    // A click toggles a checkable button, so clicking the tab already selected would uncheck it;
    // this puts the mark back.
    m_layoutsTab->setChecked(true);
    m_pages->setCurrentIndex(0);
}

}  // namespace Ui
}  // namespace Desko
