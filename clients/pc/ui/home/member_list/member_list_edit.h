// The entry line at the end of an editable member list. Typing filters the
// search popup below it; Return takes the highlighted contact, or (without
// one) asks the service whether the text is a meeting's address, or (in a
// group's list) takes the text as an XMPP address.
//
// The meeting lookup: the line is disabled from the request until its
// answer is handled here on the GUI thread; the answer always ends with
// lookupFinished, whether a meeting, a contact or nothing was added. A
// lookup that cannot be sent counts as one that found nothing. One lookup
// runs at a time: Return cancels a running one first, and an answer of a
// cancelled lookup is never taken. The line's end detaches and cancels its
// lookup (uri_lookup.h). GUI thread only.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <cstdint>
#include <memory>

#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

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

class ConferenceLookupService;
class HomeScreenMemberListWidget;
class UriLookupHandler;

class MemberListEdit : public QLineEdit {
    Q_OBJECT

public:
    // widget: the member list (outlives the line); popupParent: the parent
    // of the search popup (null: it floats as a window of its own).
    MemberListEdit(bool allowOnlyUsers, HomeScreenMemberListWidget* widget, QWidget* popupParent,
                   QWidget* parent = nullptr);
    ~MemberListEdit() override;

    // Whether a meeting lookup is waiting for its answer.
    bool lookupRunning() const { return m_conferenceUriLookup != nullptr; }
    // Detaches and cancels a running lookup; the line is enabled again.
    void cancelLookup();
    MemberListContactSearch* search() const { return m_search; }
    const VnManagementClientMessages::ConferenceUriLookupResultRequest& conferenceDetails() const {
        return m_conferenceDetails;
    }
    // Where meeting lookups go (null: conferenceLookupService()).
    void setLookupService(ConferenceLookupService* service) { m_service = service; }

signals:
    void conferenceChosen(
        QString uri,
        const VnManagementClientMessages::ConferenceUriLookupResultRequest* conferenceDetails);
    void contactChosen(Models::Contact* c, const ClientCore::Models::ContactMethod* m);
    void deletePreviousMember();
    void lookupFinished();
    void downPressed();
    void upPressed();
    void escapePressed();
    void makeCall();
    void conferenceFound(bool conferenceFound);

public slots:
    void pressedReturn();
    void updatePlaceholderText(uint numMembers);
    void updateCallPermission();
    void setNoPlaceholderText(bool emptyPlaceholder, int numMembers);
    void editedText(const QString& text);
    void searchContactChosen(Models::Contact* c);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void placePopup();
    bool popupMayShow() const;
    void startLookup(const QString& text);
    // The answer of the current lookup, or of one that could not be sent.
    void lookupAnswered(
        bool found, const VnManagementClientMessages::ConferenceUriLookupResultRequest& details);
    void chooseTypedAddress(const QString& text);
    void setPlaceholderKey(const char* key);

    bool m_allowOnlyUsers;
    bool m_canCreateCall = true;
    HomeScreenMemberListWidget* m_widget;        // owns this line
    QPointer<MemberListContactSearch> m_search;  // deleted by this line
    ConferenceLookupService* m_service = nullptr;
    std::shared_ptr<UriLookupHandler> m_conferenceUriLookup;
    uint64_t m_lookupSerial = 0;
    VnManagementClientMessages::ConferenceUriLookupResultRequest m_conferenceDetails{};
    bool m_noPlaceholder = false;
};

}  // namespace Ui
}  // namespace Desko
