/*
 * Keeps the newest messages of a call or a huddlet in a linked list and passes changes to the GUI
 * as events. The wall callbacks only build nodes and queue events under the tree lock; nextEvent,
 * on the GUI thread, then puts the nodes into the list or takes them out. A node belongs to its
 * event until it is cached, and afterwards to the list. The last seen timestamp decides the seen
 * flag of each message. Walls are attached, replaced and detached separately, and both must be
 * gone before signalDestroy.
 */
#include "client_core/models/message_board.h"

#include <cstring>
#include <ctime>

#include "client_core/models/call.h"
#include "client_core/models/contact.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_mutex.h"

namespace ClientCore {
namespace Models {
namespace {

namespace Hm = VnHuddletMessages;

constexpr const char* kBoardPath = "client_core/models/message_board";

// The contact keeps a record of the nodes that name it, so the node is taken off that record
// before it is deleted. This is why freeing needs the tree lock.
void freeNodeLocked(MessageBoard::Node* node) VN_REQUIRES(modelTree) {
    if (!node) return;
    if (node->from) node->from->removeBoardMessage(node);
    delete node;
}

// A null pointer and a null guid count as the same, so "no wall" matches "no wall".
bool guidsMatch(const vn_guid* a, const vn_guid& b) {
    if (!a || vn_guid_null(a)) return vn_guid_null(&b);
    return vn_guid_equal(a, &b);
}

}  // namespace

// ---- events ----

MessageBoard::Event::~Event() {
    // Once a node is cached, m_ownsNode is false and the list frees it; an event that was never
    // popped, or whose message was refused, frees it here.
    if (m_ownsNode && m_node) {
        // Records are freed on the GUI thread without the lock, or with the
        // board under the lock (taken again by the same thread).
        TreeLock tree(*m_user);
        freeNodeLocked(m_node);
    }
}

// A last read event carries its own timestamp; one with a node takes the node's.
int64_t MessageBoard::Event::getTimestamp() const {
    if (m_kind == KIND_LAST_READ || !m_node) return m_timestamp;
    return m_node->timestamp;
}

vn_guid MessageBoard::Event::getGuid() const {
    if (m_kind == KIND_MESSAGE_DELETED || !m_node) return m_guid;
    return m_node->guid;
}

// Frees the node before the event itself goes. The pointer and the flag are cleared so that the
// destructor does not free it again.
void MessageBoard::Event::release() {
    if (!m_ownsNode || !m_node) return;
    TreeLock tree(*m_user);
    freeNodeLocked(m_node);
    tree.unlock();
    m_node = nullptr;
    m_ownsNode = false;
}

// ---- the board ----

MessageBoard::MessageBoard(UserModels* user, Call* call, Huddlet* huddlet)
    : Model(user, "Call Message board"),
      m_call(call),
      m_huddlet(huddlet),
      m_creationTime(user->clock().wallSeconds()) {
    // A board belongs to either a call or a huddlet: the check fails when both are given and when
    // neither is.
    VN_MODEL_CHECK(user, kBoardPath, (call != nullptr) != (huddlet != nullptr));
    if (HuddletList* list = user->getHuddletList()) m_lowTraffic = list->isLowTraffic();
}

MessageBoard::~MessageBoard() {
    checkLockHeld();
    freeAll();
}

// Frees the nodes still held by queued events, then the cached ones. No node is met twice, since
// caching one takes it from its event.
void MessageBoard::freeAll() {
    // Queued events' nodes go here, under the lock the destructor runs with.
    while (std::unique_ptr<Event> event = m_events.popLocked()) {
        if (event->m_ownsNode) freeNodeLocked(event->m_node);
        // Disowned by hand, or the event's destructor would free the node a second time at the end
        // of this pass.
        event->m_ownsNode = false;
        event->m_node = nullptr;
    }
    Node* node = m_newest;
    while (node) {
        // Read before the node is freed.
        Node* older = node->older;
        freeNodeLocked(node);
        node = older;
    }
    m_newest = m_oldest = nullptr;
}

void MessageBoard::signalDestroy() {
    // The board is not signalled while a wall is attached, because the wall was given this board
    // to call back; destroyWalls or detachWalls must come first.
    if (!VN_MODEL_CHECK(m_user, kBoardPath, !m_conferenceWall)) return;
    if (!VN_MODEL_CHECK(m_user, kBoardPath, !m_huddletWall)) return;
    Model::signalDestroy();
}

// With a contact the tree lock must be held, since the node is entered in the contact's record.
// The node belongs to the caller until an event or the list takes it.
MessageBoard::Node* MessageBoard::makeNode(Contact* from) {
    auto* node = new Node();
    if (from) {
        m_user->checkLockHeld(kBoardPath, __LINE__,
                              "vn_mutex_get_status(from->m_user->m_eventsMutex) != "
                              "VnMutexStatus_DefinitelyNotLocked");
        node->from = from;
        from->addBoardMessage(node);
    }
    return node;
}

void MessageBoard::freeNode(Node* node) {
    freeNodeLocked(node);
}

// Takes the node out of the list without freeing it. A missing neighbour means the node was an
// end, so m_newest or m_oldest moves instead.
void MessageBoard::unlink(Node* node) {
    if (node->newer) {
        node->newer->older = node->older;
    } else {
        m_newest = node->older;
    }
    if (node->older) {
        node->older->newer = node->newer;
    } else {
        m_oldest = node->newer;
    }
    node->newer = node->older = nullptr;
}

// The two neighbours must be adjacent, or null at an end of the list: linkBefore(n, nullptr,
// m_newest) makes n the newest, and with both null it is the only node.
void MessageBoard::linkBefore(Node* node, Node* newer, Node* older) {
    node->newer = newer;
    node->older = older;
    if (newer) {
        newer->older = node;
    } else {
        m_newest = node;
    }
    if (older) {
        older->newer = node;
    } else {
        m_oldest = node;
    }
}

void MessageBoard::queue(std::unique_ptr<Event> event) {
    // The event needs the user to take the tree lock when it frees its node later.
    event->m_user = m_user;
    m_events.push(*this, std::move(event));
}

uint32_t MessageBoard::cachedCount() const {
    uint32_t n = 0;
    for (const Node* node = m_newest; node; node = node->older) ++n;
    return n;
}

// ---- wall callbacks ----

void MessageBoard::messageReceived(const Hm::HuddletMessage& record, const std::string& text) {
    // With a board made at second 1000, a record stamped 999 is dropped and one stamped 1000 is
    // kept. Huddlet boards take records of any age.
    if (m_call && record.timestamp < m_creationTime) return;  // older than the call's board
    TreeLock tree(*m_user);
    const uint32_t methodType = record.senderType == Hm::SENDER_TYPE_LYNC
                                    ? CONTACT_METHOD_TYPE_SIP
                                    : CONTACT_METHOD_TYPE_XMPP;
    const bool api = record.senderType == Hm::SENDER_TYPE_API;
    auto contactOf = [&]() -> Contact* {
        if (api || !record.from[0]) return nullptr;
        // Null for an address that is not a valid JID: the node then
        // carries the sender's name alone.
        char from[sizeof record.from + 1] = {};
        // The field may be filled to its last byte without a terminator; the array is one byte
        // longer and zeroed, so the copy always ends.
        memcpy(from, record.from, strnlen(record.from, sizeof record.from));
        Contact* contact = findOrCreateHuddletContact(m_user, methodType, from, record.displayName);
        return contact;
    };
    auto senderName = [&]() {
        return std::string(record.displayName[0] ? record.displayName : record.from);
    };
    std::unique_ptr<Event> event;
    switch (record.type) {
        case Hm::MESSAGE_TYPE_NORMAL: {
            const bool seen = record.timestamp <= m_lastSeen;
            // Huddlet and API messages are identified by guid, other call messages by the guid's
            // text in idText. The event kind records which, and cacheMessage compares duplicates
            // accordingly.
            if (m_huddlet || api) {
                Contact* contact = contactOf();
                Node* node = makeNode(contact);
                if (!contact) node->senderName = senderName();
                node->guid = record.id;
                node->index = record.index;
                node->timestamp = record.timestamp;
                node->seen = seen;
                node->text = text;
                event.reset(new Event(Event::KIND_MESSAGE_WITH_GUID));
                event->m_node = node;
            } else if (m_call) {
                // The text form of a guid has 36 characters, plus the terminator.
                char id[37] = {};
                vn_guid_format(id, &record.id);
                Contact* contact = contactOf();
                Node* node = makeNode(contact);
                if (!contact) node->senderName = senderName();
                node->idText = id;
                node->index = record.index;
                node->timestamp = record.timestamp;
                node->seen = seen;
                node->text = text;
                event.reset(new Event(Event::KIND_MESSAGE));
                event->m_node = node;
            }
            break;
        }
        case Hm::MESSAGE_TYPE_DELETED:
            // Carries only the guid; there is no node, and the cached message is looked up when
            // the event is popped.
            event.reset(new Event(Event::KIND_MESSAGE_DELETED));
            event->m_guid = record.id;
            break;
        case Hm::MESSAGE_TYPE_DELETE_RANGE: {
            Node* node = makeNode(contactOf());
            node->kind = Node::KIND_RANGE_MARKER;
            node->index = record.index;
            node->timestamp = record.timestamp;
            // A marker is not something to read, so it never counts as unseen when it arrives.
            node->seen = true;
            event.reset(new Event(Event::KIND_RANGE_DELETED));
            event->m_node = node;
            event->m_rangeStart = record.rangeStart;
            event->m_rangeEnd = record.rangeEnd;
            break;
        }
        default:
            break;  // edited and unknown types are not shown
    }
    if (event) {
        event->m_ownsNode = event->m_node != nullptr;
        queue(std::move(event));
    }
}

void MessageBoard::oldMessageRequestComplete() {
    TreeLock tree(*m_user);
    queue(std::unique_ptr<Event>(new Event(Event::KIND_OLD_MESSAGES_COMPLETE)));
}

// The sender is looked up among the call's participants; without a finder, a sender guid or a
// match the node has no contact. The item id goes into idText, by which duplicates are found.
void MessageBoard::messageReceived(const vn_guid& sender, const char* itemId, int64_t timestamp,
                                   const char* text) {
    TreeLock tree(*m_user);
    Contact* contact = m_participantFinder && !vn_guid_null(&sender)
                           ? m_participantFinder->findParticipantContact(sender)
                           : nullptr;
    Node* node = makeNode(contact);
    node->idText = itemId ? itemId : "";
    node->timestamp = timestamp;
    node->seen = timestamp <= m_lastSeen;
    node->text = text ? text : "";
    std::unique_ptr<Event> event(new Event(Event::KIND_MESSAGE));
    event->m_node = node;
    event->m_ownsNode = true;
    queue(std::move(event));
}

void MessageBoard::lastReadChanged(int64_t timestamp) {
    // Without the tree lock the change is dropped. m_lastSeen itself moves only when nextEvent
    // pops the event.
    if (!checkLockHeld()) return;
    std::unique_ptr<Event> event(new Event(Event::KIND_LAST_READ));
    event->m_timestamp = timestamp;
    queue(std::move(event));
}

// ---- popping ----

std::unique_ptr<MessageBoard::Event> MessageBoard::nextEvent() {
    for (;;) {
        std::unique_ptr<Event> event;
        {
            TreeLock tree(*m_user);
            // The lock covers only the pop; the steps below take it again where they free nodes or
            // use the tree.
            event = m_events.popLocked();
        }
        if (!event) return nullptr;
        switch (event->getKind()) {
            case Event::KIND_MESSAGE:
            case Event::KIND_MESSAGE_WITH_GUID:
                if (!cacheMessage(*event)) continue;  // the event frees its node
                return event;
            case Event::KIND_MESSAGE_DELETED:
                // The deleted message leaves the cache too, so that a later
                // enumeration no longer shows it.
                dropCachedMessage(event->m_guid);
                return event;
            case Event::KIND_RANGE_DELETED:
                cacheRangeMarker(*event);
                return event;
            case Event::KIND_LAST_READ:
                m_lastSeen = event->m_timestamp;
                // All flags are worked out anew because the position can also move back: going
                // from 500 to 300 makes a message of 400 unseen again.
                for (Node* m = m_newest; m; m = m->older) m->seen = m->timestamp <= m_lastSeen;
                return event;
            default:
                return event;
        }
    }
}

// Returns false only for a duplicate. True does not mean cached: a message too old to keep is
// still reported, and its event goes on owning the node.
bool MessageBoard::cacheMessage(Event& event) {
    Node* n = event.m_node;
    const bool byGuid = event.getKind() == Event::KIND_MESSAGE_WITH_GUID;
    if (isCached(*n, byGuid)) return false;
    if (!makeRoomFor(*n)) return true;  // too old to keep: the event keeps its node
    Node* m = m_newest;
    // Walks from the newest to the first node that is not later than n, comparing indexes where
    // the cached node has one and timestamps otherwise. With indexes 9, 7, 5 cached and n at 8, it
    // stops at 7 and n goes between 9 and 7. On a tie n goes on the newer side.
    while (m && !((m->index != 0 && m->index <= n->index) ||
                  (m->index == 0 && m->timestamp <= n->timestamp)))
        m = m->older;
    if (m) {
        linkBefore(n, m->newer, m);
    } else {
        // Everything cached is later, or the list is empty: n becomes the oldest.
        linkBefore(n, m_oldest, nullptr);
    }
    event.m_ownsNode = false;
    TreeLock tree(*m_user);
    HuddletList* list = m_user->getHuddletList();
    // A message with a guid touches the huddlet only, and one without touches the call only; an
    // API message on a call's board touches neither.
    if (byGuid && m_huddlet && m_huddlet->isOnList() && list) {
        list->services()->touchHuddlet(m_huddlet);
    } else if (!byGuid && m_call && list) {
        list->services()->touchCall(m_call);
    }
    return true;
}

// Looks only at the newest kDuplicateWindow nodes. Range markers are not compared but use up part
// of that window.
bool MessageBoard::isCached(const Node& message, bool byGuid) const {
    uint32_t searched = 0;
    for (const Node* m = m_newest; m && searched < kDuplicateWindow; m = m->older, ++searched) {
        if (m->kind != Node::KIND_MESSAGE) continue;
        if (byGuid ? vn_guid_equal(&m->guid, &message.guid) : m->idText == message.idText)
            return true;
    }
    return false;
}

// Returns false, freeing nothing, when the message is no later than the last node of a full cache.
// Otherwise it cuts the tail so that one more node fits.
bool MessageBoard::makeRoomFor(const Node& message) {
    Node* limit = m_newest;
    // Takes kCacheSize - 1 steps from the newest, so limit is the 52nd node, or null when there
    // are fewer.
    for (uint32_t i = 1; limit && i < kCacheSize; ++i) limit = limit->older;
    if (!limit) return true;                                  // fewer than 52 cached
    // If the 52nd node is stamped 500, a message of 500 is refused and one of 501 gets room.
    if (message.timestamp <= limit->timestamp) return false;  // too old to keep
    // Everything from the 52nd on goes, range markers added since included,
    // so the cache ends at the 51st.
    Node* cut = limit;
    Node* keep = cut->newer;
    {
        TreeLock tree(*m_user);
        while (cut) {
            Node* older = cut->older;
            freeNode(cut);
            cut = older;
        }
    }
    // The nodes behind keep are freed by now, so its older pointer must be cut before anyone walks
    // the list.
    m_oldest = keep;
    if (keep) keep->older = nullptr;
    if (!keep) m_newest = nullptr;
    return true;
}

void MessageBoard::dropCachedMessage(const vn_guid& guid) {
    for (Node* m = m_newest; m; m = m->older) {
        // Markers and messages without a guid are passed over, so a message known only by its
        // idText is not found here.
        if (m->kind == Node::KIND_MESSAGE && !vn_guid_null(&m->guid) &&
            vn_guid_equal(&m->guid, &guid)) {
            unlink(m);
            // Freeing takes the node off its contact's record, which needs the lock.
            TreeLock tree(*m_user);
            freeNode(m);
            return;
        }
    }
}

// The range includes start and excludes end; an end of 0 means no upper limit. With indexes 3, 4,
// 5, 6 and the range 4 to 6, messages 4 and 5 go, 6 is the stopper and the marker lands between 3
// and 6.
void MessageBoard::cacheRangeMarker(Event& event) {
    const uint64_t start = event.m_rangeStart;
    const uint64_t end = event.m_rangeEnd;
    // The cached messages of the range go; the marker takes their place,
    // below the first message past the range.
    Node* stopper = nullptr;
    {
        TreeLock tree(*m_user);
        // Goes from the oldest up, so the first node at or past the end is the one the marker
        // belongs below.
        for (Node* m = m_oldest; m;) {
            Node* newer = m->newer;
            if (m->index >= start) {
                if (end != 0 && m->index >= end) {
                    stopper = m;
                    break;
                }
                unlink(m);
                freeNode(m);
            }
            m = newer;
        }
    }
    if (stopper) {
        // The removed nodes are already unlinked, so stopper->older is the nearest survivor below
        // the range, or null.
        linkBefore(event.m_node, stopper, stopper->older);
    } else {
        // Nothing lies past the range, so the marker becomes the newest node.
        linkBefore(event.m_node, nullptr, m_newest);
    }
    event.m_ownsNode = false;
}

// ---- reading ----

uint32_t MessageBoard::enumerateMessagesNewestFirst(Enumerator* enumerator) const {
    uint32_t n = 0;
    for (const Node* node = m_newest; node; node = node->older, ++n)
        if (enumerator) enumerator->visit(node);
    return n;
}

uint32_t MessageBoard::enumerateMessagesOldestFirst(Enumerator* enumerator) const {
    uint32_t n = 0;
    for (const Node* node = m_oldest; node; node = node->newer, ++n)
        if (enumerator) enumerator->visit(node);
    return n;
}

// Skips range markers, so false means that no message is cached even if markers are. With a null
// enumerator it only answers whether there is one.
bool MessageBoard::getLatestMessage(Enumerator* enumerator) const {
    for (const Node* node = m_newest; node; node = node->older) {
        if (node->kind == Node::KIND_RANGE_MARKER) continue;
        if (enumerator) enumerator->visit(node);
        return true;
    }
    return false;
}

bool MessageBoard::isNewestMessageSeen() const {
    // An empty board counts as seen.
    return !m_newest || m_newest->seen;
}

void MessageBoard::markAllSeen() {
    if (m_newest) setLastSeen(m_newest->timestamp);
}

// The flags change at once; the event that tells the interface follows later, either through the
// published client state or queued here.
void MessageBoard::setLastSeen(int64_t timestamp) {
    if (timestamp == m_lastSeen) return;
    m_lastSeen = timestamp;
    for (Node* node = m_newest; node; node = node->older) node->seen = node->timestamp <= timestamp;
    HuddletList* list = m_user->getHuddletList();
    // Guests, boards without a huddlet list and call boards showing a huddlet's wall do not
    // publish; they queue the event themselves below.
    if (!m_user->isGuest() && (m_huddlet || !m_huddletWall) && list) {
        // The change comes back through the client state as lastReadChanged.
        list->services()->publishMessageBoardReadPositions();
        return;
    }
    TreeLock tree(*m_user);
    std::unique_ptr<Event> event(new Event(Event::KIND_LAST_READ));
    event->m_timestamp = timestamp;
    queue(std::move(event));
}

// ---- commands ----

bool MessageBoard::postMessage(const char* text) {
    // A conference wall takes precedence and needs the call's active guid. That is looked up under
    // the tree lock, which is released before posting; without one the post fails.
    if (m_conferenceWall) {
        vn_guid active{};
        TreeLock tree(*m_user);
        bool found = m_call && m_call->findActiveGuid(&active, false);
        tree.unlock();
        return found && m_conferenceWall->post(active, text);
    }
    if (m_huddletWall) return m_huddletWall->postMessage(text);
    return false;
}

bool MessageBoard::requestOlderMessages(const vn_guid* message, uint32_t maximum) {
    // A call's board is refused even when it is bound to a huddlet wall.
    if (!m_huddlet || !m_huddletWall) return false;
    return m_huddletWall->requestOlderMessages(message, maximum);
}

bool MessageBoard::requestOlderMessages(uint32_t maximum) {
    // With nothing cached, or an oldest node without a guid, the request names no message to start
    // from.
    if (!m_oldest || vn_guid_null(&m_oldest->guid)) return requestOlderMessages(nullptr, maximum);
    // A copy, so that the request does not point into a cached node.
    const vn_guid oldest = m_oldest->guid;
    return requestOlderMessages(&oldest, maximum);
}

bool MessageBoard::deleteAllMessages() {
    if (!m_huddlet || !m_huddletWall) return false;
    return m_huddletWall->deleteAllMessages();
}

bool MessageBoard::canPost() const {
    // On a huddlet the huddlet decides; on a call it is the flag kept by this board.
    if (m_huddlet) return m_huddlet->canPostMessages();
    return m_callPostingEnabled;
}

bool MessageBoard::canDeleteMessages() const {
    return m_huddlet && m_huddlet->canDeleteAllMessages();
}

// Ends the walls but keeps the remembered guid and server, which the attach functions overwrite
// next.
void MessageBoard::destroyWalls() {
    if (m_huddletWall) {
        m_huddletWall->destroy();
        m_huddletWall = nullptr;
    }
    delete m_conferenceWall;
    m_conferenceWall = nullptr;
}

void MessageBoard::attachHuddletWall(const vn_guid* guid, const char* server) {
    // No server given matches an empty stored one, so attaching again with the same arguments
    // keeps the running wall and its subscription.
    const bool sameServer = server ? m_wallServer == server : m_wallServer.empty();
    if (guidsMatch(guid, m_wallGuid) && sameServer) return;
    destroyWalls();
    m_wallGuid = guid ? *guid : vn_guid{};
    // At most 255 bytes of the name are kept.
    m_wallServer = server ? std::string(server, strnlen(server, 255)) : std::string();
    m_boundKind = vn_guid_null(&m_wallGuid) ? WALL_NONE : WALL_HUDDLET;
    // The old wall is gone by now, but a board being destroyed gets no new one: signalDestroy
    // relies on there being none.
    if (isDestroySignalled() || vn_guid_null(&m_wallGuid)) return;
    HuddletList* list = m_user->getHuddletList();
    const std::string requestServer = list ? list->getHuddletListServer() : std::string();
    m_huddletWall = m_user->session().createHuddletWall(this, m_wallGuid, m_user->getXmppClient(),
                                                        requestServer.c_str(), m_wallServer.c_str(),
                                                        m_call != nullptr, m_lowTraffic);
    // The read position saved for this wall, so that messages arriving from it are marked against
    // it.
    if (list) m_lastSeen = list->services()->messageBoardTimestamp(m_wallGuid);
}

void MessageBoard::attachConferenceWall(const vn_guid* guid, const char* server) {
    const bool sameServer = server ? m_wallServer == server : m_wallServer.empty();
    if (guidsMatch(guid, m_wallGuid) && sameServer) return;
    destroyWalls();
    m_wallGuid = guid ? *guid : vn_guid{};
    m_wallServer = server ? std::string(server, strnlen(server, 255)) : std::string();
    m_boundKind = vn_guid_null(&m_wallGuid) ? WALL_NONE : WALL_CONFERENCE;
    if (isDestroySignalled() || vn_guid_null(&m_wallGuid)) return;
    m_conferenceWall = m_user->session().createConferenceWall(
        this, m_wallGuid, m_user->getXmppClient(), m_wallServer.c_str(), m_lowTraffic);
    if (HuddletList* list = m_user->getHuddletList())
        m_lastSeen = list->services()->messageBoardTimestamp(m_wallGuid);
}

// Unlike destroyWalls, this releases the huddlet wall and also forgets guid and server, so a later
// attach to the same wall is not taken for one already in place.
void MessageBoard::detachWalls() {
    if (m_huddletWall) {
        m_huddletWall->release();
        m_huddletWall = nullptr;
    }
    delete m_conferenceWall;
    m_conferenceWall = nullptr;
    m_wallGuid = vn_guid{};
    m_wallServer.clear();
    m_boundKind = WALL_NONE;
}

void MessageBoard::setWallServer(const char* server) {
    if (m_huddletWall) m_huddletWall->setServer(server);
}

void MessageBoard::setLowTraffic(bool lowTraffic) {
    // The walls subscribe and unsubscribe through the XMPP stream, whose
    // receive thread holds its own lock while it calls into the models:
    // never under the tree lock. They are made and replaced on this (GUI)
    // thread only, so those read here stay.
    TreeLock tree(*m_user);
    if (lowTraffic == m_lowTraffic) return;
    m_lowTraffic = lowTraffic;
    // Copied under the lock for use after it is released.
    VnControl::ConferenceWallInterface* conferenceWall = m_conferenceWall;
    VnControl::HuddletWallInterface* huddletWall = m_huddletWall;
    tree.unlock();
    if (conferenceWall) conferenceWall->setLowTraffic(lowTraffic);
    if (huddletWall) huddletWall->setSubscription(lowTraffic);
}

void MessageBoard::dump(TextWriter* writer) {
    // The caller must hold the tree lock, or nothing is written. The cached count includes range
    // markers.
    if (!checkLockHeld()) return;
    uint32_t cached = 0, unseen = 0;
    for (const Node* node = m_newest; node; node = node->older) {
        ++cached;
        if (!node->seen) ++unseen;
    }
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("  Call %p\n", static_cast<void*>(m_call));
    writer->printf("  Call wall object %p\n", static_cast<void*>(m_conferenceWall));
    writer->printf("  Huddlet %p\n", static_cast<void*>(m_huddlet));
    writer->printf("  Huddlet wall object %p\n", static_cast<void*>(m_huddletWall));
    writer->printf("  Last seen timestamp: %L64d\n", m_lastSeen);
    writer->printf("  %u messages cached of which %u unseen\n", cached, unseen);
}

}  // namespace Models
}  // namespace ClientCore
