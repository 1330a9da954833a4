// The small widget kit the screens are built from. Their look comes from the
// application style sheet, which selects them by class and object name, so
// the object names set here are part of the contract. GUI thread; every part
// is a child of its widget.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace Desko {
namespace Ui {

// The application style sheet selects by object names: a widget whose name
// (or an ancestor's) changed after it was styled takes the rules for the new
// name only when it is polished again. (An empty style sheet of its own, set
// where it had none, changes nothing.)
void restyle(QWidget* widget);

// A busy spinner's frames turn on a timer of its owner's (its id in *timer,
// 0 while none runs) only while the spinner shows: a hidden spinner wakes
// nobody. The owner's timerEvent turns the frames.
void turnSpinner(QObject* owner, bool shown, int* timer);

// A plain panel whose style-sheet background, border and image are drawn.
class SolidBackgroundWidget : public QWidget {
    Q_OBJECT

public:
    explicit SolidBackgroundWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A confirmation dialog run with exec(): accepted by its accept button,
// rejected by its reject button or by closing. An empty text leaves that
// button out; accept style 0 names the accept button "redButton", 1
// "greenButton".
class TavrinDialogBox : public QDialog {
    Q_OBJECT

public:
    TavrinDialogBox(const QString& title, const QString& body, const QString& rejectText,
                    const QString& acceptText, int acceptStyle, QWidget* parent = nullptr);
};

// One row of a menu or picker: the whole row is the button.
class ListDialogItem : public QPushButton {
    Q_OBJECT

public:
    ListDialogItem(const QString& iconPath, const QString& title, const QString& subText,
                   QWidget* parent = nullptr);
    explicit ListDialogItem(const QString& title, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setSubText(const QString& text);
    QString text() const;
    void setIconPath(const QString& path);
    void setIcon(const QIcon& icon);
    void setPixmap(const QPixmap& pixmap);
    QSize sizeHint() const override;

protected:
    QHBoxLayout* m_row;
    QLabel* m_icon = nullptr;
    QLabel* m_title;
    QLabel* m_subText = nullptr;
};

class CheckableListDialogItem : public ListDialogItem {
    Q_OBJECT

public:
    CheckableListDialogItem(const QString& iconPath, const QString& title, const QString& subText,
                            QWidget* parent = nullptr);
    explicit CheckableListDialogItem(const QString& title, QWidget* parent = nullptr);
    void check();
    void uncheck();
    const QLabel* checkLabel() const { return m_check; }

private:
    void addCheckLabel();
    QLabel* m_check = nullptr;
};

class ListDialogItemWithTextMoved : public ListDialogItem {
    Q_OBJECT

public:
    ListDialogItemWithTextMoved(const QString& text, int leftIndent, QWidget* parentMenu = nullptr);
};

class ListDialogItemWithButton : public ListDialogItem {
    Q_OBJECT

public:
    using ListDialogItem::ListDialogItem;
    QPushButton* addButton(const QString& iconPath, const QString& hoverIconPath,
                           const QString& toolTip, const QSize& fixedSize, const QSize& iconSize);
};

// Named "unpressed", and "pressed" while held; a release anywhere clicks.
class DeleteButton : public QToolButton {
    Q_OBJECT

public:
    DeleteButton(const QString& text, QWidget* parent = nullptr);

public slots:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Colour style 0 red, 1 green, 2 blue, 3 grey (by object name).
class RectangularButton : public QPushButton {
    Q_OBJECT

public:
    RectangularButton(const QString& text, int colourStyle, QWidget* parent = nullptr);
};

// Never scrolls sideways by arrow keys or a horizontal wheel (unless made
// with noFilter).
class ScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollArea(bool noFilter = false, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class SearchBox : public SolidBackgroundWidget {
    Q_OBJECT

public:
    SearchBox(bool dark, const QString& placeholder, QWidget* parent = nullptr);
    QString text() const;
    void resetMaxLength();
    QLineEdit* lineEdit() const { return m_edit; }
    QPushButton* clearButton() const { return m_clear; }

signals:
    void returnPressed();
    void textChanged(QString text);

public slots:
    void clear();
    void clearPressed();
    void maybeShowClear(QString text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* m_edit;
    QPushButton* m_clear;
};

class TitleWidget : public SolidBackgroundWidget {
    Q_OBJECT

public:
    TitleWidget(const QString& title, bool withBackButton, QWidget* parent = nullptr);
    void setTitle(const QString& text);
    void setBackButtonVisible(bool visible);
    QString title() const;
    QPushButton* backButton() const { return m_back; }

signals:
    void backClicked();

private:
    QPushButton* m_back = nullptr;
    QLabel* m_title;
};

}  // namespace Ui
}  // namespace Desko
