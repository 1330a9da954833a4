/*
 * Builds the user menu: a titled panel whose scrolling body holds the user's details, sign-out, a
 * self view outside calls, call settings and buttons for help and dialogs. UserMenu makes the
 * frame and UserMenuContent the body, whose clicks go through a UserMenuServices object. That
 * object is the caller's or, when UserMenu gets none, one shared instance that reaches the models,
 * the XMPP layer, the main window and the dialogs. The user's details are read on building and
 * again at each xmppConnected signal. The about box is a dialog of its own.
 */
#include "clients/pc/ui/user_menu.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_core/branding/branding.h"
#include "client_core/models/contact.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/camera_view.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/more_settings.h"
#include "clients/pc/xmpp/desko_xmpp.h"

namespace Desko {
namespace Ui {

namespace {

// Keeps no state of its own: models, address and main window are looked up afresh on each call, so
// one instance can serve every menu.
class ProgramUserMenuServices : public UserMenuServices {
public:
    QString ownName() override {
        ClientCore::Models::UserModels* models = Desko::Models::getUserModels();
        ClientCore::Models::Contact* own = models ? models->getLocalContact() : nullptr;
        // The models or the local contact may be missing; the name is then empty, and
        // UserInformation asks again at the next xmppConnected signal.
        if (!own) return QString();
        char name[256] = {};
        own->getName(name, sizeof name);
        return QString::fromUtf8(name);
    }
    // The own contact's picture comes with its adapter; the brand's icon
    // stands until then.
    QPixmap ownAvatar(const QSize& size) override {
        return QIcon(QStringLiteral(":/brand/icon.png")).pixmap(size);
    }
    QString ownAddress() override {
        // Zeroed first, so the label is blank if no address is written.
        char jid[257] = {};
        Desko::Xmpp::getBareJid(jid, sizeof jid);
        // The label shows the address after the brand's reverse mangling, so it can differ from
        // the JID itself.
        const std::string shown = ClientCore::Branding::mangleReverse(jid, brandingOptions());
        return QString::fromUtf8(shown.c_str());
    }
    // The main window's sign-out road: an active call is left first.
    void signOut() override {
        if (MainWindow* main = getMainWindow()) {
            main->systemTraySignOutSelected();
        } else {
            // With no main window there is no such road, so the connection is closed directly.
            Desko::Xmpp::disconnect();
        }
    }
    QWidget* makeSelfView(QWidget* parent) override { return new SelfView(nullptr, parent); }
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
    void runDiagnostics(QWidget* parent) override {
        // exec() returns once the dialog is closed, so the dialog can live on the stack, and the
        // click that opened it does not finish before then.
        DiagnosticsWindow window(false, parent);
        window.exec();
    }
    void runMoreSettings(QWidget* parent) override {
        MoreSettingsWindow window(parent);
        window.exec();
    }
    void runAbout(QWidget* parent) override {
        AboutBox box(parent);
        box.exec();
    }
};

}  // namespace

UserMenuServices* programUserMenuServices() {
    // Made on the first call and kept until the program ends; callers borrow the pointer and must
    // not delete it.
    static ProgramUserMenuServices services;
    return &services;
}

QString programVersion() {
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral("unknown") : v;
}

UserMenuButton::UserMenuButton(const QString& iconPath, const QString& toolTip, const QString& text,
                               QWidget* parent)
    : QToolButton(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(iconPath).pixmap(QSize(20, 20), QIcon::Normal, QIcon::Off));
    m_text = new QLabel(text, this);
    layout->addWidget(icon);
    layout->addWidget(m_text);
    setToolTip(toolTip);
    setFixedSize(254, 32);
    setPopupMode(QToolButton::InstantPopup);
}

// Reads the inner label. The caption is never given to QToolButton itself, whose own text() is not
// virtual, so asking through a base pointer does not return it.
QString UserMenuButton::text() const {
    return m_text->text();
}

UserInformation::UserInformation(UserMenuServices* services, QWidget* parent)
    : QWidget(parent), m_services(services) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_avatar = new QLabel(this);
    layout->addWidget(m_avatar, 0, Qt::AlignTop);
    auto* form = new QFormLayout;
    form->setSpacing(2);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("userLabel"));
    m_address = new QLabel(this);
    m_address->setObjectName(QStringLiteral("userAddress"));
    form->addRow(m_name);
    form->addRow(m_address);
    layout->addLayout(form, 1);
    // Fills the labels at once, since the connection may have been made before this widget existed
    // and its signal would not come again for it.
    xmppConnected();
    if (UiEventCannon* cannon = UiEventCannon::instance())
        connect(cannon, &UiEventCannon::xmppConnected, this, &UserInformation::xmppConnected);
}

void UserInformation::xmppConnected() {
    const QIcon icon(m_services->ownAvatar(QSize(32, 32)));
    m_avatar->setPixmap(icon.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off));
    m_name->setText(m_services->ownName());
    m_address->setText(m_services->ownAddress());
}

// Keeps the services pointer for later clicks and uses it during construction too, so it must not
// be null and has to outlive the widget.
UserMenuContent::UserMenuContent(bool inCall, UserMenuServices* services, QWidget* parent)
    : QScrollArea(parent), m_services(services) {
    // The body follows its layout: the style sheet, the device lists and
    // the self view make it taller after construction, and a body kept at
    // its first size cut off the buttons at the end, out of the scroll's
    // reach.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new SolidBackgroundWidget(this);
    body->setObjectName(QStringLiteral("backgroundWidget"));
    body->setFixedWidth(258);
    auto* layout = new QVBoxLayout(body);
    m_information = new UserInformation(services, body);
    layout->addWidget(m_information);
    auto* logout = new QPushButton(tr("lan_user_menu_logout"), body);
    logout->setObjectName(QStringLiteral("settingsButton"));
    connect(logout, &QPushButton::clicked, this, &UserMenuContent::disconnectSelected);
    layout->addWidget(logout);
    // In a call no self view is built and m_selfView is not assigned here, so code using it has to
    // allow for that.
    if (!inCall) {
        m_selfView = services->makeSelfView(body);
        m_selfView->setFixedSize(250, 150);
        m_selfView->show();
        layout->addWidget(m_selfView);
    }
    m_callSettings = new CallSettings(inCall, body);
    layout->addWidget(m_callSettings);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    // The table's order is the order on screen. Each row ties a picture, caption and tooltip to
    // the slot its click runs; the name becomes the object name, a hook for style sheets, and the
    // last row alone has borderBoth.
    struct Row {
        const char* icon;
        QString text, tip;
        const char* name;
        void (UserMenuContent::*slot)();
    } rows[] = {
        {":/settings-help.png", tr("lan_user_menu_button_help"),
         tr("lan_user_menu_button_help_tooltip"), "borderTop", &UserMenuContent::onlineHelpClicked},
        {":/settings-diagnostics.png", tr("lan_user_menu_button_diagnostic"),
         tr("lan_user_menu_button_diagnostic_tooltip"), "borderTop",
         &UserMenuContent::diagnosticInfoClicked},
        {":/settings-about.png", tr("lan_user_menu_button_about"),
         tr("lan_user_menu_button_about_tooltip"), "borderBoth", &UserMenuContent::aboutClicked},
    };
    for (const Row& r : rows) {
        auto* button = new UserMenuButton(QLatin1String(r.icon), r.tip, r.text, body);
        button->setObjectName(QLatin1String(r.name));
        connect(button, &QToolButton::clicked, this, r.slot);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    auto* more = new QPushButton(tr("lan_user_menu_button_more_settings"), body);
    more->setObjectName(QStringLiteral("settingsButton"));
    connect(more, &QPushButton::clicked, this, &UserMenuContent::moreSettingsHasBeenClicked);
    layout->addWidget(more);
    layout->addStretch();
    // Set last, because QScrollArea needs the body's layout in place before it takes the widget.
    // The scroll area owns the body from here.
    setWidget(body);
}

void UserMenuContent::disconnectSelected() {
    m_services->signOut();
}

void UserMenuContent::onlineHelpClicked() {
    // The address comes from a catalogue: only web addresses are opened.
    const QUrl url(tr("lan_user_menu_tavrin_help_url"), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // A missing translation makes tr() return the key itself, which has no scheme, so the click
    // then opens nothing.
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        m_services->openUrl(url);
}

void UserMenuContent::diagnosticInfoClicked() {
    m_services->runDiagnostics(dialogParent());
}

void UserMenuContent::aboutClicked() {
    m_services->runAbout(dialogParent());
}

void UserMenuContent::moreSettingsHasBeenClicked() {
    m_services->runMoreSettings(dialogParent());
}

UserMenu::UserMenu(bool inCall, QWidget* parent, UserMenuServices* services)
    : SolidBackgroundWidget(parent) {
    // Settled before the content is built, because its constructor already asks the services for
    // the name, picture and address.
    if (!services) services = programUserMenuServices();
    setFixedWidth(270);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new TitleWidget(tr("lan_user_menu_title"), false, this);
    title->setMinimumHeight(44);
    title->setObjectName(QStringLiteral("titleSidebar"));
    layout->addWidget(title);
    m_content = new UserMenuContent(inCall, services, this);
    layout->addWidget(m_content, 1);
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    // Closing this box while no other window is visible must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(540, 240);
    setWindowTitle(tr("lan_main_window_title"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch();
    auto* logo = new QLabel(this);
    const QPixmap picture = QIcon(QStringLiteral(":/brand/about_logo.png"))
                                .pixmap(QSize(132, 60), QIcon::Normal, QIcon::Off);
    logo->setPixmap(picture);
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo, 1);
    // A brand without a picture: no empty band above the text, which the
    // two stretches then centre.
    if (picture.isNull()) logo->hide();
    QString about = tr("lan_user_menu_about_html");
    // Plain replacement touches just the two markers, so other percent signs in the HTML, as in a
    // width of 100%, stay as they are. A version of 3.1 turns "v%1" into "v3.1".
    about.replace(QLatin1String("%1"), programVersion())
        .replace(QLatin1String("%2"), QLatin1String("2015"));
    m_body = new QLabel(about, this);
    m_body->setTextFormat(Qt::RichText);
    m_body->setOpenExternalLinks(true);
    m_body->setWordWrap(true);
    m_body->setObjectName(QStringLiteral("bodyTextLabel"));
    m_body->setAlignment(Qt::AlignCenter);  // under the centred picture
    layout->addWidget(m_body);
    layout->addStretch();
}

}  // namespace Ui
}  // namespace Desko
