// A member list: what a conversation or a group is made of (contacts, video
// systems and numbers to call, or the one meeting looked up by its address)
// as small entries that flow left to right in rows of 33 pixels. An
// editable list ends with the entry line (member_list_edit.h) and an
// add-more button whose menu lists contacts to add; a read-only list shows
// its first row and an expand button when its members do not fit.
//
// Four owners use it, set apart by two flags: allowOnlyUsers (a group's
// members: XMPP users only, no meetings, no call permission needed) and
// editable. Without allowOnlyUsers editing needs the profile's
// canCreateCall.
//
// Heights: the scrolling widget is 33n (+5 when editable) for n rows; an
// editable list caps at 137 pixels from the fourth row on (132 read-only)
// and reports its rows less one (at most 3) with numberRowsChanged; a
// group's list caps at 300 pixels and reports nothing.
//
// Ownership: the entries are children of the scrolling widget, deleted
// later when they leave; the widget owns the entry line, which owns the
// search popup. The destructor cancels a running meeting lookup before the
// line goes. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/home/member_list/member_list_entry.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ClientCore {
namespace Models {
struct ContactMethod;
}
}  // namespace ClientCore

namespace Desko {
namespace Models {
class Contact;
}

namespace Ui {

class MagicMenu;
class MemberListContactList;
class MemberListEdit;

class HomeScreenMemberListWidget : public SolidBackgroundWidget {
    Q_OBJECT

public:
    // popupParent: the parent of the search popup (the conversation editor
    // passes the main window).
    HomeScreenMemberListWidget(bool allowOnlyUsers, bool editable, QWidget* popupParent,
                               QWidget* parent = nullptr);
    ~HomeScreenMemberListWidget() override;

    // A contact entry for contact and method, child of the scrolling widget.
    virtual MemberListEntry* createEntry(Models::Contact* contact,
                                         const ClientCore::Models::ContactMethod* method);
    // Adds contact (no method) unless an entry holds it.
    void addMember(Models::Contact* contact);
    void addEntry(MemberListEntry* entry);
    // Out of the list, not deleted (the caller deletes it).
    void removeEntry(MemberListEntry* entry);
    void resort();
    void setLayoutEnabled(bool enabled);
    bool containsContact(const Models::Contact* contact) const;
    bool containsDirectoryRecord(const VnManagementClientMessages::DirectoryServiceRecord& r) const;
    // Visits every member in order (null only counts); the member count.
    uint32_t enumerateMembers(MemberListEnumerator* enumerator) const;
    // The lone meeting's record and address; false unless the list is one
    // meeting entry.
    bool conferenceDetails(VnManagementClientMessages::ConferenceUriLookupResultRequest* out,
                           QString* uri) const;
    // Acts as Return on typed text; true when no lookup runs afterwards
    // (false: wait for lookupFinished). False without an entry line.
    bool commitTypedText();
    QSize sizeHint() const override;

    const QList<MemberListEntry*>& entries() const { return m_entries; }
    MemberListEdit* edit() const { return m_edit; }
    QToolButton* moreButton() const { return m_moreButton; }
    QPushButton* expandButton() const { return m_expandButton; }
    MemberListContactList* moreList() const { return m_moreList; }
    QWidget* scrollingWidget() const { return m_scrollingWidget; }
    int rowCount() const { return m_rows.size(); }
    bool allowOnlyUsers() const { return m_allowOnlyUsers; }
    bool expanded() const { return m_expanded; }

signals:
    void membersChanged(uint numMembers);
    void conferenceStateChanged(bool hasConference);
    void makeCall();
    void lookupFinished();
    void somethingEntered(bool entered);
    void accept();
    void numberRowsChanged(int rows);
    void conferenceFound(bool isConferenceFound);
    void showNoPlaceholderText(bool showNoPlaceholder, int numMembers);

public slots:
    void contactAdded(Models::Contact* contact, const ClientCore::Models::ContactMethod* method);
    void contactAdded(Models::Contact* contact);
    void conferenceAdded(
        QString uri, const VnManagementClientMessages::ConferenceUriLookupResultRequest* details);
    void deleteMember(MemberListEntry* entry);
    void deletePreviousMember();
    void expandButtonPressed();
    void moreButtonClicked();
    void textChanged(const QString& text);
    void contactListHasContacts(bool anyContacts);
    void dialogAccepted();
    void userProfileReceived();

protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Asks before a meeting replaces the members (a test answers itself).
    virtual bool confirmMeetingReplaces(const QString& meetingName);

private:
    void buildEditing(QWidget* popupParent);
    void layoutRows();
    void placeEntries(int available, int* current, int* used, bool* overflow);
    void applyHeights(int rows);
    QHBoxLayout* rowAt(int index);
    void takeOutOfRow(MemberListEntry* entry);
    void dropEntry(MemberListEntry* entry);
    void clearEntries();
    void addMeeting(const QString& uri,
                    const VnManagementClientMessages::ConferenceUriLookupResultRequest& details);
    void readCallPermission();
    bool mayEdit() const { return m_canCreateCall || m_allowOnlyUsers; }

    QList<MemberListEntry*> m_entries;
    bool m_allowOnlyUsers;
    bool m_editable;
    bool m_expanded;
    bool m_moreMenuOpen = false;
    bool m_layoutEnabled = true;
    bool m_inRelayout = false;
    bool m_canCreateCall = true;
    bool m_anyContacts = true;
    QWidget* m_scrollingWidget = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QHBoxLayout*> m_rows;
    MemberListEdit* m_edit = nullptr;
    QToolButton* m_moreButton = nullptr;
    MagicMenu* m_moreMenu = nullptr;
    MemberListContactList* m_moreList = nullptr;
    QPushButton* m_expandButton = nullptr;
};

}  // namespace Ui
}  // namespace Desko
