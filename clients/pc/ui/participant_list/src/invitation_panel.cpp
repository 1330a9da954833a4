/*
 * Pops up a menu that passes on how to join a call: by mail, by copying the invitation text or by
 * copying the web link. processInformation reads the conference's fields when the menu is made and
 * again on signalInfoChanged, and prepares the strings that the buttons use. The button slots read
 * these prepared strings and do not ask the call. Each of them ends by triggering a hidden action,
 * whose slot closes the menu.
 */
#include "clients/pc/ui/participant_list/invitation_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QWidgetAction>
#include <cstring>

#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

namespace {

// One opener shared by all panels. While it is empty, emailPressed uses the desktop's own mail
// handler.
std::function<void(const QUrl&)>& mailOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

// The length is limited by the size of the field, so text that fills its array without a
// terminator is not read past the end: eight characters in an array of eight give a length of 8.
QString field(const char* text, size_t size, bool utf8) {
    const int length = static_cast<int>(strnlen(text, size));
    return utf8 ? QString::fromUtf8(text, length) : QString::fromLatin1(text, length);
}

// The conference's fields as the invitation uses them.
struct Information {
    QString uri, numericId, dialIn, webbridgeUrl, hyperlink, passcode, huddletName;
    bool inHuddlet = false;
};

// Leaves the strings empty when there is no call or no user model; the invitation is then built
// from its fixed texts alone.
Information readInformation(Models::Call* call) {
    Information out;
    auto* core = dynamic_cast<ClientCore::Models::Call*>(call);
    ClientCore::Models::UserModels* user = Models::getUserModels();
    if (!core || !user) return out;
    // A copy of its own, so the fields read below do not change while they are converted.
    const VnManagementClientMessages::ConferenceInfo info = core->getConferenceInfo();
    out.uri = field(info.uri, sizeof info.uri, false);
    out.numericId = field(info.numericId, sizeof info.numericId, false);
    out.dialIn = field(info.dialIn, sizeof info.dialIn, false);
    out.webbridgeUrl = field(info.webbridgeUrl, sizeof info.webbridgeUrl, true);
    out.hyperlink = field(info.hyperlink, sizeof info.hyperlink, true);
    out.passcode = field(info.passcode, sizeof info.passcode, false);
    // Held until the function returns: the huddlet is looked up and its name copied out under the
    // lock, and no pointer to it leaves here.
    ClientCore::Models::TreeLock tree(*user);
    if (ClientCore::Models::Huddlet* huddlet = core->getHuddlet()) {
        char name[256] = {};
        huddlet->getName(name, sizeof name);
        out.huddletName = field(name, sizeof name, true);
        out.inHuddlet = true;
    }
    return out;
}

}  // namespace

InvitationListWidget::InvitationListWidget(const QString& title, QWidget* parent)
    : ListDialogItem(title, parent) {
    setMinimumSize(176, 44);
}

// Applies to panels that already exist too; an empty function brings the desktop's mail handler
// back.
void InvitationPanel::setMailOpener(std::function<void(const QUrl&)> opener) {
    mailOpener() = std::move(opener);
}

InvitationPanel::InvitationPanel(Models::Call* call, QWidget* parent)
    : SlightlyDroopyMenu(parent), m_call(call) {
    setWindowFlags(windowFlags() | Qt::Popup | Qt::FramelessWindowHint);
    auto* title = new TitleWidget(tr("lan_invitation_dialog_title"), false, this);
    title->setMinimumHeight(33);
    title->setObjectName(QStringLiteral("titleMagicMenu"));
    auto* titleAction = new QWidgetAction(this);
    titleAction->setDefaultWidget(title);
    addAction(titleAction);
    connect(addRow(tr("lan_invitation_email_button"), nullptr), &QPushButton::clicked, this,
            &InvitationPanel::emailPressed);
    connect(addRow(tr("lan_invitation_copy_invitation_button"), nullptr), &QPushButton::clicked,
            this, &InvitationPanel::copyInvitationPressed);
    // This row's action is kept, because the row comes and goes with the link; the two rows above
    // stay visible.
    m_webLinkRow = addRow(tr("lan_invitation_copy_weblink_button"), &m_webLinkAction);
    connect(m_webLinkRow, &QPushButton::clicked, this, &InvitationPanel::copyWeblinkPressed);
    // Does not show in the menu, but code can trigger it, which gives the button slots one common
    // way to close.
    m_closeAction = new QAction(this);
    m_closeAction->setVisible(false);
    addAction(m_closeAction);
    connect(m_closeAction, &QAction::triggered, this, &InvitationPanel::actionTriggered);

    connect(call, &Models::Call::signalInfoChanged, this, &InvitationPanel::processInformation);
    // Without a main window above the parent, copying still works but no notification is shown.
    if (MainWindow* main = mainWindowOf(parent)) {
        connect(this, &InvitationPanel::inviteCopiedNotification, main,
                &MainWindow::showInviteCopiedNotification);
    }
    // Comes last, as it sets the visibility of the web link row and its action.
    processInformation();
}

InvitationListWidget* InvitationPanel::addRow(const QString& title, QWidgetAction** action) {
    auto* row = new InvitationListWidget(title, this);
    auto* holder = new QWidgetAction(this);
    holder->setDefaultWidget(row);
    addAction(holder);
    if (action) *action = holder;
    return row;
}

void InvitationPanel::processInformation() {
    const Information info = readInformation(m_call);
    // The name used in the notice about a copied link: the huddlet's name inside a huddlet,
    // otherwise the numeric id.
    m_conferenceName = info.inHuddlet ? info.huddletName : info.numericId;
    const bool hasLink = !info.hyperlink.isEmpty();
    // A link from before is kept when the new information has none; the row is hidden then, so it
    // cannot be copied.
    if (hasLink) m_webLink = info.hyperlink;
    m_webLinkAction->setVisible(hasLink);
    m_webLinkRow->setVisible(hasLink);
    update();

    const QString custom = tr("lan_email_invite_custom_text");
    // tr gives the key itself back when the catalogue has no text for it, so the key counts as "no
    // custom text" just like an empty string. A custom text replaces the whole invitation, link
    // and passcode included.
    if (!custom.isEmpty() && custom != QLatin1String("lan_email_invite_custom_text")) {
        m_invitation = custom;
        return;
    }
    // Each piece is filled by one substitution, so a "%2" inside a value
    // stays as it is.
    QString text = tr("lan_email_invite_introduction") + QLatin1String("\n\n");
    // A hyperlink is enough by itself, while the web bridge address needs the numeric id beside
    // it: an address without an id gives no web part.
    const bool webBlock =
        hasLink || (!info.webbridgeUrl.isEmpty() && !info.numericId.isEmpty());
    if (webBlock) {
        if (hasLink) {
            text += tr("lan_email_invite_weblink").arg(info.hyperlink) + QLatin1Char('\n');
        } else {
            text += tr("lan_email_invite_weblink").arg(info.webbridgeUrl) + QLatin1Char('\n');
            text += tr("lan_email_invite_call_id").arg(info.numericId) + QLatin1Char('\n');
        }
        text += QLatin1Char('\n');
    }
    if (!info.uri.isEmpty() || !info.dialIn.isEmpty()) {
        // This line leads over from the web part, so it is left out when there is none.
        if (webBlock) text += tr("lan_email_invite_call_in") + QLatin1Char('\n');
        if (!info.uri.isEmpty())
            text += tr("lan_email_invite_call_in_video").arg(info.uri) + QLatin1Char('\n');
        if (!info.dialIn.isEmpty()) {
            // With a numeric id the phone line names both values. Passing them in one arg call
            // fills both places at once, so that a "%2" in the dial-in text is not taken for the
            // id's place.
            text += info.numericId.isEmpty()
                        ? tr("lan_email_invite_call_in_phone_no_id").arg(info.dialIn)
                        : tr("lan_email_invite_call_in_phone").arg(info.dialIn, info.numericId);
            text += QLatin1Char('\n');
        }
        text += QLatin1Char('\n');
    }
    if (!info.passcode.isEmpty())
        text += tr("lan_email_invite_passcode").arg(info.passcode) + QLatin1Char('\n');
    m_invitation = text;
}

QUrl InvitationPanel::mailUrl() const {
    // Every character but the unreserved ones is encoded: an "&" or "#" in a
    // link or passcode stays in the body.
    const auto encoded = [](const QString& value) {
        // The encoded form is plain ASCII, so reading it as Latin-1 loses nothing: "a&b" followed
        // by a line break becomes "a%26b%0A".
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QUrl url(QStringLiteral("mailto:"));
    // Both values are encoded already; StrictMode makes QUrl take the string as a finished query.
    url.setQuery(QStringLiteral("subject=") + encoded(tr("lan_email_invite_subject")) +
                     QStringLiteral("&body=") + encoded(m_invitation),
                 QUrl::StrictMode);
    return url;
}

void InvitationPanel::emailPressed() {
    const QUrl url = mailUrl();
    if (mailOpener())
        mailOpener()(url);
    else
        QDesktopServices::openUrl(url);
    m_closeAction->trigger();
}

void InvitationPanel::copyInvitationPressed() {
    // Copies the text as the last processInformation left it.
    QApplication::clipboard()->setText(m_invitation);
    emit inviteCopiedNotification(tr("lan_invitation_dialog_title"),
                                  tr("lan_invitation_copy_invitation_complete"));
    m_closeAction->trigger();
}

// The notice names the conference, as in a huddlet called "Sales", while the clipboard receives
// just the link.
void InvitationPanel::copyWeblinkPressed() {
    QApplication::clipboard()->setText(m_webLink);
    emit inviteCopiedNotification(tr("lan_invitation_dialog_title"),
                                  tr("lan_invitation_copy_weblink_complete").arg(m_conferenceName));
    m_closeAction->trigger();
}

void InvitationPanel::actionTriggered() {
    close();
}

}  // namespace Ui
}  // namespace Desko
