// The hints under the new-call tab's member list: what may be typed there.
// Four rows of an icon and a text: a video call (always), a video system and
// a contact (when the user may create calls) and a phone number (when the
// user may create calls and call phones). GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

#include "clients/pc/ui/common_widgets.h"

namespace Desko {
namespace Ui {

// One hint: the icon at 14 by 14 pixels beside the text.
class HintItem : public QWidget {
    Q_OBJECT

public:
    HintItem(const QString& text, const QString& iconPath, QWidget* parent = nullptr);
    QLabel* iconLabel() const { return m_icon; }
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_icon;
    QLabel* m_text;
};

class HintWindow : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit HintWindow(QWidget* parent = nullptr);
    // 0: video call, 1: video system, 2: contact, 3: phone.
    HintItem* item(int index) const { return m_items[index]; }

public slots:
    void userProfileReceived();

private:
    HintItem* m_items[4] = {};
};

}  // namespace Ui
}  // namespace Desko
