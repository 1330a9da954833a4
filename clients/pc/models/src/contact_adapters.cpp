/*
 * Brings core contacts to the Qt GUI: it draws and caches avatars, sends messages and turns core
 * events into Qt signals. An avatar request looks in the cache under its mutex, draws with the
 * mutex released, and stores the result only if no invalidation came in between, which a
 * generation counter tells. The two processModelEvent() methods take at most one event from their
 * queue per call.
 */
#include "clients/pc/models/contact_adapters.h"

#include <QIcon>
#include <string>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"

namespace Desko {
namespace Models {
namespace {

// The core object this adapter extends.
using CoreContact = ClientCore::Models::Contact;

InitialsRecord initialsOf(const ClientCore::Models::Avatar& avatar) {
    InitialsRecord record;
    record.initials = QString::fromUtf8(avatar.initials);
    record.phoneOnly = avatar.phoneIcon;
    // fromRgba() keeps the alpha of the colour, which QColor's plain QRgb constructor would
    // replace with full opacity.
    record.background = QColor::fromRgba(avatar.colour);
    return record;
}

}  // namespace

Contact::Contact(ClientCore::Models::UserModels* user,
                 const ClientCore::Models::ContactCreation& creation)
    : ModelBase(), CoreContact(user, creation) {}

// Empties the cache but parks its pictures in m_emptied until the next avatarPixmap() call takes
// them. The inner block releases the cache mutex before the core's own invalidation runs, so no
// lock taken there nests inside it.
void Contact::invalidateAvatar() {
    {
        VnStdLock hold(m_cacheMutex);
        // The pictures go on the GUI thread, where they were made.
        if (!m_cache.isEmpty()) m_emptied.push_back(std::move(m_cache));
        // Assigned anew so that nothing depends on the state the move left behind.
        m_cache = QHash<int, QPixmap>();
        // Raised even when the cache was empty, because a picture of the old data may be being
        // drawn right now and store() has to refuse it.
        ++m_cacheGeneration;
    }
    CoreContact::invalidateAvatar();
}

QPixmap Contact::makeBasePicture(qreal ratio) {
    ++m_basePicturesDrawn;
    // A server contact shows the brand icon, so its initials and colour are not read.
    if (isServerContact()) {
        return QIcon(QStringLiteral(":/brand/icon.png")).pixmap(QSize(128, 128));
    }
    ClientCore::Models::Avatar avatar;
    const std::string initials = getInitials();
    // copy() adds no terminator; the limit cuts longer initials and leaves the last byte of the
    // array alone.
    initials.copy(avatar.initials, sizeof avatar.initials - 1);
    avatar.phoneIcon = usesPhoneIcon();
    avatar.colour = getColour();
    return generatedPersonPixmap(initialsOf(avatar), true, ratio);
}

// Keeps a picture only if the generation read before drawing still holds. If drawing began at
// generation 4 and an invalidation has made it 5, the picture stays out of the cache, though
// avatarPixmap() still returns it to its caller.
void Contact::store(int width, const QPixmap& picture, uint64_t generation) {
    VnStdLock hold(m_cacheMutex);
    if (generation == m_cacheGeneration) m_cache.insert(width, picture);
}

// Answers from the cache by width, or fits the base picture, kept under key 32, to the size. A
// request for width 32 therefore gets a cached base as it is.
QPixmap Contact::avatarPixmap(const QSize& size) {
    const qreal ratio = devicePixelRatio();
    const bool sized = size.width() >= 0 && size.height() >= 0;
    QPixmap base;
    uint64_t generation;
    std::vector<QHash<int, QPixmap>> emptied;
    {
        VnStdLock hold(m_cacheMutex);
        // The local vector was declared outside this block, so the old pictures are destroyed on
        // this thread when the method returns, after the mutex is released, even on the early
        // return below.
        emptied.swap(m_emptied);
        if (sized) {
            auto found = m_cache.constFind(size.width());
            if (found != m_cache.constEnd()) return found.value();
        }
        // Gives a null pixmap when no base is cached. The generation is read under the same lock,
        // so it matches the base taken here.
        base = m_cache.value(32);
        generation = m_cacheGeneration;
    }
    // The base is drawn without the cache lock: reading the initials takes
    // the tree lock, which comes first.
    if (base.isNull()) {
        base = makeBasePicture(ratio);
        store(32, base, generation);
    }
    QPixmap fitted = fitPicture(base, size, ratio);
    // Equal cache keys mean fitPicture() handed the base back unchanged, so there is no new
    // picture to store.
    if (fitted.cacheKey() != base.cacheKey()) store(size.width(), fitted, generation);
    return fitted;
}

QPixmap Contact::avatarWithPresence(const QColor& background, const QColor& outline) {
    return presencePixmap(*this, getPresence(), background, outline, devicePixelRatio());
}

bool Contact::sendMessage(const ClientCore::Models::ConversationHandle* conversation,
                          const QString& text) {
    // Kept in a local so that the pointer from constData() stays valid during the call. The core
    // gets the trimmed text, while the signal below carries the text as passed in.
    const QByteArray trimmed = text.trimmed().toUtf8();
    // The model keeps the handle as given; it never changes it through this.
    if (!CoreContact::sendMessage(const_cast<ClientCore::Models::ConversationHandle*>(conversation),
                                  trimmed.constData())) {
        return false;
    }
    emit signalMessageSent(time(nullptr), ::Xmpp::CHAT_TYPE_NORMAL, text, QString(), conversation);
    return true;
}

void Contact::processModelEvent() {
    // Held until the method returns, so directly connected slots run while the event still exists.
    std::unique_ptr<CoreContact::Event> event = nextEvent();
    if (!event) return;
    switch (event->getKind()) {
        case CoreContact::Event::KIND_PRESENCE:
            emit signalPresenceChanged(event->getPresence(),
                                       static_cast<::Xmpp::CLIENT_TYPE>(event->getClientType()));
            break;
        case CoreContact::Event::KIND_INFORMATION:
            emit signalInfoChanged();
            break;
        case CoreContact::Event::KIND_DISPLAY_NAME:
            emit signalDisplayNameChanged();
            break;
        case CoreContact::Event::KIND_MESSAGE: {
            int64_t when = 0;
            uint32_t type = 0;
            std::string body;
            std::string subject;
            ClientCore::Models::ConversationHandle* conversation = nullptr;
            event->getMessage(&when, &type, &body, &subject, &conversation);
            // Passing the length keeps a body whole even if it contains a zero byte.
            const QString text =
                QString::fromUtf8(body.data(), static_cast<int>(body.size())).trimmed();
            emit signalMessageReceived(
                static_cast<time_t>(when), static_cast<::Xmpp::CHAT_TYPE>(type), text,
                QString::fromUtf8(subject.data(), static_cast<int>(subject.size())), conversation);
            // This second signal names the contact, so a listener can follow messages at the
            // handler without connecting to the contact itself.
            emit getModelEventHandler()->signalContactMessage(this, static_cast<time_t>(when),
                                                              text);
            break;
        }
        case CoreContact::Event::KIND_CHAT_STATE: {
            int64_t when = 0;
            const uint32_t state = event->getChatState(&when);
            emit signalChatStateReceived(static_cast<time_t>(when),
                                         static_cast<::Xmpp::CHAT_STATE>(state));
            break;
        }
        case CoreContact::Event::KIND_SUBSCRIPTION_REQUEST:
            emit signalSubscriptionRequest();
            break;
        case CoreContact::Event::KIND_RECENT_CALL: {
            bool pointToPoint = false;
            ClientCore::Models::RecentCall* recent = event->getRecentCall(&pointToPoint);
            emit signalRecentCall(recent, pointToPoint);
            break;
        }
        case CoreContact::Event::KIND_LAST_READ:
            emit signalLastReadChanged(event->getTimestamp());
            break;
        // Other kinds are taken off the queue without a signal.
        default:
            break;
    }
}

void ContactList::processModelEvent() {
    std::unique_ptr<ClientCore::Models::ContactList::Event> event = nextEvent();
    if (!event) return;
    if (event->getKind() == ClientCore::Models::ContactList::Event::KIND_ADDED) {
        emit signalContactAdded(contactAdapter(event->getContact()));
    } else if (event->getKind() == ClientCore::Models::ContactList::Event::KIND_REMOVED) {
        emit signalContactRemoved(contactAdapter(event->getContact()));
    }
}

// Draws a picture for a directory entry that has no Contact behind it; nothing is cached here, so
// repeated calls draw again.
QPixmap directoryRecordAvatar(const VnManagementClientMessages::DirectoryServiceRecord& record,
                              const QSize& size) {
    ClientCore::Models::Avatar avatar;
    ClientCore::Models::computeDirectoryRecordAvatar(&avatar, record);
    const qreal ratio = devicePixelRatio();
    return fitPicture(generatedPersonPixmap(initialsOf(avatar), false, ratio), size, ratio,
                      Qt::IgnoreAspectRatio);
}

}  // namespace Models
}  // namespace Desko
