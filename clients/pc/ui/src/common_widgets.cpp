/*
 * Provides the small widgets shared by the windows: a dialog box, list rows, buttons, a scroll
 * area, a search box and a title bar. Much of their look hangs on object names that the style
 * sheet selects by, so a name changed after the widget was styled needs a restyle call to show.
 * The list rows build on one layout, m_row, which the base constructors create and the derived
 * rows then extend with a check mark, a button or another indent.
 */
#include "clients/pc/ui/common_widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace Desko {
namespace Ui {

SolidBackgroundWidget::SolidBackgroundWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {}

// A plain QWidget subclass does not draw its style sheet background by itself; drawing PE_Widget
// through the style does it.
void SolidBackgroundWidget::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// An empty text leaves its button out. The buttons end the dialog with the usual rejected or
// accepted result, and acceptStyle changes only the look: 0 is red, 1 is green, and other values
// set no object name.
TavrinDialogBox::TavrinDialogBox(const QString& title, const QString& body,
                                 const QString& rejectText, const QString& acceptText,
                                 int acceptStyle, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint |
                          Qt::WindowCloseButtonHint) {
    // The width fits two buttons side by side: the margins leave 404 - 48 = 356 pixels, and two of
    // 172 with 10 between them take 354.
    setFixedSize(404, 168);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    auto* label = new QLabel(body, this);
    label->setObjectName(QStringLiteral("bodyTextLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->setAlignment(buttons, Qt::AlignHCenter);
    buttons->addStretch(1);
    if (!rejectText.isEmpty()) {
        auto* reject = new QPushButton(rejectText, this);
        reject->setObjectName(QStringLiteral("greyButton"));
        reject->setFixedSize(172, 32);
        connect(reject, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(reject);
    }
    if (!acceptText.isEmpty()) {
        auto* accept = new QPushButton(acceptText, this);
        if (acceptStyle == 0) accept->setObjectName(QStringLiteral("redButton"));
        if (acceptStyle == 1) accept->setObjectName(QStringLiteral("greenButton"));
        accept->setFixedSize(172, 32);
        connect(accept, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(accept);
    }
}

ListDialogItem::ListDialogItem(const QString& iconPath, const QString& title,
                               const QString& subText, QWidget* parent)
    : QPushButton(parent) {
    // Rows made with an icon path can be checked; the constructor that takes only a title does not
    // turn this on.
    setCheckable(true);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_row->setSpacing(8);
    m_icon = new QLabel(this);
    m_row->addWidget(m_icon);
    setIconPath(iconPath);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    // This stretch and the one after the texts keep them in the middle of the row's height.
    texts->addStretch();
    m_title = new QLabel(title, this);
    texts->addWidget(m_title, 1, Qt::AlignLeft);
    m_subText = new QLabel(subText, this);
    m_subText->setObjectName(QStringLiteral("subtext"));
    // An empty sub text is hidden, so that it takes no space and the title stands alone.
    m_subText->setVisible(!subText.isEmpty());
    texts->addWidget(m_subText, 1, Qt::AlignLeft);
    texts->addStretch();
    m_row->addLayout(texts);
    m_row->addStretch(1);
}

// Makes no icon or sub text label; the setters for those test their pointers and do nothing on
// such a row.
ListDialogItem::ListDialogItem(const QString& title, QWidget* parent) : QPushButton(parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_title = new QLabel(title, this);
    m_row->addWidget(m_title, 1, Qt::AlignLeft);
    m_row->addStretch(1);
}

void ListDialogItem::setText(const QString& text) {
    m_title->setText(text);
    m_title->setVisible(!text.isEmpty());
}

void ListDialogItem::setSubText(const QString& text) {
    if (!m_subText) return;
    m_subText->setText(text);
    m_subText->setVisible(!text.isEmpty());
}

QString ListDialogItem::text() const {
    return m_title->text();
}

void ListDialogItem::setIconPath(const QString& path) {
    setIcon(QIcon(path));
}

// Fills the row's own label rather than the button's built-in icon, at 32x32. setPixmap, in
// contrast, shows its picture unscaled.
void ListDialogItem::setIcon(const QIcon& icon) {
    if (m_icon) m_icon->setPixmap(icon.pixmap(32, 32));
}

void ListDialogItem::setPixmap(const QPixmap& pixmap) {
    if (m_icon) m_icon->setPixmap(pixmap);
}

// The button itself has no text, so its own size hint would not count the labels; the row layout
// knows them.
QSize ListDialogItem::sizeHint() const {
    return m_row->sizeHint();
}

CheckableListDialogItem::CheckableListDialogItem(const QString& iconPath, const QString& title,
                                                 const QString& subText, QWidget* parent)
    : ListDialogItem(iconPath, title, subText, parent) {
    addCheckLabel();
}

CheckableListDialogItem::CheckableListDialogItem(const QString& title, QWidget* parent)
    : ListDialogItem(title, parent) {
    addCheckLabel();
}

// Needs m_row, so the constructors call it after the base class has built the row.
void CheckableListDialogItem::addCheckLabel() {
    m_check = new QLabel(this);
    m_check->setFixedSize(14, 14);
    m_row->addWidget(m_check, 1, Qt::AlignRight);
}

void CheckableListDialogItem::check() {
    m_check->setPixmap(QIcon(QStringLiteral(":/check.png")).pixmap(14, 14));
}

void CheckableListDialogItem::uncheck() {
    // The label is emptied, not hidden. Its fixed 14x14 size keeps the place, and the texts do not
    // shift when the mark goes.
    m_check->setPixmap(QPixmap());
}

ListDialogItemWithTextMoved::ListDialogItemWithTextMoved(const QString& text, int leftIndent,
                                                         QWidget* parentMenu)
    : ListDialogItem(text, parentMenu) {
    m_title->setVisible(!text.isEmpty());
    // An indent of 30 replaces the left margin of 12. With 0 the margin stays 12 and the row is
    // rebuilt instead.
    if (leftIndent != 0) {
        m_row->setContentsMargins(leftIndent, 0, 12, 0);
    } else {
        // Re-added without stretch and followed by one, so the text sits left.
        m_row->removeWidget(m_title);
        while (m_row->count() > 0) delete m_row->takeAt(0);
        // removeWidget took the title out of the layout without deleting the label, so it can be
        // added again. The loop freed the stretch that was left.
        m_row->addWidget(m_title);
        m_row->addStretch(1);
    }
}

QPushButton* ListDialogItemWithButton::addButton(const QString& iconPath,
                                                 const QString& hoverIconPath,
                                                 const QString& toolTip, const QSize& fixedSize,
                                                 const QSize& iconSize) {
    // The button is a child of the row, which deletes it; the caller gets the pointer to connect
    // to. Each call adds another button.
    auto* button = new QPushButton(this);
    QIcon icon(iconPath);
    icon.addFile(hoverIconPath, QSize(), QIcon::Active, QIcon::Off);
    button->setIcon(icon);
    button->setToolTip(toolTip);
    button->setFixedSize(fixedSize);
    button->setIconSize(iconSize);
    m_row->addWidget(button, 1, Qt::AlignRight);
    return button;
}

DeleteButton::DeleteButton(const QString& text, QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("unpressed"));
    setIcon(QIcon(QStringLiteral(":/delete.png")));
    setText(text);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

// The style sheet rules for a widget are chosen when it is polished. Unpolishing and polishing
// again makes the style choose by the present object name.
void restyle(QWidget* widget) {
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

// Starts or stops the owner's timer, with *timer as the memory: 0 means stopped. Repeated calls
// with the same shown value neither start a second timer nor kill one twice. The owner moves the
// picture on in its own timerEvent, eight times a second at 125 ms.
void turnSpinner(QObject* owner, bool shown, int* timer) {
    constexpr int kFrameMs = 125;
    if (shown && *timer == 0) {
        *timer = owner->startTimer(kFrameMs, Qt::CoarseTimer);
    } else if (!shown && *timer != 0) {
        owner->killTimer(*timer);
        *timer = 0;
    }
}

// The base class handler is not called, so QToolButton does not track the press; mouseReleaseEvent
// has to report the click.
void DeleteButton::mousePressEvent(QMouseEvent*) {
    setIcon(QIcon(QStringLiteral(":/delete-down.png")));
    setObjectName(QStringLiteral("pressed"));
    restyle(this);
}

void DeleteButton::mouseReleaseEvent(QMouseEvent*) {
    setIcon(QIcon(QStringLiteral(":/delete.png")));
    setObjectName(QStringLiteral("unpressed"));
    restyle(this);
    // Sent by hand because the base handlers are bypassed, and last, so that slots find the button
    // in its normal look.
    emit clicked(true);
}

RectangularButton::RectangularButton(const QString& text, int colourStyle, QWidget* parent)
    : QPushButton(text, parent) {
    setMinimumHeight(30);
    setMinimumWidth(300);
    static const char* const kNames[] = {"redButton", "greenButton", "blueButton", "greyButton"};
    // The style is an index into kNames, so 2 gives blueButton. A value outside 0 to 3 sets no
    // name and leaves the default look.
    if (colourStyle >= 0 && colourStyle < 4) {
        setObjectName(QString::fromLatin1(kNames[colourStyle]));
        restyle(this);
    }
}

ScrollArea::ScrollArea(bool noFilter, QWidget* parent) : QScrollArea(parent) {
    // Key events come to the area and wheel events to its viewport, so the filter goes on both.
    // With noFilter neither is held back.
    if (!noFilter) {
        installEventFilter(this);
        viewport()->installEventFilter(this);
    }
}

// Returning true swallows the event. Left and Right keys stop here, which prevents sideways
// scrolling by keyboard; other keys go on to the base class.
bool ScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) return true;
    } else if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        QPoint delta = wheel->angleDelta();
        // A mainly sideways turn is dropped: (120, 30) stops here, while (30, 120) and an even
        // (60, 60) pass.
        if (qAbs(delta.x()) > qAbs(delta.y())) return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

SearchBox::SearchBox(bool dark, const QString& placeholder, QWidget* parent)
    : SolidBackgroundWidget(parent) {
    setObjectName(dark ? QStringLiteral("darkSearchBox") : QStringLiteral("notDarkSearchBox"));
    setFixedHeight(28);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("searchIcon"));
    icon->setPixmap(QIcon(QStringLiteral(":/search.png")).pixmap(16, 16));
    layout->addWidget(icon);
    m_edit = new QLineEdit(this);
    m_edit->setMaxLength(40);
    m_edit->setPlaceholderText(placeholder);
    layout->addWidget(m_edit);
    m_clear = new QPushButton(this);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_clear->setIcon(QIcon(QStringLiteral(":/clear.png")));
    m_clear->setIconSize(QSize(14, 14));
    // The field starts empty; from then on maybeShowClear follows every text change, including
    // those made by clear().
    m_clear->hide();
    layout->addWidget(m_clear);
    // The box itself can take focus, by click or Tab, and focusInEvent hands it on to the edit
    // field.
    setFocusPolicy(Qt::StrongFocus);
    connect(m_edit, &QLineEdit::returnPressed, this, &SearchBox::returnPressed);
    connect(m_edit, &QLineEdit::textChanged, this, &SearchBox::textChanged);
    connect(m_edit, &QLineEdit::textChanged, this, &SearchBox::maybeShowClear);
    connect(m_clear, &QPushButton::clicked, this, &SearchBox::clearPressed);
}

QString SearchBox::text() const {
    return m_edit->text();
}
void SearchBox::resetMaxLength() {
    // 32767 is QLineEdit's own default and lifts the limit of 40 set in the constructor.
    m_edit->setMaxLength(32767);
}
void SearchBox::clear() {
    m_edit->clear();
}

void SearchBox::clearPressed() {
    m_edit->clear();
    // The click may have taken the focus to the clear button; giving it back lets the user type on
    // at once.
    m_edit->setFocus(Qt::OtherFocusReason);
}

void SearchBox::maybeShowClear(QString text) {
    m_clear->setVisible(!text.isEmpty());
}

void SearchBox::focusInEvent(QFocusEvent*) {
    m_edit->setFocus(Qt::OtherFocusReason);
}

// Keys the edit field leaves unhandled arrive here. Accepting them keeps them from the parent
// widgets, which might act on them; Escape is let through so that a parent can react to it.
void SearchBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->ignore();  // goes on to the parent
        return;
    }
    event->accept();
}

TitleWidget::TitleWidget(const QString& title, bool withBackButton, QWidget* parent)
    : SolidBackgroundWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    // Without a back button m_back is not set up here, and setBackButtonVisible then has no
    // effect.
    if (withBackButton) {
        m_back = new QPushButton(this);
        QIcon icon(QStringLiteral(":/arrow-left.png"));
        icon.addFile(QStringLiteral(":/arrow-left-down.png"), QSize(), QIcon::Active, QIcon::Off);
        m_back->setIcon(icon);
        m_back->setIconSize(QSize(12, 20));
        // The button starts hidden even when asked for; setBackButtonVisible(true) has to bring it
        // up.
        m_back->hide();
        layout->addWidget(m_back, 0, Qt::AlignLeft);
        connect(m_back, &QPushButton::clicked, this, &TitleWidget::backClicked);
    }
    m_title = new QLabel(title, this);
    // The title takes all the width that is left and is centred in that, so a visible back button
    // moves it slightly to the right.
    layout->addWidget(m_title, 1, Qt::AlignCenter);
}

void TitleWidget::setTitle(const QString& text) {
    m_title->setText(text);
}
QString TitleWidget::title() const {
    return m_title->text();
}

void TitleWidget::setBackButtonVisible(bool visible) {
    if (m_back) m_back->setVisible(visible);
}

}  // namespace Ui
}  // namespace Desko
