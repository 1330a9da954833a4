/*
 * Builds the settings dialog: two buttons at the top switch a stack between a preferences page and
 * an advanced page. The preferences page loads its boxes from stored settings and writes each
 * change back at once, so there is no step to confirm or cancel. Whether a signal is connected
 * before or after the first value is set matters there, because the slots write to the settings
 * and read other widgets. Branding that disallows sign-in leaves out the start-up, task bar and
 * call sound boxes.
 */
#include "clients/pc/ui/more_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "client_core/branding/branding.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/sounds.h"

namespace Desko {
namespace Ui {

namespace {

QFrame* line(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    return frame;
}

// Shared frame of both pages. Only the bottom margin differs: 0 for preferences, 24 for advanced.
QFormLayout* tabLayout(QWidget* tab, int bottom) {
    auto* form = new QFormLayout(tab);
    form->setContentsMargins(32, 24, 32, bottom);
    form->setSpacing(24);
    form->setFormAlignment(Qt::AlignHCenter);
    form->setLabelAlignment(Qt::AlignRight);
    return form;
}

}  // namespace

PreferencesTab::PreferencesTab(QWidget* parent) : SolidBackgroundWidget(parent) {
    setObjectName(QStringLiteral("tab"));
    QFormLayout* form = tabLayout(this, 0);
    const bool signInAllowed = !brandingOptions().disallowSignIn;
    if (signInAllowed) {
        QSettings settings;
        // The group makes the short keys below resolve to general/autoStart and
        // general/stayInTaskbar, the full keys that the slots write.
        settings.beginGroup(QStringLiteral("general"));
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        m_autoStart = new QCheckBox(tr("lan_user_menu_start_when_os_starts"), this);
        m_autoStart->setChecked(settings.value(QStringLiteral("autoStart"), false).toBool());
        // Connected after the stored value is set, so loading does not write the setting back.
        connect(m_autoStart, &QCheckBox::stateChanged, this, &PreferencesTab::autoStartChanged);
        // A start-up entry left from earlier goes whenever the box is clear.
        if (!m_autoStart->isChecked()) setAutoStart(false);
        m_taskbar = new QCheckBox(tr("lan_user_menu_keep_in_taskbar"), this);
        // Connected before the value is set: a stored or default true turns the new, clear box on
        // and so runs the slot, which writes true to the settings. A stored false changes nothing
        // and writes nothing.
        connect(m_taskbar, &QCheckBox::stateChanged, this, &PreferencesTab::stayInTaskbarChanged);
        m_taskbar->setChecked(settings.value(QStringLiteral("stayInTaskbar"), true).toBool());
        column->addWidget(m_autoStart);
        column->addWidget(m_taskbar);
        form->addRow(tr("lan_user_menu_title_windows"), column);
        form->addRow(line(this));
    }

    bool call = false, message = false, other = false;
    getSoundOptions(&call, &message, &other);
    std::printf("getSoundOptions %u %u %u\n", unsigned(call), unsigned(message), unsigned(other));
    auto* sounds = new QVBoxLayout;
    sounds->setContentsMargins(0, 0, 0, 0);
    sounds->setSpacing(12);
    // soundSettingsChanged tests m_callSound for null, so the pointer has to stay null when this
    // block is skipped.
    if (signInAllowed) {
        m_callSound = new QCheckBox(tr("lan_user_menu_incoming_call_notification"), this);
        // The sound boxes get their values before they are connected. The slot reads the message
        // and other boxes, which do not exist yet at this point, so an early signal would go
        // through pointers not yet set.
        m_callSound->setChecked(call);
        connect(m_callSound, &QCheckBox::stateChanged, this, &PreferencesTab::soundSettingsChanged);
        sounds->addWidget(m_callSound);
    }
    m_messageSound = new QCheckBox(tr("lan_user_menu_incoming_msg_notification"), this);
    m_messageSound->setChecked(message);
    connect(m_messageSound, &QCheckBox::stateChanged, this, &PreferencesTab::soundSettingsChanged);
    m_otherSound = new QCheckBox(tr("lan_user_menu_other_sounds"), this);
    m_otherSound->setChecked(other);
    connect(m_otherSound, &QCheckBox::stateChanged, this, &PreferencesTab::soundSettingsChanged);
    sounds->addWidget(m_messageSound);
    sounds->addWidget(m_otherSound);
    form->addRow(tr("lan_user_menu_title_sounds"), sounds);

    m_language = new QComboBox(this);
    m_language->addItem(tr("lan_user_menu_system_language"), 0);
    // Connected only after the first row is in. Adding a row to an empty combo box makes it
    // current, and languageChosen would take index 0 as the system language and erase the stored
    // choice before it is read below.
    connect(m_language, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PreferencesTab::languageChosen);
    const QString chosen = getLocale().name();
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry);
    for (const QLocale& locale : locales) {
        const QString name = locale.name();
        const QString catalogue = QStringLiteral("desko_language_") + name + QStringLiteral(".qm");
        // A language is offered only if its catalogue exists in the working directory or in the
        // built-in resources. For de_DE the name looked for is desko_language_de_DE.qm.
        if (!QFile::exists(catalogue) && !QFile::exists(QStringLiteral(":/") + catalogue)) continue;
        // Several locales can share one name, for instance when they differ only in script, so a
        // name already listed is skipped.
        if (m_language->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) >=
            0)
            continue;
        m_language->addItem(
            locale.nativeLanguageName() + QStringLiteral(" (") + name + QStringLiteral(")"), name);
        // The row is selected only when a language was stored. Otherwise the system row stays
        // current, even if the locale in use has the same name. Selecting runs languageChosen,
        // which stores the same name again.
        if (name == chosen && QSettings().contains(QStringLiteral("general/language")))
            m_language->setCurrentIndex(m_language->count() - 1);
    }
    // The count includes the system row, so 3 means two catalogues were found. With fewer there is
    // nothing to choose between, and the box, already a child of the tab, is hidden instead of
    // being put in the form.
    if (m_language->count() < 3) {
        m_language->hide();
    } else {
        form->addRow(line(this));
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        column->addWidget(m_language);
        auto* hint = new QLabel(tr("lan_user_menu_language_restart_hint"), this);
        hint->setObjectName(QStringLiteral("languageHint"));
        column->addWidget(hint);
        form->addRow(tr("lan_user_menu_language"), column);
    }
}

// Stores the choice for the next time the page is built and applies it to the system's start-up
// entry in the same step.
void PreferencesTab::autoStartChanged(int state) {
    const bool on = state == Qt::Checked;
    QSettings().setValue(QStringLiteral("general/autoStart"), on);
    setAutoStart(on);
}

void PreferencesTab::stayInTaskbarChanged(int state) {
    QSettings().setValue(QStringLiteral("general/stayInTaskbar"), state == Qt::Checked);
}

// The options are written as a set of three, so a change to one box sends the current state of the
// others along with it.
void PreferencesTab::soundSettingsChanged() {
    bool call = false, message = false, other = false;
    getSoundOptions(&call, &message, &other);
    // Without sign-in there is no call box: the call switch stays as it is.
    setSoundOptions(m_callSound ? m_callSound->isChecked() : call, m_messageSound->isChecked(),
                    m_otherSound->isChecked());
}

// Index 0 is the system row and -1 means no row; both remove the key. The constructor checks
// whether that key exists, so a removed key brings the system row back next time. The choice is
// only stored here, and the hint under the box tells the user about the restart.
void PreferencesTab::languageChosen() {
    if (m_language->currentIndex() <= 0)
        QSettings().remove(QStringLiteral("general/language"));
    else
        QSettings().setValue(QStringLiteral("general/language"),
                             m_language->currentData().toString());
}

// Only lays out the four groups of controls; no values are loaded or saved here, and nothing is
// connected between them.
AdvancedTab::AdvancedTab(QWidget* parent) : SolidBackgroundWidget(parent) {
    setObjectName(QStringLiteral("tab"));
    QFormLayout* form = tabLayout(this, 24);
    form->addRow(tr("lan_call_settings_video_quality"), new QualitySettings(this));
    form->addRow(line(this));
    form->addRow(tr("lan_call_settings_bandwidth"), new BandwidthSettings(this));
    form->addRow(line(this));
    form->addRow(tr("lan_call_settings_microphone"), new MoreMicrophoneSettings(this));
    form->addRow(line(this));
    form->addRow(tr("lan_call_settings_speakers"), new MoreSpeakersSettings(this));
}

MoreSettingsWindow::MoreSettingsWindow(QWidget* parent) : QDialog(parent) {
    // CustomizeWindowHint drops the default title bar buttons, so just the title and the close
    // button are asked for.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    setObjectName(QStringLiteral("moreSettingsWindow"));
    setWindowTitle(tr("lan_user_menu_more_settings_title"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new SolidBackgroundWidget(this);
    bar->setObjectName(QStringLiteral("buttonWidget"));
    auto* row = new QHBoxLayout(bar);
    row->setSpacing(0);
    row->setContentsMargins(6, 6, 6, 6);
    row->addStretch();
    m_preferences = new QPushButton(tr("lan_user_menu_preferences"), bar);
    m_preferences->setObjectName(QStringLiteral("left"));
    m_advanced = new QPushButton(tr("lan_call_settings_advanced"), bar);
    m_advanced->setObjectName(QStringLiteral("right"));
    for (QPushButton* b : {m_preferences, m_advanced}) {
        // The buttons are checkable but not in an exclusive group, so the two click slots keep
        // exactly one of them checked.
        b->setCheckable(true);
        b->setFixedSize(128, 32);
        row->addWidget(b);
    }
    row->addStretch();
    connect(m_preferences, &QPushButton::clicked, this, &MoreSettingsWindow::preferencesClicked);
    connect(m_advanced, &QPushButton::clicked, this, &MoreSettingsWindow::advancedClicked);
    layout->addWidget(bar);
    m_pages = new QStackedWidget(this);
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_preferencesTab = new PreferencesTab(m_pages);
    // The order of adding fixes the page numbers used by the click slots: 0 for preferences, 1 for
    // advanced.
    m_pages->addWidget(m_preferencesTab);
    m_pages->addWidget(new AdvancedTab(m_pages));
    layout->addWidget(m_pages);
    m_pages->setCurrentIndex(0);
    m_preferences->setChecked(true);
}

void MoreSettingsWindow::preferencesClicked(bool) {
    m_advanced->setChecked(false);
    // A click has already toggled the button when this slot runs. Pressing the active one again
    // would leave it unchecked, so it is set back here. setChecked does not emit clicked, so the
    // slots do not call each other.
    m_preferences->setChecked(true);
    m_pages->setCurrentIndex(0);
    adjustSize();
}

void MoreSettingsWindow::advancedClicked(bool) {
    m_preferences->setChecked(false);
    m_advanced->setChecked(true);
    m_pages->setCurrentIndex(1);
    adjustSize();
}

}  // namespace Ui
}  // namespace Desko
