// The contacts tab's left-hand column: the user's contacts sorted by name
// and filtered by the search box and, while something is typed, the
// matching entries of the corporate directory found by a live search; on
// top, while a new contact is drafted, the draft's row. Directory rows hold
// copies of their records and make (or find) their contact when first
// pressed. GUI thread only.
#pragma once

#include <QList>
#include <vector>

#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/home/internal/home_screen_list.h"
#include "clients/pc/ui/home/internal/home_screen_list_button.h"

class QLabel;
class QTimerEvent;
class QVBoxLayout;

namespace Desko {
namespace Models {
class Contact;
}  // namespace Models
namespace Ui {

// One directory search result.
class DirectoryResultButton : public HomeScreenListButton {
    Q_OBJECT

public:
    explicit DirectoryResultButton(const VnManagementClientMessages::DirectoryServiceRecord& record,
                                   QWidget* parent = nullptr);
    ~DirectoryResultButton() override;

    Models::Contact* contact() override { return m_contact; }
    const VnManagementClientMessages::DirectoryServiceRecord& record() const { return m_record; }
    // Delivered by the search now under way.
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current) { m_current = current; }

public slots:
    void pressed() override;
    void refreshIcon() override;
    void refreshTitle() override;
    void refreshSubTitle() override {}
    void refreshPresence() override {}
    void refreshBadge() override {}

private:
    VnManagementClientMessages::DirectoryServiceRecord m_record;  // a copy, terminated
    bool m_current = false;
    Models::Contact* m_contact = nullptr;  // referenced; made on the first press
};

class ContactsList : public HomeScreenList, public ContactSearch {
    Q_OBJECT

public:
    // service: the directory search (null: the program's).
    explicit ContactsList(DirectorySearchService* service = nullptr);

    // Checks the rows of contact (null: none) and remembers it.
    void chooseContact(Models::Contact* contact);
    // The contact of the first visible contact row, else null.
    Models::Contact* firstVisibleContact() const;
    void setDraftShown(bool shown);

    // What the column shows, for the screen and the tests.
    const std::vector<HomeScreenListButton*>& contactRows() const { return m_localButtons; }
    const std::vector<DirectoryResultButton*>& directoryRows() const { return m_directoryButtons; }
    QLabel* localTitle() const { return m_localTitle; }
    QLabel* directoryTitle() const { return m_directoryTitle; }
    QLabel* noResults() const { return m_noResults; }
    QLabel* noContacts() const { return m_noContacts; }
    QLabel* draftTitle() const { return m_draftTitle; }
    HomeScreenNewButton* newContactButton() const { return m_newContactButton; }
    QLabel* spinner() const { return m_spinner; }

    // ContactSearch: the directory lookup's answers.
    void processRecord(VnManagementClientMessages::DirectoryServiceRecord* record) override;
    void partialResultsReceived(
        QList<VnManagementClientMessages::DirectoryServiceRecord>* records) override;
    void searchComplete() override;

signals:
    void contactChosen(Models::Contact* contact);
    void editNewContactChosen();

public slots:
    void contactAdded(Models::Contact* contact);
    void contactRemoved(Models::Contact* contact);
    void editNewContactClicked();
    void contactClicked(Models::Contact* contact);
    void contactTextChanged(HomeScreenListButton* row);
    void searchStringEntered(QString searchString) override;
    void xmppDisconnected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A row for contact (none when it has one), inserted sorted.
    void addContactRow(Models::Contact* contact);
    void insertSorted(HomeScreenListButton* row);
    int filterLocalRows();
    void removeStaleRows();
    void removeAllDirectoryRows();
    // Takes row out of the directory rows; chosen ones only known from the
    // directory are unchosen first.
    void dropDirectoryRow(DirectoryResultButton* row);
    bool listedAsContact(const VnManagementClientMessages::DirectoryServiceRecord& record) const;

    Models::Contact* m_chosenContact = nullptr;  // not referenced
    bool m_draftShown = false;
    QLabel* m_draftTitle;
    HomeScreenNewButton* m_newContactButton;
    QLabel* m_localTitle;
    QVBoxLayout* m_localLayout;
    std::vector<HomeScreenListButton*> m_localButtons;
    QLabel* m_directoryTitle;
    QVBoxLayout* m_directoryLayout;
    std::vector<DirectoryResultButton*> m_directoryButtons;
    QLabel* m_noResults;
    QLabel* m_noContacts;
    QLabel* m_spinner;
};

}  // namespace Ui
}  // namespace Desko
