// What a member list offers to add: the typed text itself, matching recent
// contacts, matching contacts of the contact list and matching directory
// records, which arrive from the service while the user types. The body
// (MemberListContactSearchBody) holds the sections and runs the directory
// search; the popup (MemberListContactSearch) floats it below the entry
// line; the add-more list (MemberListContactList) shows it, without the
// typed row and without a search, in the add-more menu.
//
// Members of the member list are left out; a directory record is dropped
// when the person is already offered as a contact, is already a member,
// or (in a group's list) has no XMPP address. Directory rows stay while
// every lookup of the text reports their record again; a batch of an
// overtaken lookup is dropped.
//
// Ownership: rows are children of their body; the body of its popup or
// list; the popup of its parent (the entry line deletes it). Each contact
// row holds one UI reference on its contact. GUI thread only.
#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <cstdint>

#include "client_core/models/contact.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/drop_down_menus.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace Desko {
namespace Models {
class Contact;
}

namespace Ui {

class HomeScreenMemberListWidget;

// A row of fixed height 56.
class MemberListContactSearchEntry : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit MemberListContactSearchEntry(QWidget* parent = nullptr);
    virtual void setHighlighted(bool highlighted);
    // The contact the row stands for (found or made for a directory row).
    virtual Models::Contact* contact() = 0;
    bool isHighlighted() const { return m_highlighted; }

signals:
    void chosen(Models::Contact* contact);

protected:
    bool m_highlighted = false;
};

// The typed text as an address; chosen with null.
class MemberListContactSearchTypedContact : public MemberListContactSearchEntry {
    Q_OBJECT

public:
    MemberListContactSearchTypedContact(QLineEdit* edit, QWidget* parent = nullptr);
    Models::Contact* contact() override { return nullptr; }
    QLabel* label() const { return m_label; }

public slots:
    void textChanged(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_label;
    QLineEdit* m_edit;  // the entry line; outlives the row
};

class MemberListContactSearchContact : public MemberListContactSearchEntry {
    Q_OBJECT

public:
    MemberListContactSearchContact(Models::Contact* contact, QWidget* parent = nullptr);
    ~MemberListContactSearchContact() override;
    Models::Contact* contact() override { return m_contact; }
    Models::Contact* heldContact() const { return m_contact; }
    void setHighlighted(bool highlighted) override;
    QLabel* nameLabel() const { return m_name; }
    // The display name as the row sorts it (UTF-8, at most 255 bytes).
    const QByteArray& sortName() const { return m_sortName; }

public slots:
    void contactPresenceChanged();
    void contactReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_avatar;
    QLabel* m_name;
    Models::Contact* m_contact;  // referenced while held
    QByteArray m_sortName;
};

class MemberListContactSearchDirectoryResult : public MemberListContactSearchEntry {
    Q_OBJECT

public:
    MemberListContactSearchDirectoryResult(
        const VnManagementClientMessages::DirectoryServiceRecord& record,
        QWidget* parent = nullptr);
    // The existing contact of the record, else one made from it.
    Models::Contact* contact() override;
    const VnManagementClientMessages::DirectoryServiceRecord& record() const { return m_record; }
    bool seen() const { return m_seen; }
    void setSeen(bool seen) { m_seen = seen; }
    QLabel* nameLabel() const { return m_name; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    VnManagementClientMessages::DirectoryServiceRecord m_record;  // terminated copy
    bool m_seen = false;
    QLabel* m_name;
};

class MemberListContactSearchBody : public SolidBackgroundWidget,
                                    public ClientCore::Models::ContactListEnumerator,
                                    public ContactSearch {
    Q_OBJECT

public:
    // edit: the entry line, or null (the add-more list); memberList: whose
    // members are left out (outlives the body).
    MemberListContactSearchBody(bool allowOnlyUsers, QLineEdit* edit,
                                HomeScreenMemberListWidget* memberList, QWidget* parent = nullptr);
    ~MemberListContactSearchBody() override;

    // ClientCore::Models::ContactListEnumerator (enumeration of a list).
    void visit(ClientCore::Models::Contact* contact) override;

    // ContactSearch.
    void processRecord(VnManagementClientMessages::DirectoryServiceRecord* record) override;
    void partialResultsReceived(
        QList<VnManagementClientMessages::DirectoryServiceRecord>* records) override;
    void searchComplete() override;

    void filter(const QString& text);
    void downPressed();
    void upPressed();
    Models::Contact* highlightedContact();
    QSize sizeHint() const override;

    // What the body shows (for the popup, the list and the tests).
    MemberListContactSearchTypedContact* typedContact() const { return m_typedContact; }
    MemberListContactSearchEntry* highlighted() const { return m_highlighted; }
    const QList<MemberListContactSearchContact*>& recentEntries() const { return m_recentEntries; }
    const QList<MemberListContactSearchContact*>& localEntries() const { return m_localEntries; }
    const QList<MemberListContactSearchDirectoryResult*>& directoryEntries() const {
        return m_directoryEntries;
    }
    QLabel* recentHeader() const { return m_recentHeader; }
    QLabel* localHeader() const { return m_localHeader; }
    QLabel* directoryHeader() const { return m_directoryHeader; }
    QLabel* spinner() const { return m_spinner; }
    bool spinnerTurning() const { return m_spinner->turning(); }
    uint32_t shownCount() const { return m_shownCount; }

signals:
    void chosen(Models::Contact* contact);
    void highlightChanged(MemberListContactSearchEntry* entry);
    void numContactsShownChanged(uint32_t numContacts);

public slots:
    void addLocalContact(Models::Contact* contact);
    void removeLocalContact(Models::Contact* contact);
    void addRecentContact(Models::Contact* contact);
    void removeRecentContact(Models::Contact* contact);

private:
    void buildSections();
    void loadSpinner();
    void enumerateLists();
    bool skips(ClientCore::Models::Contact* contact) const;
    void insertContact(int section, Models::Contact* contact);
    void removeContact(int section, Models::Contact* contact);
    void updateHeaders();
    bool isMember(const Models::Contact* contact) const;
    // Shows the contact rows that match text and are no members; counts.
    void showSections(const QString& text);
    // The sections again for the current text, without a new lookup.
    void refilter();
    bool offeredAsContact(const VnManagementClientMessages::DirectoryServiceRecord& r) const;
    bool dropsRecord(const VnManagementClientMessages::DirectoryServiceRecord& r) const;
    void removeUnseen();
    void clearDirectory();
    void updateSpinner();
    void highlight(MemberListContactSearchEntry* entry);
    // The rows of the three sections in walking order.
    QList<MemberListContactSearchEntry*> walkOrder() const;

    HomeScreenMemberListWidget* m_memberList;
    bool m_allowOnlyUsers;
    MemberListContactSearchTypedContact* m_typedContact = nullptr;
    int m_enumerating = 0;
    QLabel* m_recentHeader = nullptr;
    bool m_recentShown = false;
    QVBoxLayout* m_recentLayout = nullptr;
    QList<MemberListContactSearchContact*> m_recentEntries;
    QLabel* m_localHeader = nullptr;
    bool m_localShown = false;
    QVBoxLayout* m_localLayout = nullptr;
    QList<MemberListContactSearchContact*> m_localEntries;
    QLabel* m_directoryHeader = nullptr;
    QVBoxLayout* m_directoryLayout = nullptr;
    QList<MemberListContactSearchDirectoryResult*> m_directoryEntries;
    SpinnerLabel* m_spinner = nullptr;
    uint32_t m_directoryCount = 0;
    uint32_t m_shownCount = 0;
    MemberListContactSearchEntry* m_highlighted = nullptr;
};

// The popup below an entry line.
class MemberListContactSearch : public ScrollArea {
    Q_OBJECT

public:
    MemberListContactSearch(bool allowOnlyUsers, QLineEdit* edit,
                            HomeScreenMemberListWidget* memberList, QWidget* popupParent);

    void setAllowed(bool allowed);
    bool allowed() const { return m_allowed; }
    void filter(const QString& text) { m_body->filter(text); }
    Models::Contact* highlightedContact() { return m_body->highlightedContact(); }
    MemberListContactSearchBody* body() const { return m_body; }
    QSize sizeHint() const override;

signals:
    void chosen(Models::Contact* contact);

public slots:
    void downPressed();
    void upPressed();
    void escapePressed();
    void highlightChanged(MemberListContactSearchEntry* entry);
    void maybeShow(uint32_t numContacts);

private:
    MemberListContactSearchBody* m_body;
    QLineEdit* m_edit;  // the entry line; deletes this
    bool m_allowed = false;
};

// The content of the member list's add-more menu.
class MemberListContactList : public MagicMenuWidget {
    Q_OBJECT

public:
    MemberListContactList(bool allowOnlyUsers, HomeScreenMemberListWidget* memberList,
                          QWidget* parent = nullptr);
    MemberListContactSearchBody* body() const { return m_body; }
    QSize sizeHint() const override;

signals:
    void chosen(Models::Contact* contact);
    void hasAnyContacts(bool contacts);

public slots:
    void menuShown() override;
    void contactChosen(Models::Contact* contact);
    void numContactsShownChanged(uint32_t numContacts);

private:
    MemberListContactSearchBody* m_body;
    HomeScreenMemberListWidget* m_memberList;
    bool m_allowOnlyUsers;
};

}  // namespace Ui
}  // namespace Desko
