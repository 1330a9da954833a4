/*
 * Keeps the stack of alerts in one window that stays on top, and gives each its display state.
 * addAlert creates an alert and connects its signals; from then on the alert reports clicks, name
 * changes, the end of its ring and its destruction, and the box answers by changing states, size,
 * title or ring. An entry stays in m_alerts until its alert is destroyed, which comes later than
 * its close, so the list can hold alerts that are already closing.
 */
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call_alert/call_alert.h"

namespace Desko {
namespace Ui {

namespace {
// Top margin 10, title 24, spacing 10 and one full alert of 112 make 156.
constexpr int kOneAlertHeight = 156;
constexpr int kManyAlertsHeight = 252;
constexpr int kTitleHeight = 24;
constexpr int kVisibleMargin = 50;  // around a picked alert scrolled into view
}  // namespace

CallAlertBoxInterface* makeCallAlertBox(CallAlertHost* host) {
    return new CallAlertBox(host);
}

CallAlertBox::CallAlertBox(CallAlertHost* host)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), m_host(host) {
    // Without this, closing the box as the last visible window could end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* box = new QVBoxLayout(this);
    box->setSpacing(10);
    box->setContentsMargins(0, 10, 0, 0);
    m_title = new QLabel(tr("lan_incoming_call_window_title"), this);
    m_title->setObjectName(QStringLiteral("titleBar"));
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_title->setFixedHeight(kTitleHeight);
    box->addWidget(m_title);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    auto* content = new QWidget(m_scroll);
    m_list = new QVBoxLayout(content);
    m_list->setSpacing(0);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->addStretch();
    m_scroll->setWidget(content);
    box->addWidget(m_scroll, 1);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveCallChanged,
            this, &CallAlertBox::activeCallChanged);
    hide();
}

// The base class deletes the alerts after m_alerts is gone, so a destroyed signal still connected
// could act on a dead list.
CallAlertBox::~CallAlertBox() {
    // The alerts go with the widgets below: their ends are no longer news.
    for (const Entry& entry : m_alerts) disconnect(entry.alert, nullptr, this, nullptr);
    m_alerts.clear();
}

CallAlert* CallAlertBox::alertFor(Models::Call* call) const {
    for (const Entry& entry : m_alerts) {
        if (entry.call == call) return entry.alert;
    }
    return nullptr;
}

std::vector<CallAlert*> CallAlertBox::alerts() const {
    std::vector<CallAlert*> out;
    for (const Entry& entry : m_alerts) out.push_back(entry.alert);
    return out;
}

QSize CallAlertBox::sizeHint() const {
    const int n = alertCount();
    if (n <= 1) return QSize(kWidth, kOneAlertHeight);
    // Margin, title and spacing take 44, the small alert 112, the others 48 each: 44 + 112 + 48 *
    // (n - 1) equals 48 * n + 108, so 204 for two and 252 for three.
    if (n <= 3) return QSize(kWidth, CallAlert::kSmallestHeight * n + 108);
    return QSize(kWidth, kManyAlertsHeight);
}

void CallAlertBox::addAlert(Models::Call* call) {
    if (!call || alertFor(call)) return;
    auto* alert = new CallAlert(call, m_host, this);
    if (m_alerts.empty()) {
        alert->setDisplayState(CallAlert::STATE_FULL);
    } else {
        for (const Entry& entry : m_alerts) entry.alert->setDisplayState(CallAlert::STATE_SMALLEST);
        alert->setDisplayState(CallAlert::STATE_SMALL);
    }
    connect(alert, &QObject::destroyed, this, &CallAlertBox::callAlertClosed);
    connect(alert, &CallAlert::mousePressed, this, &CallAlertBox::callAlertClicked);
    connect(alert, &CallAlert::ringEnded, this, &CallAlertBox::callAlertRingEnded);
    connect(alert, &CallAlert::nameChanged, this, &CallAlertBox::refreshTitle);
    // The alert is stored a second time as a QObject pointer, because destroyed arrives when its
    // CallAlert part is gone and can no longer be cast to.
    m_alerts.push_back({call, alert, alert});
    // Goes in before the stretch that ends the list: with only the stretch present, count is 1 and
    // the index 0.
    m_list->insertWidget(m_list->count() - 1, alert);
    refreshSize();
    centre();
    refreshTitle();
    show();
}

void CallAlertBox::refreshSize() {
    if (!m_alerts.empty()) setFixedSize(sizeHint());
}

void CallAlertBox::refreshTitle() {
    // One alert: its call's own name; a call without one, or several, the
    // box's own title (never a made-up text of the models).
    const QString name = m_alerts.size() == 1 ? m_alerts.front().alert->callName() : QString();
    setWindowTitle(name.isEmpty() ? tr("lan_incoming_call_window_title") : name);
}

void CallAlertBox::centre() {
    QWidget* window = m_host ? m_host->centringWindow() : nullptr;
    QRect area;
    if (window && window->isVisible() && !window->isMinimized()) {
        area = QRect(window->x(), window->y(), window->width(), window->height());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->geometry();
    } else {
        return;
    }
    // Over a window 800 by 600 a box of 304 by 252 moves 248 right and 174 down from its corner;
    // over a smaller window the offsets turn negative.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void CallAlertBox::activeCallChanged(ClientCore::Models::ServerObject* call, bool) {
    if (call) {
        // A copy, so that the loop does not depend on m_alerts staying unchanged while alerts are
        // declined and closed.
        const std::vector<Entry> shown = m_alerts;
        for (const Entry& entry : shown) {
            // Cast to the type of the argument, so that both sides compare as pointers to the same
            // base.
            auto* alerted = dynamic_cast<ClientCore::Models::ServerObject*>(entry.call);
            if (alerted != call && !entry.alert->accepted()) entry.alert->rejectPressed();
        }
    }
    refreshSize();
}

void CallAlertBox::callAlertClosed(QObject* alert) {
    const auto gone = std::find_if(m_alerts.begin(), m_alerts.end(),
                                   [alert](const Entry& entry) { return entry.object == alert; });
    if (gone == m_alerts.end()) return;
    m_alerts.erase(gone);
    if (m_alerts.empty()) {
        hide();
        return;
    }
    if (m_alerts.size() == 1) {
        m_alerts.front().alert->setDisplayState(CallAlert::STATE_FULL);
    } else {
        // Exactly one stays small: the one picked, else the newest.
        const bool small = std::any_of(m_alerts.begin(), m_alerts.end(), [](const Entry& entry) {
            return entry.alert->displayState() == CallAlert::STATE_SMALL;
        });
        // Closing the third of states 3, 3, 2 leaves 3, 3, and the last becomes 2; closing the
        // first leaves 3, 2 as it is.
        if (!small) m_alerts.back().alert->setDisplayState(CallAlert::STATE_SMALL);
    }
    refreshTitle();
    refreshSize();
}

// One loop plays at a time, the newest alert's: when it ends with its alert
// unanswered, the newest alert still shown rings in its place, so that no
// invitation the box shows is silent.
void CallAlertBox::callAlertRingEnded(Desko::Ui::CallAlert* ended) {
    for (auto entry = m_alerts.rbegin(); entry != m_alerts.rend(); ++entry) {
        if (entry->alert == ended || entry->alert->isClosing()) continue;
        entry->alert->ringAgain();
        return;
    }
}

void CallAlertBox::callAlertClicked(Desko::Ui::CallAlert* alert) {
    if (m_alerts.size() < 2) return;
    for (const Entry& entry : m_alerts) {
        entry.alert->setDisplayState(entry.alert == alert ? CallAlert::STATE_SMALL
                                                          : CallAlert::STATE_SMALLEST);
    }
    m_scroll->ensureWidgetVisible(alert, kVisibleMargin, kVisibleMargin);
}

void CallAlertBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    event->accept();
}

void CallAlertBox::mouseMoveEvent(QMouseEvent* event) {
    // move places the frame's corner, which is what the offset was taken from: pressed at (500,
    // 300) with the corner at (480, 290), a drag to (530, 320) moves the corner to (510, 310).
    if (event->buttons() & Qt::LeftButton) move(event->globalPos() - m_dragOffset);
    event->accept();
}

}  // namespace Ui
}  // namespace Desko
