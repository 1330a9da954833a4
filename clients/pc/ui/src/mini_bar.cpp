/*
 * Keeps a small frameless bar, above other windows, at the top of one screen to show what is being
 * shared. Events drive it between two heights: entering or pressing expands it, and a single-shot
 * timer folds it once the pointer has left and the menu is closed. Each height change goes through
 * setExpanded, and the resize that follows centres the bar again. The title is read from the
 * presented source whenever a signal reports a change.
 */
#include "clients/pc/ui/mini_bar.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/local_video_source.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/ui/menu_bars.h"

namespace Desko {
namespace Ui {

MiniBar::MiniBar(int screen, QWidget* parent) : MiniBar(screen, nullptr, parent) {}

MiniBar::MiniBar(int screen, CallViewInterface* view, QWidget* parent)
    : SolidBackgroundWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_screen(screen) {
    setObjectName(QStringLiteral("miniBar"));
    // Qt deletes the bar once it accepts a close, so it must live on the heap and a plain pointer
    // to it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // The task bar names the window: the program's name, as on the main window.
    setWindowTitle(QCoreApplication::translate("Desko::Ui::MainWindow", "lan_main_window_title"));
    setMinimumWidth(kMinimumWidth);
    auto* box = new QVBoxLayout(this);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("miniBarTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    m_menu = view ? new MinimisedMenuBar(view, this) : new MinimisedMenuBar(this);
    box->addWidget(m_title);
    box->addWidget(m_menu);
    setMaximumWidth(m_menu->sizeHint().width() + 12);
    connect(m_menu, &MinimisedMenuBar::sharePressed, this, &MiniBar::sharePressed);
    connect(m_menu, &MinimisedMenuBar::menuHidden, this, &MiniBar::menuHidden);

    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalLocalSourcePresented,
            this, &MiniBar::updateTitle);
    // The cast gives null when nothing is presented or the source is of another type, and the
    // title signal is then left unconnected.
    m_source = dynamic_cast<Models::LocalVideoSource*>(Models::getPresentedLocalSource());
    if (m_source) {
        connect(m_source.data(), &Models::LocalVideoSource::signalTitleChanged, this,
                &MiniBar::updateTitle);
    }
    updateTitle();

    m_collapse = new QTimer(this);
    m_collapse->setSingleShot(true);
    m_collapse->setInterval(kCollapseMs);
    connect(m_collapse, &QTimer::timeout, this, &MiniBar::updateCaption);
    // The bar opens expanded and folds after kCollapseMs unless the pointer enters first.
    setExpanded(true);
    m_collapse->start();
}

QString MiniBar::title() const {
    return m_title->text();
}

void MiniBar::updateTitle() {
    ClientCore::Models::LocalVideoSource* source = Models::getPresentedLocalSource();
    if (!source) {
        m_title->setText(tr("lan_mini_bar_sharing"));
        return;
    }
    char buffer[256];
    source->getTitle(buffer, sizeof buffer);
    // A whole screen has no title of its own: the bar says only that it
    // shares, never "SHARING: " with nothing after it.
    const QString title = QString::fromUtf8(buffer).trimmed();
    m_title->setText(title.isEmpty() ? tr("lan_mini_bar_sharing")
                                     : tr("lan_mini_bar_sharing_title").arg(title));
}

void MiniBar::sharePressed() {
    if (Models::getPresentedLocalSource()) Models::presentLocalSource(nullptr);
}

void MiniBar::updateCaption() {
    // An open menu keeps the bar expanded. The single-shot timer is spent by then, so menuHidden
    // has to start it again.
    if (m_menu->isMenuVisible()) return;
    m_collapse->stop();
    setExpanded(false);
}

void MiniBar::menuHidden() {
    // With the pointer still on the bar, the countdown is left to leaveEvent.
    if (underMouse() || m_title->underMouse()) return;
    m_collapse->start();
}

void MiniBar::enterEvent(QEvent* event) {
    m_collapse->stop();
    setExpanded(true);
    SolidBackgroundWidget::enterEvent(event);
}

void MiniBar::leaveEvent(QEvent* event) {
    if (!m_menu->isMenuVisible()) m_collapse->start();
    SolidBackgroundWidget::leaveEvent(event);
}

void MiniBar::mousePressEvent(QMouseEvent* event) {
    if (!m_expanded) {
        setExpanded(true);
        // The countdown starts here too, so the bar folds again even if no leave event follows the
        // press.
        m_collapse->start();
    }
    SolidBackgroundWidget::mousePressEvent(event);
}

void MiniBar::resizeEvent(QResizeEvent* event) {
    SolidBackgroundWidget::resizeEvent(event);
    placeOnScreen();
}

void MiniBar::setExpanded(bool expanded) {
    m_expanded = expanded;
    m_menu->setVisible(expanded);
    setFixedHeight(expanded ? kExpandedHeight : kCollapsedHeight);
}

// Centred on the top edge of the screen's available area.
void MiniBar::placeOnScreen() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // An index outside the list falls back to the primary screen.
    QScreen* screen = screens.value(m_screen, QGuiApplication::primaryScreen());
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // An area starting at x 1920 and 1920 wide puts a 300 wide bar at 1920 + 810 = 2730.
    move(area.x() + (area.width() - width()) / 2, area.y());
}

}  // namespace Ui
}  // namespace Desko
