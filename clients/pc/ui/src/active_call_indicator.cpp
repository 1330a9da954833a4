/*
 * Puts a button on screen while a call is running and takes the user back to that call when it is
 * released. The indicator holds one reference on the current call: setCall swaps it, and a release
 * signal, another call or the destructor gives it back through forgetCall. The connection events
 * of the event cannon only enable or disable the button, while setCall decides whether it is seen.
 */
#include "clients/pc/ui/active_call_indicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include "client_core/models/call.h"
#include "clients/pc/models/call_parameters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

namespace {

constexpr int kMinimumWidth = 125;
constexpr int kMaximumWidth = 200;
constexpr int kHeight = 32;
constexpr int kPresentationOnly = 1;  // the call view's participation mode

}  // namespace

ActiveCallIndicator::ActiveCallIndicator(QWidget* parent) : QPushButton(parent) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(8, 0, 8, 0);
    box->setSpacing(8);
    m_text = new QLabel(tr("lan_toolbar_return_to_call"), this);
    m_text->setWordWrap(true);
    m_arrow = new QLabel(this);
    m_arrow->setFixedSize(12, 20);
    box->addWidget(m_text);
    box->addWidget(m_arrow);
    showArrow(QStringLiteral(":/arrow-right.png"));
    // Without a cannon nothing is connected, and the enabled state changes only through setCall.
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this, [this] { setEnabled(true); });
        connect(cannon, &UiEventCannon::xmppDisconnected, this, [this] { setEnabled(false); });
    }
}

ActiveCallIndicator::~ActiveCallIndicator() {
    forgetCall();
}

QSize ActiveCallIndicator::sizeHint() const {
    const QSize own = QPushButton::sizeHint();
    // A natural width of 90 becomes 125 and one of 260 becomes 200; the height is fixed at 32
    // whatever the base class asks for.
    return QSize(qBound(kMinimumWidth, own.width(), kMaximumWidth), kHeight);
}

void ActiveCallIndicator::showArrow(const QString& picture) {
    m_arrowPicture = picture;
    m_arrow->setPixmap(QPixmap(picture));
}

void ActiveCallIndicator::forgetCall() {
    if (!m_call) return;
    // Disconnecting comes before the release, while the pointer is still sure to be valid, and
    // keeps later signals of the call away from this object. A second call finds m_call null and
    // does nothing.
    disconnect(m_call, nullptr, this, nullptr);
    m_call->release(this, __FILE__, __LINE__);
    m_call = nullptr;
}

void ActiveCallIndicator::callReleased() {
    forgetCall();
}

void ActiveCallIndicator::setCall(Models::Call* call, bool setLocally) {
    // Setting the same call again must not take a second reference, because forgetCall gives back
    // just one.
    if (call != m_call) {
        forgetCall();
        if (call) {
            call->reference(this, __FILE__, __LINE__);
            connect(call, &Models::Call::signalReleased, this, &ActiveCallIndicator::callReleased);
            m_call = call;
        }
    }
    if (call) setEnabled(true);
    setVisible(call != nullptr);
    // The cast of a null call is null too, so clearing the call leaves the old tooltip in place on
    // the hidden button.
    auto* core = dynamic_cast<ClientCore::Models::Call*>(call);
    if (setLocally && core) {
        char name[256];
        core->getName(name, sizeof name);
        setToolTip(tr("lan_toolbar_return_to_call_tooltip").arg(QString::fromUtf8(name)));
    }
}

void ActiveCallIndicator::mousePressEvent(QMouseEvent* event) {
    showArrow(QStringLiteral(":/arrow-right-down.png"));
    setObjectName(QStringLiteral("pressed"));
    restyle(this);
    QPushButton::mousePressEvent(event);
}

// The call is started again as the user takes part in it now: on the
// active endpoint, presenting only when the call view does.
void ActiveCallIndicator::mouseReleaseEvent(QMouseEvent* event) {
    showArrow(QStringLiteral(":/arrow-right.png"));
    if (m_call) {
        Models::CallParameters parameters;
        parameters.endpoint = Models::resourceAdapter(Models::getActiveEndpoint());
        MainWindow* main = mainWindowOf(this);
        CallViewInterface* view = main ? main->inCallView() : nullptr;
        // With no main window or no open call view, shareScreen is false.
        parameters.shareScreen = view && view->participationMode() == kPresentationOnly;
        if (main) main->startCall(m_call, parameters);
    }
    // The style sheet does not follow a changed object name by itself, so the name is cleared
    // first and restyle then applies the normal look.
    setObjectName(QString());
    restyle(this);
    QPushButton::mouseReleaseEvent(event);
}

}  // namespace Ui
}  // namespace Desko
