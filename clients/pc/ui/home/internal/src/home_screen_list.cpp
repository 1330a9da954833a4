/*
 * Builds a fixed-width column with a search box, a scroll area of rows and, if it is given a text,
 * an add button. Rows are inserted before a trailing stretch, which keeps them packed at the top.
 * Text typed in the box goes to searchStringEntered, while showMatchingRows hides and shows rows
 * through changeRows, which lays the batch out once and restores the scroll position. The add
 * button follows the XMPP connection.
 */
#include "clients/pc/ui/home/internal/home_screen_list.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/home/internal/home_pictures.h"
#include "clients/pc/ui/home/internal/home_screen_list_button.h"
#include "clients/pc/ui/home/internal/row_text.h"
#include "clients/pc/xmpp/desko_xmpp.h"

namespace Desko {
namespace Ui {

HomeScreenListAddButton::HomeScreenListAddButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setCheckable(true);
    setFixedSize(142, 32);
}

HomeScreenNewButton::HomeScreenNewButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    registerHomePictures();
    setIconSize(QSize(32, 32));
    setFixedHeight(56);
    setIcon(QIcon(QStringLiteral(":/avatar-icon-new.png")));
    setCheckable(true);
}

void HomeScreenNewButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are blanked so that the style draws only the button's frame and state; both
    // are drawn by hand below.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QSize icon = iconSize();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(178, 178, 178));
    painter.drawRoundedRect(QRect(QPoint(10, 12), icon), 3, 3);
    painter.drawPixmap(QRect(QPoint(10, 12), icon), this->icon().pixmap(icon));

    QTextDocument document;
    document.setHtml(newButtonHtml(text()));
    // Centres the text vertically: a document 24 high in the 56 high row starts at 16. Its left
    // edge is at 52, which is the icon's margin of 10, its width of 32 and a gap of 10.
    const qreal y = (height() - document.size().height()) / 2;
    painter.translate(20 + icon.width(), y);
    document.drawContents(&painter);
}

HomeScreenList::HomeScreenList(const QString& searchPlaceholder, const QString& addButtonText,
                               QWidget* parent)
    : SolidBackgroundWidget(parent) {
    setFixedWidth(270);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchArea = new QWidget(this);
    searchArea->setObjectName(QStringLiteral("sidebarSearchBoxWidget"));
    searchArea->setMinimumSize(270, 56);
    auto* searchLayout = new QVBoxLayout(searchArea);
    searchLayout->setContentsMargins(8, 11, 8, 11);
    m_searchBox = new SearchBox(true, searchPlaceholder, searchArea);
    m_searchBox->setObjectName(QStringLiteral("sidebarSearchBox"));
    searchLayout->addWidget(m_searchBox);
    layout->addWidget(searchArea);
    connect(m_searchBox, &SearchBox::textChanged, this, &HomeScreenList::searchStringEntered);

    auto* scroll = new ScrollArea(false, this);
    m_scroll = scroll;
    auto* results = new SolidBackgroundWidget(scroll);
    m_results = results;
    results->setObjectName(QStringLiteral("ResultsWidget"));
    results->setFixedWidth(269);
    m_resultsLayout = new QVBoxLayout(results);
    m_resultsLayout->setContentsMargins(0, 0, 0, 0);
    m_resultsLayout->setSpacing(0);
    // This stretch must stay the last item, as both insert methods count on it.
    m_resultsLayout->addStretch(1);
    m_resultsLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    scroll->setWidget(results);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);

    if (!addButtonText.isEmpty()) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        layout->addWidget(line);
        layout->addSpacing(10);
        auto* row = new QHBoxLayout;
        m_addButton = new HomeScreenListAddButton(addButtonText, this);
        row->addStretch();
        row->addWidget(m_addButton);
        row->addStretch();
        layout->addLayout(row);
        layout->addSpacing(10);
        connect(m_addButton, &QPushButton::clicked, this, &HomeScreenList::newPressed);
        // The connection signals only tell of changes, so the first state is read here.
        m_addButton->setEnabled(Desko::Xmpp::isConnected());
    }

    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this, &HomeScreenList::xmppConnected);
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &HomeScreenList::xmppDisconnected);
    }
}

void HomeScreenList::insertResultsLayout(QLayout* layout) {
    // The stretch is the last item: with three rows the count is 4, so the new layout goes in at
    // index 3, after the third row.
    m_resultsLayout->insertLayout(m_resultsLayout->count() - 1, layout);
}

void HomeScreenList::insertResultsWidget(QWidget* widget) {
    m_resultsLayout->insertWidget(m_resultsLayout->count() - 1, widget);
}

// Runs change with the results layout switched off, so that showing or hiding many rows costs one
// layout instead of one for each. A nested call finds the layout already off and leaves switching
// it on and scrolling to the outermost call.
void HomeScreenList::changeRows(const std::function<void()>& change) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Read before the change, because a shrinking scroll range would clamp the bar's value.
    const int position = bar->value();
    const bool held = m_resultsLayout->isEnabled();
    if (held) m_resultsLayout->setEnabled(false);
    change();
    if (!held) return;
    m_resultsLayout->setEnabled(true);
    m_resultsLayout->activate();
    // The scroll range follows the new layout: settle it before going back.
    QCoreApplication::sendPostedEvents(m_results, QEvent::LayoutRequest);
    // The scroll area comes after its content, whose new size decides the range.
    QCoreApplication::sendPostedEvents(m_scroll, QEvent::LayoutRequest);
    // The bar clamps this to its new range: an old position of 400 with a new maximum of 120 gives
    // 120.
    bar->setValue(position);
}

void HomeScreenList::showMatchingRows(const std::vector<HomeScreenListButton*>& rows,
                                      const QString& text) {
    // Converted once here rather than for every row. An empty text matches every row and so brings
    // all of them back.
    const QByteArray utf8 = text.toUtf8();
    changeRows([&] {
        for (HomeScreenListButton* row : rows) row->setVisible(row->matchesSearchUtf8(utf8));
    });
}

void HomeScreenList::setAddButtonVisible(bool visible) {
    // The button exists only if the constructor was given a text for it.
    if (m_addButton) m_addButton->setVisible(visible);
}

void HomeScreenList::xmppConnected() {
    if (m_addButton) m_addButton->setEnabled(true);
}

void HomeScreenList::xmppDisconnected() {
    if (m_addButton) m_addButton->setEnabled(false);
}

}  // namespace Ui
}  // namespace Desko
