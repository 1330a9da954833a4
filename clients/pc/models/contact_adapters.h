// The Qt adapters of the contact models: Contact (one person, with its
// pictures and unsent chat text) and ContactList (the contact list and the
// recent contacts list). Each is one object with its core model, made by the
// factories (desko_models.h); one posted model event pops one record and
// emits its signal on the GUI thread. A core contact pointer converts to its
// adapter through the class relation (contactAdapter); null gives null.
//
// The picture cache of a contact is filled on the GUI thread and emptied by
// invalidateAvatar on whichever thread changes the contact's initials (tree
// lock held). Lock order: tree lock, then the cache lock; the GUI thread never
// takes the tree lock while it holds the cache lock.
#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <cstdint>
#include <ctime>
#include <vector>

#include "client_core/models/contact.h"
#include "clients/pc/models/avatars.h"
#include "clients/pc/models/model_base.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/service_discovery.h"

namespace Desko {
namespace Models {

class Contact : public ModelBase, public ClientCore::Models::Contact, public AvatarSource {
    Q_OBJECT

public:
    Contact(ClientCore::Models::UserModels* user,
            const ClientCore::Models::ContactCreation& creation);

    void eventsPending() override { postModelEvent(); }
    void referenced() override { referencedByUserModels(); }
    void released() override { releasedByUserModels(); }
    ClientCore::Models::Model* coreModel() override { return this; }
    // Any thread, tree lock held: empties the picture cache, then lets the
    // model forget its initials.
    void invalidateAvatar() override;

    // GUI thread. The contact's picture at size (negative: its made size of
    // 32 points); pictures made by scaling are kept per requested width.
    QPixmap avatarPixmap(const QSize& size) override;
    // GUI thread: 40 points with the presence badge.
    QPixmap avatarWithPresence(const QColor& background, const QColor& outline);

    // GUI thread: sends the trimmed text; on success emits signalMessageSent
    // with the text as given and answers true.
    bool sendMessage(const ClientCore::Models::ConversationHandle* conversation,
                     const QString& text);
    QString unsentMessage() const { return m_unsentMessage; }
    void setUnsentMessage(const QString& text) { m_unsentMessage = text; }

    // The number of base pictures drawn so far (GUI thread).
    uint32_t basePicturesDrawn() const { return m_basePicturesDrawn; }

signals:
    void signalPresenceChanged(ClientCore::Models::PRESENCE_STATUS presence,
                               ::Xmpp::CLIENT_TYPE clientType);
    void signalInfoChanged();
    void signalDisplayNameChanged();
    void signalMessageSent(time_t time, ::Xmpp::CHAT_TYPE type, QString body, QString subject,
                           const ClientCore::Models::ConversationHandle* conversation);
    void signalMessageReceived(time_t time, ::Xmpp::CHAT_TYPE type, QString body, QString subject,
                               const ClientCore::Models::ConversationHandle* conversation);
    void signalChatStateReceived(time_t time, ::Xmpp::CHAT_STATE state);
    void signalSubscriptionRequest();
    // The recent call's core model (its adapter class is not there yet).
    void signalRecentCall(ClientCore::Models::RecentCall* recent, bool pointToPoint);
    void signalLastReadChanged(int64_t timestamp);

protected:
    void processModelEvent() override;

private:
    QPixmap makeBasePicture(qreal ratio);
    // Stores picture under width unless the cache was emptied since
    // generation was read (the picture would show the old initials).
    void store(int width, const QPixmap& picture, uint64_t generation);

    // A standard mutex, so that the race checker sees the lock.
    mutable VnStdMutex m_cacheMutex VN_ACQUIRED_AFTER(ClientCore::Models::modelTree);
    QHash<int, QPixmap> m_cache VN_GUARDED_BY(m_cacheMutex);
    uint64_t m_cacheGeneration VN_GUARDED_BY(m_cacheMutex) = 0;
    // Freed on the GUI thread.
    std::vector<QHash<int, QPixmap>> m_emptied VN_GUARDED_BY(m_cacheMutex);
    uint32_t m_basePicturesDrawn = 0;  // GUI thread
    QString m_unsentMessage;           // GUI thread
};

class ContactList : public ModelAdapter<ClientCore::Models::ContactList> {
    Q_OBJECT

public:
    using ModelAdapter<ClientCore::Models::ContactList>::ModelAdapter;

signals:
    void signalContactAdded(Contact* contact);
    void signalContactRemoved(Contact* contact);

protected:
    void processModelEvent() override;
};

// The adapter of a core contact, or null.
inline Contact* contactAdapter(ClientCore::Models::Contact* contact) {
    return dynamic_cast<Contact*>(contact);
}

// The picture of a directory search result that has no contact yet (never
// cached; scaled ignoring the aspect ratio).
QPixmap directoryRecordAvatar(const VnManagementClientMessages::DirectoryServiceRecord& record,
                              const QSize& size);

}  // namespace Models
}  // namespace Desko
