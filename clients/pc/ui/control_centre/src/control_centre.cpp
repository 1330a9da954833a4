/*
 * A fixed-width panel of three tabs over three stacked pages: the layout picker, the keypad and
 * the call's information. A click on a tab runs its slot, which goes through showPage() to check
 * that tab alone and raise its page. The page number indexes the tab array, the slot table and the
 * stack alike, so pages must be added in that order.
 */
#include "clients/pc/ui/control_centre/control_centre.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/control_centre/call_info.h"
#include "clients/pc/ui/control_centre/keypad.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

namespace {

// Three tabs of 90 side by side fill it exactly: 3 * 90 = 270.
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
    // A checked tab's icon is its second one, which stays empty.
    if (isChecked()) option.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

// Looks the view up once, here; a null view passes through and the other constructor copes with
// it.
ControlCentre::ControlCentre(QWidget* parent) : ControlCentre(controlCentreCallView(), parent) {}

ControlCentre::ControlCentre(CallViewInterface* view, QWidget* parent)
    : SolidBackgroundWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("menus"));
    setMinimumHeight(kControlCentreMinimumHeight);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    box->addLayout(tabs);
    m_pages = new QStackedLayout;
    m_pages->setContentsMargins(0, 0, 0, 0);
    box->addLayout(m_pages, 1);

    tabs->addWidget(addTab(PageLayouts, tr("lan_in_call_layouts"),
                           tr("lan_in_call_layouts_tooltip"), QSize(34, 24)));
    QWidget* picker = view ? view->createLayoutPicker(false, this) : nullptr;
    m_picker = picker;
    // The stack numbers its pages as they are added, so a missing picker still needs a page:
    // without one the keypad would become page 0.
    m_pages->addWidget(picker ? picker : new QWidget(this));

    TabButton* keypadTab =
        addTab(PageKeypad, tr("lan_in_call_dtmf"), tr("lan_in_call_dtmf_tooltip"), QSize(24, 24));
    keypadTab->setObjectName(QStringLiteral("withBorder"));
    tabs->addWidget(keypadTab);
    m_keypad = new Keypad(this);
    // The keys go to the call view's call (none once the view has gone).
    if (auto* callView = qobject_cast<CallView*>(view))
        connect(m_keypad, &Keypad::keyPressed, callView, &CallView::dtmfPressed);
    m_pages->addWidget(m_keypad);

    tabs->addWidget(addTab(PageInfo, tr("lan_in_call_tab_info"),
                           tr("lan_in_call_tab_info_tooltip"), QSize(24, 24)));
    Models::Call* call = view ? view->call() : nullptr;
    // Set only when there is a call; the choice of page below relies on m_info being null
    // otherwise.
    if (call) m_info = new CallInfo(call, this);
    m_pages->addWidget(m_info ? static_cast<QWidget*>(m_info) : new QWidget(this));

    // Comes last because showPage() touches all three tabs, so each must have been made by
    // addTab().
    layoutsShown();
    setFixedWidth(kControlCentreWidth);
}

TabButton* ControlCentre::addTab(Page page, const QString& text, const QString& toolTip,
                                 const QSize& icon) {
    auto* tab = new TabButton(text, toolTip, this);
    tab->setIconSize(icon);
    m_tabs[page] = tab;
    // In the order of the page numbers, as kShown[page] picks the slot.
    static constexpr void (ControlCentre::*kShown[])() = {
        &ControlCentre::layoutsShown, &ControlCentre::keypadShown,
        &ControlCentre::infoButtonPressed};
    connect(tab, &TabButton::clicked, this, kShown[page]);
    return tab;
}

int ControlCentre::currentPage() const {
    return m_pages->currentIndex();
}

void ControlCentre::showPage(Page page) {
    // A click toggles a checkable button, so a second click on the open tab has just unchecked it;
    // this loop checks it again. setChecked() does not emit clicked, so the slots are not run
    // anew.
    for (int i = 0; i < 3; ++i) m_tabs[i]->setChecked(i == page);
    m_pages->setCurrentIndex(page);
}

void ControlCentre::layoutsShown() {
    showPage(PageLayouts);
}

void ControlCentre::keypadShown() {
    showPage(PageKeypad);
}

void ControlCentre::infoButtonPressed() {
    showPage(PageInfo);
}

// The parent owns the centre; with a null parent the caller must delete it.
QWidget* makeControlCentre(CallViewInterface* view, QWidget* parent) {
    return new ControlCentre(view, parent);
}

}  // namespace Ui
}  // namespace Desko
