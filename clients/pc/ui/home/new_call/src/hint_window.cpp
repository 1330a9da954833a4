/*
 * Builds a column of four icon-and-text hints and shows or hides the last three by what the user's
 * profile permits. The constructor creates each row once, subscribes to the profile signal and
 * then applies the permissions itself, so a profile that arrived earlier still counts. Later
 * profiles change nothing but visibility.
 */
#include "clients/pc/ui/home/new_call/hint_window.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

// The hints' icons are compiled into this library.
static void initialiseHintResources() {
    // The macro declares an external function, so it has to be expanded outside any namespace;
    // inside Desko::Ui it would not link.
    Q_INIT_RESOURCE(new_call);
}

namespace Desko {
namespace Ui {

namespace Mc = VnManagementClientMessages;

HintItem::HintItem(const QString& text, const QString& iconPath, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setPixmap(QIcon(iconPath).pixmap(QSize(14, 14), QIcon::Normal, QIcon::Off));
    layout->addWidget(m_icon);
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_text, 1);
}

HintWindow::HintWindow(QWidget* parent) : SolidBackgroundWidget(parent) {
    // The static initialiser runs once per process, before the first icon path is resolved below.
    static const bool resources = (initialiseHintResources(), true);
    (void)resources;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const struct {
        const char* icon;
        const char* key;
    } kHints[4] = {
        {":/icon-hint-huddlet.png", QT_TR_NOOP("lan_new_call_hint_video_call")},
        {":/icon-hint-sip.png", QT_TR_NOOP("lan_new_call_hint_video_system")},
        {":/icon-hint-search.png", QT_TR_NOOP("lan_new_call_hint_contact")},
        {":/icon-hint-phone.png", QT_TR_NOOP("lan_new_call_hint_phone")},
    };
    for (int i = 0; i < 4; ++i) {
        m_items[i] = new HintItem(tr(kHints[i].key), QString::fromLatin1(kHints[i].icon), this);
        layout->addWidget(m_items[i]);
    }
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalUserProfileReceived,
            this, &HintWindow::userProfileReceived);
    userProfileReceived();
}

void HintWindow::userProfileReceived() {
    // The last row needs both permissions: with create false and phones true, only the first row
    // stays visible.
    const bool create = Models::userMay(&Mc::UserProfile::canCreateCall);
    const bool phones = Models::userMay(&Mc::UserProfile::canCallPhones);
    m_items[1]->setVisible(create);
    m_items[2]->setVisible(create);
    m_items[3]->setVisible(create && phones);
}

}  // namespace Ui
}  // namespace Desko
