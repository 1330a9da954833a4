#include "clients/pc/ui/call_quality_bar/quality_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

#include "client_core/qt_ui/post_event.h"
#include "clients/pc/ui/call_quality_bar/connection_lost_object.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_control_messages/diagnostics_messages.h"

namespace Desko {
namespace Ui {

namespace {

constexpr int kInCallWrapLength = 40;
constexpr int kHomeWrapLength = 100;
constexpr int kMaxWidth = 350;
constexpr int kMaxHeight = 64;
constexpr int kMinWidth = 150;
constexpr int kMinHeight = 32;

}  // namespace

QEvent::Type EventDiagnosticsServerResponse::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// What the bar and the answers on their way share: the bar while it lives.
struct QualityBar::Shared {
    VnStdMutex lock;
    QObject* bar VN_GUARDED_BY(lock) = nullptr;
};

// The service's answer to one report (XMPP receive or housekeeping thread).
// Its text is not kept; the end of the request tells the bar, when there is
// still one. It belongs to the request and deletes itself after
// responseComplete.
class QualityBar::ResponseHandler : public VnControlMessages::DiagnosticsResponseHandler {
public:
    explicit ResponseHandler(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    void diagnosticsReceived(const char*, size_t) override {}
    void responseComplete() override {
        {
            // Posted under the lock: the bar cannot go between the check
            // and the post (its destructor drops what is still queued).
            VnStdLock hold(m_shared->lock);
            if (m_shared->bar)
                ClientCore::QtUi::postEvent(m_shared->bar, new EventDiagnosticsServerResponse);
        }
        delete this;
    }

private:
    std::shared_ptr<Shared> m_shared;
};

QualityBar::QualityBar(bool inCall, QualityMessagesLists* list, QWidget* parent,
                       DiagnosticsServices* services)
    : QualityBarWidget(parent, Qt::WindowStaysOnTopHint),
      m_inCall(inCall),
      m_list(list),
      m_services(services ? services : programDiagnosticsServices()),
      m_shared(std::make_shared<Shared>()) {
    {
        VnStdLock hold(m_shared->lock);
        m_shared->bar = this;
    }
    EventDiagnosticsServerResponse::eventType();
    setObjectName(inCall ? QStringLiteral("qualityBarInCall")
                         : QStringLiteral("qualityBarManagementView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(8);
    if (!inCall) layout->addStretch(2);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 2, inCall ? Qt::AlignLeft : Qt::AlignCenter);
    m_send = new QPushButton(tr("lan_notifications_send_diagnostics"), this);
    layout->addWidget(m_send, 0, Qt::AlignCenter);
    if (!inCall) layout->addStretch(2);
    connect(m_send, &QPushButton::clicked, this, &QualityBar::sendDiagnosticsClicked);
    connect(m_list, &QualityMessagesLists::signalRefreshMessageList, this,
            &QualityBar::refreshWarningList);
    connect(this, &QualityBarWidget::signalDisplayBroken, m_list,
            &QualityMessagesLists::displayBroken);
    refreshWarningList();
}

QualityBar::~QualityBar() {
    // An answer still on its way finds no bar.
    VnStdLock hold(m_shared->lock);
    m_shared->bar = nullptr;
}

QSize QualityBar::sizeHint() const {
    const QSize base = QualityBarWidget::sizeHint();
    int width = base.width();
    if (m_send->isVisibleTo(this)) width += m_send->sizeHint().width();
    return QSize(std::max(std::min(width, kMaxWidth), kMinWidth),
                 std::max(std::min(base.height(), kMaxHeight), kMinHeight));
}

bool QualityBar::showWarning(const QualityWarning& first) {
    const QualityWarningIdentity& id = first.identity;
    const QString text = QualityMessagesLists::warningText(id);
    if (text.isEmpty()) {
        printf("Quality bar: warning type %u number %u has no text\n", id.type, id.number);
        return false;
    }
    if (id.type == kLocalQualityMessage) {
        m_send->hide();
        m_label->setText(text);
        return true;
    }
    if (first.severity < 1 || first.severity > 3)
        printf("Quality bar: warning %u has severity %u\n", id.number, first.severity);
    m_send->show();
    m_label->setText(text + QStringLiteral(" (%1)").arg(id.number));
    return true;
}

void QualityBar::refreshWarningList() {
    const std::vector<QualityWarning> warnings = m_list->sortedWarnings();
    if (warnings.empty() || !showWarning(warnings.front())) {
        m_label->setText(QStringLiteral("Everything is great!"));
    } else {
        // A long text wraps; so does, in a call (where the bar keeps to its
        // size hint), a short one that on one line beside the send button
        // would not fit the bar's width (and be cut).
        const int wrapAt = m_inCall ? kInCallWrapLength : kHomeWrapLength;
        const QMargins margins = layout()->contentsMargins();
        int oneLine = m_label->fontMetrics().horizontalAdvance(m_label->text()) + margins.left() +
                      margins.right();
        if (m_send->isVisibleTo(this)) oneLine += layout()->spacing() + m_send->sizeHint().width();
        m_label->setWordWrap(m_label->text().size() > wrapAt || (m_inCall && oneLine > kMaxWidth));
    }
    updateGeometry();
    emit messageStatusChanged(m_list->hasUrgentMessage());
}

void QualityBar::sendDiagnosticsClicked() {
    m_send->setText(tr("lan_notifications_sending_diagnostics"));
    auto* handler = new ResponseHandler(m_shared);
    const uint32_t handle = m_services->requestServerDiagnostics(handler);
    if (handle == 0) {
        delete handler;  // never registered with a request
        m_send->setText(tr("lan_diagnostics_send_failed"));
        return;
    }
    DiagnosticsDumpWriter dump(nullptr, m_services, handle);
    writeDiagnosticsReport(dump, m_services, false);
    dump.finish();
    m_services->sendDiagnosticsReport(handle);
}

bool QualityBar::event(QEvent* event) {
    if (event->type() != EventDiagnosticsServerResponse::eventType())
        return QualityBarWidget::event(event);
    ClientCore::QtUi::receivedPostedEvent(event);
    m_send->setText(tr("lan_notifications_sent_diagnostics"));
    return true;
}

QualityWarnings makeQualityWarnings(QualityWarningsHost* host, QObject* window,
                                    QWidget* barParent) {
    QualityWarnings made;
    auto* list = new QualityMessagesLists(host, window);
    made.list = list;
    made.inCallBar = new QualityBar(true, list, barParent);
    made.homeBar = new QualityBar(false, list, barParent);
    return made;
}

void installQualityWarnings() {
    QualityWarningsMakers makers;
    makers.warnings = &makeQualityWarnings;
    makers.connectionLost = []() -> ReconnectInterface* { return new ConnectionLostObject; };
    setQualityWarningsMakers(makers);
}

}  // namespace Ui
}  // namespace Desko
