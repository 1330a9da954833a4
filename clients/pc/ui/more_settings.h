// The more-settings window, opened modally from the user menu: preferences
// (start with the system, keep in the taskbar, notification sounds, the
// interface language) and the advanced media settings. Every change is
// written to the settings store at once. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "clients/pc/ui/common_widgets.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QStackedWidget;

namespace Desko {
namespace Ui {

class PreferencesTab : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit PreferencesTab(QWidget* parent = nullptr);
    QCheckBox* autoStartBox() const { return m_autoStart; }
    QCheckBox* taskbarBox() const { return m_taskbar; }
    QCheckBox* callSoundBox() const { return m_callSound; }
    QCheckBox* messageSoundBox() const { return m_messageSound; }
    QCheckBox* otherSoundBox() const { return m_otherSound; }
    QComboBox* languageBox() const { return m_language; }

public slots:
    void autoStartChanged(int state);
    void stayInTaskbarChanged(int state);
    void soundSettingsChanged();
    void languageChosen();

private:
    QCheckBox* m_autoStart = nullptr;
    QCheckBox* m_taskbar = nullptr;
    QCheckBox* m_callSound = nullptr;
    QCheckBox* m_messageSound;
    QCheckBox* m_otherSound;
    QComboBox* m_language;
};

class AdvancedTab : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit AdvancedTab(QWidget* parent = nullptr);
};

class MoreSettingsWindow : public QDialog {
    Q_OBJECT

public:
    explicit MoreSettingsWindow(QWidget* parent = nullptr);
    QPushButton* preferencesButton() const { return m_preferences; }
    QPushButton* advancedButton() const { return m_advanced; }
    QStackedWidget* pages() const { return m_pages; }
    PreferencesTab* preferencesTab() const { return m_preferencesTab; }

public slots:
    void preferencesClicked(bool clicked);
    void advancedClicked(bool clicked);

private:
    QPushButton* m_preferences;
    QPushButton* m_advanced;
    QStackedWidget* m_pages;
    PreferencesTab* m_preferencesTab;
};

}  // namespace Ui
}  // namespace Desko
