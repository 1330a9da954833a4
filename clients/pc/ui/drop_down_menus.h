// The drop-down menus that hang below toolbar buttons and panels: a menu
// that opens a little lower than Qt places it, and a menu that shows one
// content widget and follows that widget's size. GUI thread; the content
// widget belongs to the menu once set.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

namespace Desko {
namespace Ui {

// The base of every menu content: a widget that asks its menu to close
// (trigger) or to follow its new size (childSizeChanged).
class MagicMenuWidget : public QWidget {
    Q_OBJECT

public:
    explicit MagicMenuWidget(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    void trigger();
    void childSizeChanged();

public slots:
    // The menu is about to show.
    virtual void menuShown() {}

protected:
    // Return and Alt are swallowed so that they do not close the menu.
    void keyPressEvent(QKeyEvent* event) override;
    // Presses and releases on the content stay with it (accepted, not
    // passed on), so that they do not close the menu around it.
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
};

class SlightlyDroopyMenu : public QMenu {
    Q_OBJECT

public:
    explicit SlightlyDroopyMenu(QWidget* parent = nullptr) : QMenu(parent) {}

protected:
    // Opens 8 pixels below where Qt placed it.
    void showEvent(QShowEvent* event) override;
};

class MagicMenu : public SlightlyDroopyMenu {
    Q_OBJECT

public:
    // anchor: the button that opens the menu (may be null).
    MagicMenu(MagicMenuWidget* content, QToolButton* anchor, QWidget* parent = nullptr);

    // Replaces the content (null: an empty menu); nothing when it already is.
    // The old content goes later: it may be the one asking for the change.
    void setContent(MagicMenuWidget* content);
    MagicMenuWidget* content() const { return m_content; }
    QToolButton* anchor() const { return m_anchor; }
    QSize sizeHint() const override;

signals:
    void magicMenuShown();

public slots:
    void childSizeChanged();
    void childTriggered();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QToolButton> m_anchor;
    QPointer<MagicMenuWidget> m_content;
    bool m_showing = false;
};

}  // namespace Ui
}  // namespace Desko
