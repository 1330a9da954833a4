// The in-call touch-tone keypad: twelve telephone keys; a press plays the
// key's tone and emits the key, which the control centre sends into the
// call. While a teleconferencing device is the active endpoint the keys are
// disabled and the hint says why.
//
// GUI thread; the active endpoint's changes come from the model event
// handler on the same thread.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QVector>

#include "clients/pc/ui/common_widgets.h"

namespace ClientCore {
namespace Models {
class ServerObject;
}
}  // namespace ClientCore

namespace Desko {
namespace Ui {

class KeypadButton : public QPushButton {
    Q_OBJECT

public:
    // key: the character sent; sound: its tone's sound id; letters under it.
    KeypadButton(char key, int sound, const QString& letters, QWidget* parent = nullptr);

    char key() const { return m_key; }
    int sound() const { return m_sound; }
    const QString& letters() const { return m_letters; }

signals:
    void pushed(char key);

public slots:
    void selfClicked(bool checked);
    // Enabled exactly when there is no active endpoint (local is not read).
    void maybeDisable(ClientCore::Models::ServerObject* endpoint, bool local);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char m_key;
    int m_sound;
    QString m_letters;
};

class Keypad : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit Keypad(QWidget* parent = nullptr);

    // In grid order: 1 2 3 / 4 5 6 / 7 8 9 / * 0 #.
    const QVector<KeypadButton*>& buttons() const { return m_buttons; }
    QLabel* hint() const { return m_hint; }

    // The tone sound id of a keypad key: a digit d takes d + 7, '#' 17,
    // '*' 18; any other character -1.
    static int toneSound(char key);

signals:
    void keyPressed(char key);

public slots:
    // The hint for the active endpoint (null: the call runs here).
    void updateHint(ClientCore::Models::ServerObject* endpoint, bool local);

protected:
    // Clicks between the keys are swallowed.
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}

private:
    QVector<KeypadButton*> m_buttons;
    QLabel* m_hint = nullptr;
};

}  // namespace Ui
}  // namespace Desko
