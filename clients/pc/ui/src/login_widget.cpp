/*
 * Builds the login window, a fixed-size dialog that stacks its pages in one layout and shows one
 * at a time. The pages know nothing of each other: their buttons emit signals, and the window
 * answers by selecting a page by its index, so the order in which pages are added must match the
 * numbers in the slots. When the branding disallows sign-in, the join instructions are the sole
 * page. The constructor also decides whether the window appears at once or after a delay. It
 * closes, and so deletes itself, when a management server is discovered.
 */
#include "clients/pc/ui/login_widget.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QStackedLayout>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "client_core/branding/branding.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/sign_in_widget.h"

namespace Desko {
namespace Ui {

namespace {

constexpr int kRevealDelayMs = 3000;

QFrame* horizontalLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

}  // namespace

LoginOptionButton::LoginOptionButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFlat(true);
}

void LoginOptionButton::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the arrow lands on top of the finished button.
    QPushButton::paintEvent(event);
    const auto& styles = brandingOptions().styles;
    const auto& colour = !styles.signInButton.foreground.empty() ? styles.signInButton.foreground
                                                                 : styles.login.foreground;
    // The sign-in button's colour wins over the login page's. White covers a brand that sets
    // neither, and keeps front() from being called on an empty list.
    const QColor tint = colour.empty() ? QColor(Qt::white) : QColor::fromRgb(colour.front().colour);
    QPainter painter(this);
    // The arrow is 12 by 20, so these offsets leave 12 pixels to its right and centre it
    // vertically: in a button 200 wide and 40 high it spans x 176 to 188 and y 10 to 30.
    painter.drawPixmap(width() - 24, height() / 2 - 10,
                       tintIcon(QIcon(QStringLiteral(":/arrow-right.png")), QSize(12, 20), tint));
}

LoginOptions::LoginOptions(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(59, 44, 59, 44);
    auto* logo = new QLabel(this);
    logo->setPixmap(QIcon(QStringLiteral(":/brand/login_logo.png"))
                        .pixmap(QSize(132, 60), QIcon::Normal, QIcon::Off));
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addWidget(horizontalLine(this));
    auto* join = new LoginOptionButton(tr("lan_login_join_call"), this);
    connect(join, &QPushButton::clicked, this, &LoginOptions::joinCallPressed);
    layout->addWidget(join);
    layout->addWidget(horizontalLine(this));
    auto* signIn = new LoginOptionButton(tr("lan_login_sign_in"), this);
    connect(signIn, &QPushButton::clicked, this, &LoginOptions::signInPressed);
    layout->addWidget(signIn);
    layout->addWidget(horizontalLine(this));
}

JoinCallWidget::JoinCallWidget(bool noBackButton, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("lan_login_join_call"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* line = horizontalLine(this);
    line->setObjectName(QStringLiteral("titleFrame"));
    layout->addWidget(line);
    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->setContentsMargins(44, 0, 44, 0);
    auto* instructions = new QLabel(tr("lan_login_click_invitation_link"), this);
    instructions->setObjectName(QStringLiteral("joinCallInstructions"));
    instructions->setWordWrap(true);
    row->addWidget(instructions);
    layout->addLayout(row);
    layout->addStretch();
    if (noBackButton) {
        // A third stretch takes the place of the button, so the spare height is split one part
        // above the text and two below, which lifts it over the middle.
        layout->addStretch();
    } else {
        auto* back = new QPushButton(tr("lan_login_back"), this);
        back->setObjectName(QStringLiteral("backButton"));
        connect(back, &QPushButton::clicked, this, &JoinCallWidget::backPressed);
        layout->addWidget(back);
    }
}

// Pages get index 0 for the options, 1 for the join instructions and 2 for the form. Without
// sign-in the instructions move to index 0.
LoginWidget::LoginWidget(bool autoConnect, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("lan_main_window_title"));
    m_pages = new QStackedLayout(this);

    const ClientCore::Branding::BrandingOptions& branding = brandingOptions();
    const bool signInAllowed = !branding.disallowSignIn;
    if (signInAllowed) {
        auto* options = new LoginOptions(this);
        m_pages->addWidget(options);
        connect(options, &LoginOptions::joinCallPressed, this, &LoginWidget::joinCallPressed);
        connect(options, &LoginOptions::signInPressed, this, &LoginWidget::signInPressed);
    }
    auto* join = new JoinCallWidget(!signInAllowed, this);
    m_pages->addWidget(join);
    connect(join, &JoinCallWidget::backPressed, this, &LoginWidget::backPressed);
    if (signInAllowed) {
        m_signIn = new SignInWidget(autoConnect, this);
        m_pages->addWidget(m_signIn);
        connect(m_signIn, &SignInWidget::backPressed, this, &LoginWidget::backPressed);
        connect(m_signIn, &SignInWidget::modelsSelected, this, &LoginWidget::modelsSelected);
        // With an address already filled in, the form opens directly; otherwise the user starts at
        // the options.
        m_pages->setCurrentIndex(m_signIn->addressField()->text().isEmpty() ? 0 : 2);
    } else {
        m_pages->setCurrentIndex(0);
    }

    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalManagementServerDiscovered, this,
            &QWidget::close);
    // Without sign-in there is no index 2, and the stacked layout ignores the request.
    connect(models, &Models::ModelEventHandler::signalNoManagementServer, this,
            &LoginWidget::signInPressed);

    // A debug build of the dialog gets both additions, 360 + 40 + 60 = 460; showing the connection
    // address alone gives 400.
    int height = 360;
    if (isDebug() || branding.showConnectionAddress) height += 40;
    if (isDebug()) height += 60;
    // The size must be set before the move below, which reads width(). On a 1920 by 1080 screen at
    // the origin, a 320 by 360 window goes to (800, 360).
    setFixedSize(320, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height) / 2);
    }

    // An automatic sign-in that succeeds quickly never shows the window; a
    // failure shows it at once through the form.
    if (!signInAllowed || !autoConnect) {
        show();
    } else if (!m_signIn->addressField()->text().isEmpty() &&
               !m_signIn->passwordField()->text().isEmpty()) {
        // Both fields are filled, so the window stays hidden for now. A coarse timer may be off by
        // about five percent, here 150 ms either way.
        m_revealTimer = startTimer(kRevealDelayMs, Qt::CoarseTimer);
    } else {
        show();
    }
}

void LoginWidget::timerEvent(QTimerEvent* event) {
    // Timers other than the reveal timer belong to the base class.
    if (event->timerId() != m_revealTimer) {
        QWidget::timerEvent(event);
        return;
    }
    show();
    // Qt timers repeat, so this one is stopped after its first shot. Zero is never a running
    // timer's id, so no later event matches it.
    killTimer(m_revealTimer);
    m_revealTimer = 0;
}

void LoginWidget::connectionFailed(uint32_t reason) {
    // The form exists only when sign-in is allowed; without it the failure is dropped.
    if (m_signIn) m_signIn->connectionFailed(static_cast<::Xmpp::DISCONNECT_REASON>(reason));
}

void LoginWidget::showNoManagementServer(uint32_t reason) {
    if (m_signIn) m_signIn->showNoManagementServer(reason);
}

void LoginWidget::backPressed() {
    // Index 0 is the options page here, since the instructions have no back button when they are
    // the only page.
    m_pages->setCurrentIndex(0);
}

void LoginWidget::joinCallPressed() {
    m_pages->setCurrentIndex(1);
}

void LoginWidget::signInPressed() {
    m_pages->setCurrentIndex(2);
}

}  // namespace Ui
}  // namespace Desko
