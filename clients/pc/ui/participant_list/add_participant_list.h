// The drop-down of the participants page's call button: invite someone
// into the call from the recent contacts, the contact list, the directory
// (searched as the user types) or by a typed address; meanwhile it lists
// the people this client has just invited, until they join or the
// invitation ends, and lets a failed one be tried another way.
//
// Directory lookups: at most one runs and at most one waits, always for the
// latest text; a batch that arrives while a newer search waits is dropped.
// A result stays while the current lookup keeps reporting its key.
//
// The participant list (when given) outlives the panel's use of it (the
// page goes with the call view). GUI thread only.
#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "client_core/models/contact.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/participant_list/invite_rows.h"

class QLabel;
class QVBoxLayout;

namespace Desko {
namespace Models {
class CallParticipation;
class Contact;
class ParticipantList;
}  // namespace Models

namespace Ui {

class AddParticipantList : public QWidget,
                           public ContactSearch,
                           public ClientCore::Models::ContactListEnumerator {
    Q_OBJECT

public:
    // participants: the call's list adapter, or null; service: null takes
    // directorySearchService().
    AddParticipantList(Models::ParticipantList* participants, QWidget* parent = nullptr,
                       DirectorySearchService* service = nullptr);
    ~AddParticipantList() override;

    // ClientCore::Models::ContactListEnumerator (tree lock held).
    void visit(ClientCore::Models::Contact* contact) override;

    // ContactSearch.
    void processRecord(VnManagementClientMessages::DirectoryServiceRecord* record) override;
    void partialResultsReceived(
        QList<VnManagementClientMessages::DirectoryServiceRecord>* records) override;
    void searchComplete() override;

    // What the panel shows (for the page and the tests).
    SearchBox* searchBox() const { return m_searchBox; }
    ParticipantListTypedContact* typedContact() const { return m_typedContact; }
    const QList<ParticipantListContact*>& recentRows() const { return m_recentRows; }
    const QList<ParticipantListContact*>& contactRows() const { return m_contactRows; }
    const QList<ParticipantListSearchResult*>& directoryRows() const { return m_directoryRows; }
    const QList<FreshlyInvitedParticipant*>& freshlyInvited() const { return m_invited; }
    QLabel* recentHeader() const { return m_recentHeader; }
    QLabel* contactsHeader() const { return m_contactsHeader; }
    QLabel* directoryHeader() const { return m_directoryHeader; }
    QLabel* spinner() const { return m_spinner; }

public slots:
    void searchStringEntered(QString searchString);
    void participantInvited();
    void participantInvitedLocally(Models::CallParticipation* participant);
    void invitedParticipantRemoved(Models::CallParticipation* participant);
    void participantJoined(Models::CallParticipation* participant);
    void localContactAdded(Models::Contact* contact);
    void localContactRemoved(Models::Contact* contact);
    void recentContactAdded(Models::Contact* contact);
    void recentContactRemoved(Models::Contact* contact);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}

private:
    struct Section {
        QLabel* header = nullptr;
        QVBoxLayout* box = nullptr;
        QList<ParticipantListContact*>* rows = nullptr;
        bool shown = false;
    };

    void buildTree();
    void fillSection(ClientCore::Models::ContactList* list, int recent);
    void insertContact(Section& section, Models::Contact* contact);
    void filterSection(Section& section, const QString& text);
    bool listedAsContact(const VnManagementClientMessages::DirectoryServiceRecord& r) const;
    void prune();
    void clearDirectory();
    void updateSpinner();
    int indexOfInvited(Models::CallParticipation* participant) const;

    SearchBox* m_searchBox = nullptr;
    ParticipantListTypedContact* m_typedContact = nullptr;
    QVBoxLayout* m_invitedBox = nullptr;
    QList<FreshlyInvitedParticipant*> m_invited;
    int m_enumeratingRecent = 0;
    std::vector<Models::Contact*> m_visited;  // during an enumeration
    QList<ParticipantListContact*> m_recentRows;
    QList<ParticipantListContact*> m_contactRows;
    Section m_recent;
    Section m_contacts;
    QLabel* m_recentHeader = nullptr;
    QLabel* m_contactsHeader = nullptr;
    QLabel* m_directoryHeader = nullptr;
    QVBoxLayout* m_directoryBox = nullptr;
    QList<ParticipantListSearchResult*> m_directoryRows;
    uint32_t m_directoryCount = 0;
    QLabel* m_spinner = nullptr;
};

}  // namespace Ui
}  // namespace Desko
