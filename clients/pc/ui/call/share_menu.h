// What the user can share from this computer: one row per monitor and per
// shareable window of the local video source list (ShareMenu, its rows
// ShareMenuEntry), and the in-call share drop-down's content around it
// (ShareApplicationTopPanel). The rows are made again each time the menu is
// shown and otherwise follow the list's added and removed sources and their
// renames. A chosen row is presented at once, or handed to the menu's owner
// (sourceSelected).
//
// A row does not keep its source alive: it holds a guarded pointer and lets
// go of the source as soon as the list reports it removed, so a click that
// comes after (the row itself goes later) presents nothing. GUI thread only.
#pragma once

#include <QPointer>
#include <map>

#include "client_core/models/local_video_source.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/drop_down_menus.h"

class QCheckBox;
class QVBoxLayout;

namespace Desko {
namespace Models {
class LocalVideoSource;
}  // namespace Models
namespace Ui {

// A scroll area as big as what it shows (its own hint without a widget).
class ScrollAreaHintChildSize : public ScrollArea {
    Q_OBJECT

public:
    using ScrollArea::ScrollArea;
    QSize sizeHint() const override;
};

class ShareMenuEntry : public ListDialogItem {
    Q_OBJECT

public:
    ShareMenuEntry(bool sidebarStyle, Models::LocalVideoSource* source, QWidget* parent = nullptr);
    // Null once the source was removed or has gone.
    Models::LocalVideoSource* source() const { return m_source.data(); }
    // The list removed the source: clicks do nothing from now on.
    void forgetSource();

signals:
    void entryClicked(Models::LocalVideoSource* source);

public slots:
    // Title and icon again from the source.
    void titleChanged();

protected:
    // A left-button release chooses the source; other buttons do nothing.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<Models::LocalVideoSource> m_source;
    const bool m_sidebarStyle;
};

class ShareMenu : public ScrollAreaHintChildSize,
                  public ClientCore::Models::LocalVideoSourceListEnumerator {
    Q_OBJECT

public:
    // sidebarStyle: the sidebar's look (and a choice is presented);
    // presentDirectly: a choice is presented rather than emitted.
    ShareMenu(bool sidebarStyle, bool presentDirectly, QWidget* parent = nullptr);
    ~ShareMenu() override;
    QSize sizeHint() const override;
    // The enumerator's visit: as localVideoSourceAdded.
    void visit(ClientCore::Models::LocalVideoSource* source) override;
    // The row of source (null: none), for the tests.
    ShareMenuEntry* entryFor(Models::LocalVideoSource* source) const;
    int rowCount() const { return static_cast<int>(m_entries.size()); }

signals:
    void shareOptionAdded();
    void sourceSelected(Models::LocalVideoSource* source);

public slots:
    // Rows made again from the list, re-read from the desktop.
    void menuShown();
    bool isEmpty() const { return m_entries.empty(); }
    void localVideoSourceAdded(Models::LocalVideoSource* source);
    void localVideoSourceRemoved(Models::LocalVideoSource* source);
    void sourceEntryClicked(Models::LocalVideoSource* source);
    // Whether a source this menu presents takes the machine's sound with it.
    void setWithSound(bool withSound) { m_withSound = withSound; }
    bool withSound() const { return m_withSound; }

private:
    void clearRows();
    // Every source of the list, in its order.
    void addListedSources();

    const bool m_sidebarStyle;
    const bool m_presentDirectly;
    bool m_withSound = false;
    SolidBackgroundWidget* m_content;
    QVBoxLayout* m_rows;
    // Source to its row, ordered by pointer value; the rows stand in the
    // layout in the order they were added, before the trailing stretch.
    std::map<Models::LocalVideoSource*, ShareMenuEntry*> m_entries;
};

// The in-call share drop-down's content: the share menu, presenting a chosen
// source at once, sized between 240 x 1 and 400 x 220.
class ShareApplicationTopPanel : public MagicMenuWidget {
    Q_OBJECT

public:
    explicit ShareApplicationTopPanel(QWidget* parent = nullptr);
    ShareMenu* shareMenu() const { return m_menu; }
    QSize sizeHint() const override;

public slots:
    void menuShown() override;
    void resizeWidget();

private:
    ShareMenu* m_menu;
    QCheckBox* m_withSound;
};

}  // namespace Ui
}  // namespace Desko
