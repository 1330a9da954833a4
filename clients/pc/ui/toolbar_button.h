// The buttons of the toolbars: a tool button with one image per state
// (normal, disabled, active), a kind that decides how a click is reported
// and how a numeric badge is painted over it, and an object name that
// selects its look in the application style sheet. GUI thread; the buttons
// are children of their bar.
#pragma once

#include <QIcon>
#include <QString>
#include <QToolButton>

#include "clients/pc/ui/toolbar_badge.h"

namespace Desko {
namespace Ui {

class ToolbarButton : public QToolButton {
    Q_OBJECT

public:
    // textOnly: text is shown as the button's text. Otherwise the button
    // shows an icon only (32 x 32) and text is an image base: the images are
    // base + "-normal.png", "-disabled.png" and, when checkable, "-active.png".
    ToolbarButton(const QString& text, const QString& toolTip, TOOLBAR_BUTTON kind, bool checkable,
                  bool textOnly, QWidget* parent = nullptr);

    // Reloads the normal, disabled and (when checkable) active images.
    void setImageBase(const QString& base);
    QString imageBase() const { return m_imageBase; }
    // The same icon for every state (no image base).
    void setSingleIcon(const QIcon& icon);
    // The image painted in the current state: disabled, else active while
    // checked, else normal. Empty after setSingleIcon.
    QString currentImage() const;
    QIcon currentIcon() const;

    void setBadge(int value);
    void clearBadge();
    bool isBadgeShown() const { return m_badgeShown; }
    int badgeValue() const { return m_badgeValue; }

    // The state the button reports is on (microphone muted, endpoint
    // connected); restyles with both edges.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // One segment of the home bar's tab strip; call updateStyle after.
    void setSegmented(bool segmented) { m_segmented = segmented; }
    void setBordered(bool bordered) { m_bordered = bordered; }
    // Picks the object name the style sheet selects ("noBorder",
    // "managementView[LEFT|RIGHT|BOTH]", "greyToolbarButton[Active]") and
    // makes the style re-read the sheet.
    void updateStyle(bool leftEdge, bool rightEdge);

    TOOLBAR_BUTTON kind() const { return m_kind; }
    QSize sizeHint() const override;

signals:
    // Kinds 3 to 7: the button's checked state after a click.
    void buttonClicked(int kind, bool checked);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBadge(QPainter* painter);

    QString m_imageBase;
    QIcon m_normalIcon;
    QIcon m_activeIcon;
    QIcon m_disabledIcon;
    bool m_segmented = false;
    bool m_bordered = true;
    bool m_active = false;
    TOOLBAR_BUTTON m_kind;
    bool m_badgeShown = false;
    int m_badgeValue = 0;
};

// The arrow button of the in-call bar: text beside a left arrow that darkens
// while pressed; reports clicks and paints its badge as the back kind.
class BackButton : public ToolbarButton {
    Q_OBJECT

public:
    explicit BackButton(const QString& text, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace Ui
}  // namespace Desko
