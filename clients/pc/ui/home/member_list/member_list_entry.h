// One member of a member list: a contact (with the method by which it is to
// be called) or the one meeting the user looked up by its address. Shown as
// a small named box; an editable entry opens the contact-method chooser on
// a press, a read-only one opens the contact's popup.
//
// Ownership: a child of its member list's scrolling widget, deleted later
// when it leaves the list. It holds one UI reference on its contact while
// it keeps it (given back when the entry goes or the adapter is released).
// The chosen method is kept as its type and address, so that it survives a
// change of the contact's methods: the pointer handed out is looked up
// again (by type and address, else the preferred method). GUI thread only.
#pragma once

#include <QString>
#include <string>

#include "clients/pc/ui/common_widgets.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

class QLabel;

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

class MemberListEntry : public SolidBackgroundWidget {
    Q_OBJECT

public:
    // A meeting: the typed address and the lookup's record.
    MemberListEntry(const QString& uri,
                    const VnManagementClientMessages::ConferenceUriLookupResultRequest& details,
                    QWidget* parent = nullptr);
    // A contact (null is allowed) reached by method (null: its preferred one).
    MemberListEntry(Models::Contact* contact, const ClientCore::Models::ContactMethod* method,
                    QWidget* parent = nullptr);
    ~MemberListEntry() override;

    virtual bool isRemovable() const { return true; }
    // The contact's display name; empty without a contact.
    virtual QString displayName() const;
    // A read-only entry's press: the contact's popup, run at the entry's
    // foot until it closes.
    virtual void showContactPopup();
    // Case-blind order of the display names.
    virtual bool lessThan(const MemberListEntry* other) const;

    void setHighlighted(bool highlighted);
    void setEditable(bool editable, bool methodSelectable);
    // A meeting's record and typed address; false for a contact entry.
    bool conferenceDetails(VnManagementClientMessages::ConferenceUriLookupResultRequest* out,
                           QString* uri) const;

    Models::Contact* contact() const { return m_contact; }
    bool isMeeting() const { return m_arrowLabel == nullptr; }
    // The chosen method as the contact holds it now (null without contact
    // or method).
    const ClientCore::Models::ContactMethod* chosenMethod() const;
    // The same copied under the tree lock (the contact's own may change on
    // a network thread once the lock is let go); false when there is none.
    bool copyChosenMethod(ClientCore::Models::ContactMethod* out) const;
    bool highlighted() const { return m_highlighted; }
    bool editable() const { return m_editable; }
    int row() const { return m_row; }
    int column() const { return m_column; }
    void setPlace(int row, int column) {
        m_row = row;
        m_column = column;
    }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* methodLabel() const { return m_methodLabel; }
    QLabel* arrowLabel() const { return m_arrowLabel; }

signals:
    void removeChosen(MemberListEntry* entry);
    void accept();
    // The shown name changed (the entry's width may have).
    void renamed();

public slots:
    void refreshDisplayName();
    virtual void refreshHighlight();
    void methodChosen(const ClientCore::Models::ContactMethod* method);
    void removeClicked();
    void dialogAccepted();
    // The contact's methods may have changed: the method is looked up again.
    void refreshMethod();
    // The adapter asks its holders to let it go: kept unless the models
    // are ending (a typed member is in use by nothing but this list).
    void contactReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void buildLayout();
    void forgetContact();
    void showMethod();

    Models::Contact* m_contact = nullptr;  // referenced while held
    bool m_editable = false;
    bool m_methodSelectable = false;
    bool m_highlighted = false;
    int m_column = -1;
    int m_row = -1;
    // The chosen method, by type and address (type 0: none).
    uint32_t m_methodType = 0;
    std::string m_methodAddress;
    VnManagementClientMessages::ConferenceUriLookupResultRequest m_conferenceDetails{};
    QString m_uri;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_methodLabel = nullptr;
    QLabel* m_arrowLabel = nullptr;
};

// The visitor through which a member list hands its members out; either
// pointer may be null. The method is a copy that lives during the visit.
class MemberListEnumerator {
public:
    virtual ~MemberListEnumerator() = default;
    virtual void visit(Models::Contact* contact,
                       const ClientCore::Models::ContactMethod* method) = 0;
};

}  // namespace Ui
}  // namespace Desko
