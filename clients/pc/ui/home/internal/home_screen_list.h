// The left-hand column of a home-screen tab: a search box on top, a
// scrolling column of rows and, when made with a text, an add button at the
// bottom; and the new-item row shown at the top of a list while a new item
// is edited. The groups, conversations and contacts lists derive from
// HomeScreenList and filter their rows on every keystroke
// (searchStringEntered). The add button is enabled only while the XMPP
// connection is up. GUI thread only; rows and buttons are children.
#pragma once

#include <QPushButton>
#include <QString>
#include <functional>
#include <vector>

#include "clients/pc/ui/common_widgets.h"

class QLayout;
class QVBoxLayout;
class QScrollArea;

namespace Desko {
namespace Ui {

class HomeScreenListButton;

// The add button under a list: checkable, 142 x 32.
class HomeScreenListAddButton : public QPushButton {
    Q_OBJECT

public:
    HomeScreenListAddButton(const QString& text, QWidget* parent = nullptr);
};

// The new-item row: a grey square with the new-item picture and the text.
class HomeScreenNewButton : public QPushButton {
    Q_OBJECT

public:
    HomeScreenNewButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class HomeScreenList : public SolidBackgroundWidget {
    Q_OBJECT

public:
    // An empty addButtonText: no add button.
    HomeScreenList(const QString& searchPlaceholder, const QString& addButtonText,
                   QWidget* parent = nullptr);

    // Insert before the column's final stretch.
    void insertResultsLayout(QLayout* layout);
    void insertResultsWidget(QWidget* widget);
    // Nothing without an add button.
    void setAddButtonVisible(bool visible);

    // Runs change, which shows and hides rows, with the column's layout
    // held meanwhile: the column is laid out once, not once per row shown,
    // and only the rows that change get show or hide events (a keystroke in
    // a column of 2,000 rows takes a tenth of the time). The scroll position
    // is kept.
    void changeRows(const std::function<void()>& change);
    // Shows exactly the rows that match text (HomeScreenListButton::
    // matchesSearch), through changeRows.
    void showMatchingRows(const std::vector<HomeScreenListButton*>& rows, const QString& text);

    SearchBox* searchBox() const { return m_searchBox; }
    QVBoxLayout* resultsLayout() const { return m_resultsLayout; }
    HomeScreenListAddButton* addButton() const { return m_addButton; }

signals:
    void newPressed();

public slots:
    // Each keystroke in the search box: the derived list shows the rows
    // that match.
    virtual void searchStringEntered(QString searchString) = 0;
    void xmppConnected();
    void xmppDisconnected();

private:
    SearchBox* m_searchBox;
    QVBoxLayout* m_resultsLayout;
    QScrollArea* m_scroll;
    QWidget* m_results;
    HomeScreenListAddButton* m_addButton = nullptr;
};

}  // namespace Ui
}  // namespace Desko
